#pragma once

// A KTB716 keeps its USB identity and serial number in a 512-byte configuration block in the flash
// block that every firmware download erases; the update reads it first and writes it back. Before
// the update writes anything it hands the block, as the device gave it, to a ConfigurationBackup,
// so that the block survives even an update that is cut off between the download and the
// write-back. The update engine only calls this interface; the program implements it (a file in
// the user's state folder: app/configuration_backup_file.h).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/firmware_layout.h"

namespace corvane {

using ConfigurationBlock = std::array<std::uint8_t, kConfigurationBlockSize>;

// Erased NOR flash reads 0xFF in every byte: a block like that is no device's own, whatever else
// an enclosure may carry in it.
bool IsErasedBlock(std::span<const std::uint8_t> block);

// True when one of the block's pages (kFlashPageSize) reads erased: only such a block may be a
// write cut short.
bool HasErasedPage(std::span<const std::uint8_t> block);

// True when `block` is `copy` as a write of `copy` that a power cut stopped leaves it: the write
// erased the flash and then programmed it page by page (kFlashPageSize), so each page of `block`
// is the copy's page or erased, and `block` is neither the whole copy nor wholly erased.
bool IsCutShortWriteOf(std::span<const std::uint8_t> block, std::span<const std::uint8_t> copy);

// The product and serial number texts of the block's USB string descriptors (a length byte, type
// 0x03, then the text), as a user may be shown them: anything unprintable as '?', empty when the
// block holds no such descriptor there.
std::string ConfigurationBlockProductText(std::span<const std::uint8_t> block);
std::string ConfigurationBlockSerialText(std::span<const std::uint8_t> block);

// True when `block` names the device whose probe answer (16 bytes: USB vendor identifier in bytes
// 2 and 3, product identifier in 4 and 5, most significant byte first) and standard INQUIRY data
// (vendor identification in bytes 8 to 15, product in 16 to 31) are given: its first four bytes
// hold the same identifiers, least significant byte first, and its bytes 200 to 207 and 208 to
// 223 the same vendor and product texts. False when either answer is too short to tell.
bool BlockAgreesWithDevice(std::span<const std::uint8_t> block, std::span<const std::uint8_t> probe,
                           std::span<const std::uint8_t> inquiry);

// A kept copy as the user is shown it, so that they can tell which is their enclosure's.
struct KeptCopy {
  std::string file;     // where it lies
  std::string saved;    // when it was kept, UTC
  std::string product;  // ConfigurationBlockProductText of its block
  std::string serial;   // ConfigurationBlockSerialText of its block

  bool operator==(const KeptCopy&) const = default;
};

// A kept copy with its block.
struct KeptBlock {
  KeptCopy copy;
  ConfigurationBlock block{};
};

// The newest of `copies` (newest first) of which `block` is a write cut short (IsCutShortWriteOf);
// nullptr when there is none.
const KeptBlock* CopyCutShortAs(std::span<const std::uint8_t> block,
                                std::span<const KeptBlock> copies);

// What the update knows of the device when it keeps the block.
struct ConfigurationSnapshot {
  std::string_view device_path;
  std::uint16_t chip_identification = 0;  // family in the low byte, revision in the high byte
  std::span<const std::uint8_t> probe;    // the probe answer the update read (16 bytes)
  std::span<const std::uint8_t> inquiry;  // standard INQUIRY data; empty when INQUIRY failed
  std::span<const std::uint8_t> block;    // the 512 bytes read at flash address 0x11000
};

class ConfigurationBackup {
 public:
  virtual ~ConfigurationBackup() = default;
  // Keeps a copy of the snapshot. Returns where it lies, as the user may be shown it, or nothing
  // with the reason in `error`.
  virtual std::optional<std::string> Keep(const ConfigurationSnapshot& snapshot,
                                          std::string& error) = 0;
  // The copies kept for bridges like the one at `device_path`, of chip family `family`, that a
  // restore would take, newest first; none when there are none. A simulated bridge's copy is never
  // listed for a real one, nor a real one's for a simulated one.
  virtual std::vector<KeptCopy> List(std::uint8_t family, std::string_view device_path) = 0;
  // The copies of List with their blocks, in the same order. The default: none.
  virtual std::vector<KeptBlock> ListBlocks(std::uint8_t /*family*/,
                                            std::string_view /*device_path*/) {
    return {};
  }
};

// Keeps nothing, for sessions that reach no enclosure (a replayed trace): the update still reads
// the device's INQUIRY data first, as it did when the session was recorded, but no copy of a
// recording's block joins the copies of the user's own enclosures, and none of them is named.
class NoConfigurationBackup final : public ConfigurationBackup {
 public:
  std::optional<std::string> Keep(const ConfigurationSnapshot& /*snapshot*/,
                                  std::string& /*error*/) override {
    return std::string();
  }
  std::vector<KeptCopy> List(std::uint8_t /*family*/, std::string_view /*device_path*/) override {
    return {};
  }
};

// What an update does with a KTB716's configuration block besides writing it back.
struct ConfigurationBlockChoices {
  // Keeps the device's own block before the first write; none: no copy is kept.
  ConfigurationBackup* backup = nullptr;
  // Written back in place of the block read from the device: a kept copy being restored.
  std::optional<ConfigurationBlock> replacement;
};

}  // namespace corvane
