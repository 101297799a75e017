/*
 * Tests bridge discovery at four levels: HasBridgeTransport's path-substring rule, BusAllowsProbe,
 * IsBridgeDevice's acceptance command sequence, and FindBridgeDevices, which walks the interface
 * list and copies accepted paths into fixed-size PathSlots. GetDriveLetters, which finds the drive
 * letters whose volumes sit on a given disk, is tested as well. ScriptedDevices stands in for the
 * SCSI transport: it answers each command by opcode according to a per-path script and records
 * what each path was sent. That record lets tests prove that filtered paths never receive a
 * command. FakeDiscoveryOs supplies the walk, buses, device numbers, drive mask and system
 * directory, and records which of them were queried.
 */
#include "device/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_discovery_os.h"
#include "fake_transport.h"

namespace corvane::discovery_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeDiscoveryOs;
using testing::FakeTransport;

// First CDB bytes of the three acceptance commands; ScriptedDevices picks its answer by matching
// request.cdb[0] against these.
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kProbe = 0xE0;
constexpr std::uint8_t kBridgeWord = 0xDF;

// Which of the three acceptance commands a scripted device answers.
struct Answers {
  // All default to true, so a device scripted as {} passes on INQUIRY and the probe alone.
  bool inquiry = true;
  bool probe = true;
  bool word = true;
};

// Devices by path over a FakeTransport: a path that is not scripted cannot be opened.
class ScriptedDevices final : public ScsiTransport {
 public:
  // The answer is looked up by the most recently opened path, so it presumes one device is in use
  // at a time. Opcodes outside the three always fail. A failing command gets 2 in the third
  // outcome field instead of 0, and the moved-byte count is always the full buffer size.
  ScriptedDevices() {
    fake_.set_responder([this](const ScsiRequest& request) {
      const Answers& answers = devices.at(opened_);
      const std::uint8_t opcode = request.cdb[0];
      const bool ok = opcode == kInquiry      ? answers.inquiry
                      : opcode == kProbe      ? answers.probe
                      : opcode == kBridgeWord ? answers.word
                                              : false;
      return ScsiOutcome{true, 0, static_cast<std::uint8_t>(ok ? 0 : 2),
                         static_cast<std::uint32_t>(request.data.size())};
    });
  }

  // An unscripted path yields nullptr, which discovery treats as an unopenable device; opened_ is
  // only set for scripted paths, so the responder's at() lookup finds it.
  std::unique_ptr<ScsiHandle> Open(std::string_view path, OpenMode mode) override {
    if (!devices.contains(std::string(path))) return nullptr;
    opened_ = std::string(path);
    return fake_.Open(path, mode);
  }

  // The opcodes sent, in order, to one path.
  std::vector<std::uint8_t> OpcodesSentTo(const std::string& path) const {
    // Filters the recorded requests by path, keeping send order.
    std::vector<std::uint8_t> opcodes;
    for (const auto& request : fake_.requests) {
      if (request.path == path) opcodes.push_back(request.cdb[0]);
    }
    return opcodes;
  }
  const std::vector<testing::RecordedRequest>& requests() const { return fake_.requests; }

  std::map<std::string, Answers> devices;

 private:
  FakeTransport fake_;
  std::string opened_;
};

// Reads the slot up to its first NUL, so a zero-initialised slot reads as "".
std::string SlotText(const PathSlot& slot) { return std::string(slot.data()); }

// A slot filled with one character serves as a canary: if it is unchanged afterwards, discovery
// never wrote it.
PathSlot FilledSlot(char fill) {
  PathSlot slot;
  slot.fill(fill);
  return slot;
}

// ---- Transport substrings -------------------------------------------------------------------

struct TransportCase {
  const char* name;
  const char* path;
  bool allow_1394;
  bool expected;
};

// Lets gtest print the case's name instead of its bytes.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class TransportTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportTest, DecidesBySubstring) {
  EXPECT_EQ(HasBridgeTransport(GetParam().path, GetParam().allow_1394), GetParam().expected)
      << GetParam().path << " allow_1394=" << GetParam().allow_1394;
}

