#pragma once

// Window controls for the fuzz targets: they show nothing and check what the flow shows: every
// status text is one of the window's own, and the progress bar never leaves 0 to 100.

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/window_controls.h"
#include "app/window_texts.h"

namespace corvane::fuzz {

inline bool IsWindowStatusText(std::string_view text) {
  for (const std::string_view known :
       {kLookingForAdaptorText, kGettingModelText, kNoSupportedDeviceText, kSeveralDevicesText,
        kCheckingText, kUpToDateText, kSataUpdateOfferText, kNvmeUpdateOfferText,
        kNoOutdatedDeviceText, kUpdatingText, kUpdateCompleteText, kUpdateFailText}) {
    if (text == known) return true;
  }
  return false;
}

class CheckingControls final : public WindowControls {
 public:
  void LoadPicture(Image, Picture) override {}
  void SetImageVisible(Image, bool) override {}
  void SetStatusText(std::string_view text) override {
    if (!IsWindowStatusText(text)) std::abort();
  }
  void SetStatusEnabled(bool) override {}
  void ClearDeviceList() override {}
  void AppendDeviceListEntry(std::string_view) override {}
  void SelectDeviceListEntry(int) override {}
  void SetDeviceListEnabled(bool) override {}
  void SetUpdateButtonVisible(bool) override {}
  void SetProgressBarVisible(bool) override {}
  void SetProgressPosition(unsigned position) override {
    if (position > 100) std::abort();
    ++progress_moves;
  }
  void PumpMessages() override {}
  void ShowWarningBox(std::string_view, std::string_view) override {}
  void ShowChipFailureBox() override {}
  void CloseSystemPopups() override {}
  void WriteDebugLine(std::string_view) override {}

  int progress_moves = 0;
};

}  // namespace corvane::fuzz
