#pragma once

// The window's texts are UTF-8 (app/window_texts.h, file names in the update's messages); the
// desktop's wide functions take UTF-16, which spells every character whatever the code page.

#include <string>
#include <string_view>

namespace corvane::win32 {

// Bytes that are not UTF-8 become U+FFFD.
std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

}  // namespace corvane::win32
