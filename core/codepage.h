#pragma once

#include <string>
#include <string_view>

// The program's "ANSI code page" is CP936 (GBK) on every platform: keywords, page text,
// targets and file lines are CP936 byte strings; widgets show decoded text.
namespace quembry {

// UTF-16 to CP936; a character GBK lacks becomes '?'.
std::string toAnsi(std::u16string_view text);
// CP936 to UTF-16; a byte sequence that is not GBK becomes U+FFFD.
std::u16string fromAnsi(std::string_view bytes);

std::string ansiFromUtf8(std::string_view utf8);
std::string utf8FromAnsi(std::string_view bytes);
// Addresses and texts that are not the program's own strings (URLs, profile data) stay UTF-8.
std::string utf8FromUtf16(std::u16string_view text);

} // namespace quembry
