/*
 * Reads and judges a device's configuration block. It extracts the product and serial text from
 * string descriptors stored at fixed offsets. It compares the block's identifiers and names with a
 * device's probe and inquiry replies. It also recognizes flash pages that are fully erased to
 * 0xFF, and a write interrupted partway, where each page is either erased or equal to a kept copy.
 * All functions are stateless and read only the spans they are given.
 */
#include "update/configuration_backup.h"

#include <algorithm>

namespace corvane {

namespace {

// The text of the string descriptor at `offset`, at most `longest` characters.
std::string DescriptorText(std::span<const std::uint8_t> block, std::uint32_t offset,
                           std::size_t longest) {
  // A string descriptor's first byte is its total length, including the two header bytes, and its
  // second byte is its type; a block too short to hold both, or of another type, gives no text.
  if (block.size() < offset + 2 || block[offset + 1] != kStringDescriptorType) return {};
  // A length byte of 10 gives up to 8 characters, further capped by longest; a length below 2
  // gives none.
  const std::size_t length =
      std::min<std::size_t>(block[offset] < 2 ? 0 : block[offset] - 2u, longest);
  std::string text;
  // Also stops at the block's end if the length byte claims more than is there.
  for (std::size_t i = 0; i < length && offset + 2 + i < block.size(); ++i) {
    const std::uint8_t byte = block[offset + 2 + i];
    // Bytes outside printable ASCII become '?'.
    text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The product descriptor has 36 bytes before the serial number's starts.
constexpr std::size_t kLongestProductText = kConfigSerialOffset - kConfigProductOffset - 2;

}  // namespace

std::string ConfigurationBlockProductText(std::span<const std::uint8_t> block) {
  return DescriptorText(block, kConfigProductOffset, kLongestProductText);
}

std::string ConfigurationBlockSerialText(std::span<const std::uint8_t> block) {
  return DescriptorText(block, kConfigSerialOffset, kConfigSerialLength);
}

// Needs a full-size block, at least six probe bytes and 32 inquiry bytes; anything shorter
// disagrees.
bool BlockAgreesWithDevice(std::span<const std::uint8_t> block, std::span<const std::uint8_t> probe,
                           std::span<const std::uint8_t> inquiry) {
  constexpr std::size_t kProbeIdentifiersOffset = 2;
  constexpr std::size_t kInquiryVendorOffset = 8;
  constexpr std::size_t kInquiryNamesEnd = 32;
  if (block.size() != kConfigurationBlockSize || probe.size() < kProbeIdentifiersOffset + 4 ||
      inquiry.size() < kInquiryNamesEnd) {
    return false;
  }
  for (std::size_t id = 0; id < 2; ++id) {
    const std::size_t at = kProbeIdentifiersOffset + 2 * id;
    // The block stores each 16-bit identifier with its bytes in the opposite order to the probe:
    // block[0] must equal probe[3] and block[1] probe[2], and likewise block[2] and block[3]
    // against probe[5] and probe[4].
    if (block[2 * id] != probe[at + 1] || block[2 * id + 1] != probe[at]) return false;
  }
  // The vendor and product names sit back to back, so one comparison covers both.
  static_assert(kConfigInquiryProductOffset ==
                kConfigInquiryVendorOffset + kConfigInquiryVendorLength);
  const std::size_t names = kConfigInquiryVendorLength + kConfigInquiryProductLength;
  return std::equal(block.begin() + kConfigInquiryVendorOffset,
                    block.begin() + kConfigInquiryVendorOffset + names,
                    inquiry.begin() + kInquiryVendorOffset);
}

bool HasErasedPage(std::span<const std::uint8_t> block) {
  // Only whole pages are checked; a partial page at the end is ignored.
  for (std::size_t page = 0; page + kFlashPageSize <= block.size(); page += kFlashPageSize) {
    const auto bytes = block.subspan(page, kFlashPageSize);
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0xFF; })) {
      return true;
    }
  }
  return false;
}

// True only when every page either equals the copy's page or is erased, with at least one of each.
// For example, programmed, programmed, erased qualifies, but all pages erased or all matching does
// not.
bool IsCutShortWriteOf(std::span<const std::uint8_t> block, std::span<const std::uint8_t> copy) {
  if (block.size() != kConfigurationBlockSize || copy.size() != kConfigurationBlockSize) {
    return false;
  }
  bool some_erased = false;
  bool some_programmed = false;
  for (std::size_t page = 0; page < block.size(); page += kFlashPageSize) {
    const auto block_page = block.subspan(page, kFlashPageSize);
    const auto copy_page = copy.subspan(page, kFlashPageSize);
    const bool programmed = std::equal(block_page.begin(), block_page.end(), copy_page.begin());
    const bool erased = std::all_of(block_page.begin(), block_page.end(),
                                    [](std::uint8_t byte) { return byte == 0xFF; });
    if (!programmed && !erased) return false;
    // A page of the copy that is itself all 0xFF tells nothing either way.
    if (programmed && !erased) some_programmed = true;
    if (erased && !programmed) some_erased = true;
  }
  return some_erased && some_programmed;
}

// Returns the first kept copy that the block is a cut-short write of, as a pointer into copies, or
// null when none is.
const KeptBlock* CopyCutShortAs(std::span<const std::uint8_t> block,
                                std::span<const KeptBlock> copies) {
  const auto found = std::find_if(copies.begin(), copies.end(), [block](const KeptBlock& kept) {
    return IsCutShortWriteOf(block, kept.block);
  });
  return found == copies.end() ? nullptr : &*found;
}

bool IsErasedBlock(std::span<const std::uint8_t> block) {
  return block.size() == kConfigurationBlockSize &&
         std::all_of(block.begin(), block.end(), [](std::uint8_t byte) { return byte == 0xFF; });
}

}  // namespace corvane
