#pragma once

#include <string>
#include <string_view>

// ASCII-only helpers for the program's own text forms (INI lines, proxy addresses, host names),
// where the C library's locale-dependent classification would be wrong.
namespace quembry {

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Space or tab.
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Without the spaces and tabs at either end.
inline std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

inline std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace quembry
