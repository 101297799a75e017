#pragma once

// Window controls that write down every call as one line of text ("status: Updating",
// "image3: GOOD", "pump"), so that a test can check what the window shows and in which order.

#include <string>
#include <string_view>
#include <vector>

#include "app/window_controls.h"

namespace corvane::testing {

class FakeWindowControls final : public WindowControls {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> device_list;
  bool device_list_enabled = false;
  bool progress_visible = false;
  std::vector<unsigned> progress_positions;
  int chip_failure_boxes = 0;

  void LoadPicture(Image image, Picture picture) override {
    calls.push_back(ImageName(image) + ": " + PictureText(picture));
  }
  void SetImageVisible(Image image, bool visible) override {
    calls.push_back(ImageName(image) + (visible ? " shown" : " hidden"));
  }
  void SetStatusText(std::string_view text) override {
    calls.push_back("status: " + std::string(text));
  }
  void SetStatusEnabled(bool enabled) override {
    calls.push_back(enabled ? "status enabled" : "status disabled");
  }
  void ClearDeviceList() override {
    device_list.clear();
    calls.push_back("list cleared");
  }
  void AppendDeviceListEntry(std::string_view entry) override {
    device_list.emplace_back(entry);
    calls.push_back("list entry: " + std::string(entry));
  }
  void SelectDeviceListEntry(int index) override {
    calls.push_back("list select " + std::to_string(index));
  }
  void SetDeviceListEnabled(bool enabled) override {
    device_list_enabled = enabled;
    calls.push_back(enabled ? "list enabled" : "list disabled");
  }
  void SetUpdateButtonVisible(bool visible) override {
    calls.push_back(visible ? "update button shown" : "update button hidden");
  }
  void SetProgressBarVisible(bool visible) override {
    progress_visible = visible;
    calls.push_back(visible ? "progress shown" : "progress hidden");
  }
  void SetProgressPosition(unsigned position) override { progress_positions.push_back(position); }
  void PumpMessages() override { calls.push_back("pump"); }
  void ShowWarningBox(std::string_view text, std::string_view caption) override {
    calls.push_back("warning box: " + std::string(caption) + ": " + std::string(text));
  }
  void ShowChipFailureBox() override { ++chip_failure_boxes; }
  void CloseSystemPopups() override { calls.push_back("close popups"); }
  void WriteDebugLine(std::string_view line) override {
    calls.push_back("debug: " + std::string(line));
  }

  // The status texts, in the order they were set.
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> texts;
    for (const std::string& call : calls) {
      if (call.starts_with("status: ")) texts.push_back(call.substr(8));
    }
    return texts;
  }
  // The pictures loaded into Image3, in order.
  std::vector<std::string> ResultPictures() const {
    std::vector<std::string> pictures;
    for (const std::string& call : calls) {
      if (call.starts_with("image3: ")) pictures.push_back(call.substr(8));
    }
    return pictures;
  }

 private:
  static std::string ImageName(Image image) {
    switch (image) {
      case Image::kImage1:
        return "image1";
      case Image::kImage2:
        return "image2";
      case Image::kImage3:
        return "image3";
    }
    return "image?";
  }
  static std::string PictureText(Picture picture) {
    return picture == Picture::kNone ? "none" : std::string(PictureName(picture));
  }
};

}  // namespace corvane::testing
