#pragma once

// Tells which bridge chip sits behind a device path. The device is asked a fixed sequence of
// questions (INQUIRY, then the bridge's vendor commands) and the answers become a chip family code
// and a chip revision. Nothing is kept between calls: every call asks the device again.
//
// Result: 16 bits, the family code in the low byte and the revision in the high byte. Family 0
// means that nothing was identified; 19 is the KTB704 (USB to SATA), 22 the KTB716 (USB to NVMe).
// Families 1 to 39 name the rows of the model code table; most of them are only listed, never
// updated.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/device.h"

namespace corvane {

inline constexpr std::uint8_t kFamilyNone = 0;
inline constexpr std::uint8_t kFamilyKtb704 = 19;
inline constexpr std::uint8_t kFamilyKtb716 = 22;

constexpr std::uint8_t ChipFamilyOf(std::uint16_t identification) {
  return static_cast<std::uint8_t>(identification & 0xFF);
}
constexpr std::uint8_t ChipRevisionOf(std::uint16_t identification) {
  return static_cast<std::uint8_t>(identification >> 8);
}
constexpr std::uint16_t MakeChipIdentification(std::uint8_t family, std::uint8_t revision) {
  return static_cast<std::uint16_t>((revision << 8) | family);
}

// Row n holds the model code of family n; row 0 is empty. Several codes repeat a lower row: those
// families are reached only through the bit field, the chip code tags or the USB identifiers, never
// through a lookup.
inline constexpr std::array<std::string_view, 40> kModelCodes = {
    "",    "412", "413", "414", "414", "416", "409", "431", "432", "435",  //  0 to  9
    "435", "436", "641", "629", "659", "651", "652", "653", "655", "705",  // 10 to 19
    "702", "708", "716", "436", "431", "435", "435", "431", "435", "435",  // 20 to 29
    "650", "627", "618", "608", "416", "414", "415", "416", "412", "413",  // 30 to 39
};

// The family whose model code equals the first three characters of `text`, searching rows 1 to 39
// in order; 0 when none does. A zero byte ends the text, so a text shorter than three characters
// matches nothing.
std::uint8_t LookupModelCode(std::string_view text);

// How a chip code tag turns c, the chip code's byte 5, into the revision. Arithmetic wraps
// modulo 256.
enum class TagRevision {
  kDigitPlusOne,       // c - 47: '0' gives 1, '1' gives 2
  kUnchanged,          // the revision stays as it was
  kCharacterPlusOne,   // c + 1
  kOneOrDigitPlusOne,  // 1 when c is 0, else c - 47
};

struct ChipCodeTag {
  std::string_view tag;  // every tag starts with 'k'; all of its characters are compared
  std::uint8_t family;
  TagRevision revision;
};

// Compared with the chip code in this order; the first tag that matches wins.
inline constexpr std::array<ChipCodeTag, 7> kChipCodeTags = {{
    {"k412C", 1, TagRevision::kDigitPlusOne},
    {"k414A3", 4, TagRevision::kUnchanged},
    {"k416C", 5, TagRevision::kDigitPlusOne},
    {"k416E", 34, TagRevision::kCharacterPlusOne},
    {"k618A", 32, TagRevision::kDigitPlusOne},
    {"k431", 7, TagRevision::kOneOrDigitPlusOne},
    {"k9436", 11, TagRevision::kDigitPlusOne},
}};

// Two bytes formatted as "%X%X": upper-case hexadecimal without leading zeros, so 0x01 0x52 gives
// "152". The probe's USB identifiers are compared in this form.
std::string HexPairText(std::uint8_t high, std::uint8_t low);

// READ BUFFER of buffer id 1 is sized by the device: 2 to the power of its descriptor's offset
// boundary. The data must reach byte 5 (boundary 3 or more), and a boundary above 16 (more than
// 64 KiB) is no answer a bridge gives; identification takes either as telling nothing. A size
// beyond what the device's adapter takes in one request is not asked for either: the user is told
// (ChipNotifier::Inform) and the path gives no family.
inline constexpr std::uint8_t kMinBufferOffsetBoundary = 3;
inline constexpr std::uint8_t kMaxBufferOffsetBoundary = 16;

// The one thing identification shows a user: a family-8 bridge that does not answer its revision
// query. The window shows a message box with these texts (no owner window, error icon) and waits
// until the user closes it; the device layer itself shows nothing.
inline constexpr std::string_view kChipInformationFailureText = "Get chip information fail !";
inline constexpr std::string_view kChipInformationFailureCaption = "Error";

class ChipNotifier {
 public:
  virtual ~ChipNotifier() = default;
  // Tells the user that the chip information could not be read; returns once the user has seen it.
  virtual void ShowChipInformationFailure() = 0;
  // Tells the user why a bridge could not be identified where its answers do not say it: a
  // request that the adapter cannot carry (device/transfer_limit.h).
  virtual void Inform(std::string_view message) = 0;
};

// Shows nothing; counts the failures and keeps the messages: for tests and for use without a
// window.
class CountingChipNotifier final : public ChipNotifier {
 public:
  void ShowChipInformationFailure() override { ++failures_; }
  void Inform(std::string_view message) override { messages_.emplace_back(message); }
  int failures() const { return failures_; }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  int failures_ = 0;
  std::vector<std::string> messages_;
};

// Identifies the bridge chip behind `device`. Never fails as a call: a device that answers nothing
// useful yields 0. `notifier` is told about a family-8 bridge whose revision cannot be read.
std::uint16_t IdentifyChip(const Device& device, ChipNotifier& notifier);

}  // namespace corvane
