/*
 * Turns the links or rows of a result page into a list of distinct targets and hands each new one
 * to a callback with its title. A redirect link first has its target cut out of the href, while a
 * row already carries one. Duplicates are judged by collation key, so the first spelling in page
 * order is kept.
 */
#include "search/linkextract.h"

#include "core/codepage.h"
#include "core/collate.h"

#include <unordered_set>

namespace quembry {

std::string RedirectPrefix(const std::string& searchHost) { return "http://" + searchHost + "/url?q="; }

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

void ListNewRows(const std::vector<PageRow>& rows, std::vector<std::string>& pageLinks,
                 const std::function<void(const std::string& target, const std::string& title)>& addRow)
{
    pageLinks.clear();
    std::unordered_set<std::string> keys;
    for (const PageRow& row : rows) {
        if (!keys.insert(TextCollator::sortKey(row.target)).second)
            continue;
        pageLinks.push_back(row.target);
        addRow(row.target, row.title);
    }
}

void ExtractResultLinks(const std::u16string& location, const PageSnapshot& document, const std::string& prefix,
                        std::vector<std::string>& pageLinks,
                        const std::function<void(const std::string& target, const std::string& title)>& addRow,
                        size_t maxBytes, const std::string& cutBefore)
{
    // This return comes before the clear, so pageLinks keeps what it held.
    if (location.empty())
        return;
    pageLinks.clear();
    // Collation keys find a target already listed in one look-up instead of a pass over the page's list.
    std::unordered_set<std::string> keys;
    for (const PageLink& link : document.links) {
        auto target = redirectTarget(toAnsi(link.href), prefix, maxBytes, cutBefore);
        if (!target)
            continue;
        if (!keys.insert(TextCollator::sortKey(*target)).second)
            continue;
        pageLinks.push_back(*target);
        addRow(*target, toAnsi(link.text));
    }
}

} // namespace quembry
