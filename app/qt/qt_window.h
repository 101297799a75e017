#pragma once

// The Linux window: Qt 6 Widgets controls built from the shared layout table (app/window_layout.h),
// carrying out what the flow asks of its controls (WindowControls) and what the event rules ask of
// the window (WindowShell), and handing the window's own events to MainWindowEvents: the click on
// the status text, timer expiries, device notices from the hot-plug monitor, and the close box. It
// decides nothing itself.

#include <QColor>
#include <QFont>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>

#include "app/qt/hotplug.h"
#include "app/window_controls.h"
#include "app/window_layout.h"
#include "app/window_shell.h"

class QLabel;
class QProgressBar;
class QScreen;
class QSocketNotifier;
class QTimer;

namespace corvane {

class MainWindowEvents;

// The layout scale on `screen`: Qt already turns the monitor's dpi into logical pixels of 96 to
// the inch, so the layout keeps its numbers unless the screen's work area is too small for the
// window with its frame, and then shrinks as a whole (LayoutScale). No screen: 1.
double LayoutScaleFor(const QScreen* screen);

// A layout font at `scale`: the layout's family first, then fonts of the same kind that a Linux
// desktop has, so that every machine shows a plain sans-serif of the layout's height.
QFont FontFor(const FontSpec& spec, double scale);

// The colour of a role, as a Windows desktop shows it by default: the pictures are drawn for the
// window's white, so a dark desktop theme must not change it.
QColor ColorFor(ColorRole role);

class QtWindow final : public QWidget, public WindowControls, public WindowShell {
 public:
  // Opens the device notices' source when the event rules ask for notices: the udev monitor, or
  // the demo's simulated enclosures.
  using MonitorFactory = std::function<std::unique_ptr<HotplugMonitor>()>;

  QtWindow(double scale, MonitorFactory make_monitor);
  ~QtWindow() override;

  // Where the window's events go; set before MainWindowEvents::Start.
  void set_events(MainWindowEvents* events) { events_ = events; }
  // Runs after each PumpMessages: the demo's screenshots and tests watch the window there.
  void set_pump_observer(std::function<void()> observer) { pump_observer_ = std::move(observer); }

  // The controls as the layout names them, for tests and screenshots.
  QWidget* control(Control control) const { return controls_[static_cast<std::size_t>(control)]; }
  QLabel* status_label() const;
  QProgressBar* progress_bar() const;
  double scale() const { return scale_; }
  // The picture last loaded into `image`.
  Picture picture(Image image) const { return pictures_[static_cast<std::size_t>(image)]; }
  bool notices_registered() const { return monitor_ != nullptr; }

  // WindowControls.
  void LoadPicture(Image image, Picture picture) override;
  void SetImageVisible(Image image, bool visible) override;
  void SetStatusText(std::string_view text) override;
  void SetStatusEnabled(bool enabled) override;
  void ClearDeviceList() override;
  void AppendDeviceListEntry(std::string_view entry) override;
  void SelectDeviceListEntry(int index) override;
  void SetDeviceListEnabled(bool enabled) override;
  void SetUpdateButtonVisible(bool visible) override;
  void SetProgressBarVisible(bool visible) override;
  void SetProgressPosition(unsigned position) override;
  void PumpMessages() override;
  void ShowWarningBox(std::string_view text, std::string_view caption) override;
  void ShowChipFailureBox() override;
  void CloseSystemPopups() override {}
  void WriteDebugLine(std::string_view line) override;

  // WindowShell.
  void SetApplicationTitle(std::string_view title) override;
  void SetCaption(std::string_view caption) override;
  void RegisterDeviceNotices() override;
  void UnregisterDeviceNotices() override;
  void SetTimer(std::uintptr_t id, std::uint32_t period_ms) override;
  void KillTimer(std::uintptr_t id) override;
  void ShowWindow() override;
  void DestroyWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* picture_view(Image image) const;
  void BuildControls();

  double scale_;
  MonitorFactory make_monitor_;
  MainWindowEvents* events_ = nullptr;
  std::function<void()> pump_observer_;
  std::array<QWidget*, kWindowLayout.size()> controls_{};
  std::array<Picture, 3> pictures_{Picture::kNone, Picture::kNone, Picture::kNone};
  std::map<std::uintptr_t, std::unique_ptr<QTimer>> timers_;
  // The notifier is declared after the monitor whose descriptor it watches, so it goes first.
  std::unique_ptr<HotplugMonitor> monitor_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool in_close_event_ = false;
  bool destroyed_ = false;
};

}  // namespace corvane
