#pragma once

// Bytes as hexadecimal text, two digits per byte: the form in which device traces keep CDBs and
// data.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Lower-case digits, no separators.
std::string HexEncode(std::span<const std::uint8_t> bytes);

// The same digits, added to the end of `text`.
void AppendHex(std::string& text, std::span<const std::uint8_t> bytes);

// Reads two digits of either case per byte. False (and `bytes` left as it was) when the text has an
// odd length or anything but hexadecimal digits.
bool HexDecode(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace corvane
