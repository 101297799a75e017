#pragma once

// What the update tells the user besides "Update complete" or "Update Fail" (through
// UpdateProgress::Inform), and the functions that put the messages with a file name together. The
// front ends show these as they stand.

#include <span>
#include <string>
#include <string_view>

#include "update/configuration_backup.h"

namespace corvane {

// A KTB716 whose block is erased gets the firmware's own block.
inline constexpr std::string_view kErasedConfigurationBlockText =
    "The enclosure's configuration block (its USB identity and serial number) is erased, as an "
    "interrupted update leaves it. The update writes the firmware's default configuration block "
    "in its place: the enclosure will carry the default USB identity and serial number.";
// The copies kept on this computer follow, one a line: "<saved>  <product>  serial <serial>
// <file>", newest first, at most kListedCopiesAtMost of them.
inline constexpr std::string_view kKeptCopiesIntro =
    "Copies of KTB716 configuration blocks kept on this computer, newest first:";
inline constexpr std::string_view kKeptCopySerialLabel = "serial ";
inline constexpr std::size_t kListedCopiesAtMost = 10;
// "%d" is the count of older copies left out, 1 or more.
inline constexpr std::string_view kOlderCopiesFormat = "and %d older";
inline constexpr std::string_view kRestoreCommandText =
    "If one of them is this enclosure's own (its product and serial number), support can put it "
    "back with: corvane-fw restore-config FILE";

// A KTB716 whose block is a kept copy written back only in part gets that copy whole; the copy
// follows on a line of its own, as the erased-block message lists copies.
inline constexpr std::string_view kCutShortConfigurationBlockText =
    "The enclosure's configuration block (its USB identity and serial number) was only partly "
    "written, as an update cut off while it wrote the block back leaves it. What is there matches "
    "this copy kept on this computer, which the update writes back whole:";

// The copy of the block could not be kept; the update goes on.
inline constexpr std::string_view kBackupNotKeptIntro =
    "A copy of the enclosure's configuration block could not be saved: ";
inline constexpr std::string_view kBackupNotKeptOutro = " The update went on without it.";

// The erased-block message, listing the kept copies and how to restore one when there are any.
std::string ErasedConfigurationBlockMessage(std::span<const KeptCopy> copies);
// The message for a block written back only in part, naming the copy that completes it.
std::string CutShortConfigurationBlockMessage(const KeptCopy& copy);
// The message for a copy that could not be kept, with the reason.
std::string BackupNotKeptMessage(std::string_view reason);

}  // namespace corvane
