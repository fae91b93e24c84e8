#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quembry {

// Where an import stands; each step changes only its own part, so a failure half-way
// leaves the earlier steps done and the later ones untouched.
class KeywordImportTarget {
public:
    virtual ~KeywordImportTarget() = default;
    virtual void showPath(const std::filesystem::path& path) = 0; // Edit5, repainted at once
    virtual void showLineCount(int count) = 0;                    // status panel 1
    virtual void setKeywords(std::vector<std::string> lines) = 0; // Keywords, emptied first
    virtual void clearResults() = 0;                              // ListView1
};

// Shows the path, counts the lines (line-by-line reading), loads the keywords (whole-file
// loading) and empties the result list. Throws the file's error at the failing step.
void importKeywordFile(const std::filesystem::path& path, KeywordImportTarget& target);

} // namespace quembry
