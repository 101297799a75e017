/*
 * Builds the user-facing texts by starting from a fixed text declared in the header and appending
 * the variable parts. CopyLine formats one kept copy, and both block messages use it. The
 * erased-block message adds the copy list and the restore command only when there are copies.
 */
#include "update/update_messages.h"

#include <algorithm>
#include <cstdio>

namespace corvane {

namespace {

// "<saved>  <product>  serial <serial>  <file>"
std::string CopyLine(const KeptCopy& copy) {
  // An empty product or serial prints as "?" so that each line still shows every field.
  return copy.saved + "  " + (copy.product.empty() ? "?" : copy.product) + "  " +
         std::string(kKeptCopySerialLabel) + (copy.serial.empty() ? "?" : copy.serial) + "  " +
         copy.file;
}

}  // namespace

std::string ErasedConfigurationBlockMessage(std::span<const KeptCopy> copies) {
  std::string message(kErasedConfigurationBlockText);
  if (copies.empty()) return message;
  message += "\n\n";
  message += kKeptCopiesIntro;
  // For example, with 13 copies the first 10 are listed and the remaining 3 become "and 3 older".
  const std::size_t listed = std::min(copies.size(), kListedCopiesAtMost);
  // One append at a time: GCC 12 at -O3 misjudges a literal put before a temporary string
  // (-Wrestrict).
  for (const KeptCopy& copy : copies.first(listed)) {
    message += '\n';
    message += CopyLine(copy);
  }
  if (copies.size() > listed) {
    char older[64] = {};
    const std::string format(kOlderCopiesFormat);
    // The count is cast to int to match "%d", and snprintf truncates rather than overruns the
    // 64-byte buffer.
    std::snprintf(older, sizeof older, format.c_str(), static_cast<int>(copies.size() - listed));
    message += "\n";
    message += older;
  }
  message += "\n\n";
  message += kRestoreCommandText;
  return message;
}

std::string CutShortConfigurationBlockMessage(const KeptCopy& copy) {
  std::string message(kCutShortConfigurationBlockText);
  message += '\n';
  message += CopyLine(copy);
  return message;
}

std::string BackupNotKeptMessage(std::string_view reason) {
  std::string message(kBackupNotKeptIntro);
  message += reason;
  // The period ends the reason, and the outro supplies its own leading space.
  message += ".";
  message += kBackupNotKeptOutro;
  return message;
}

}  // namespace corvane
