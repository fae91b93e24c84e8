// The two text-file readers: line-by-line reading and whole-file loading, each against a plain
// model of its rules, on the same bytes written to a file.
#include "core/textfile.h"
#include "fuzzcheck.h"

using namespace quembry;
using namespace quembry::fuzz;

namespace {

// Line-by-line rules: LF or CR LF ends a line, a CR that no LF follows is dropped, a byte
// 0x1A at the start of a line is the end of the file.
std::vector<std::string> plainLineByLine(std::string_view text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size() && text[i] != '\x1A') {
        std::string line;
        while (i < text.size()) {
            const char c = text[i++];
            if (c == '\n')
                break;
            if (c != '\r')
                line.push_back(c);
        }
        lines.push_back(line);
    }
    return lines;
}

// Every line end as CR LF, and one after a last line that had none.
std::string normalisedLineEnds(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out.push_back(text[i]);
        }
    }
    if (!out.empty() && !out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

void checkWholeFileLoading(std::string_view input, const std::filesystem::path& path)
{
    const std::vector<std::string> lines = splitLines(input);
    FUZZ_CHECK(lines == plainWholeLines(input));
    std::string joined;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        joined += line + "\r\n";
    }
    FUZZ_CHECK(joined == normalisedLineEnds(input));
    FUZZ_CHECK(readWholeFile(path) == input);
    FUZZ_CHECK(loadLines(path) == lines);
}

void checkLineByLine(std::string_view input, const std::filesystem::path& path)
{
    const std::vector<std::string> expected = plainLineByLine(input);
    TextReader reader(path);
    std::vector<std::string> lines;
    while (!reader.eof()) {
        FUZZ_CHECK(lines.size() < expected.size());
        lines.push_back(reader.readLine());
    }
    FUZZ_CHECK(lines == expected);
    for (const std::string& line : lines)
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    // Reading at the end gives empty lines and stays at the end.
    FUZZ_CHECK(reader.readLine().empty());
    FUZZ_CHECK(reader.readLine().empty());
    FUZZ_CHECK(reader.eof());
    FUZZ_CHECK(countTextLines(path) == static_cast<int>(expected.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input = bytesOf(data, size);
    const auto path = scratch() / "text.txt";
    writeFile(path, input);
    checkLineByLine(input, path);
    checkWholeFileLoading(input, path);
    return 0;
}
