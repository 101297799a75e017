/*
 * Converts between text and gzip data through zlib. GzipCompress hands the text to deflate in
 * pieces of at most UINT_MAX / 2 bytes and drains a 64 KiB chunk until the stream ends.
 * GzipDecompress inflates one member after another, each with a fresh z_stream, and checks the
 * growing result against a size cap before each append; it assigns `text` only on success.
 * LooksGzipped is the magic-number test used both on entry and between members.
 */
#include "device/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace corvane {
namespace {

// deflateInit2 and inflateInit2 take the gzip wrapper when 16 is added to the window size.
constexpr int kGzipWindowBits = 15 + 16;
// Both directions drain through this stack buffer, so one deflate or inflate call never yields
// more than 64 KiB.
constexpr std::size_t kChunk = 64 * 1024;

Bytef* Input(std::string_view bytes) {
  // zlib's input pointer is not const, but zlib never writes through it.
  return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
}

}  // namespace

bool LooksGzipped(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::string GzipCompress(std::string_view text) {
  z_stream stream{};
  // Level 9 with the gzip wrapper and memLevel 8. A failure returns an empty string, which no
  // successful result can be, because a gzip member always carries header and trailer bytes.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string compressed;
  std::array<char, kChunk> out{};
  std::size_t offset = 0;
  int status = Z_OK;
  do {
    // zlib counts in 32 bits: a longer text goes in parts.
    const std::size_t part = std::min<std::size_t>(text.size() - offset, UINT_MAX / 2);
    stream.next_in = Input(text.substr(offset));
    stream.avail_in = static_cast<uInt>(part);
    // Only the call that hands over the last piece finishes the stream. An empty text gives part 0
    // and goes straight to Z_FINISH, which yields a member holding only a header and a trailer.
    const int flush = offset + part == text.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, flush);
      compressed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    // Advances only by what deflate consumed, so unread input is offered again on the next round.
    offset += part - stream.avail_in;
  } while (status != Z_STREAM_END && status != Z_STREAM_ERROR);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? compressed : std::string();
}

bool GzipDecompress(std::string_view compressed, std::size_t max_size, std::string& text,
                    std::string& error) {
  if (!LooksGzipped(compressed)) {
    error = "not gzip data";
    return false;
  }
  std::string result;
  std::array<char, kChunk> out{};
  std::size_t offset = 0;
  // zcat reads members one after the other; so does this.
  while (offset < compressed.size()) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
      error = "zlib could not start";
      return false;
    }
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      const std::string_view rest = compressed.substr(offset);
      stream.next_in = Input(rest);
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(rest.size(), UINT_MAX / 2));
      const uInt given = stream.avail_in;
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      status = inflate(&stream, Z_NO_FLUSH);
      // Advances past the consumed bytes before any check, so that at Z_STREAM_END `offset` sits
      // exactly at the next member or at the trailing bytes.
      offset += given - stream.avail_in;
      const std::size_t produced = out.size() - stream.avail_out;
      if (status != Z_OK && status != Z_STREAM_END) {
        inflateEnd(&stream);
        error = status == Z_BUF_ERROR ? "the compressed data is cut short"
                                      : "the compressed data is damaged";
        return false;
      }
      // Checked before appending. With max_size 100, 80 bytes kept and 30 produced, the call fails
      // even if the data would have ended soon after.
      if (result.size() + produced > max_size) {
        inflateEnd(&stream);
        error = "it holds more than " + std::to_string(max_size) + " bytes";
        return false;
      }
      result.append(out.data(), produced);
      // Inflate made no progress, all input is used up and the member is unfinished: the data ends
      // in the middle of a member.
      if (status == Z_OK && produced == 0 && stream.avail_in == 0 && offset >= compressed.size()) {
        inflateEnd(&stream);
        error = "the compressed data is cut short";
        return false;
      }
    }
    inflateEnd(&stream);
    // Zero bytes after a member are padding that some writers leave; anything else is a member.
    if (offset < compressed.size() && !LooksGzipped(compressed.substr(offset))) {
      // A 30-byte member followed by four zero bytes succeeds and stops here. A following 1F 8B
      // instead starts the next round of the loop as a new member.
      if (std::all_of(compressed.begin() + static_cast<std::ptrdiff_t>(offset), compressed.end(),
                      [](char c) { return c == 0; })) {
        break;
      }
      error = "the compressed data is followed by other bytes";
      return false;
    }
  }
  text = std::move(result);
  return true;
}

}  // namespace corvane
