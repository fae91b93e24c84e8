#include "search/linkextract.h"

#include "core/codepage.h"
#include "core/collate.h"

#include <unordered_set>

namespace quembry {

std::optional<std::string> redirectTarget(const std::string& href, const std::string& prefix, size_t maxBytes,
                                          const std::string& cutBefore)
{
    if (!href.starts_with(prefix))
        return std::nullopt;
    // The byte limit applies before the cut, so a marker that starts or ends past the limit is not
    // found. An empty cutBefore means no cut; searching for it would match at 0 and empty the
    // target.
    std::string target = href.substr(prefix.size(), maxBytes);
    if (const auto cut = cutBefore.empty() ? std::string::npos : target.find(cutBefore); cut != std::string::npos)
        target.resize(cut);
    return target;
}

void ListNewRows(const std::vector<ResultRow>& rows, std::vector<std::string>& pageLinks,
                 const std::function<void(const ResultRow& row)>& addRow)
{
    pageLinks.clear();
    // Collation keys find a target already listed in one look-up instead of a pass over the page's list.
    std::unordered_set<std::string> keys;
    for (const ResultRow& row : rows) {
        if (!keys.insert(TextCollator::sortKey(ansiFromUtf8(row.target))).second)
            continue;
        pageLinks.push_back(row.target);
        addRow(row);
    }
}

} // namespace quembry