// Paths lacking any known transport name, such as the ide path and the empty string, are rejected
// whatever allow_1394 says.
INSTANTIATE_TEST_SUITE_P(
    Paths, TransportTest,
    ::testing::Values(
        TransportCase{"WindowsUsbStor", R"(\\?\usbstor#disk&ven_corvane&prod_ssd#0001#{53f56307})",
                      false, true},
        TransportCase{"WindowsScsi", R"(\\?\scsi#disk&ven_corvane&prod_ssd#0002#{53f56307})", false,
                      true},
        TransportCase{"WindowsSbp2With1394", R"(\\?\sbp2#disk&ven_corvane#0003#{53f56307})", true,
                      true},
        TransportCase{"WindowsSbp2Without1394", R"(\\?\sbp2#disk&ven_corvane#0003#{53f56307})",
                      false, false},
        // 1394 off does not hide a path that also names another transport.
        TransportCase{"Sbp2AlsoNamingScsi", R"(\\?\sbp2#scsi#0004)", false, true},
        // Case-sensitive: upper-case transport names do not match.
        TransportCase{"UpperCaseUsbStor", R"(\\?\USBSTOR#DISK&VEN_CORVANE#0005)", false, false},
        TransportCase{"UpperCaseScsi", R"(\\?\SCSI#DISK#0006)", false, false},
        TransportCase{"UpperCaseSbp2", R"(\\?\SBP2#DISK#0007)", true, false},
        // "usbsto" is enough; "usbst" is not.
        TransportCase{"UsbstoIsEnough", "usbsto", false, true},
        TransportCase{"UsbstIsNot", "usbst-r", false, false},
        TransportCase{"WindowsIde", R"(\\?\ide#diskst1000#0008)", true, false},
        TransportCase{"Empty", "", true, false},
        // The Linux paths built by discovery_os_linux.cpp.
        TransportCase{"LinuxUsbStor", "usbstor:/dev/sg2", false, true},
        TransportCase{"LinuxUas", "uas-scsi:/dev/sg3", false, true},
        TransportCase{"LinuxSbp2Without1394", "sbp2:/dev/sg4", false, false},
        TransportCase{"LinuxSbp2With1394", "sbp2:/dev/sg4", true, true},
        TransportCase{"LinuxDisk", "disk:/dev/sda", true, false}),
    CaseName);

// ---- Acceptance -----------------------------------------------------------------------------

struct AcceptanceCase {
  const char* name;
  Answers answers;
  bool accepted;
  // The exact sequence pins down which commands are skipped, not just the outcome.
  std::vector<std::uint8_t> opcodes;  // what the device is sent, in order
};

void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.name; }

class AcceptanceTest : public ::testing::TestWithParam<AcceptanceCase> {};

// One scripted interface and one slot: the count and slot text show whether the device was
// accepted, and the opcode list shows the order. INQUIRY comes first, and the probe follows only
// if INQUIRY answered. The device is accepted when both answer; otherwise the bridge word is sent
// and decides.
TEST_P(AcceptanceTest, InquiryAndProbeElseBridgeWord) {
  const std::string path = R"(\\?\usbstor#disk#1)";
  ScriptedDevices transport;
  transport.devices[path] = GetParam().answers;
  FakeDiscoveryOs os;
  os.interfaces = {{WalkStep::kInterface, path}};
  // Zero-initialised, so a rejected device leaves the slot reading "".
  std::array<PathSlot, 1> slots{};

  const std::size_t count = FindBridgeDevices(transport, os, slots, true);

  EXPECT_EQ(count, GetParam().accepted ? 1u : 0u);
  EXPECT_EQ(SlotText(slots[0]), GetParam().accepted ? path : "");
  EXPECT_THAT(transport.OpcodesSentTo(path), ElementsAreArray(GetParam().opcodes));
}

