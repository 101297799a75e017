#pragma once

// Every text the window shows or compares, exactly as the user sees it. The window front ends and
// the command-line tool print these and nothing of their own in their place, so that support staff
// can match a user's report to a state of the tool word for word.

#include <string_view>

namespace corvane {

// Start-up.
inline constexpr std::string_view kApplicationTitle = "CORVANE Update Tool";
inline constexpr std::string_view kWindowCaption = "Corvane Update Tool";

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
// The warning box of a scan that would list more devices than the table holds; "%d" is the
// table's size.
inline constexpr std::string_view kTooManyDisksFormat = "The tool only can show %d disks.";
inline constexpr std::string_view kTooManyDisksCaption = "Warning";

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

}  // namespace corvane
