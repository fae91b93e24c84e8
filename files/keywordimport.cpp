#include "files/keywordimport.h"

#include "core/textfile.h"

namespace quembry {

void importKeywordFile(const std::filesystem::path& path, KeywordImportTarget& target)
{
    target.showPath(path);
    const int count = countTextLines(path);
    target.showLineCount(count);
    // Keywords is emptied before the load, so a file that vanished since the count leaves it empty.
    target.setKeywords({});
    target.setKeywords(loadLines(path));
    target.clearResults();
}

} // namespace quembry
