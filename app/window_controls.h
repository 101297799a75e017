#pragma once

// What the window's flow (app/main_window_flow.h) asks of the window's controls, and nothing more.
// The Win32 window, the Qt window and the command-line tool each implement it; the flow itself
// never touches a toolkit.

#include <array>
#include <string_view>

namespace corvane {

// The pictures the window carries, each loaded afresh whenever it is shown. kLoading1 to
// kLoading3 are the frames of the busy animation (app/busy_animation.h).
enum class Picture { kNone, kBackground, kLoading1, kLoading2, kLoading3, kGood, kUpdate, kCross };

// Every picture the executable carries, for the build's resources and their tests.
inline constexpr std::array<Picture, 7> kCarriedPictures = {
    Picture::kBackground, Picture::kLoading1, Picture::kLoading2, Picture::kLoading3,
    Picture::kGood,       Picture::kUpdate,   Picture::kCross};

// The name of the picture's bitmap resource ("BACKGROUND", "GOOD", ...); empty for kNone.
constexpr std::string_view PictureName(Picture picture) {
  switch (picture) {
    case Picture::kBackground:
      return "BACKGROUND";
    case Picture::kLoading1:
      return "LOADING1";
    case Picture::kLoading2:
      return "LOADING2";
    case Picture::kLoading3:
      return "LOADING3";
    case Picture::kGood:
      return "GOOD";
    case Picture::kUpdate:
      return "UPDATE";
    case Picture::kCross:
      return "CROSS";
    case Picture::kNone:
      break;
  }
  return {};
}

// The three picture controls: the background at the top, the busy animation, and the result
// picture, which lies one pixel to the right of and below the animation, over the same area.
enum class Image { kBackground, kAnimation, kResult };

class WindowControls {
 public:
  virtual ~WindowControls() = default;

  // Loads `picture` afresh into `image`, stretched, automatic sizing off; kNone empties it.
  virtual void LoadPicture(Image image, Picture picture) = 0;
  // Shows or hides a picture control; the busy animation keeps running while it is hidden.
  virtual void SetImageVisible(Image image, bool visible) = 0;

  // The status text: its text, and whether it is enabled (an enabled status text is the
  // clickable update offer).
  virtual void SetStatusText(std::string_view text) = 0;
  virtual void SetStatusEnabled(bool enabled) = 0;

  // The device list (never shown, but kept as the window keeps it).
  virtual void ClearDeviceList() = 0;
  virtual void AppendDeviceListEntry(std::string_view entry) = 0;
  virtual void SelectDeviceListEntry(int index) = 0;
  virtual void SetDeviceListEnabled(bool enabled) = 0;
  // The Update button (hidden in the layout).
  virtual void SetUpdateButtonVisible(bool visible) = 0;

  // The progress bar, range 0 to 100.
  virtual void SetProgressBarVisible(bool visible) = 0;
  virtual void SetProgressPosition(unsigned position) = 0;

  // Lets the window handle what is waiting in its message queue (repaints, notices, timers); the
  // flow calls it at each status change and after each firmware piece.
  virtual void PumpMessages() = 0;

  // A task-modal warning box; returns once the user has closed it.
  virtual void ShowWarningBox(std::string_view text, std::string_view caption) = 0;
  // The error box of a bridge whose chip information cannot be read
  // (kChipInformationFailureText); returns once the user has closed it.
  virtual void ShowChipFailureBox() = 0;
  // After each update check Windows 7 and later may have opened a "Microsoft Windows" pop-up
  // about the device (a format offer); the Win32 window closes it here. Elsewhere: nothing.
  virtual void CloseSystemPopups() = 0;
  // A line for the debugger output; nothing shows it to the user.
  virtual void WriteDebugLine(std::string_view line) = 0;
};

}  // namespace corvane
