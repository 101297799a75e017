#include "app/win32/main_window_win32.h"

#include <commctrl.h>
#include <dbt.h>

#include <algorithm>
#include <exception>
#include <string>

#include "app/win32/system_library_win32.h"
#include "app/win32/system_popups_win32.h"
#include "app/win32/utf16_win32.h"
#include "app/window_texts.h"
#include "device/chip_identification.h"

namespace corvane::win32 {
namespace {

// WM_DPICHANGED, which headers for older Windows versions leave out.
constexpr UINT kDpiChangedMessage = 0x02E0;

// The USB device interface class: every USB device that comes or goes.
constexpr GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// The desktop expects the filter record of exactly this size.
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);

COLORREF ColorOf(ColorRole role) {
  switch (role) {
    case ColorRole::kButtonHighlight:
      return ::GetSysColor(COLOR_BTNHIGHLIGHT);
    case ColorRole::kMenuHighlight:
      return ::GetSysColor(COLOR_MENUHILIGHT);
    case ColorRole::kGray:
      return RGB(128, 128, 128);
    case ColorRole::kInactiveCaptionText:
      return ::GetSysColor(COLOR_INACTIVECAPTIONTEXT);
    case ColorRole::kWindowText:
      break;
  }
  return ::GetSysColor(COLOR_WINDOWTEXT);
}

HBRUSH BackgroundBrush() { return ::GetSysColorBrush(COLOR_BTNHIGHLIGHT); }

// An outline font of the layout's family; where the desktop lacks that family, a plain
// sans-serif one of the same height. The layout's "MS Sans Serif" is a bitmap font on Windows,
// which would not scale with the dpi.
Font MakeFont(const FontSpec& spec, double scale) {
  return Font(::CreateFontW(-Scaled(spec.pixel_height, scale), 0, 0, 0,
                            spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_SWISS, Utf16(spec.family).c_str()));
}

struct ControlClass {
  const wchar_t* name;
  DWORD style;
};

ControlClass ClassOf(const ControlLayout& layout) {
  switch (layout.kind) {
    case ControlKind::kPicture:
      // Drawn by the window, stretched; a plain picture control would size itself to its
      // bitmap.
      return {L"STATIC", SS_OWNERDRAW};
    case ControlKind::kLabel:
      // Centred both ways: a plain label centres only a single line vertically, and the
      // several-devices text has two. Its clicks come back as STN_CLICKED.
      if (layout.alignment == TextAlignment::kCentreBoth) {
        return {L"STATIC", SS_OWNERDRAW | SS_NOTIFY};
      }
      return {L"STATIC", static_cast<DWORD>(
                             SS_NOPREFIX |
                             (layout.alignment == TextAlignment::kCentre ? SS_CENTER : SS_LEFT))};
    case ControlKind::kDropDownList:
      // Editable, so that it holds its initial text.
      return {L"COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL};
    case ControlKind::kButton:
      return {L"BUTTON", BS_PUSHBUTTON};
    case ControlKind::kProgressBar:
      break;
  }
  return {PROGRESS_CLASSW, PBS_SMOOTH};
}

constexpr Control ControlOf(Image image) {
  switch (image) {
    case Image::kBackground:
      return Control::kBackgroundPicture;
    case Image::kAnimation:
      return Control::kAnimationPicture;
    case Image::kResult:
      break;
  }
  return Control::kResultPicture;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  const int length = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return text;
}

// A memory device context with `bitmap` selected into it, for as long as it lives.
class MemoryDc {
 public:
  MemoryDc(HDC like, HBITMAP bitmap)
      : dc_(::CreateCompatibleDC(like)), previous_(::SelectObject(dc_, bitmap)) {}
  ~MemoryDc() {
    ::SelectObject(dc_, previous_);
    ::DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace

std::unique_ptr<MainWindow> MainWindow::Create(HINSTANCE instance, const DesktopArea& desktop) {
  if (!RegisterWindowClass(instance)) return nullptr;
  // The progress bar's class comes from comctl32, loaded from the system folder.
  using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init_common_controls =
      SystemLibraryFunction<InitCommonControlsExFunction>(L"comctl32.dll", "InitCommonControlsEx");
  INITCOMMONCONTROLSEX common_controls{sizeof common_controls, ICC_PROGRESS_CLASS};
  if (init_common_controls != nullptr) init_common_controls(&common_controls);

  std::unique_ptr<MainWindow> window(new MainWindow(instance));
  const MainWindowPlacement placement = PlaceMainWindow(desktop);
  // The taskbar's window comes first: it owns the main window. A top-level window without an
  // owner gets a taskbar button; an owned one does not.
  const POINT centre{(desktop.work_area.left + desktop.work_area.right) / 2,
                     (desktop.work_area.top + desktop.work_area.bottom) / 2};
  window->taskbar_ = ::CreateWindowExW(0, kTaskbarWindowClass, L"", kTaskbarWindowStyle, centre.x,
                                       centre.y, 0, 0, nullptr, nullptr, instance, window.get());
  // WM_NCCREATE hands the window's handle to the object.
  if (window->taskbar_ == nullptr ||
      ::CreateWindowExW(kMainWindowExStyle, kMainWindowClass, L"", kMainWindowStyle, 0, 0,
                        placement.client.cx, placement.client.cy, window->taskbar_, nullptr,
                        instance, window.get()) == nullptr ||
      !window->CreateControls()) {
    return nullptr;
  }
  window->session_guard_ = std::make_unique<WindowSessionGuard>(window->window_);
  window->ApplyLayout(placement.scale);
  const SIZE outer = window->OuterSize(placement.client);
  const RECT place = CentredIn(desktop.work_area, outer);
  ::SetWindowPos(window->window_, nullptr, place.left, place.top, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

MainWindow::~MainWindow() {
  // The events end before the window: nothing may reach them from its destruction.
  events_ = nullptr;
  if (session_guard_) session_guard_->Release();
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (taskbar_ != nullptr) ::DestroyWindow(taskbar_);
}

bool MainWindow::RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                       ::GetSystemMetrics(SM_CXICON),
                                                       ::GetSystemMetrics(SM_CYICON), 0));
  window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXSMICON),
                                                         ::GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNHIGHLIGHT + 1);
  window_class.lpszClassName = kMainWindowClass;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  // The taskbar shows this window's icon and text.
  window_class.lpfnWndProc = TaskbarWindowProcedure;
  window_class.hbrBackground = nullptr;
  window_class.lpszClassName = kTaskbarWindowClass;
  return ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool MainWindow::CreateControls() {
  for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
    const ControlLayout& layout = kWindowLayout[i];
    const ControlClass control_class = ClassOf(layout);
    const DWORD style = WS_CHILD | control_class.style | (layout.shown_at_start ? WS_VISIBLE : 0u) |
                        (layout.tab_order >= 0 ? WS_TABSTOP : 0u);
    HWND control = ::CreateWindowExW(
        0, control_class.name, Utf16(layout.text).c_str(), style, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(layout.control))), instance_,
        nullptr);
    if (control == nullptr) return false;
    // A drop-down list takes no text when it is created.
    if (layout.kind == ControlKind::kDropDownList) {
      ::SetWindowTextW(control, Utf16(layout.text).c_str());
    }
    // Later controls lie above earlier ones.
    ::SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    controls_[i] = control;
  }
  ::SendMessageW(control(Control::kProgressBar), PBM_SETRANGE32, 0, 100);
  // Above the status text, hidden until the status text offers the update.
  offer_button_ = ::CreateWindowExW(
      0, L"BUTTON", Utf16(LayoutOf(Control::kStatusText).text).c_str(),
      WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOfferButtonId)), instance_, nullptr);
  if (offer_button_ == nullptr) return false;
  ::SetWindowPos(offer_button_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetWindowLongPtrW(offer_button_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  button_procedure_ = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
      offer_button_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OfferButtonProcedure)));
  return true;
}