// Traced cases: if INQUIRY fails, the probe is never sent and the bridge word decides alone
// ({kInquiry, kBridgeWord}). If the probe fails after INQUIRY succeeds, the word is the third
// command.
INSTANTIATE_TEST_SUITE_P(
    Answers, AcceptanceTest,
    ::testing::Values(
        AcceptanceCase{"AllAnswer", {true, true, true}, true, {kInquiry, kProbe}},
        AcceptanceCase{
            "ProbeFailsWordAnswers", {true, false, true}, true, {kInquiry, kProbe, kBridgeWord}},
        AcceptanceCase{
            "InquiryFailsWordAnswers", {false, true, true}, true, {kInquiry, kBridgeWord}},
        AcceptanceCase{
            "ProbeAndWordFail", {true, false, false}, false, {kInquiry, kProbe, kBridgeWord}},
        AcceptanceCase{"NothingAnswers", {false, false, false}, false, {kInquiry, kBridgeWord}}),
    CaseName);

TEST(IsBridgeDeviceTest, AsksFortyInquiryBytesThenSixteenProbeBytes) {
  const std::string path = "usbstor:/dev/sg2";
  ScriptedDevices transport;
  // All three commands answer, so only INQUIRY and the probe are sent.
  transport.devices[path] = {};

  // The probe answer here is all zeros, no signature: discovery still says yes.
  EXPECT_TRUE(IsBridgeDevice(Device{transport, path}));
  ASSERT_EQ(transport.requests().size(), 2u);
  EXPECT_EQ(transport.requests()[0].cdb[0], kInquiry);
  // CDB byte 4 holds INQUIRY's allocation length, and it matches the transfer length of 40.
  EXPECT_EQ(transport.requests()[0].cdb[4], 40);
  EXPECT_EQ(transport.requests()[0].transfer_length, 40u);
  EXPECT_EQ(transport.requests()[1].cdb[0], kProbe);
  EXPECT_EQ(transport.requests()[1].transfer_length, 16u);
}

TEST(IsBridgeDeviceTest, UnopenableDeviceIsNoBridge) {
  ScriptedDevices transport;
  // Open returns nullptr for an unscripted path, and the device is rejected without any command.
  EXPECT_FALSE(IsBridgeDevice(Device{transport, "usbstor:/dev/sg9"}));
}

// ---- The bus ---------------------------------------------------------------------------------

struct BusCase {
  const char* name;
  std::optional<StorageBus> bus;
  bool allow_1394;
  bool expected;
};

void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

class BusTest : public ::testing::TestWithParam<BusCase> {};

