#pragma once

#include "core/collate.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unicode/unistr.h>
#include <unistd.h>

// Helpers of the fuzz targets. A broken invariant aborts, so that libFuzzer keeps the input
// and the corpus replay fails.
namespace quembry::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::quembry::fuzz::fail(#condition, __FILE__, __LINE__))

inline std::string_view bytesOf(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Page texts arrive as UTF-16; inputs spell them in UTF-8 (a broken sequence becomes U+FFFD).
inline std::u16string utf16FromUtf8(std::string_view utf8)
{
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<size_t>(u.length()));
}

// A folder of this process for the files a target reads, removed when the process ends.
class ScratchDir {
public:
    ScratchDir() : path_(std::filesystem::temp_directory_path() / ("quembry-fuzz-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline const std::filesystem::path& scratch()
{
    static const ScratchDir dir;
    return dir.path();
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    std::string data;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        data.append(buffer, got);
    std::fclose(f);
    return data;
}

// Whole-file loading written out plainly, as the oracle of the real splitter: CR LF, a lone CR
// or a lone LF ends a line; a line end at the very end starts no further line.
inline std::vector<std::string> plainWholeLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            line.push_back(text[i]);
            open = true;
        }
    }
    if (open)
        lines.push_back(line);
    return lines;
}

// Splits at each occurrence of a separator, at most `pieces` pieces; the last takes the rest.
inline std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator, size_t pieces)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < pieces) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos)
            break;
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
    out.push_back(text);
    return out;
}

// The comparison's locale for this input: a few that differ in how ASCII letters collate
// (contractions in Czech, dotted and dotless i in Turkish).
inline void pickLocale(uint8_t selector)
{
    static const char* const names[] = {"zh_CN", "en_US", "cs", "tr"};
    const std::string name = names[selector % 4];
    if (TextCollator::localeName() != name)
        TextCollator::setLocale(name);
}

} // namespace quembry::fuzz