LRESULT CALLBACK MainWindow::OfferButtonProcedure(HWND button, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  const auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(button, GWLP_USERDATA));
  const WNDPROC own = self != nullptr ? self->button_procedure_ : nullptr;
  if (own == nullptr) return ::DefWindowProcW(button, message, wparam, lparam);
  switch (message) {
    case WM_GETDLGCODE:
      // Enter presses the offer as Space does, rather than going to a default button that the
      // window does not have.
      if (lparam != 0 && reinterpret_cast<const MSG*>(lparam)->message == WM_KEYDOWN &&
          reinterpret_cast<const MSG*>(lparam)->wParam == VK_RETURN) {
        return DLGC_WANTMESSAGE | DLGC_BUTTON;
      }
      break;
    case WM_KEYDOWN:
      if (wparam == VK_RETURN) {
        if ((lparam & (1 << 30)) == 0) {  // not a key held down
          ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(kOfferButtonId, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
        }
        return 0;
      }
      break;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
      ::SetWindowLongPtrW(button, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return ::CallWindowProcW(own, button, message, wparam, lparam);
}

bool MainWindow::TakeKeyboardMessage(MSG& message) {
  if (window_ == nullptr || message.message < WM_KEYFIRST || message.message > WM_KEYLAST) {
    return false;
  }
  if (message.hwnd != window_ && !::IsChild(window_, message.hwnd)) return false;
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

void MainWindow::ApplyLayout(double scale) {
  scale_ = scale;
  for (std::size_t i = 0; i < kWindowLayout.size(); ++i) {
    const ControlLayout& layout = kWindowLayout[i];
    ::SetWindowPos(controls_[i], nullptr, Scaled(layout.left, scale), Scaled(layout.top, scale),
                   Scaled(layout.width, scale), Scaled(layout.height, scale),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    Font font = MakeFont(layout.font, scale);
    ::SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    // The control draws with the new font from now on; the old one can go.
    fonts_[i] = std::move(font);
  }
  const ControlLayout& status = LayoutOf(Control::kStatusText);
  ::SetWindowPos(offer_button_, nullptr, Scaled(status.left, scale), Scaled(status.top, scale),
                 Scaled(status.width, scale), Scaled(status.height, scale),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

SIZE MainWindow::OuterSize(SIZE client) const {
  RECT outer{};
  RECT inner{};
  ::GetWindowRect(window_, &outer);
  ::GetClientRect(window_, &inner);
  return SIZE{client.cx + (outer.right - outer.left) - (inner.right - inner.left),
              client.cy + (outer.bottom - outer.top) - (inner.bottom - inner.top)};
}

void MainWindow::MoveToNewDpi(int dpi, const RECT& suggested) {
  const MainWindowPlacement placement = PlaceMainWindow(DesktopAreaAround(suggested, dpi));
  ApplyLayout(placement.scale);
  // The desktop's suggestion keeps the window under the mouse that drags it; the size is the
  // layout's, which may be smaller where the new monitor's work area is.
  const SIZE frame = FrameSize(dpi);
  ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, placement.client.cx + frame.cx,
                 placement.client.cy + frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK MainWindow::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  // An exception must not cross the desktop's own code between here and the message loop: it
  // is reported, and the window carries on.
  try {
    return self->HandleMessage(message, wparam, lparam);
  } catch (const std::exception& error) {
    ::MessageBoxW(nullptr, Utf16(error.what()).c_str(), Utf16(kWindowCaption).c_str(),
                  MB_TASKMODAL | MB_ICONERROR);
    return 0;
  }
}

LRESULT CALLBACK MainWindow::TaskbarWindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  const HWND main = self != nullptr ? self->window_ : nullptr;
  switch (message) {
    case WM_GETMINMAXINFO:
      // No size at all: only its taskbar button is seen.
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{0, 0};
      return 0;
    case WM_SETFOCUS:
      // A click on the taskbar button activates this window; the user means the main window.
      if (main != nullptr && ::IsWindowEnabled(main)) ::SetFocus(main);
      return 0;
    case WM_CLOSE:
      // "Close window" in the taskbar button's menu: the main window's own close rules decide.
      if (main != nullptr) ::PostMessageW(main, WM_CLOSE, 0, 0);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (self != nullptr) self->taskbar_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND status = control(Control::kStatusText);
  switch (message) {
    case WM_TIMER:
      if (events_ != nullptr) events_->WMTimer(wparam);
      return 0;
    case WM_QUERYENDSESSION:
      // A shutdown or logoff waits while an update writes; the reason says why.
      return session_guard_ ? session_guard_->AnswerQueryEndSession() : TRUE;
    case WM_DEVICECHANGE:
      if (session_guard_) {
        if (const std::optional<LRESULT> answer =
                session_guard_->AnswerDeviceChange(wparam, lparam)) {
          return *answer;
        }
      }
      if (events_ != nullptr) events_->WMDeviceChange(wparam);
      return TRUE;
    case WM_SYSCOMMAND:
      // The main window has no taskbar button of its own: minimising it minimises the taskbar's
      // window, which hides the window it owns and shows it again when it is restored.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && taskbar_ != nullptr) {
        ::ShowWindow(taskbar_, SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_COMMAND:
      if (((reinterpret_cast<HWND>(lparam) == status && HIWORD(wparam) == STN_CLICKED) ||
           (reinterpret_cast<HWND>(lparam) == offer_button_ && HIWORD(wparam) == BN_CLICKED)) &&
          events_ != nullptr) {
        events_->StatusTextClicked();
      }
      return 0;
    case WM_SETCURSOR:
      // The hand shows only over the offer: a disabled status text takes no click.
      if ((reinterpret_cast<HWND>(wparam) == status ||
           reinterpret_cast<HWND>(wparam) == offer_button_) &&
          ::IsWindowEnabled(status)) {
        ::SetCursor(::LoadCursorA(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      const ControlLayout* layout = LayoutOfControl(reinterpret_cast<HWND>(lparam));
      const HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetTextColor(dc, ColorOf(layout != nullptr ? layout->color : ColorRole::kMenuHighlight));
      ::SetBkColor(dc, ColorOf(ColorRole::kButtonHighlight));
      return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    case WM_DRAWITEM:
      Paint(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case kDpiChangedMessage:
      MoveToNewDpi(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_CLOSE:
      // The event rules close the window, perhaps only once a scan or an update has ended.
      if (events_ != nullptr) events_->CloseRequested();
      return 0;
    case WM_DESTROY:
      if (events_ != nullptr) events_->Stop();
      if (session_guard_) session_guard_->Release();
      UnregisterDeviceNotices();
      return 0;
    case WM_NCDESTROY: {
      const HWND window = window_;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      controls_.fill(nullptr);
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

const ControlLayout* MainWindow::LayoutOfControl(HWND control) const {
  const auto found = std::find(controls_.begin(), controls_.end(), control);
  if (control == nullptr || found == controls_.end()) return nullptr;
  return &kWindowLayout[static_cast<std::size_t>(found - controls_.begin())];
}

void MainWindow::Paint(const DRAWITEMSTRUCT& item) {
  if (item.hwndItem == control(Control::kStatusText) || item.hwndItem == offer_button_) {
    PaintStatusText(item);
    return;
  }
  for (const Image image : {Image::kBackground, Image::kAnimation, Image::kResult}) {
    if (item.hwndItem == control(ControlOf(image))) {
      PaintPicture(item, pictures_[static_cast<std::size_t>(image)].get());
    }
  }
}

void MainWindow::PaintStatusText(const DRAWITEMSTRUCT& item) {
  const int width = item.rcItem.right - item.rcItem.left;
  const int height = item.rcItem.bottom - item.rcItem.top;
  // Drawn aside and copied in one go, so that a new text does not flicker.
  const Bitmap surface(::CreateCompatibleBitmap(item.hDC, width, height));
  const MemoryDc dc(item.hDC, surface.get());
  RECT area{0, 0, width, height};
  ::FillRect(dc.get(), &area, BackgroundBrush());

  const ControlLayout& layout = LayoutOf(Control::kStatusText);
  const HGDIOBJ previous_font =
      ::SelectObject(dc.get(), fonts_[static_cast<std::size_t>(Control::kStatusText)].get());
  ::SetBkMode(dc.get(), TRANSPARENT);
  // Always in the layout's colour: the offer differs by its words and the hand over it.
  ::SetTextColor(dc.get(), ColorOf(layout.color));
  const std::wstring text = WindowText(item.hwndItem);
  constexpr UINT kFormat = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;
  RECT lines = area;
  ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &lines, kFormat | DT_CALCRECT);
  area.top = std::max(0L, (height - (lines.bottom - lines.top)) / 2);
  ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &area, kFormat);
  ::SelectObject(dc.get(), previous_font);
  // The offer with the keyboard's focus: the dotted rectangle round its text, once the keyboard
  // has been used in the window (until then Windows asks for none, and the offer looks as ever).
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    const LONG text_width = lines.right - lines.left;
    RECT frame{(width - text_width) / 2 - 4, area.top - 2, (width + text_width) / 2 + 4,
               area.top + (lines.bottom - lines.top) + 2};
    frame.left = std::max(frame.left, 0L);
    frame.top = std::max(frame.top, 0L);
    frame.right = std::min(frame.right, static_cast<LONG>(width));
    frame.bottom = std::min(frame.bottom, static_cast<LONG>(height));
    ::SetTextColor(dc.get(), ColorOf(layout.color));
    ::SetBkColor(dc.get(), ColorOf(ColorRole::kButtonHighlight));
    ::DrawFocusRect(dc.get(), &frame);
  }

  ::BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, dc.get(), 0, 0, SRCCOPY);
}

void MainWindow::PaintPicture(const DRAWITEMSTRUCT& item, HBITMAP bitmap) {
  if (bitmap == nullptr) {
    ::FillRect(item.hDC, &item.rcItem, BackgroundBrush());
    return;
  }
  BITMAP size{};
  ::GetObjectW(bitmap, sizeof size, &size);
  const MemoryDc source(item.hDC, bitmap);
  // Averages the pixels that a smaller control leaves out, instead of dropping them.
  ::SetStretchBltMode(item.hDC, HALFTONE);
  ::SetBrushOrgEx(item.hDC, 0, 0, nullptr);
  ::StretchBlt(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right - item.rcItem.left,
               item.rcItem.bottom - item.rcItem.top, source.get(), 0, 0, size.bmWidth,
               size.bmHeight, SRCCOPY);
}

void MainWindow::LoadPicture(Image image, Picture picture) {
  const std::string name(PictureName(picture));
  Bitmap bitmap;
  if (!name.empty()) bitmap = pngs_.Decode(PngResource(instance_, name.c_str()));
  pictures_[static_cast<std::size_t>(image)] = std::move(bitmap);
  const HWND target = control(ControlOf(image));
  ::SetWindowTextW(target, Utf16(name).c_str());
  ::InvalidateRect(target, nullptr, FALSE);
}

void MainWindow::SetImageVisible(Image image, bool visible) {
  ::ShowWindow(control(ControlOf(image)), visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetStatusText(std::string_view text) {
  const HWND status = control(Control::kStatusText);
  const std::wstring words = Utf16(text);
  ::SetWindowTextW(status, words.c_str());
  ::InvalidateRect(status, nullptr, FALSE);
  ::SetWindowTextW(offer_button_, words.c_str());
  ::InvalidateRect(offer_button_, nullptr, FALSE);
}

void MainWindow::SetStatusEnabled(bool enabled) {
  const HWND status = control(Control::kStatusText);
  ::EnableWindow(status, enabled ? TRUE : FALSE);
  if (enabled) {
    ::ShowWindow(offer_button_, SW_SHOWNA);
    ::ShowWindow(status, SW_HIDE);
    return;
  }
  // The focus leaves the offer before it goes, for the window itself: nothing else takes it.
  if (::GetFocus() == offer_button_) ::SetFocus(window_);
  ::ShowWindow(status, SW_SHOWNA);
  ::ShowWindow(offer_button_, SW_HIDE);
}

void MainWindow::ClearDeviceList() {
  ::SendMessageW(control(Control::kDeviceList), CB_RESETCONTENT, 0, 0);
}

void MainWindow::AppendDeviceListEntry(std::string_view entry) {
  const std::wstring text = Utf16(entry);
  ::SendMessageW(control(Control::kDeviceList), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(text.c_str()));
}

void MainWindow::SelectDeviceListEntry(int index) {
  ::SendMessageW(control(Control::kDeviceList), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void MainWindow::SetDeviceListEnabled(bool enabled) {
  ::EnableWindow(control(Control::kDeviceList), enabled ? TRUE : FALSE);
}

void MainWindow::SetUpdateButtonVisible(bool visible) {
  ::ShowWindow(control(Control::kUpdateButton), visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetProgressBarVisible(bool visible) {
  ::ShowWindow(control(Control::kProgressBar), visible ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetProgressPosition(unsigned position) {
  ::SendMessageW(control(Control::kProgressBar), PBM_SETPOS, position, 0);
}

void MainWindow::PumpMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // It ends the message loop, not this pump: it goes back for the loop to find.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (TakeKeyboardMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void MainWindow::ShowWarningBox(std::string_view text, std::string_view caption) {
  ::MessageBoxW(nullptr, Utf16(text).c_str(), Utf16(caption).c_str(),
                MB_TASKMODAL | MB_ICONWARNING);
}

void MainWindow::ShowChipFailureBox() {
  ::MessageBoxW(nullptr, Utf16(kChipInformationFailureText).c_str(),
                Utf16(kChipInformationFailureCaption).c_str(), MB_ICONERROR);
}

void MainWindow::CloseSystemPopups() { win32::CloseSystemPopups(); }

void MainWindow::WriteDebugLine(std::string_view line) {
  ::OutputDebugStringA(std::string(line).c_str());
}

void MainWindow::SetApplicationTitle(std::string_view title) {
  // The taskbar shows the text of the window that carries the button, not the caption.
  ::SetWindowTextW(taskbar_, Utf16(title).c_str());
}

void MainWindow::SetCaption(std::string_view caption) {
  ::SetWindowTextW(window_, Utf16(caption).c_str());
}

void MainWindow::RegisterDeviceNotices() {
  if (device_notices_ != nullptr) return;
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterfaceClass;
  device_notices_ = ::RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void MainWindow::UnregisterDeviceNotices() {
  if (device_notices_ == nullptr) return;
  ::UnregisterDeviceNotification(device_notices_);
  device_notices_ = nullptr;
}

void MainWindow::SetTimer(std::uintptr_t id, std::uint32_t period_ms) {
  ::SetTimer(window_, id, period_ms, nullptr);
}

void MainWindow::KillTimer(std::uintptr_t id) { ::KillTimer(window_, id); }

void MainWindow::ShowWindow() {
  // Shown but of no size: the taskbar lists only windows that are shown.
  ::ShowWindow(taskbar_, SW_SHOWNA);
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
}

void MainWindow::DestroyWindow() {
  ::DestroyWindow(window_);
  if (taskbar_ != nullptr) ::DestroyWindow(taskbar_);
  ::PostQuitMessage(0);
}

}  // namespace corvane::win32
