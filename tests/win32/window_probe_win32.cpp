// window_probe.exe: checks the window of CorvaneUpdateTool.exe or CorvaneUpdateToolDemo.exe from
// outside its process, as a screen reader or a user would reach it: it finds the window by its
// class, reads the caption and the controls' texts through their handles (WM_GETTEXT), and
// clicks the status text with real mouse messages. tools/run-window-tests.sh runs it under Wine.
//
//   window_probe.exe --desktop NAME STEP...
//
// Steps run in order; the first that fails ends the run with exit code 1 and says why:
//   wait-window SECONDS        the window is there and shown
//   caption TEXT               the caption is TEXT
//   taskbar-text TEXT          the window that owns the main window, whose text the taskbar
//                              shows, reads TEXT
//   query-end-session TRUE|FALSE
//                              a logoff's WM_QUERYENDSESSION is answered so: FALSE while an
//                              update holds it off
//   wait-box TEXT SECONDS      a warning box of the window's caption shows a text that contains
//                              TEXT
//   close-box                  presses the warning box's OK
//   wait-status TEXT SECONDS   the status text becomes TEXT (every status seen meanwhile is
//                              printed)
//   status TEXT                the status text is TEXT now
//   clickable yes|no           the status text takes clicks (the update offer) or not
//   result PICTURE             the result picture shows PICTURE (GOOD, UPDATE, CROSS) and the
//                              busy animation is hidden
//   result-empty               neither the result picture nor the busy animation shows
//   animation                  the busy animation shows, the result picture does not
//   progress shown|hidden      the progress bar is shown or hidden
//   wait-progress SECONDS      the progress bar shows a position between 1 and 99
//   inside-work-area           the whole window, frame included, lies inside the work area
//   click-status               a left click at the middle of the status text, which nothing
//                              covers there but the offer button while the update is offered
//   key tab|enter|space        a key pressed and let go, as the keyboard sends it: WM_KEYDOWN and
//                              WM_KEYUP to the control with the window's focus (or the window)
//   offer shown|hidden|focused the offer button: shown over the status text with its words and
//                              place, a button as a screen reader reads it; hidden; or shown with
//                              the keyboard's focus
//   notice                     a device node change notice, as the desktop sends one when a
//                              device comes or goes (WM_DEVICECHANGE, DBT_DEVNODES_CHANGED)
//   screenshot FILE            the whole screen as a 24-bit bitmap file
//   close                      asks the window to close (WM_CLOSE)
//   wait-gone SECONDS          the window is gone
//   sleep MILLISECONDS
//   print                      prints what the window shows
// Exit code 2: a step is not understood; 0: every step passed.

#include <windows.h>
// These need windows.h before them.
#include <commctrl.h>
#include <dbt.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/library_search.h"
#include "app/win32/main_window_win32.h"
#include "app/win32/utf16_win32.h"
#include "app/window_texts.h"

namespace {

using corvane::Control;
using corvane::win32::ControlId;
using corvane::win32::Utf16;
using corvane::win32::Utf8;

constexpr UINT kAnswerTimeoutMs = 10000;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr double kDesktopWaitSeconds = 60;

HWND FindMainWindow() { return ::FindWindowW(corvane::win32::kMainWindowClass, nullptr); }

// A message box of the window's own: a dialog whose title is the window's caption.
HWND FindWarningBox() { return ::FindWindowW(L"#32770", Utf16(corvane::kWindowCaption).c_str()); }

// Every text a message box shows (its static controls), one after the other.
std::string BoxText(HWND box) {
  std::string text;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM collected) -> BOOL {
        wchar_t name[16] = {};
        ::GetClassNameW(child, name, 16);
        if (::lstrcmpiW(name, L"Static") == 0) {
          wchar_t line[2048] = {};
          ::GetWindowTextW(child, line, 2048);
          *reinterpret_cast<std::string*>(collected) += Utf8(line) + "\n";
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// The window answers between its steps; a step that blocks longer than the time-out fails.
std::optional<std::string> ReadText(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  if (::SendMessageTimeoutW(window, WM_GETTEXT, sizeof text / sizeof text[0],
                            reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                            &length) == 0) {
    return std::nullopt;
  }
  return Utf8(std::wstring_view(text, length));
}

struct Probe {
  HWND window = nullptr;

  HWND Control(Control control) const { return ::GetDlgItem(window, ControlId(control)); }
  HWND OfferButton() const { return ::GetDlgItem(window, corvane::win32::kOfferButtonId); }
  // The control that has the keyboard's focus in the window's thread, or null.
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) == 0) return nullptr;
    return info.hwndFocus;
  }
  std::string Text(corvane::Control control) const {
    return ReadText(Control(control)).value_or("<no answer>");
  }
  bool Visible(corvane::Control control) const { return ::IsWindowVisible(Control(control)); }

