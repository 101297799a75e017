#pragma once

// Every text the window shows or compares, exactly as the user sees it. The window front ends and
// the command-line tool print these and nothing of their own in their place, so that support staff
// can match a user's report to a state of the tool word for word.

#include <string_view>

namespace corvane {

// Start-up.
inline constexpr std::string_view kApplicationTitle = "CORVANE Update Tool";
inline constexpr std::string_view kWindowCaption = "Corvane Update Tool";
// The desktop refused the window or one of its controls (Win32: out of window handles).
inline constexpr std::string_view kWindowNotCreatedText =
    "The Corvane Update Tool cannot open its window. Close other programs and start it again.";

// The fixed lines under the background picture: the supported products, and where to get help.
// Each fits its label in the layout at 96 dpi, also in a font wider than the layout's own.
inline constexpr std::string_view kSupportedProductsText =
    "Supported models: Corvane LUMA NVMe SSD, LUMA SATA SSD, PRO NVMe SSD and PRO SATA SSD "
    "enclosures";
inline constexpr std::string_view kTechnicalSupportText = "Technical Support";
// Numbers 555-0100 to 555-0199 are set aside for fiction; no one answers this one.
inline constexpr std::string_view kSupportTelephoneText = "555-0142";
// corvane.example is a reserved domain: no such site exists.
inline constexpr std::string_view kSupportWebText = "corvane.example";
inline constexpr std::string_view kSupportTicketText = "corvane.example/ticket";

// The hidden controls of the layout: the device list's initial text and the buttons.
inline constexpr std::string_view kDeviceListInitialText = "DeviceList";
inline constexpr std::string_view kRefreshButtonText = "Refresh";
inline constexpr std::string_view kExitButtonText = "Exit";
inline constexpr std::string_view kUpdateButtonText = "Update";

// The scan.
inline constexpr std::string_view kLookingForAdaptorText = "Looking for Corvane adaptor";
inline constexpr std::string_view kGettingModelText = "Getting model#";
inline constexpr std::string_view kNoSupportedDeviceText =
    "Cannot find any supported Corvane devices.";
inline constexpr std::string_view kNoAvailableDeviceEntry = "No available device!!!";
inline constexpr std::string_view kSeveralDevicesText =
    "Multiple USB drives are attached. Please disconnect all devices.\n Except the one that needs "
    "to be updated.";
// A scan that reached no device while this program may not send commands to some device behind
// a bridge says so in place of kNoSupportedDeviceText, naming the first such device and the right
// it lacks: "Cannot send commands to the device <path>: this program lacks <right>." Further such
// devices are counted after it.
inline constexpr std::string_view kNoRightsIntro = "Cannot send commands to the device ";
inline constexpr std::string_view kNoRightsLacks = ": this program lacks ";
// Before kDeviceBusyText, for a device that another program holds for itself.
inline constexpr std::string_view kDeviceBusyIntro = ": it ";
inline constexpr std::string_view kNoRightsOneMore = " The same holds for 1 more device.";
// "%d" is the count of further devices, 2 or more.
inline constexpr std::string_view kNoRightsMoreFormat = " The same holds for %d more devices.";
// The warning box of a scan that would list more devices than the table holds; "%d" is the
// table's size.
inline constexpr std::string_view kTooManyDisksFormat = "The tool only can show %d disks.";
inline constexpr std::string_view kTooManyDisksCaption = "Warning";

// The Linux window sends its device requests through a helper that holds the rights (started
// through pkexec). When none runs, a warning box says why (DeviceHelperFailureText), followed by
// kDeviceHelperOwnRightsText.
inline constexpr std::string_view kDeviceHelperCaption = "Warning";
inline constexpr std::string_view kDeviceHelperDeclinedText =
    "The request for administrator rights was declined.";
inline constexpr std::string_view kDeviceHelperNotAuthorisedText =
    "pkexec could not get administrator rights: this user is not authorised, or no "
    "authentication agent is running that could ask for the password.";
inline constexpr std::string_view kDeviceHelperNoPkexecText =
    "pkexec, which asks for administrator rights, is not installed (Debian package pkexec).";
// Each is followed by the helper program's path and ".".
inline constexpr std::string_view kDeviceHelperMissingIntro = "The device helper is missing: ";
// Each is followed by the system's reason and ".".
inline constexpr std::string_view kDeviceHelperNotStartedIntro =
    "The device helper could not be started: ";
// Each is followed by how it ended ("exit code 1", "signal 11"), in brackets, and ".".
inline constexpr std::string_view kDeviceHelperEndedEarlyIntro =
    "The device helper ended before it had started";
inline constexpr std::string_view kDeviceHelperEndedIntro =
    "The device helper, which sends the enclosure its commands with administrator rights, ended "
    "unexpectedly";
// The helper's protocol version goes between the two.
inline constexpr std::string_view kDeviceHelperOtherVersionIntro =
    "The device helper belongs to another version of this tool (protocol ";
inline constexpr std::string_view kDeviceHelperOtherVersionEnd = "): install the tool again.";
inline constexpr std::string_view kDeviceHelperStoppedAnsweringText =
    "The device helper stopped answering and was left.";
inline constexpr std::string_view kDeviceHelperBrokenAnswerText =
    "The device helper sent an answer that this window cannot read, and was left.";
inline constexpr std::string_view kDeviceHelperOwnRightsText =
    " The window goes on with your own rights: it reaches an enclosure only if you may read and "
    "write its SCSI generic node (/dev/sgN).";

// Bus labels in front of a listed device's name; each ends in a blank.
inline constexpr std::string_view kBusLabel1394 = "<<1394>> ";
inline constexpr std::string_view kBusLabelUasp = "<<UASP>> ";
inline constexpr std::string_view kBusLabelUsb = "<<USB>> ";

// The update check.
inline constexpr std::string_view kCheckingText = "Checking for FW update";
inline constexpr std::string_view kUpToDateText = "Your product is up to date";
inline constexpr std::string_view kSataUpdateOfferText =
    "Click here to download and update the Corvane SATA Bridge 02.14";
inline constexpr std::string_view kNvmeUpdateOfferText =
    "Click here to update your NVMe bridge to firmware version 0212";
inline constexpr std::string_view kNoOutdatedDeviceText =
    "Cannot find any outdated Corvane devices.";
// A supported enclosure names one of these in its INQUIRY vendor or product identification.
inline constexpr std::string_view kEnclosureNameLuma = "LUMA";
inline constexpr std::string_view kEnclosureNamePro = "PRO";
// The system pop-up that the check closes on Windows 7 and later.
inline constexpr std::string_view kSystemPopupClass = "#32770";
inline constexpr std::string_view kSystemPopupTitle = "Microsoft Windows";

// The update action.
inline constexpr std::string_view kUpdateButtonDebugLine = "btn_upd Press\n";
inline constexpr std::string_view kUpdatingText = "Updating";
inline constexpr std::string_view kUpdateCompleteText = "Update complete";
inline constexpr std::string_view kUpdateFailText = "Update Fail";

// The computer runs on a battery with less than 20 % left: no update starts, the offer stays.
// "The computer runs on battery with <N> % of its charge left ..."
inline constexpr std::string_view kLowBatteryIntro = "The computer runs on battery with ";
inline constexpr std::string_view kLowBatteryOutro =
    " % of its charge left. An update cut short by a flat battery can leave the enclosure "
    "unusable, so the update did not start and nothing was written. Connect the charger, then "
    "start the update again.";
// What the update asks the system to show when it holds off a shutdown or logoff.
inline constexpr std::string_view kShutdownBlockReasonText =
    "Updating the enclosure's firmware: do not turn off the computer";

// The demo of the window against simulated enclosures (corvane-update-demo). Its menu (a right
// click on the window, or Ctrl+1, Ctrl+2, ...) unplugs each enclosure and plugs it in again; each
// entry is the action, the enclosure's path and its scenario: "Unplug sim:usbstor#1
// (nvme-outdated)".
inline constexpr std::string_view kDemoUnplugAction = "Unplug ";
inline constexpr std::string_view kDemoPlugInAction = "Plug in ";
// Printed when the demo starts.
inline constexpr std::string_view kDemoHint =
    "Demo: right-click the window, or press Ctrl+1 (Ctrl+2, ... for further enclosures), to "
    "unplug a simulated enclosure or to plug it in again.";

// Copies of a KTB716's configuration block (corvane-fw; the window shows only what the update
// tells: update/update_messages.h).
inline constexpr std::string_view kBackupSavedIntro =
    "A copy of the enclosure's configuration block is saved in ";
inline constexpr std::string_view kNoStateFolderText =
    "no folder is known to keep it in (the environment names no home or state folder)";
// Each is followed by a folder or file name, ": " and the system's reason.
inline constexpr std::string_view kCannotCreateFolderIntro = "cannot create the folder ";
inline constexpr std::string_view kCannotSaveFileIntro = "cannot save ";
inline constexpr std::string_view kEveryFileNameTakenText = "every name for this second is taken";
// Why a file cannot be restored; each follows the file's name.
inline constexpr std::string_view kBackupUnreadableText = "cannot be read";
inline constexpr std::string_view kBackupMalformedText =
    "is not a configuration backup of this tool";
inline constexpr std::string_view kBackupWrongFamilyText =
    "holds the configuration block of a bridge other than a KTB716 (chip family 22)";
inline constexpr std::string_view kBackupWrongSizeText =
    "holds a configuration block that is not 512 bytes long";
inline constexpr std::string_view kBackupBadChecksumText =
    "is damaged: its configuration block does not match its checksum";
inline constexpr std::string_view kBackupErasedText =
    "holds an erased configuration block (every byte 0xFF), which is no enclosure's own";
inline constexpr std::string_view kBackupBlankText =
    "holds a configuration block of zeros only, which is no enclosure's own";
inline constexpr std::string_view kBackupDisagreesText =
    "holds a configuration block that does not agree with the rest of the file: its USB vendor "
    "and product identifiers or its INQUIRY vendor and product texts are not those of the device "
    "it says it was read from";
inline constexpr std::string_view kBackupFromSimulatedBridgeText =
    "comes from a simulated bridge and is never written to a real enclosure";
// What a restore needs of the attached enclosure.
inline constexpr std::string_view kRestoreNeedsKtb716Text =
    "the attached enclosure's bridge is not a KTB716: only a KTB716 keeps a configuration block";
// The restore's description of the copy and its question:
// "Write the configuration block saved <time> from <identification> into <device>? ..."
inline constexpr std::string_view kKeptCopyLabel = "Configuration backup: ";
inline constexpr std::string_view kKeptCopySavedLabel = "  saved:    ";
inline constexpr std::string_view kKeptCopyFromLabel = "  from:     ";
inline constexpr std::string_view kRestoreQuestionIntro = "Write the configuration block saved ";
inline constexpr std::string_view kRestoreQuestionFrom = " from ";
inline constexpr std::string_view kRestoreQuestionInto = " into ";
inline constexpr std::string_view kRestoreQuestionOutro =
    "? The bridge firmware is downloaded again, which erases the block first. Keep the enclosure "
    "connected until it is done. [y/N] ";
inline constexpr std::string_view kRestoreNeedsConfirmationText =
    "restoring a configuration block needs a confirmation, but there is no terminal to confirm it "
    "on; run it again with --yes to restore without asking.";

}  // namespace corvane
