#include "device/hex.h"

namespace corvane {
namespace {

int DigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

void AppendHex(std::string& text, std::span<const std::uint8_t> bytes) {
  // By index into storage sized once: a trace holds every byte of an update twice over, and a
  // character-by-character append is slow in the unoptimised builds the tests run.
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t count = bytes.size();
  const std::size_t start = text.size();
  text.resize(start + count * 2);
  char* out = text.data() + start;
  const std::uint8_t* in = bytes.data();
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
}

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  std::string text;
  AppendHex(text, bytes);
  return text;
}

bool HexDecode(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  std::vector<std::uint8_t> decoded;
  decoded.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = DigitValue(text[i]);
    const int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    decoded.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  bytes = std::move(decoded);
  return true;
}

}  // namespace corvane