// USB is always probed and 1394 only when allowed. Other buses never are, and an unreported bus
// leaves the decision to the path rules.
TEST_P(BusTest, OnlyUsbAnd1394DisksAreProbed) {
  EXPECT_EQ(BusAllowsProbe(GetParam().bus, GetParam().allow_1394), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, BusTest,
    ::testing::Values(BusCase{"UsbWithout1394", StorageBus::kUsb, false, true},
                      BusCase{"UsbWith1394", StorageBus::kUsb, true, true},
                      BusCase{"Ieee1394Allowed", StorageBus::kIeee1394, true, true},
                      BusCase{"Ieee1394NotAllowed", StorageBus::kIeee1394, false, false},
                      BusCase{"OtherWith1394", StorageBus::kOther, true, false},
                      BusCase{"OtherWithout1394", StorageBus::kOther, false, false},
                      // No bus reported apart from the path: the path
                      // decides.
                      BusCase{"UnknownWithout1394", std::nullopt, false, true},
                      BusCase{"UnknownWith1394", std::nullopt, true, true}),
    CaseName);

TEST(FindBridgeDevicesTest, InternalDisksWithAScsiPathAreNeverSentACommand) {
  // Windows names UAS enclosures and internal storport disks alike "scsi#disk..."; the bus tells
  // the enclosure from the system's NVMe and SATA disks.
  const std::string uas = R"(\?\scsi#disk&ven_corvane&prod_luma#uas)";
  const std::string nvme = R"(\?\scsi#disk&ven_nvme&prod_samsung#internal)";
  const std::string sata = R"(\?\scsi#disk&ven_wdc#sata)";
  const std::string firewire = R"(\?\sbp2#disk&ven_corvane#1394)";
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  // All four paths are scripted to answer, so the count of 2 shows that the bus filter, not the
  // acceptance commands, excluded the two internal disks. The output keeps walk order, with nvme
  // walked first.
  for (const auto& path : {nvme, uas, sata, firewire}) {
    transport.devices[path] = {};
    os.interfaces.push_back({WalkStep::kInterface, path});
  }
  os.buses = {{uas, StorageBus::kUsb},
              {nvme, StorageBus::kOther},
              {sata, StorageBus::kOther},
              {firewire, StorageBus::kIeee1394}};
  std::array<PathSlot, kScanPathSlots> slots{};

  ASSERT_EQ(FindBridgeDevices(transport, os, slots, true), 2u);
  EXPECT_EQ(SlotText(slots[0]), uas);
  EXPECT_EQ(SlotText(slots[1]), firewire);
  EXPECT_TRUE(transport.OpcodesSentTo(nvme).empty());
  EXPECT_TRUE(transport.OpcodesSentTo(sata).empty());
}

TEST(FindBridgeDevicesTest, TheBusIsAskedOnlyOfPathsThePathRulesLetThrough) {
  // 308 characters, longer than a slot holds, so it is dropped before its bus is asked.
  const std::string too_long = "usbstor#" + std::string(300, 'x');
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  // The ide path fails the transport rule, and the long path the length rule; only "usbstor#1"
  // reaches the bus query. It has no bus entry, so the path decides and it is accepted.
  os.interfaces = {{WalkStep::kInterface, R"(\?\ide#disk#internal)"},
                   {WalkStep::kInterface, too_long},
                   {WalkStep::kInterface, "usbstor#1"}};
  transport.devices["usbstor#1"] = {};
  std::array<PathSlot, kScanPathSlots> slots{};

  ASSERT_EQ(FindBridgeDevices(transport, os, slots, true), 1u);
  EXPECT_THAT(os.buses_asked, ElementsAre("usbstor#1"));
}

// ---- The walk -------------------------------------------------------------------------------

TEST(FindBridgeDevicesTest, KeepsWalkOrderAndProbesOnlyTransportMatches) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  // Index 0 (ide) and index 2 (upper-case USBSTOR) fail the substring rule. Indexes 1 (scsi), 3
  // (sbp2) and 4 (usbstor) pass when 1394 is allowed, giving 3 in walk order.
  const std::vector<std::string> paths = {
      R"(\\?\ide#disk#internal)", R"(\\?\scsi#disk&ven_corvane#uas)", R"(\\?\USBSTOR#DISK#upper)",
      R"(\\?\sbp2#disk#firewire)", R"(\\?\usbstor#disk#usb)"};
  for (const auto& path : paths) {
    transport.devices[path] = {};
    os.interfaces.push_back({WalkStep::kInterface, path});
  }
  std::array<PathSlot, kScanPathSlots> slots{};

  const std::size_t with_1394 = FindBridgeDevices(transport, os, slots, true);
  ASSERT_EQ(with_1394, 3u);
  EXPECT_EQ(SlotText(slots[0]), paths[1]);
  EXPECT_EQ(SlotText(slots[1]), paths[3]);
  EXPECT_EQ(SlotText(slots[2]), paths[4]);
  EXPECT_TRUE(transport.OpcodesSentTo(paths[0]).empty());
  EXPECT_TRUE(transport.OpcodesSentTo(paths[2]).empty());

  std::array<PathSlot, kScanPathSlots> without{};
  // A fresh transport, so the opcode record holds only what the second walk sent.
  ScriptedDevices second;
  second.devices = transport.devices;
  // With 1394 off, the sbp2 path drops out unprobed, leaving indexes 1 and 4.
  ASSERT_EQ(FindBridgeDevices(second, os, without, false), 2u);
  EXPECT_EQ(SlotText(without[0]), paths[1]);
  EXPECT_EQ(SlotText(without[1]), paths[4]);
  EXPECT_TRUE(second.OpcodesSentTo(paths[3]).empty());
}

