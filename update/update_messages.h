#pragma once

// What the update tells the user besides "Update complete" or "Update Fail" (through
// UpdateProgress::Inform), and the functions that put the messages with a file name together. The
// front ends show these as they stand.

#include <string>
#include <string_view>

namespace corvane {

// The block at 0x11000 could not be read, or arrived short, before anything was written.
inline constexpr std::string_view kConfigurationBlockNotReadText =
    "The bridge's configuration block could not be read whole, so nothing was written to the "
    "enclosure. Unplug the enclosure, connect it again and retry the update.";

// A KTB716 whose block is erased gets the firmware's own block.
inline constexpr std::string_view kErasedConfigurationBlockText =
    "The enclosure's configuration block (its USB identity and serial number) is erased, as an "
    "interrupted update leaves it. The update writes the firmware's default configuration block "
    "in its place: the enclosure will carry the default USB identity and serial number.";
inline constexpr std::string_view kNewestBackupIntro =
    "The newest copy of a KTB716 enclosure's own configuration block kept on this computer is ";
inline constexpr std::string_view kRestoreCommandIntro =
    "Support can put it back with: corvane-fw restore-config ";

// The copy of the block could not be kept; the update goes on.
inline constexpr std::string_view kBackupNotKeptIntro =
    "A copy of the enclosure's configuration block could not be saved: ";
inline constexpr std::string_view kBackupNotKeptOutro = " The update went on without it.";

// The erased-block message, naming the newest kept copy and how to restore it when there is one.
std::string ErasedConfigurationBlockMessage(std::string_view newest_backup);
// The message for a copy that could not be kept, with the reason.
std::string BackupNotKeptMessage(std::string_view reason);

}  // namespace corvane
