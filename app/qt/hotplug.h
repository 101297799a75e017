#pragma once

// Device notices on Linux, where no window message tells a window of USB devices that come and
// go: the system's device manager (udev) announces each device event on a socket, and the window
// maps the events of USB devices and whole disks onto the notice codes of WM_DEVICECHANGE
// (app/main_window_events.h), which then run through the same quiet period and timer rules as on
// Windows. One pulled enclosure gives a removal of its USB device and one of its disk; one plugged
// in gives an addition of each (and changes): every burst ends in one scan.
//
// Nothing here needs Qt: the window watches descriptor() in its event loop and calls
// ForwardHotplugNotices whenever it is readable.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// One device event, reduced to what decides its notice.
struct HotplugEvent {
  std::string action;     // "add", "remove", "change", "bind", "unbind", ...
  std::string subsystem;  // "usb", "block", ...
  std::string devtype;    // "usb_device", "usb_interface", "disk", "partition", ...
};

// The subsystems and device types whose events are notices; the udev monitor asks only for these.
inline constexpr std::string_view kUsbSubsystem = "usb";
inline constexpr std::string_view kUsbDeviceType = "usb_device";
inline constexpr std::string_view kBlockSubsystem = "block";
inline constexpr std::string_view kDiskDeviceType = "disk";

// The notice for an event of a USB device or a whole disk: its removal is kDeviceRemoveComplete,
// its addition or change kDeviceNodesChanged. Every other event (a partition, a USB interface, a
// driver binding, another subsystem) is none.
std::optional<std::uintptr_t> DeviceNoticeFor(const HotplugEvent& event);

// Where the events come from: the udev monitor, or a feed that a test or the demo fills.
class HotplugMonitor {
 public:
  virtual ~HotplugMonitor() = default;
  // A descriptor that is readable while an event waits, for the window's event loop.
  virtual int descriptor() const = 0;
  // The next waiting event; nullopt when none waits. Never blocks.
  virtual std::optional<HotplugEvent> Receive() = 0;
};

// Takes every waiting event from `monitor`, in order, and hands the notice of each one that has
// one to `notice`.
void ForwardHotplugNotices(HotplugMonitor& monitor,
                           const std::function<void(std::uintptr_t)>& notice);

// The udev monitor for USB devices and whole disks (hotplug_monitor_udev_linux.cpp); nullptr when
// it cannot be set up (no udev, or no netlink socket in a sandbox).
std::unique_ptr<HotplugMonitor> MakeUdevHotplugMonitor();

}  // namespace corvane
