#pragma once

// The window's controls on a terminal: the command-line tool's side of WindowControls. It keeps
// what the window would show, draws the progress bar (a bar redrawn in place on a terminal, a
// plain line per tenth otherwise) and prints the boxes the window would pop up.

#include <ostream>
#include <string>

#include "app/window_controls.h"

namespace corvane::cli {

class CliControls final : public WindowControls {
 public:
  // `out` takes the progress bar, `err` the boxes and, when `verbose`, every status text and
  // debug line. `terminal`: `out` is a terminal, so the bar is redrawn in place.
  CliControls(std::ostream& out, std::ostream& err, bool terminal, bool verbose)
      : out_(out), err_(err), terminal_(terminal), verbose_(verbose) {}

  void LoadPicture(Image image, Picture picture) override;
  void SetImageVisible(Image image, bool visible) override;
  void SetStatusText(std::string_view text) override;
  void SetStatusEnabled(bool) override {}
  void ClearDeviceList() override {}
  void AppendDeviceListEntry(std::string_view) override {}
  void SelectDeviceListEntry(int) override {}
  void SetDeviceListEnabled(bool) override {}
  void SetUpdateButtonVisible(bool) override {}
  void SetProgressBarVisible(bool visible) override;
  void SetProgressPosition(unsigned position) override;
  void PumpMessages() override { out_.flush(); }
  void ShowWarningBox(std::string_view text, std::string_view caption) override;
  void ShowChipFailureBox() override;
  void CloseSystemPopups() override {}
  void WriteDebugLine(std::string_view line) override;

  // The result picture as the window would show it: kNone while it is hidden.
  Picture result_picture() const { return result_visible_ ? result_ : Picture::kNone; }

 private:
  void DrawBar(unsigned position);

  std::ostream& out_;
  std::ostream& err_;
  bool terminal_;
  bool verbose_;
  Picture result_ = Picture::kNone;
  bool result_visible_ = false;
  bool bar_visible_ = false;
  bool bar_drawn_ = false;
  int last_tenth_ = -1;
};

}  // namespace corvane::cli
