// The settings file reader: any bytes as quembry.ini. Only quembry::Error may come out, the
// interval always lies in 1..1000, and what was read matches a plain reading of the lines.
#include "core/codepage.h"
#include "core/errors.h"
#include "fuzzcheck.h"
#include "settings/settingsfile.h"

#include <algorithm>
#include <climits>
#include <optional>

using namespace quembry;
using namespace quembry::fuzz;

namespace {

struct Recorded : SettingsTarget {
    std::vector<std::string> calls; // in the order made
    std::optional<std::string> path;
    std::optional<int32_t> index;
    std::optional<bool> dedupe;
    std::optional<int32_t> interval;
    std::optional<std::string> engine;
    std::optional<bool> onePerSite;

    void setKeywordFilePath(const std::string& p) override { calls.push_back("path"), path = p; }
    void setKeywordIndex(int32_t i) override { calls.push_back("index"), index = i; }
    void setDedupe(bool d) override { calls.push_back("dedupe"), dedupe = d; }
    void setInterval(int32_t s) override { calls.push_back("interval"), interval = s; }
    void setEngine(const std::string& e) override { calls.push_back("engine"), engine = e; }
    void setOnePerSite(bool o) override { calls.push_back("onePerSite"), onePerSite = o; }
};

// The lines as line-by-line reading gives them; reading past the end gives empty lines.
struct PlainLines {
    std::vector<std::string> lines;
    size_t ended; // lines before the end of the file (a 0x1A at a line start ends it)
    std::string operator[](size_t i) const { return i < ended ? lines[i] : std::string(); }
};

PlainLines plainLines(std::string_view text)
{
    PlainLines out;
    size_t i = 0;
    while (i < text.size() && text[i] != '\x1A') {
        std::string line;
        while (i < text.size() && text[i] != '\n') {
            if (text[i] != '\r')
                line.push_back(text[i]);
            ++i;
        }
        if (i < text.size())
            ++i;
        out.lines.push_back(line);
    }
    out.ended = out.lines.size();
    return out;
}

// Optional blanks, optional sign, decimal digits, nothing after, 32 bits.
std::optional<int32_t> plainInteger(const std::string& text)
{
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos)
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1LL << 32)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// The conversion error for a line; what() is a C string, so a NUL byte in the line ends it
// there, as the error box of a NUL-terminated message would.
std::string conversionMessage(const std::string& line)
{
    const std::string message = "'" + utf8FromAnsi(line) + "' is not a valid integer value";
    return message.substr(0, message.find('\0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input = bytesOf(data, size);
    writeFile(scratch() / kSettingsFileName, input);
    Recorded got;
    std::optional<std::string> error;
    try {
        ReadSettingsFile(scratch(), got);
    } catch (const Error& e) {
        error = e.what();
    } catch (...) {
        FUZZ_CHECK(!"only quembry::Error may leave the reader");
    }

    const PlainLines lines = plainLines(input);
    FUZZ_CHECK(got.path == lines[0]);
    const auto index = plainInteger(lines[1]);
    FUZZ_CHECK(got.index == index);
    if (!index) {
        FUZZ_CHECK(error == conversionMessage(lines[1]));
        FUZZ_CHECK(got.calls == std::vector<std::string>{"path"});
        return 0;
    }
    FUZZ_CHECK(got.dedupe == (lines[2] == "qcyes"));
    const auto interval = plainInteger(lines[3]);
    if (!interval) {
        FUZZ_CHECK(error == conversionMessage(lines[3]));
        FUZZ_CHECK(!got.interval);
        return 0;
    }
    FUZZ_CHECK(!error);
    FUZZ_CHECK(got.interval && *got.interval >= 1 && *got.interval <= 1000);
    FUZZ_CHECK(*got.interval == std::clamp(*interval, 1, 1000));
    if (lines.ended > 4) {
        FUZZ_CHECK(got.engine == lines[4]);
        FUZZ_CHECK(got.onePerSite == (lines.ended > 5 && lines[5] == "yes"));
    } else {
        FUZZ_CHECK(!got.engine && !got.onePerSite);
    }

    // What was read, written back and read again, gives the same settings. A value that starts
    // with 0x1A (behind a dropped CR) would end the file it is written to; the program never
    // writes one (paths are absolute, engine names are small letters).
    const auto endsFile = [](const std::optional<std::string>& v) { return v && v->starts_with('\x1A'); };
    if (*got.index == INT32_MAX || endsFile(got.path) || endsFile(got.engine))
        return 0;
    SettingsValues values;
    values.keywordFilePath = *got.path;
    values.keywordIndex = *got.index + 1; // the file holds the position less one
    values.dedupe = *got.dedupe;
    values.interval = *got.interval;
    values.engine = got.engine.value_or("classic");
    values.onePerSite = got.onePerSite.value_or(false);
    WriteSettingsFile(scratch(), values);
    Recorded again;
    ReadSettingsFile(scratch(), again);
    FUZZ_CHECK(again.path == got.path && again.index == got.index && again.dedupe == got.dedupe);
    FUZZ_CHECK(again.interval == got.interval);
    FUZZ_CHECK(again.engine == values.engine && again.onePerSite == values.onePerSite);
    return 0;
}