TEST(FindBridgeDevicesTest, UnopenableAndSilentDevicesAreLeftOut) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  // "usbstor#gone" has no script and cannot be opened; "usbstor#silent" answers nothing and is
  // rejected. Only the bridge fills one of the two slots.
  os.interfaces = {{WalkStep::kInterface, "usbstor#gone"},
                   {WalkStep::kInterface, "usbstor#silent"},
                   {WalkStep::kInterface, "usbstor#bridge"}};
  transport.devices["usbstor#silent"] = {false, false, false};
  transport.devices["usbstor#bridge"] = {};
  std::array<PathSlot, 2> slots{};

  ASSERT_EQ(FindBridgeDevices(transport, os, slots, true), 1u);
  EXPECT_EQ(SlotText(slots[0]), "usbstor#bridge");
}

TEST(FindBridgeDevicesTest, WalkEndsAtFirstUnreadableDetail) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  // A step whose detail cannot be read ends the walk, so steps_asked of 2 shows the entry after it
  // is never requested or probed.
  os.interfaces = {{WalkStep::kInterface, "usbstor#first"},
                   {WalkStep::kDetailUnreadable, ""},
                   {WalkStep::kInterface, "usbstor#after"}};
  transport.devices["usbstor#first"] = {};
  transport.devices["usbstor#after"] = {};
  std::array<PathSlot, kScanPathSlots> slots{};

  EXPECT_EQ(FindBridgeDevices(transport, os, slots, true), 1u);
  EXPECT_EQ(SlotText(slots[0]), "usbstor#first");
  EXPECT_EQ(os.steps_asked, 2);
  EXPECT_TRUE(transport.OpcodesSentTo("usbstor#after").empty());
}

TEST(FindBridgeDevicesTest, NoInterfaceListGivesZeroAndLeavesSlotsAlone) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  // Without an interface list the walk never starts: the count is 0 and the canary slots keep
  // their '#' fill.
  os.has_list = false;
  std::array<PathSlot, 2> slots = {FilledSlot('#'), FilledSlot('#')};

  EXPECT_EQ(FindBridgeDevices(transport, os, slots, true), 0u);
  EXPECT_EQ(slots[0], FilledSlot('#'));
  EXPECT_EQ(slots[1], FilledSlot('#'));
}

TEST(FindBridgeDevicesTest, FillsNoMoreSlotsThanGiven) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  std::vector<std::string> paths;
  for (int i = 0; i < 17; ++i) {
    paths.push_back(R"(\\?\usbstor#disk&ven_corvane#)" + std::to_string(i));
    transport.devices[paths.back()] = {};
    os.interfaces.push_back({WalkStep::kInterface, paths.back()});
  }
  // One slot more than handed over, as a canary.
  std::array<PathSlot, kScanPathSlots + 1> storage;
  storage.fill(FilledSlot('#'));

  const std::size_t count =
      FindBridgeDevices(transport, os, std::span(storage).first(kScanPathSlots), true);

  ASSERT_EQ(count, kScanPathSlots);
  for (std::size_t i = 0; i < kScanPathSlots; ++i) EXPECT_EQ(SlotText(storage[i]), paths[i]);
  EXPECT_EQ(storage[kScanPathSlots], FilledSlot('#'));
  // The device that could not be listed is not even probed.
  EXPECT_TRUE(transport.OpcodesSentTo(paths[16]).empty());
}

