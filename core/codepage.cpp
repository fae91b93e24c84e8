/*
 * Converts text between UTF-16, UTF-8 and the GBK code page using ICU. Both GBK directions share
 * one converter per thread, opened on first use and reset before each conversion. The UTF-8
 * variants add no GBK logic of their own: they pass through UTF-16 on the way.
 */
#include "core/codepage.h"

#include "core/errors.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>

namespace quembry {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openGbk()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open("windows-936", &status));
    if (U_FAILURE(status))
        throw Error("GBK converter unavailable");
    status = U_ZERO_ERROR;
    // A character that GBK lacks becomes a question mark instead of failing the conversion.
    ucnv_setSubstChars(conv.get(), "?", 1, &status);
    return conv;
}

// Converters keep state between calls, so each thread gets its own.
UConverter* gbk()
{
    // If opening throws, the variable stays uninitialised and the thread's next call tries again.
    thread_local Converter conv = openGbk();
    ucnv_reset(conv.get());
    return conv.get();
}

} // namespace

std::string toAnsi(std::u16string_view text)
{
    if (text.empty())
        return {};
    UConverter* conv = gbk();
    // GBK needs at most two bytes per UTF-16 unit: two units get a 6-byte buffer, and a letter
    // plus a Chinese character fill 3 of them.
    std::string out(text.size() * 2 + 2, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw Error("GBK conversion failed");
    out.resize(static_cast<size_t>(n));
    return out;
}

std::u16string fromAnsi(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    UConverter* conv = gbk();
    // No byte yields more than one unit; the extra one leaves room for ICU's terminator.
    std::u16string out(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw Error("GBK conversion failed");
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string ansiFromUtf8(std::string_view utf8)
{
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The view borrows the buffer of u, which lives until the conversion returns.
    return toAnsi(
        std::u16string_view(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length())));
}

std::string utf8FromAnsi(std::string_view bytes) { return utf8FromUtf16(fromAnsi(bytes)); }

// Unpaired surrogates come out as U+FFFD.
std::string utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

} // namespace quembry
