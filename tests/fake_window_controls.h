#pragma once

// Window controls that write down every call as one line of text ("status: Updating",
// "result: GOOD", "pump"), so that a test can check what the window shows and in which order, and
// keep what the window shows at each moment (Visible()).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_controls.h"

namespace corvane::testing {

// What the window shows at one moment, as a user sees it.
struct VisibleState {
  // "animation" while the busy animation shows, the picture's name while a result picture shows,
  // "" when neither does.
  std::string result_area;
  std::string status_text;
  bool clickable = false;
  bool progress_bar = false;

  bool operator==(const VisibleState&) const = default;
};

class FakeWindowControls final : public WindowControls {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> device_list;
  bool device_list_enabled = false;
  bool progress_visible = false;
  std::vector<unsigned> progress_positions;
  int chip_failure_boxes = 0;
  // Runs inside each PumpMessages, after it is written down: the window's notices, timers and
  // clicks that a test lets arrive while the flow pumps.
  std::function<void()> on_pump;

  void LoadPicture(Image image, Picture picture) override {
    pictures_[static_cast<std::size_t>(image)] = picture;
    calls.push_back(ImageName(image) + ": " + PictureText(picture));
  }
  void SetImageVisible(Image image, bool visible) override {
    visible_[static_cast<std::size_t>(image)] = visible;
    calls.push_back(ImageName(image) + (visible ? " shown" : " hidden"));
  }
  void SetStatusText(std::string_view text) override {
    status_text_ = text;
    calls.push_back("status: " + std::string(text));
  }
  void SetStatusEnabled(bool enabled) override {
    status_enabled_ = enabled;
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
  void PumpMessages() override {
    calls.push_back("pump");
    if (on_pump) on_pump();
  }
  void ShowWarningBox(std::string_view text, std::string_view caption) override {
    calls.push_back("warning box: " + std::string(caption) + ": " + std::string(text));
  }
  void ShowChipFailureBox() override { ++chip_failure_boxes; }
  void CloseSystemPopups() override { calls.push_back("close popups"); }
  void WriteDebugLine(std::string_view line) override {
    calls.push_back("debug: " + std::string(line));
  }

  VisibleState Visible() const {
    VisibleState state;
    const auto shown = [this](Image image) { return visible_[static_cast<std::size_t>(image)]; };
    if (shown(Image::kResult)) {
      state.result_area = PictureText(pictures_[static_cast<std::size_t>(Image::kResult)]);
    } else if (shown(Image::kAnimation)) {
      state.result_area = "animation";
    }
    state.status_text = status_text_;
    state.clickable = status_enabled_;
    state.progress_bar = progress_visible;
    return state;
  }
  // The frames the busy animation showed, in order.
  std::vector<std::string> AnimationFrames() const {
    std::vector<std::string> frames;
    for (const std::string& call : calls) {
      if (call.starts_with("animation: ")) frames.push_back(call.substr(11));
    }
    return frames;
  }

  // The status texts, in the order they were set.
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> texts;
    for (const std::string& call : calls) {
      if (call.starts_with("status: ")) texts.push_back(call.substr(8));
    }
    return texts;
  }
  // The result pictures loaded, in order.
  std::vector<std::string> ResultPictures() const {
    std::vector<std::string> pictures;
    for (const std::string& call : calls) {
      if (call.starts_with("result: ")) pictures.push_back(call.substr(8));
    }
    return pictures;
  }

 private:
  static std::string ImageName(Image image) {
    switch (image) {
      case Image::kBackground:
        return "background";
      case Image::kAnimation:
        return "animation";
      case Image::kResult:
        return "result";
    }
    return "image?";
  }
  static std::string PictureText(Picture picture) {
    return picture == Picture::kNone ? "none" : std::string(PictureName(picture));
  }

  // The window's start: every picture control shown, none loaded; the status text empty.
  Picture pictures_[3] = {Picture::kNone, Picture::kNone, Picture::kNone};
  bool visible_[3] = {true, true, true};
  std::string status_text_;
  bool status_enabled_ = false;
};

}  // namespace corvane::testing