TEST(FindBridgeDevicesTest, ZeroSlotsProbeNothing) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  os.interfaces = {{WalkStep::kInterface, "usbstor#1"}};
  transport.devices["usbstor#1"] = {};

  EXPECT_EQ(FindBridgeDevices(transport, os, std::span<PathSlot>(), true), 0u);
  EXPECT_TRUE(transport.requests().empty());
}

TEST(FindBridgeDevicesTest, PathsThatDoNotFitASlotAreSkippedUnprobed) {
  // 1019 characters is the longest path the platform's 1024-byte detail record can hold.
  const std::string longest = "usbstor#" + std::string(1011, 'x');
  const std::string just_too_long = "usbstor#" + std::string(248, 'y');  // 256 characters
  // 255 characters plus the NUL fill a slot exactly, so the terminator lands in the slot's last
  // byte; at 256 characters a path is skipped without a command.
  const std::string fits = "usbstor#" + std::string(247, 'z');           // 255 characters
  ASSERT_EQ(longest.size(), 1019u);
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  for (const auto& path : {longest, just_too_long, fits}) {
    transport.devices[path] = {};
    os.interfaces.push_back({WalkStep::kInterface, path});
  }
  std::array<PathSlot, 3> storage;
  storage.fill(FilledSlot('#'));

  // Only two slots are handed over; the third is a canary. Just one path fits, so the second slot
  // also keeps its fill.
  const std::size_t count = FindBridgeDevices(transport, os, std::span(storage).first(2), true);

  ASSERT_EQ(count, 1u);
  EXPECT_EQ(SlotText(storage[0]), fits);
  EXPECT_EQ(storage[0].back(), '\0');
  EXPECT_EQ(storage[1], FilledSlot('#'));
  EXPECT_EQ(storage[2], FilledSlot('#'));
  EXPECT_TRUE(transport.OpcodesSentTo(longest).empty());
  EXPECT_TRUE(transport.OpcodesSentTo(just_too_long).empty());
}

// "usbstor#1" is 9 characters, so every byte from index 9 on must be zero, overwriting the '#'
// fill rather than only terminating after the path.
TEST(FindBridgeDevicesTest, SlotIsZeroFilledBehindThePath) {
  ScriptedDevices transport;
  FakeDiscoveryOs os;
  os.interfaces = {{WalkStep::kInterface, "usbstor#1"}};
  transport.devices["usbstor#1"] = {};
  std::array<PathSlot, 1> slots = {FilledSlot('#')};

  ASSERT_EQ(FindBridgeDevices(transport, os, slots, true), 1u);
  EXPECT_TRUE(std::all_of(slots[0].begin() + 9, slots[0].end(), [](char c) { return c == 0; }));
}

// ---- Drive letters --------------------------------------------------------------------------

constexpr std::uint32_t kDiskType = 7;
// The disk whose drive letters are sought; MachineWithDisk2 gives it device number 2.
const std::string kDiskPath = R"(\\?\usbstor#disk&ven_corvane#1)";

// Volume builds the volume name whose numbers are queried; Root builds the root used to query the
// drive type.
std::string Volume(char letter) { return std::string(R"(\\.\)") + letter + ":"; }
std::string Root(char letter) { return std::string(1, letter) + ":\\"; }
// Drive A is bit 0 of the mask and Z is bit 25.
std::uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

// A machine whose bridge disk is device 2, with C: (system), D: and F: on it, E: on disk 0.
FakeDiscoveryOs MachineWithDisk2() {
  // Each entry holds a device type, a device number and a partition number. Letters are chosen by
  // matching the first two against the disk path's.
  FakeDiscoveryOs os;
  os.numbers[kDiskPath] = {kDiskType, 2, 0};
  os.numbers[Volume('C')] = {kDiskType, 2, 1};
  os.numbers[Volume('D')] = {kDiskType, 2, 2};
  os.numbers[Volume('E')] = {kDiskType, 0, 1};
  os.numbers[Volume('F')] = {kDiskType, 2, 3};
  os.drive_mask = Bit('C') | Bit('D') | Bit('E') | Bit('F');
  os.windows_directory = R"(C:\Windows)";
  return os;
}

