#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace quembry {

// The engine's suggested searches, collected into a keyword file that the next run can import:
// one suggestion a line in CP936, CR LF after each, each once. A line the file already holds
// (letter case ignored, as the program compares) is not added again, nor one with characters
// GBK lacks.
class RelatedKeywordFile final {
public:
    // Reads the lines the file holds, if it is there. Throws "Cannot open file %s" when it
    // cannot be read or written.
    explicit RelatedKeywordFile(std::filesystem::path file);
    ~RelatedKeywordFile();
    RelatedKeywordFile(const RelatedKeywordFile&) = delete;
    RelatedKeywordFile& operator=(const RelatedKeywordFile&) = delete;

    // Appends the suggestions (UTF-8) the file lacks, in their order, and puts them on disk at
    // once; the number added. Throws the stream error when the file cannot take them.
    int add(const std::vector<std::string>& suggestionsUtf8);
    // Added since the file was opened.
    int added() const { return added_; }
    // Suggestions left out since the file was opened: they hold characters GBK lacks.
    int unwritable() const { return unwritable_; }

private:
    std::filesystem::path file_;
    std::FILE* out_ = nullptr;
    std::unordered_set<std::string> keys_;
    int added_ = 0;
    int unwritable_ = 0;
    std::unordered_set<std::string> unwritableSeen_; // UTF-8
    bool endsInLineEnd_ = true;
};

} // namespace quembry
