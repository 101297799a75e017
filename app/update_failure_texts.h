#pragma once

// Every word that explains how an update ended, beside "Update complete" or "Update Fail": why it
// stopped, whether anything was written, and what to do now. The window shows them in the warning
// box after its result, corvane-fw on standard error; app/update_failure.h puts them together from
// the update's result. Support staff match a user's report to these texts word for word.

#include <string_view>

namespace corvane {

// Whether anything was written.
inline constexpr std::string_view kNothingWrittenText = "Nothing was written to the enclosure.";
inline constexpr std::string_view kOnlyBlockRewrittenText =
    "No firmware was sent; only the enclosure's own configuration block was written back to where "
    "it was, unchanged.";
inline constexpr std::string_view kLoaderModeWrittenText =
    "The enclosure was in loader mode before the update: its flash held no firmware it could "
    "start, and it still holds none.";
inline constexpr std::string_view kPartlyWrittenText =
    "Writing had begun: the enclosure's flash may now hold an incomplete firmware. The enclosure "
    "runs its old firmware until it is unplugged.";
inline constexpr std::string_view kPartlyWrittenGoneText =
    "Writing had begun: the enclosure's flash now holds an incomplete firmware.";
inline constexpr std::string_view kBlockNotWrittenBackText =
    "The firmware was written, but the configuration block (the enclosure's USB identity and "
    "serial number) is not back in place.";
inline constexpr std::string_view kNotVerifiedText =
    "The firmware was written, but it could not be verified.";
inline constexpr std::string_view kWrittenWrongText =
    "The firmware was written, but what the enclosure holds now is not the firmware that was "
    "sent.";
inline constexpr std::string_view kBlockWrongText =
    "The firmware was written and verified, but the configuration block (the enclosure's USB "
    "identity and serial number) the enclosure holds now is not the one written back.";

// Why it stopped: each names the step; where a request failed, what happened to it follows.
inline constexpr std::string_view kSampleFirmwareReason =
    "This build carries sample firmware, not the bridge maker's images; it writes firmware only to "
    "the simulated bridge.";
inline constexpr std::string_view kImagesReason =
    "A firmware image that this program carries fails its layout check";
inline constexpr std::string_view kImageTooLargeReason =
    "A firmware image that this program carries is larger than the bridge's firmware can be.";
inline constexpr std::string_view kFamilyReason =
    "This program has no firmware for the bridge in this enclosure, so the update did not start.";
inline constexpr std::string_view kRestoreFamilyReason =
    "Only a KTB716 keeps a configuration block, and this enclosure's bridge is not one.";
inline constexpr std::string_view kMemoryReason =
    "This computer could not give the update the memory it needs.";
inline constexpr std::string_view kProbeReason =
    "The bridge did not answer the request that tells whether it is in loader mode";
inline constexpr std::string_view kBusyDiskReason =
    "Another program is using the enclosure's disk, so the update did not start.";
// "The computer runs on battery with <N> % of its charge left: ..."
inline constexpr std::string_view kLowBatteryReasonOutro =
    " % of its charge left: an update cut short by a flat battery can leave the enclosure "
    "unusable, so the update did not start.";
inline constexpr std::string_view kBlockReadReason =
    "The bridge's configuration block (the enclosure's USB identity and serial number) could not "
    "be read whole before the update";
inline constexpr std::string_view kDescriptorReason =
    "The bridge did not describe the buffer that takes the firmware";
// Followed by the boundary and the capacity.
inline constexpr std::string_view kDescriptorUnusableReason =
    "The bridge described a firmware buffer that this update cannot use";
inline constexpr std::string_view kLoaderNotCarriedReason =
    "This bridge is in loader mode, and this program carries no manufacturing loader for it.";
inline constexpr std::string_view kLoaderRefusedReason =
    "The bridge is in loader mode and did not take its manufacturing loader";
inline constexpr std::string_view kLoaderNotStartedReason =
    "The manufacturing loader did not start";
// "Writing the firmware stopped at piece <N> of <M>"
inline constexpr std::string_view kPieceReasonIntro = "Writing the firmware stopped at piece ";
inline constexpr std::string_view kPieceReasonOf = " of ";
inline constexpr std::string_view kBlockWriteBackReason =
    "The configuration block could not be written back after the firmware";
inline constexpr std::string_view kReadBackPieceReasonIntro =
    "Reading the firmware back to verify it stopped at piece ";
inline constexpr std::string_view kReadBackReason =
    "The firmware could not be read back to verify it";
// "... differs from the image at offset 0x00C4A0"
inline constexpr std::string_view kComparisonReason =
    "The firmware read back from the bridge differs from the one sent, first at offset ";
inline constexpr std::string_view kBlockReReadReason =
    "The configuration block could not be read again after the update";
// "... differs from the one written back at byte <N>"
inline constexpr std::string_view kBlockDiffersReason =
    "The configuration block read again after the update differs from the one written back, "
    "first at byte ";
inline constexpr std::string_view kSecondAttemptText = " in the second of two attempts";
inline constexpr std::string_view kLoaderTryText = " (try ";

// What happened to the request that failed; each follows ": " after the step.
inline constexpr std::string_view kNotOpenedText =
    "the enclosure could not be reached: it was unplugged, lost its power, or another program "
    "took its disk";
inline constexpr std::string_view kPlatformErrorText = "the computer could not send it (error ";
inline constexpr std::string_view kRefusedText = "the bridge refused it (";
inline constexpr std::string_view kStatusText = "SCSI status ";
inline constexpr std::string_view kSenseText = "sense ";
// "only 512 of its 1024 bytes moved"
inline constexpr std::string_view kMovedShortIntro = "only ";
inline constexpr std::string_view kMovedShortOf = " of its ";
inline constexpr std::string_view kMovedShortOutro = " bytes moved";
inline constexpr std::string_view kOffsetBoundaryText = "offset boundary ";
inline constexpr std::string_view kCapacityText = ", capacity ";
inline constexpr std::string_view kBytesText = " bytes";

// What to do now. Running the update again at once differs between the window and corvane-fw.
inline constexpr std::string_view kRunAgainNowWindow =
    "Keep the enclosure connected, close this window, start the Corvane Update Tool again and "
    "click its offer now.";
inline constexpr std::string_view kRunAgainNowCommandLine =
    "Keep the enclosure connected and run corvane-fw update again now.";

inline constexpr std::string_view kSampleFirmwareAdvice =
    "Use a build of the Corvane Update Tool that carries the bridge maker's firmware.";
inline constexpr std::string_view kImagesAdvice =
    "This copy of the program is damaged: download the Corvane Update Tool again from "
    "corvane.example and run the new copy.";
inline constexpr std::string_view kFamilyAdvice =
    "This program updates only the bridges of Corvane LUMA and PRO enclosures.";
inline constexpr std::string_view kMemoryAdvice =
    "Close other programs, then start the update again.";
inline constexpr std::string_view kReconnectAdvice =
    "Unplug the enclosure, connect it again directly to the computer (not through a hub or dock), "
    "then start the update again.";
inline constexpr std::string_view kBusyDiskAdvice =
    "Close the programs that use the disk: disk-health and SMART monitors, backup and sync agents, "
    "virtual machines that use the disk directly, disk tools, and any other copy of this tool. "
    "Then start the update again.";
inline constexpr std::string_view kChargerAdvice =
    "Connect the charger, then start the update again.";
// At the check, for an offer whose update would be refused on this port.
inline constexpr std::string_view kUpdateCannotSucceedText =
    "The update cannot succeed on this port.";
inline constexpr std::string_view kAnotherPortFirstAdvice =
    "Connect the enclosure to a port of another USB controller, directly rather than through a "
    "hub or dock, before you start the update.";
inline constexpr std::string_view kAnotherPortAdvice =
    "Connect it to a port of another USB controller, directly rather than through a hub or dock, "
    "and start the update again.";
// A KTB716 whose firmware is incomplete comes up in loader mode and takes the firmware from there.
inline constexpr std::string_view kKtb716LoaderModeAdvice =
    "If the enclosure is no longer found, unplug it, connect it again, and run the update: it "
    "starts in loader mode and takes the firmware.";
inline constexpr std::string_view kKtb716GoneAdvice =
    "Connect the enclosure again, directly to the computer, and run the update: with an "
    "incomplete firmware it starts in loader mode and takes the firmware.";
inline constexpr std::string_view kKtb716LoaderAdvice =
    "Unplug the enclosure, connect it again, and run the update: it starts in loader mode again "
    "and takes the firmware.";
// A KTB704 has no loader mode this program can use: one that loses power while its download is
// under way (from the erase of the first piece until the last piece is whole) starts only in loader
// mode, and this program cannot bring it back from there.
inline constexpr std::string_view kKtb704KeepPoweredAdvice =
    "Do not unplug the enclosure and do not turn off the computer: it runs its old firmware only "
    "until it loses power, and a KTB704 with an incomplete firmware then starts only in loader "
    "mode, from which this program cannot bring it back. If the update fails again, leave the "
    "enclosure connected and powered and contact Technical Support (555-0142, "
    "corvane.example/ticket).";
// The connection was lost in the middle of the download.
inline constexpr std::string_view kKtb704CutFatalAdvice =
    "A KTB704 that loses its power while its firmware is being written cannot start again: it "
    "starts only in loader mode, from which this program cannot bring it back. Only if the "
    "enclosure is still found as before, keep it connected and run the update again now.";
inline constexpr std::string_view kKtb704GoneAdvice =
    "Connect the enclosure again and run the update. If it is no longer found, contact Technical "
    "Support (555-0142, corvane.example/ticket): a KTB704 with an incomplete firmware cannot take "
    "a firmware from this program.";
inline constexpr std::string_view kKtb704LoaderAdvice =
    "A KTB704 in loader mode cannot take a firmware from this program.";
// What is left to do for a KTB704 that this program cannot bring back.
inline constexpr std::string_view kKtb704RepairAdvice =
    "The drive inside and the files on it are not touched by an update: contact Technical Support "
    "(555-0142, corvane.example/ticket) about a repair of the enclosure, and until then read the "
    "drive in another enclosure.";
inline constexpr std::string_view kVerifyAgainAdvice =
    "If it fails the same way again, connect the enclosure directly to the computer (not through a "
    "hub or dock) and try once more; if it still fails, contact Technical Support (555-0142, "
    "corvane.example/ticket).";

}  // namespace corvane
