/*
 * Tests how udev events become window notices and how the window's event rules turn those notices
 * into rescans. DeviceNoticeFor maps a single event, and ForwardHotplugNotices drains a
 * QueuedHotplugMonitor through that mapping into a callback. HotplugRulesTest feeds notices into
 * MainWindowEvents under a fake shell clock, counting a scan whenever a pump shows
 * kLookingForAdaptorText. OwnRequestsTest wraps the simulated transport in UdevWatchedTransport,
 * so the window's own write opens feed "change" events back, and checks that they cause no scan
 * loop.
 */
#include "app/qt/hotplug.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_window_events.h"
#include "app/qt/queued_hotplug_monitor.h"
#include "app/window_texts.h"
#include "case_name.h"
#include "device/device_path_linux.h"
#include "device/node_open_linux.h"
#include "device/pass_through.h"
#include "case_name.h"
#include "fake_discovery_os.h"
#include "fake_window_controls.h"
#include "fake_window_shell.h"
#include "sim/simulated_firmware.h"
#include "sim/simulated_transport.h"
#include "update/firmware_images.h"

namespace corvane::hotplug_test {
namespace {

using ::testing::ElementsAre;
using testing::FakeDiscoveryOs;
using testing::FakeWindowControls;
using testing::FakeWindowShell;

// ---- The mapping ----

struct NoticeCase {
  const char* name;
  HotplugEvent event;
  // nullopt means the event must give no notice at all.
  std::optional<std::uintptr_t> notice;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class DeviceNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

// Only add, change and remove of a usb/usb_device or block/disk give notices: remove gives
// kDeviceRemoveComplete, and add and change give kDeviceNodesChanged. Partitions, interfaces,
// bind, unbind, offline, sg nodes and a "disk" type under usb give none.
TEST_P(DeviceNoticeTest, OnlyUsbDevicesAndWholeDisksGiveNotices) {
  EXPECT_EQ(DeviceNoticeFor(GetParam().event), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Events, DeviceNoticeTest,
    ::testing::Values(
        NoticeCase{"UsbDeviceRemoved", {"remove", "usb", "usb_device"}, kDeviceRemoveComplete},
        NoticeCase{"DiskRemoved", {"remove", "block", "disk"}, kDeviceRemoveComplete},
        NoticeCase{"UsbDeviceAdded", {"add", "usb", "usb_device"}, kDeviceNodesChanged},
        NoticeCase{"DiskAdded", {"add", "block", "disk"}, kDeviceNodesChanged},
        NoticeCase{"DiskChanged", {"change", "block", "disk"}, kDeviceNodesChanged},
        NoticeCase{"UsbDeviceChanged", {"change", "usb", "usb_device"}, kDeviceNodesChanged},
        NoticeCase{"PartitionRemoved", {"remove", "block", "partition"}, std::nullopt},
        NoticeCase{"UsbInterfaceAdded", {"add", "usb", "usb_interface"}, std::nullopt},
        NoticeCase{"DriverBound", {"bind", "usb", "usb_device"}, std::nullopt},
        NoticeCase{"DriverUnbound", {"unbind", "usb", "usb_device"}, std::nullopt},
        NoticeCase{"DiskOffline", {"offline", "block", "disk"}, std::nullopt},
        NoticeCase{"ScsiGenericNodeAdded", {"add", "scsi_generic", ""}, std::nullopt},
        NoticeCase{"DiskTypeInAnotherSubsystem", {"add", "usb", "disk"}, std::nullopt}),
    CaseName);

// The usb_interface event is dropped and the other two come out in their order. Receive then
// returns nullopt, so one call empties the feed.
TEST(ForwardHotplugNoticesTest, HandsOnEveryWaitingNoticeInOrderAndEmptiesTheFeed) {
  QueuedHotplugMonitor feed;
  feed.Push({"add", "usb", "usb_interface"});
  feed.Push({"remove", "block", "disk"});
  feed.Push({"add", "usb", "usb_device"});
  std::vector<std::uintptr_t> notices;
  ForwardHotplugNotices(feed, [&](std::uintptr_t code) { notices.push_back(code); });
  EXPECT_THAT(notices, ElementsAre(kDeviceRemoveComplete, kDeviceNodesChanged));
  EXPECT_EQ(feed.Receive(), std::nullopt);
}

// ---- Through the event rules: a fake udev feed, the window's rules and a fake clock ----

// What udev sends for one enclosure that is pulled out, and for one that is plugged in.
void PushUnplug(QueuedHotplugMonitor& feed) {
  // Of these four events only the disk and usb_device removals map to notices, so an unplug gives
  // two notices.
  feed.Push({"remove", "block", "partition"});
  feed.Push({"remove", "block", "disk"});
  feed.Push({"remove", "usb", "usb_interface"});
  feed.Push({"remove", "usb", "usb_device"});
}
void PushPlugIn(QueuedHotplugMonitor& feed) {
  // Of these five, the usb_device add and the disk add and change give notices, three in all.
  feed.Push({"add", "usb", "usb_device"});
  feed.Push({"add", "usb", "usb_interface"});
  feed.Push({"bind", "usb", "usb_device"});
  feed.Push({"add", "block", "disk"});
  feed.Push({"change", "block", "disk"});
}

class HotplugRulesTest : public ::testing::Test {
 protected:
  // Each pump that shows the scanning text records a scan at the shell's fake time. Pumps while
  // UpdateBusy is non-zero are also counted apart and run during_update_, so a test can inject
  // events in the middle of an update.
  HotplugRulesTest() {
    shell_.events = &events_;
    controls_.on_pump = [this] {
      if (controls_.Visible().status_text == kLookingForAdaptorText) {
        scans_.push_back(shell_.now_ms);
        if (flow_.UpdateBusy != 0) ++scans_during_update_;
      }
      if (flow_.UpdateBusy != 0 && during_update_) during_update_();
    };
    // One discovered interface backed by a simulated bridge with older NVMe firmware, so a scan
    // finds a device to offer an update for.
    os_.interfaces.push_back({WalkStep::kInterface, "sim:usbstor#1"});
    transport_.Attach("sim:usbstor#1", sim::Ktb716WithImage(kOlderNvmeFirmwareName));
  }

  // The window's event loop finds the feed readable and forwards what waits.
  void DeliverFeed() {
    ForwardHotplugNotices(feed_, [this](std::uintptr_t code) { events_.WMDeviceChange(code); });
  }

  ImmediateClock clock_;
  sim::SimulatedTransport transport_{clock_};
  FakeDiscoveryOs os_;
  FakeWindowControls controls_;
  FakeWindowShell shell_{controls_.calls};
  MainWindowFlow flow_{controls_, transport_, os_, clock_,
                       [](UpdateProgress& progress, const Device&, std::uint16_t, Clock&,
                          const ConfigurationBlockChoices&) {
                         // Pumping twice makes on_pump, and so during_update_, run inside the
                         // update before it reports completion.
                         progress.PumpMessages();
                         progress.PumpMessages();
                         return CompletedUpdate();
                       }};
  MainWindowEvents events_{flow_, controls_, shell_};
  QueuedHotplugMonitor feed_;
  std::vector<std::uint64_t> scans_;
  int scans_during_update_ = 0;
  std::function<void()> during_update_;
};

TEST_F(HotplugRulesTest, AnUnplugLeadsToOneScanAfterTheQuietPeriod) {
  // Start performs its own scan; clearing scans_ afterwards leaves only scans caused by hotplug
  // notices.
  events_.Start();
  scans_.clear();
  transport_.Find("sim:usbstor#1")->Unplug();
  PushUnplug(feed_);
  DeliverFeed();
  // Nothing at 499 ms and one scan at 500 ms: the quiet period is 500 ms after the last notice.
  shell_.Advance(499);
  EXPECT_TRUE(scans_.empty());
  shell_.Advance(1);
  EXPECT_THAT(scans_, ElementsAre(500u));
  EXPECT_EQ(flow_.status_text(), kNoSupportedDeviceText);
}

TEST_F(HotplugRulesTest, APlugInLeadsToOneScanAfterTheQuietPeriod) {
  // Unplugging before Start makes the first scan find nothing, so the plug-in is a real change.
  transport_.Find("sim:usbstor#1")->Unplug();
  events_.Start();
  scans_.clear();
  transport_.Find("sim:usbstor#1")->PlugIn();
  PushPlugIn(feed_);
  DeliverFeed();
  shell_.Advance(1000);
  EXPECT_THAT(scans_, ElementsAre(500u));
  EXPECT_EQ(flow_.status_text(), kNvmeUpdateOfferText);
}

TEST_F(HotplugRulesTest, ABurstOfEventsLeadsToOneScanAfterItsLastEvent) {
  events_.Start();
  scans_.clear();
  // Events arrive at 0, 100, 200, 300 and 400 ms. Each one restarts the 500 ms quiet period, so
  // the single scan falls at 400 + 500 = 900 ms.
  for (int i = 0; i < 5; ++i) {
    if (i % 2 == 0) {
      PushUnplug(feed_);
    } else {
      PushPlugIn(feed_);
    }
    DeliverFeed();
    shell_.Advance(100);
  }
  shell_.Advance(1000);
  // The last events came at 400 ms.
  EXPECT_THAT(scans_, ElementsAre(900u));
}

// Notices arriving while an update is busy are dropped: no scan runs, the rescan timer is never
// armed, and the completed status stays.
TEST_F(HotplugRulesTest, APlugInDuringAnUpdateStartsNothing) {
  events_.Start();
  during_update_ = [this] {
    PushPlugIn(feed_);
    DeliverFeed();
  };
  scans_.clear();
  events_.StatusTextClicked();
  shell_.Advance(2000);
  EXPECT_TRUE(scans_.empty());
  EXPECT_FALSE(shell_.Armed(kRescanTimer));
  EXPECT_EQ(flow_.status_text(), kUpdateCompleteText);
}

TEST_F(HotplugRulesTest, AnUnplugDuringAnUpdateRescansOnceRightAfterIt) {
  events_.Start();
  during_update_ = [this] {
    // on_pump runs twice per update, so the present() check makes the unplug, and its events,
    // happen only once.
    if (!transport_.Find("sim:usbstor#1")->present()) return;
    transport_.Find("sim:usbstor#1")->Unplug();
    PushUnplug(feed_);
    DeliverFeed();
  };
  scans_.clear();
  const std::uint64_t clicked_at = shell_.now_ms;
  events_.StatusTextClicked();
  // An unplug during the update is not dropped. It causes one scan as soon as the update returns
  // inside StatusTextClicked (at clicked_at), and no timed scan follows within 2000 ms.
  EXPECT_EQ(scans_during_update_, 0);
  EXPECT_THAT(scans_, ElementsAre(clicked_at));  // at once, not after a quiet period
  shell_.Advance(2000);
  EXPECT_EQ(scans_.size(), 1u);
  EXPECT_EQ(flow_.status_text(), kNoSupportedDeviceText);
}

// ---- The window's own requests ----

// A Linux device path in front of a simulated bridge, with udev's watch on block nodes as a fake:
// each request opens its node with the transport's own flags (NodeOpenFlags), and the close of a
// block node that was open for writing puts the "change" event of its disk into the feed, as udev
// does.
class UdevWatchedTransport final : public ScsiTransport {
 public:
  // Every Open goes to the one inner path; the requested path only decides which node's flags
  // apply and whether a change event follows.
  UdevWatchedTransport(ScsiTransport& inner, std::string inner_path, QueuedHotplugMonitor& feed)
      : inner_(inner), inner_path_(std::move(inner_path)), feed_(feed) {}

  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override {
    std::unique_ptr<ScsiHandle> handle = inner_.Open(inner_path_, mode);
    const std::string node(DeviceNodeOf(path));
    // True for a block node opened with an access mode other than read-only; "usbstor:/dev/sdb"
    // opened for writing qualifies, while an sg node never does.
    const bool watched_write =
        !IsScsiGenericNode(node) && (NodeOpenFlags(node, mode) & O_ACCMODE) != O_RDONLY;
    // A failed open or an unwatched one is returned unwrapped, so it causes no event.
    if (!handle || !watched_write) return handle;
    return std::make_unique<ChangeOnClose>(std::move(handle), feed_);
  }

 private:
  class ChangeOnClose final : public ScsiHandle {
   public:
    ChangeOnClose(std::unique_ptr<ScsiHandle> inner, QueuedHotplugMonitor& feed)
        : inner_(std::move(inner)), feed_(feed) {}
    // Pushed on close, as udev reports a block node closed after writing. It reaches the window
    // only when the feed is next forwarded.
    ~ChangeOnClose() override { feed_.Push({"change", "block", "disk"}); }
    ScsiOutcome Send(const ScsiRequest& request) override { return inner_->Send(request); }

   private:
    std::unique_ptr<ScsiHandle> inner_;
    QueuedHotplugMonitor& feed_;
  };

  ScsiTransport& inner_;
  std::string inner_path_;
  QueuedHotplugMonitor& feed_;
};

// The parameter is the discovered interface path, a block node or an sg node.
class OwnRequestsTest : public ::testing::TestWithParam<const char*> {
 protected:
  OwnRequestsTest() {
    shell_.events = &events_;
    controls_.on_pump = [this] {
      if (controls_.Visible().status_text == kLookingForAdaptorText) ++scans_;
    };
    os_.interfaces.push_back({WalkStep::kInterface, GetParam()});
    simulated_.Attach("sim:usbstor#1", sim::Ktb716WithImage(kOlderNvmeFirmwareName));
  }

  // The window's event loop: whatever waits in the feed is forwarded, then time passes.
  void RunFor(std::uint64_t ms) {
    // Each 50 ms step forwards what waits first and then advances time, so 5000 ms is 100 steps.
    for (std::uint64_t passed = 0; passed < ms; passed += 50) {
      ForwardHotplugNotices(feed_, [this](std::uintptr_t code) { events_.WMDeviceChange(code); });
      shell_.Advance(50);
    }
  }

  ImmediateClock clock_;
  sim::SimulatedTransport simulated_{clock_};
  QueuedHotplugMonitor feed_;
  UdevWatchedTransport transport_{simulated_, "sim:usbstor#1", feed_};
  FakeDiscoveryOs os_;
  FakeWindowControls controls_;
  FakeWindowShell shell_{controls_.calls};
  MainWindowFlow flow_{controls_, transport_, os_, clock_, nullptr};
  MainWindowEvents events_{flow_, controls_, shell_};
  int scans_ = 0;
};

// Start's scan opens the node through the watched transport. Whatever the close puts in the feed
// must not lead to another scan: one scan in total, and the feed ends empty.
TEST_P(OwnRequestsTest, TheWindowsOwnScanCausesNoFurtherScan) {
  events_.Start();
  ASSERT_EQ(flow_.status_text(), kNvmeUpdateOfferText);
  RunFor(5000);
  EXPECT_EQ(scans_, 1);
  EXPECT_EQ(feed_.Receive(), std::nullopt);
}

TEST_P(OwnRequestsTest, AnotherProgramsWriteOpenStillLeadsToOneScan) {
  events_.Start();
  // What the watch reports for a write open of a block node (a partitioning tool, or the update's
  // own exclusive check) is a notice like any other: one rescan, and that rescan starts no other.
  const bool block_node = !IsScsiGenericNode(DeviceNodeOf(GetParam()));
  // This open comes from outside the window's scan. For the block node its close queues a change
  // event, giving exactly one more scan; the sg node gives none.
  EXPECT_TRUE(CanOpenExclusively(transport_, GetParam()));
  RunFor(5000);
  EXPECT_EQ(scans_, block_node ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Nodes, OwnRequestsTest,
                         ::testing::Values("usbstor:/dev/sdb", "usbstor:/dev/sg2"),
                         [](const auto& test) {
                           // Names the two instances by node kind, since the raw paths are not
                           // valid test names.
                           return std::string(test.param).find("/dev/sg") != std::string::npos
                                      ? std::string("ScsiGenericNode")
                                      : std::string("BlockNode");
                         });

}  // namespace
}  // namespace corvane::hotplug_test
