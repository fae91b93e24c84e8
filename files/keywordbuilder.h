#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The keyword list builder's rules on CP936 byte strings; the dialog only moves text in and out.
namespace quembry {

// A box's words: its text split at its line ends (LF or CR LF), each line taken whole. The one
// empty line after a final line end is no word; every other empty line is an empty word.
std::vector<std::string> boxLines(std::string_view text);

// Every region word paired with every trade word, region-major: "R T" and CR LF for each pair.
std::string buildKeywordList(const std::vector<std::string>& regions, const std::vector<std::string>& trades);
std::string buildKeywordList(std::string_view regionText, std::string_view tradeText);

// An edit box's text (LF line ends, never a CR) as file text: every LF becomes CR LF.
std::string crlfLineEnds(std::string_view lfText);

// Creates the file anew (an old one is replaced) with exactly these bytes.
// Throws "Cannot create file %s" or "Stream write error".
void saveKeywordFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace quembry
