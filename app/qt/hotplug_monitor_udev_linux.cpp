// The udev monitor: the device manager's events on a netlink socket, filtered by the kernel to USB
// devices and whole disks. The socket does not block, so Receive returns at once when nothing
// waits.

#include <libudev.h>

#include <string>

#include "app/qt/hotplug.h"

namespace corvane {
namespace {

struct UdevDeleter {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T>
using UdevPointer = std::unique_ptr<T, UdevDeleter>;

std::string TextOf(const char* text) { return text != nullptr ? text : std::string(); }

class UdevHotplugMonitor final : public HotplugMonitor {
 public:
  UdevHotplugMonitor(UdevPointer<udev> context, UdevPointer<udev_monitor> monitor)
      : context_(std::move(context)), monitor_(std::move(monitor)) {}

  int descriptor() const override { return udev_monitor_get_fd(monitor_.get()); }

  std::optional<HotplugEvent> Receive() override {
    const UdevPointer<udev_device> device(udev_monitor_receive_device(monitor_.get()));
    if (!device) return std::nullopt;
    return HotplugEvent{TextOf(udev_device_get_action(device.get())),
                        TextOf(udev_device_get_subsystem(device.get())),
                        TextOf(udev_device_get_devtype(device.get()))};
  }

 private:
  UdevPointer<udev> context_;
  UdevPointer<udev_monitor> monitor_;
};

}  // namespace

std::unique_ptr<HotplugMonitor> MakeUdevHotplugMonitor() {
  UdevPointer<udev> context(udev_new());
  if (!context) return nullptr;
  // "udev": the events after the device manager has made the device nodes, so that a scan that
  // follows finds them.
  UdevPointer<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor) return nullptr;
  const std::string usb(kUsbSubsystem), usb_device(kUsbDeviceType);
  const std::string block(kBlockSubsystem), disk(kDiskDeviceType);
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), usb.c_str(),
                                                      usb_device.c_str()) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), block.c_str(), disk.c_str()) <
          0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    return nullptr;
  }
  return std::make_unique<UdevHotplugMonitor>(std::move(context), std::move(monitor));
}

}  // namespace corvane
