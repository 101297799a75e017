#include "app/qt/hotplug.h"

#include "app/main_window_events.h"

namespace corvane {

std::optional<std::uintptr_t> DeviceNoticeFor(const HotplugEvent& event) {
  const bool usb_device = event.subsystem == kUsbSubsystem && event.devtype == kUsbDeviceType;
  const bool disk = event.subsystem == kBlockSubsystem && event.devtype == kDiskDeviceType;
  if (!usb_device && !disk) return std::nullopt;
  if (event.action == "remove") return kDeviceRemoveComplete;
  if (event.action == "add" || event.action == "change") return kDeviceNodesChanged;
  // A driver that binds or unbinds follows an addition or precedes a removal, which are notices
  // of their own.
  return std::nullopt;
}

void ForwardHotplugNotices(HotplugMonitor& monitor,
                           const std::function<void(std::uintptr_t)>& notice) {
  while (const std::optional<HotplugEvent> event = monitor.Receive()) {
    if (const std::optional<std::uintptr_t> code = DeviceNoticeFor(*event)) notice(*code);
  }
}

}  // namespace corvane
