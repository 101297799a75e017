#pragma once

// Files in gzip format, through zlib: the kept conversations of updates and the support report are
// written compressed, and a trace is read the same whether it was compressed or not.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// True when `bytes` begins with the two bytes of the gzip format (1F 8B).
bool LooksGzipped(std::string_view bytes);

// `text` as one gzip member, readable with zcat.
std::string GzipCompress(std::string_view text);

// The text of gzip data (one or more members, as zcat reads them). False, with the reason in
// `error`, when it is not gzip data, is damaged or cut short, or would grow beyond `max_size`
// bytes: a small damaged or hostile file must not fill the memory.
bool GzipDecompress(std::string_view compressed, std::size_t max_size, std::string& text,
                    std::string& error);

}  // namespace corvane