TEST(GetDriveLettersTest, VolumesOnTheDiskExceptTheSystemDrive) {
  FakeDiscoveryOs os = MachineWithDisk2();
  // Pre-filled to show the output is replaced, not appended to.
  std::string letters = "stale";

  EXPECT_TRUE(GetDriveLetters(os, kDiskPath, letters));
  // D: and F: sit on partitions 2 and 3 while the disk path reports 0: partitions do not count.
  EXPECT_EQ(letters, "DF");
  // C: never has its numbers asked: the system drive, taken from the first letter of the system
  // directory, is excluded before any query. E: is asked but sits on device 0.
  EXPECT_THAT(os.numbers_asked, ElementsAre(kDiskPath, Volume('D'), Volume('E'), Volume('F')));
}

TEST(GetDriveLettersTest, LowerCaseWindowsDirectoryExcludesNothing) {
  FakeDiscoveryOs os = MachineWithDisk2();
  // The system-drive match is case-sensitive: "c" does not exclude C:, so C: joins D: and F:.
  os.windows_directory = R"(c:\windows)";
  std::string letters;

  GetDriveLetters(os, kDiskPath, letters);
  EXPECT_EQ(letters, "CDF");
}

TEST(GetDriveLettersTest, NetworkDriveIsSkippedEvenOnTheSameDisk) {
  FakeDiscoveryOs os = MachineWithDisk2();
  // A remote drive type is checked before the volume numbers, so D: is never queried.
  os.drive_types[Root('D')] = kDriveRemote;
  std::string letters;

  GetDriveLetters(os, kDiskPath, letters);
  EXPECT_EQ(letters, "F");
  EXPECT_THAT(os.numbers_asked, ::testing::Not(::testing::Contains(Volume('D'))));
}

TEST(GetDriveLettersTest, DeviceTypeAndNumberMustBothMatch) {
  FakeDiscoveryOs os = MachineWithDisk2();
  // D: keeps device 2 but has another type, and F: has no numbers; with C: excluded as the system
  // drive, nothing matches.
  os.numbers[Volume('D')] = {kDiskType + 1, 2, 2};  // same number, another device type
  os.numbers.erase(Volume('F'));                    // volume identity unavailable
  std::string letters;

  GetDriveLetters(os, kDiskPath, letters);
  EXPECT_EQ(letters, "");
}

TEST(GetDriveLettersTest, NoMatchingVolumeGivesEmptyString) {
  FakeDiscoveryOs os = MachineWithDisk2();
  // The disk now reports device 5, and no volume lies on device 5. The call still succeeds and
  // clears the output.
  os.numbers[kDiskPath] = {kDiskType, 5, 0};
  std::string letters = "stale";

  EXPECT_TRUE(GetDriveLetters(os, kDiskPath, letters));
  EXPECT_EQ(letters, "");
}

TEST(GetDriveLettersTest, UnknownDevicePathLeavesOutputUntouched) {
  FakeDiscoveryOs os = MachineWithDisk2();
  std::string letters = "stale";

  // With no numbers for the disk path the call fails before touching the output.
  EXPECT_FALSE(GetDriveLetters(os, R"(\\?\usbstor#gone)", letters));
  EXPECT_EQ(letters, "stale");
}

TEST(GetDriveLettersTest, AtMostTheTwentySixLettersInOrder) {
  FakeDiscoveryOs os;
  os.numbers[kDiskPath] = {kDiskType, 2, 0};
  for (char letter = 'A'; letter <= 'Z'; ++letter) os.numbers[Volume(letter)] = {kDiskType, 2, 1};
  // Bits 26 to 31 are set but name no letter; only A to Z are examined, and the letters come out
  // in alphabetical order.
  os.drive_mask = 0xFFFFFFFFu;  // bits above Z name no drive
  std::string letters;

  GetDriveLetters(os, kDiskPath, letters);
  EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

}  // namespace
}  // namespace corvane::discovery_test
