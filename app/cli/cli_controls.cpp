/*
 * Implements the window's controls for a terminal. Only the result image's picture and visibility
 * are kept, status and debug lines reach `err` only when verbose, and the boxes are printed on
 * `err` as caption and text. SetProgressBarVisible resets the drawn flag and the last tenth, so
 * each showing of the bar starts afresh, and SetProgressPosition draws nothing until the bar is
 * shown.
 */
#include "app/cli/cli_controls.h"

#include <algorithm>

#include "app/cli/report.h"
#include "device/chip_identification.h"

namespace corvane::cli {
namespace {

constexpr unsigned kBarWidth = 40;
constexpr unsigned kFullBar = 100;

}  // namespace

void CliControls::LoadPicture(Image image, Picture picture) {
  if (image == Image::kResult) result_ = picture;
}

void CliControls::SetImageVisible(Image image, bool visible) {
  if (image == Image::kResult) result_visible_ = visible;
}

void CliControls::SetStatusText(std::string_view text) {
  if (verbose_) err_ << "status: " << PrintableLines(text) << '\n';
}

void CliControls::SetProgressBarVisible(bool visible) {
  // Ends the line that the in-place bar kept open, so later output starts on a line of its own.
  if (!visible && bar_drawn_ && terminal_) out_ << '\n';
  bar_visible_ = visible;
  bar_drawn_ = false;
  last_tenth_ = -1;
  out_.flush();
}

void CliControls::SetProgressPosition(unsigned position) {
  if (!bar_visible_) return;
  // Clamped to 100 so that `filled` never exceeds kBarWidth, which would wrap `kBarWidth -
  // filled`.
  DrawBar(std::min(position, kFullBar));
}

void CliControls::DrawBar(unsigned position) {
  if (terminal_) {
    // For example, position 55 gives 55 * 40 / 100 = 22 '#' and 18 '.'.
    const unsigned filled = position * kBarWidth / kFullBar;
    out_ << "\r[" << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << "] ";
    out_.width(3);
    out_ << position << '%';
    out_.flush();
    bar_drawn_ = true;
    return;
  }
  // A second attempt starts again from 0, and shows so.
  const int tenth = static_cast<int>(position / 10);
  // Positions 30 to 39 share tenth 3 and print once, and 100 is tenth 10. After a reset to -1, the
  // first position always prints.
  if (tenth == last_tenth_) return;
  last_tenth_ = tenth;
  out_ << "Progress: " << position << "%\n";
  bar_drawn_ = true;
}

void CliControls::ShowWarningBox(std::string_view text, std::string_view caption) {
  err_ << caption << ": " << PrintableLines(text) << '\n';
}

void CliControls::ShowChipFailureBox() {
  err_ << kChipInformationFailureCaption << ": " << kChipInformationFailureText << '\n';
}

void CliControls::WriteDebugLine(std::string_view line) {
  if (verbose_) err_ << "debug: " << PrintableLines(line);
}

}  // namespace corvane::cli
