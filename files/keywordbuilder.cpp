/*
 * Turns words given one per line into a list of region and trade pairs, and saves text as file
 * bytes. The string_view form of buildKeywordList splits both texts with boxLines and hands the
 * words to the vector form, which does the pairing.
 */
#include "files/keywordbuilder.h"

#include "core/textfile.h"

namespace quembry {

std::vector<std::string> boxLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n')
            continue;
        size_t end = i;
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text.substr(start, end - start));
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string buildKeywordList(const std::vector<std::string>& regions, const std::vector<std::string>& trades)
{
    std::string list;
    // Regions A, B and trades x, y give "A x", "A y", "B x", "B y" in that order; if either list
    // is empty, so is the result.
    for (const std::string& region : regions) {
        for (const std::string& trade : trades) {
            list += region;
            list += ' ';
            list += trade;
            list += "\r\n";
        }
    }
    return list;
}

std::string buildKeywordList(std::string_view regionText, std::string_view tradeText)
{
    return buildKeywordList(boxLines(regionText), boxLines(tradeText));
}

std::string crlfLineEnds(std::string_view lfText)
{
    std::string out;
    out.reserve(lfText.size() + lfText.size() / 8);
    for (const char c : lfText) {
        // 0x0A is never part of a GBK double-byte character, so bytes can be scanned one by one.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void saveKeywordFile(const std::filesystem::path& path, std::string_view bytes)
{
    replaceFile(path, bytes, WriteErrors::Stream);
}

} // namespace quembry
