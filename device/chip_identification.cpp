#include "device/chip_identification.h"

#include <algorithm>
#include <cstdio>

#include "device/aligned_buffer.h"
#include "device/bridge_commands.h"
#include "device/transfer_limit.h"

namespace corvane {
namespace {

constexpr std::size_t kChipCodeLength = 40;
constexpr std::size_t kChipCodeTextLength = 8;
constexpr std::size_t kFamily8ProbeLength = 12;
constexpr std::size_t kProbeB5Length = 512;
constexpr std::uint8_t kProbeB5P = 0x64;
constexpr std::uint8_t kProbeB5Q = 0x01;
constexpr std::uint8_t kIdentificationBufferId = 1;
constexpr std::size_t kBufferDescriptorLength = 4;

// Families reached through the bit field of the bridge word: 35 plus bits 5 and 6 of byte 0.
constexpr std::uint8_t kFamilyBitFieldBase = 35;
// The maker's own USB identifiers mark a family that no model code names.
constexpr std::uint8_t kFamilyMakerIdentifiers = 39;
constexpr std::uint8_t kFamilyK434 = 9;
constexpr std::uint8_t kFamilyRevisionQuery = 8;
constexpr std::uint8_t kFamilyProbeB5 = 12;
constexpr std::uint8_t kFamilyProbeB5Answered = 30;

struct Identification {
  std::uint8_t family = kFamilyNone;
  std::uint8_t revision = 0;
};

std::uint8_t Wrap(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Text comparison as the bridge's answers are compared: the first prefix.size() characters of the
// answer must equal the prefix, and a zero byte ends the answer. No prefix holds a zero, so an
// answer that ends early never matches.
bool StartsWith(std::span<const std::uint8_t> text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char p, std::uint8_t t) { return static_cast<std::uint8_t>(p) == t; });
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool HasProbeSignature(std::span<const std::uint8_t> probe) {
  return probe.size() >= 2 && probe[0] == kProbeSignature0 && probe[1] == kProbeSignature1;
}

// The probe response's revision digit, as a number.
std::uint8_t ProbeRevision(std::span<const std::uint8_t> probe) { return Wrap(probe[11] - 0x30); }

std::uint8_t LookupProbeModelCode(std::span<const std::uint8_t> probe) {
  return LookupModelCode(AsText(probe.subspan(8, 3)));
}

// The vendor-specific bytes 36 to 39 of the INQUIRY data carry 'k' and a model code.
std::uint8_t FamilyFromInquiry(std::span<const std::uint8_t> inquiry) {
  const auto tag = inquiry.subspan(36, 4);
  if (tag[0] == 'k') {
    const std::uint8_t family = LookupModelCode(AsText(tag.subspan(1)));
    if (family != kFamilyNone) return family;
  }
  return StartsWith(tag, "k434") ? kFamilyK434 : kFamilyNone;
}

// A signed answer of the first probe form; the maker's own USB identifiers win over the model code.
Identification FromSignedProbe(std::span<const std::uint8_t> probe) {
  const std::string vendor = HexPairText(probe[2], probe[3]);
  const std::string product = HexPairText(probe[4], probe[5]);
  if (vendor.find("152D") != std::string::npos && product.find("2413") != std::string::npos) {
    return {kFamilyMakerIdentifiers, 0};
  }
  std::uint8_t family = LookupProbeModelCode(probe);
  if (family == kFamilyNone && StartsWith(probe.subspan(8, 3), "434")) family = kFamilyK434;
  return {family, ProbeRevision(probe)};
}

// Used when the bridge word cannot be read: the identifying bytes sit in buffer id 1,
// whose size the device gives as a power of two.
std::uint8_t FamilyFromIdentificationBuffer(const Device& device, ChipNotifier& notifier) {
  std::array<std::uint8_t, kBufferDescriptorLength> descriptor{};
  if (!ReadBuffer(device, kReadBufferModeDescriptor, kIdentificationBufferId, 0, descriptor)) {
    return kFamilyNone;
  }
  const std::uint8_t boundary = descriptor[0];
  if (boundary < kMinBufferOffsetBoundary || boundary > kMaxBufferOffsetBoundary) {
    return kFamilyNone;
  }
  const std::uint32_t size = std::uint32_t{1} << boundary;
  if (const auto limit = LimitRefusing(device, size)) {
    notifier.Inform(TransferTooLargeMessage(LargeRequest::kIdentificationRead, size, *limit));
    return kFamilyNone;
  }
  AlignedBuffer data(size);
  if (!data.valid()) return kFamilyNone;
  if (!ReadBuffer(device, kReadBufferModeData, kIdentificationBufferId, 0, data.span())) {
    return kFamilyNone;
  }
  const auto bytes = data.span();
  if (bytes[4] == 0x06 && bytes[5] == 0x59) return 14;
  if (bytes[4] == 0x07 && bytes[5] == 0x05) return kFamilyKtb704;
  if (bytes[3] == 0x36 && bytes[4] == 0x35 && bytes[5] == 0x31) return 15;
  return kFamilyNone;
}

// INQUIRY, then the probes or buffer id 1: the first path that applies sets the family and the
// revision.
Identification FirstIdentification(const Device& device, ChipNotifier& notifier) {
  std::array<std::uint8_t, kInquiryLength> inquiry{};
  if (!Inquiry(device, inquiry)) return {};
  if (const std::uint8_t family = FamilyFromInquiry(inquiry); family != kFamilyNone) {
    return {family, 0};
  }

  std::array<std::uint8_t, 2> word{};
  if (!ReadBridgeWord(device, word)) return {FamilyFromIdentificationBuffer(device, notifier), 0};

  std::array<std::uint8_t, kProbeResponseSize> probe{};
  if (BridgeProbe(device, probe)) {
    if (HasProbeSignature(probe)) return FromSignedProbe(probe);
    return {Wrap(kFamilyBitFieldBase + ((word[0] >> 5) & 0x03)), 0};
  }
  // The second probe form knows no USB identifier test and no "434".
  if (BridgeProbeAlt(device, probe) && HasProbeSignature(probe)) {
    return {LookupProbeModelCode(probe), ProbeRevision(probe)};
  }
  return {};
}

std::uint8_t TagRevisionFor(TagRevision rule, std::uint8_t c, std::uint8_t revision) {
  switch (rule) {
    case TagRevision::kDigitPlusOne:
      return Wrap(c - 47);
    case TagRevision::kUnchanged:
      return revision;
    case TagRevision::kCharacterPlusOne:
      return Wrap(c + 1);
    case TagRevision::kOneOrDigitPlusOne:
      return c == 0 ? std::uint8_t{1} : Wrap(c - 47);
  }
  return revision;
}

void RefineByChipCode(const Device& device, Identification& id) {
  std::array<std::uint8_t, kChipCodeLength> answer{};
  if (!ReadChipCode(device, answer)) {
    if (id.family == 1) id.revision = 1;
    return;
  }
  // The chip code is a text of at most eight characters; whatever follows a zero byte is not
  // part of it, so c is 0 when the text ends before byte 5.
  const auto first = std::span<const std::uint8_t>(answer).first(kChipCodeTextLength);
  const auto text = first.first(static_cast<std::size_t>(
      std::find(first.begin(), first.end(), std::uint8_t{0}) - first.begin()));
  const std::uint8_t c = text.size() > 5 ? text[5] : std::uint8_t{0};
  for (const ChipCodeTag& tag : kChipCodeTags) {
    if (StartsWith(text, tag.tag)) {
      id.family = tag.family;
      id.revision = TagRevisionFor(tag.revision, c, id.revision);
      return;
    }
  }
}

// Family 8 reports its revision as '1' or '2' in a short probe; any other answer is shown to the
// user, and the revision found so far stands.
void RefineByRevisionQuery(const Device& device, Identification& id, ChipNotifier& notifier) {
  std::array<std::uint8_t, kFamily8ProbeLength> probe{};
  const bool answered = BridgeProbe(device, probe) && HasProbeSignature(probe);
  if (answered && probe[11] == '1') {
    id.revision = 1;
  } else if (answered && probe[11] == '2') {
    id.revision = 2;
  } else {
    notifier.ShowChipInformationFailure();
  }
}

void RefineByProbeB5(const Device& device, Identification& id) {
  std::array<std::uint8_t, kProbeB5Length> answer{};
  if (ProbeB5(device, kProbeB5P, kProbeB5Q, answer)) {
    id.family = kFamilyProbeB5Answered;
  } else if (TestFdb1Threshold(device)) {
    id.revision = 5;
  }
}

// Some families are told apart further by one more question.
void Refine(const Device& device, Identification& id, ChipNotifier& notifier) {
  switch (id.family) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 7:
    case 11:
    case 32:
      RefineByChipCode(device, id);
      break;
    case kFamilyRevisionQuery:
      RefineByRevisionQuery(device, id, notifier);
      break;
    case kFamilyProbeB5:
      RefineByProbeB5(device, id);
      break;
    default:
      break;
  }
}

}  // namespace

std::uint8_t LookupModelCode(std::string_view text) {
  constexpr std::size_t kCodeLength = 3;
  if (text.size() < kCodeLength) return kFamilyNone;
  const std::string_view code = text.substr(0, kCodeLength);
  for (std::size_t row = 1; row < kModelCodes.size(); ++row) {
    if (kModelCodes[row] == code) return static_cast<std::uint8_t>(row);
  }
  return kFamilyNone;
}

std::string HexPairText(std::uint8_t high, std::uint8_t low) {
  char text[8] = {};
  std::snprintf(text, sizeof text, "%X%X", static_cast<unsigned>(high), static_cast<unsigned>(low));
  return text;
}

std::uint16_t IdentifyChip(const Device& device, ChipNotifier& notifier) {
  Identification id = FirstIdentification(device, notifier);
  Refine(device, id, notifier);
  return MakeChipIdentification(id.family, id.revision);
}

}  // namespace corvane