  void Print() const {
    std::printf("  caption:   %s\n", ReadText(window).value_or("<no answer>").c_str());
    std::printf("  status:    %s (%s)\n", Text(Control::kStatusText).c_str(),
                ::IsWindowEnabled(Control(Control::kStatusText)) ? "clickable" : "not clickable");
    std::printf("  animation: %s%s\n", Text(Control::kAnimationPicture).c_str(),
                Visible(Control::kAnimationPicture) ? "" : " (hidden)");
    std::printf("  result:    %s%s\n", Text(Control::kResultPicture).c_str(),
                Visible(Control::kResultPicture) ? "" : " (hidden)");
    DWORD_PTR position = 0;
    ::SendMessageTimeoutW(Control(Control::kProgressBar), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG,
                          kAnswerTimeoutMs, &position);
    std::printf("  progress:  %s, %u\n", Visible(Control::kProgressBar) ? "shown" : "hidden",
                static_cast<unsigned>(position));
  }
};

// Calls `done` until it is true or `seconds` have passed.
bool WaitFor(double seconds, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The screen as a bottom-up 24-bit bitmap file.
bool SaveScreen(const std::string& file) {
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ previous = ::SelectObject(memory, bitmap);
  const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != 0;
  ::GdiFlush();
  const DWORD row = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD image_size = row * static_cast<DWORD>(height);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + image_size;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), image_size);
  const bool written = copied && out.good();
  ::SelectObject(memory, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (!written) std::printf("  cannot save the screen in %s\n", file.c_str());
  return written;
}

