#include "app/main_window_events.h"

#include "app/window_texts.h"

namespace corvane {

MainWindowEvents::MainWindowEvents(MainWindowFlow& flow, WindowControls& controls,
                                   WindowShell& shell)
    : flow_(flow), controls_(controls), shell_(shell) {}

void MainWindowEvents::Start() {
  shell_.SetApplicationTitle(kApplicationTitle);
  ShowNextAnimationFrame();
  shell_.SetTimer(kAnimationTimer, kAnimationFramePeriodMs);
  RunScan();
  // A close cannot be asked of a window that was never shown, but a front end may have stopped
  // everything from inside the first scan's pumping.
  if (stopped_) return;
  shell_.RegisterDeviceNotices();
  shell_.SetCaption(kWindowCaption);
  shell_.ShowWindow();
}

void MainWindowEvents::WMDeviceChange(std::uintptr_t event_code) {
  if (stopped_) return;
  if (event_code != kDeviceRemoveComplete && event_code != kDeviceNodesChanged) return;
  if (flow_.UpdateBusy != 0) {
    if (event_code == kDeviceRemoveComplete) rescan_after_update_ = true;
    return;
  }
  shell_.KillTimer(kRescanTimer);
  shell_.SetTimer(kRescanTimer, kRescanQuietPeriodMs);
}

void MainWindowEvents::WMTimer(std::uintptr_t timer_id) {
  if (stopped_) return;
  if (timer_id == kAnimationTimer) {
    ShowNextAnimationFrame();
    return;
  }
  // Inside a scan's or an update's pumping the timer stays armed: its first expiry after that
  // one has ended runs the rescan.
  if (timer_id != kRescanTimer || flow_.UpdateBusy != 0 || operation_running_) return;
  shell_.KillTimer(kRescanTimer);
  RunScan();
}

void MainWindowEvents::StatusTextClicked() {
  // A click that arrives inside a scan's or an update's pumping starts nothing: it would run an
  // update inside the other operation and, on its return, clear the running flag under it, so
  // that a close could destroy the window while the outer update still writes.
  if (stopped_ || operation_running_) return;
  RunExclusive([this] { flow_.StatusTextClicked(); });
}

void MainWindowEvents::CloseRequested() {
  if (stopped_) return;
  if (operation_running_) {
    close_pending_ = true;
    return;
  }
  Stop();
  shell_.DestroyWindow();
}

void MainWindowEvents::Stop() {
  if (stopped_) return;
  stopped_ = true;
  shell_.KillTimer(kAnimationTimer);
  shell_.KillTimer(kRescanTimer);
  shell_.UnregisterDeviceNotices();
}

void MainWindowEvents::ShowNextAnimationFrame() {
  controls_.LoadPicture(Image::kAnimation, animation_.NextFrame());
}

void MainWindowEvents::RunScan() {
  RunExclusive([this] { flow_.Scan(); });
}

template <typename Operation>
void MainWindowEvents::RunExclusive(Operation operation) {
  operation_running_ = true;
  operation();
  operation_running_ = false;

  if (close_pending_) {
    close_pending_ = false;
    CloseRequested();
    return;
  }
  if (rescan_after_update_ && !stopped_) {
    rescan_after_update_ = false;
    // This scan takes the place of any rescan that was armed before the update began.
    shell_.KillTimer(kRescanTimer);
    RunScan();
  }
}

}  // namespace corvane
