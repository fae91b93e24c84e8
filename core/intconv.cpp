/*
 * Parses a signed 32-bit decimal number, throwing an error that quotes the whole input, leading
 * blanks included, when it is malformed or out of range.
 */
#include "core/intconv.h"

#include "core/codepage.h"
#include "core/errors.h"

namespace quembry {

int32_t strToInt(std::string_view text)
{
    const auto fail = [&]() -> Error { return Error("'" + utf8FromAnsi(text) + "' is not a valid integer value"); };
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        throw fail();
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            throw fail();
        value = value * 10 + (c - '0');
        // 2147483648 still passes because -2147483648 is valid; stopping above it at each digit
        // also keeps value from overflowing, however long the text is.
        if (value > 2147483648LL)
            throw fail();
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        throw fail();
    return static_cast<int32_t>(value);
}

} // namespace quembry