class StepRunner {
 public:
  explicit StepRunner(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  int Run() {
    while (next_ < arguments_.size()) {
      const std::string step = arguments_[next_++];
      std::printf("%s\n", Describe(step).c_str());
      std::fflush(stdout);
      const std::optional<bool> passed = RunStep(step);
      if (!passed) {
        std::printf("window_probe: the step %s is not understood\n", step.c_str());
        return 2;
      }
      if (!*passed) {
        std::printf("FAILED: %s\n", Describe(step).c_str());
        if (probe_.window != nullptr) probe_.Print();
        return 1;
      }
    }
    return 0;
  }

 private:
  std::string Describe(const std::string& step) const {
    std::string text = "window_probe: " + step;
    for (std::size_t i = next_; i < next_ + Arity(step) && i < arguments_.size(); ++i) {
      text += " \"" + arguments_[i] + "\"";
    }
    return text;
  }

  static std::size_t Arity(const std::string& step) {
    if (step == "wait-status" || step == "wait-box") return 2;
    if (step == "close-box") return 0;
    if (step == "result-empty" || step == "animation" || step == "click-status" ||
        step == "close" || step == "print" || step == "notice" || step == "inside-work-area") {
      return 0;
    }
    return 1;
  }

  std::optional<std::string> Argument() {
    if (next_ >= arguments_.size()) return std::nullopt;
    return arguments_[next_++];
  }
  std::optional<double> Number() {
    const std::optional<std::string> text = Argument();
    if (!text) return std::nullopt;
    try {
      return std::stod(*text);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  bool Found() {
    probe_.window = FindMainWindow();
    return probe_.window != nullptr;
  }

  bool Is(const std::string& label, const std::string& actual, const std::string& expected) {
    if (actual == expected) return true;
    std::printf("  %s is \"%s\"\n", label.c_str(), actual.c_str());
    return false;
  }

  std::optional<bool> RunStep(const std::string& step) {
    if (step == "wait-window") {
      const std::optional<double> seconds = Number();
      if (!seconds) return std::nullopt;
      return WaitFor(*seconds, [&] { return Found() && ::IsWindowVisible(probe_.window); });
    }
    if (step == "wait-gone") {
      const std::optional<double> seconds = Number();
      if (!seconds) return std::nullopt;
      return WaitFor(*seconds, [] { return FindMainWindow() == nullptr; });
    }
    if (step == "sleep") {
      const std::optional<double> milliseconds = Number();
      if (!milliseconds) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(*milliseconds));
      return true;
    }
    if (step == "wait-box") {
      const std::optional<std::string> text = Argument();
      const std::optional<double> seconds = Number();
      if (!text || !seconds) return std::nullopt;
      return WaitFor(*seconds, [&] {
        const HWND box = FindWarningBox();
        return box != nullptr && BoxText(box).find(*text) != std::string::npos;
      });
    }
    if (step == "close-box") {
      const HWND box = FindWarningBox();
      if (box == nullptr) {
        std::printf("  no warning box is open\n");
        return false;
      }
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      return WaitFor(10, [] { return FindWarningBox() == nullptr; });
    }
    if (!Found()) {
      std::printf("  the window of class CorvaneUpdateToolWindow is not there\n");
      return false;
    }
    if (step == "taskbar-text") {
      const std::optional<std::string> text = Argument();
      if (!text) return std::nullopt;
      const HWND owner = ::GetWindow(probe_.window, GW_OWNER);
      if (owner == nullptr) {
        std::printf("  the main window has no owner to carry the taskbar button\n");
        return false;
      }
      return Is("the taskbar text", ReadText(owner).value_or("<no answer>"), *text);
    }
    if (step == "query-end-session") {
      const std::optional<std::string> expected = Argument();
      if (!expected) return std::nullopt;
      DWORD_PTR answer = 0;
      if (::SendMessageTimeoutW(probe_.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer) == 0) {
        std::printf("  the window did not answer WM_QUERYENDSESSION\n");
        return false;
      }
      return Is("the answer to WM_QUERYENDSESSION", answer != 0 ? "TRUE" : "FALSE", *expected);
    }
    if (step == "caption") {
      const std::optional<std::string> text = Argument();
      if (!text) return std::nullopt;
      return Is("the caption", ReadText(probe_.window).value_or("<no answer>"), *text);
    }
    if (step == "status") {
      const std::optional<std::string> text = Argument();
      if (!text) return std::nullopt;
      return Is("the status text", probe_.Text(Control::kStatusText), *text);
    }
    if (step == "wait-status") {
      const std::optional<std::string> text = Argument();
      const std::optional<double> seconds = Number();
      if (!text || !seconds) return std::nullopt;
      std::string last;
      return WaitFor(*seconds, [&] {
        const std::string status = probe_.Text(Control::kStatusText);
        if (status != last) std::printf("  seen: %s\n", status.c_str());
        last = status;
        return status == *text;
      });
    }
    if (step == "clickable") {
      const std::optional<std::string> expected = Argument();
      if (!expected) return std::nullopt;
      const bool enabled = ::IsWindowEnabled(probe_.Control(Control::kStatusText));
      return Is("clickable", enabled ? "yes" : "no", *expected);
    }
    if (step == "result") {
      const std::optional<std::string> picture = Argument();
      if (!picture) return std::nullopt;
      return Is("the result picture", probe_.Text(Control::kResultPicture), *picture) &&
             Is("the result picture", probe_.Visible(Control::kResultPicture) ? "shown" : "hidden",
                "shown") &&
             Is("the busy animation",
                probe_.Visible(Control::kAnimationPicture) ? "shown" : "hidden", "hidden");
    }
    if (step == "result-empty" || step == "animation") {
      const bool animation = step == "animation";
      return Is("the result picture", probe_.Visible(Control::kResultPicture) ? "shown" : "hidden",
                "hidden") &&
             Is("the busy animation",
                probe_.Visible(Control::kAnimationPicture) ? "shown" : "hidden",
                animation ? "shown" : "hidden");
    }
    if (step == "progress") {
      const std::optional<std::string> expected = Argument();
      if (!expected) return std::nullopt;
      return Is("the progress bar", probe_.Visible(Control::kProgressBar) ? "shown" : "hidden",
                *expected);
    }
    if (step == "wait-progress") {
      const std::optional<double> seconds = Number();
      if (!seconds) return std::nullopt;
      return WaitFor(*seconds, [&] {
        DWORD_PTR position = 0;
        return probe_.Visible(Control::kProgressBar) &&
               ::SendMessageTimeoutW(probe_.Control(Control::kProgressBar), PBM_GETPOS, 0, 0,
                                     SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &position) != 0 &&
               position > 0 && position < 100;
      });
    }
    if (step == "click-status") return ClickStatus();
    if (step == "key") {
      const std::optional<std::string> name = Argument();
      if (!name) return std::nullopt;
      UINT key = 0;
      if (*name == "tab") key = VK_TAB;
      if (*name == "enter") key = VK_RETURN;
      if (*name == "space") key = VK_SPACE;
      if (key == 0) return std::nullopt;
      const HWND focus = probe_.Focus();
      const HWND target = focus != nullptr ? focus : probe_.window;
      const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
      ::PostMessageW(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
      ::PostMessageW(target, WM_KEYUP, key,
                     static_cast<LPARAM>(1 | (scan << 16) | (1u << 30) | (1u << 31)));
      // The window takes the key in its next pump.
      ::Sleep(300);
      return true;
    }
    if (step == "offer") {
      const std::optional<std::string> expected = Argument();
      if (!expected) return std::nullopt;
      return Offer(*expected);
    }
    if (step == "inside-work-area") {
      RECT window{};
      RECT work{};
      ::GetWindowRect(probe_.window, &window);
      ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      std::printf("  window %ld,%ld to %ld,%ld; work area %ld,%ld to %ld,%ld\n", window.left,
                  window.top, window.right, window.bottom, work.left, work.top, work.right,
                  work.bottom);
      return window.left >= work.left && window.top >= work.top && window.right <= work.right &&
             window.bottom <= work.bottom;
    }
    if (step == "close") {
      ::PostMessageW(probe_.window, WM_CLOSE, 0, 0);
      return true;
    }
    if (step == "notice") {
      ::PostMessageW(probe_.window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
      return true;
    }
    if (step == "screenshot") {
      const std::optional<std::string> file = Argument();
      if (!file) return std::nullopt;
      return SaveScreen(*file);
    }
    if (step == "print") {
      probe_.Print();
      return true;
    }
    return std::nullopt;
  }

  bool Offer(const std::string& expected) {
    const HWND button = probe_.OfferButton();
    if (button == nullptr) {
      std::printf("  the window has no offer button\n");
      return false;
    }
    const bool shown = ::IsWindowVisible(button) != FALSE;
    const bool focused = probe_.Focus() == button;
    if (expected == "hidden") {
      return Is("the offer button", shown ? "shown" : "hidden", "hidden") &&
             Is("the offer button's focus", focused ? "focused" : "not focused", "not focused");
    }
    wchar_t class_name[32] = {};
    ::GetClassNameW(button, class_name, 32);
    RECT button_area{};
    RECT status_area{};
    ::GetWindowRect(button, &button_area);
    ::GetWindowRect(probe_.Control(Control::kStatusText), &status_area);
    const bool same_place = ::EqualRect(&button_area, &status_area) != FALSE;
    const bool tab_stop = (::GetWindowLongW(button, GWL_STYLE) & WS_TABSTOP) != 0;
    return Is("the offer button", shown ? "shown" : "hidden", "shown") &&
           Is("the offer button's class", Utf8(class_name), "Button") &&
           Is("the offer button's text", ReadText(button).value_or("<no answer>"),
              probe_.Text(Control::kStatusText)) &&
           Is("the offer button's place", same_place ? "the status text's" : "elsewhere",
              "the status text's") &&
           Is("the offer button", tab_stop ? "a tab stop" : "no tab stop", "a tab stop") &&
           (expected != "focused" ||
            Is("the offer button's focus", focused ? "focused" : "not focused", "focused"));
  }

  // A user clicks what they see: at the middle of the status text the topmost control must be
  // the status text itself, or the offer button that stands for it while the update is offered,
  // with nothing else lying over it.
  bool ClickStatus() {
    const HWND status = probe_.Control(Control::kStatusText);
    RECT area{};
    ::GetClientRect(status, &area);
    const POINT middle{(area.right - area.left) / 2, (area.bottom - area.top) / 2};
    POINT in_window = middle;
    ::MapWindowPoints(status, probe_.window, &in_window, 1);
    const HWND hit = ::ChildWindowFromPointEx(probe_.window, in_window, CWP_SKIPINVISIBLE);
    if (hit != status && hit != probe_.OfferButton()) {
      std::printf("  the middle of the status text is covered by control %d\n",
                  ::GetDlgCtrlID(hit));
      return false;
    }
    const LPARAM where = MAKELPARAM(middle.x, middle.y);
    ::PostMessageW(hit, WM_LBUTTONDOWN, MK_LBUTTON, where);
    ::PostMessageW(hit, WM_LBUTTONUP, 0, where);
    return true;
  }

  std::vector<std::string> arguments_;
  std::size_t next_ = 0;
  Probe probe_;
};

}  // namespace

int main() {
  corvane::LimitLibrarySearchToSystemFolder();
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);

  // The window lives on the desktop that Wine's explorer makes for it, perhaps a moment after
  // this starts; the window functions of this thread look there.
  if (arguments.size() >= 2 && arguments[0] == "--desktop") {
    HDESK desktop = nullptr;
    WaitFor(kDesktopWaitSeconds, [&] {
      desktop = ::OpenDesktopW(Utf16(arguments[1]).c_str(), 0, FALSE, GENERIC_ALL);
      return desktop != nullptr;
    });
    if (desktop == nullptr || !::SetThreadDesktop(desktop)) {
      std::printf("window_probe: cannot reach the desktop %s\n", arguments[1].c_str());
      return 2;
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  return StepRunner(std::move(arguments)).Run();
}
