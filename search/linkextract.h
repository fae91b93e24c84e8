#pragma once

#include "search/ports.h"
#include "search/resultpage.h"

#include <functional>
#include <string>
#include <vector>

namespace quembry {

std::string RedirectPrefix(const std::string& searchHost);

// Target of a redirect link: up to 255 bytes after the prefix, cut before the first "&sa=".
// nullopt when the href does not begin with the prefix.
std::optional<std::string> redirectTarget(const std::string& hrefAnsi, const std::string& prefix, size_t maxBytes = 255,
                                          const std::string& cutBefore = "&sa=");

// Lists the rows whose targets are new on the page (locale-aware, ignoring case), in order;
// pageLinks collects the targets.
void ListNewRows(const std::vector<PageRow>& rows, std::vector<std::string>& pageLinks,
                 const std::function<void(const std::string& target, const std::string& title)>& addRow);

// Lists the page's redirect links that are new on the page (locale-aware, ignoring case),
// in document order; pageLinks collects the targets. Stops at once when location is empty.
void ExtractResultLinks(const std::u16string& location, const PageSnapshot& document, const std::string& prefix,
                        std::vector<std::string>& pageLinks,
                        const std::function<void(const std::string& target, const std::string& title)>& addRow,
                        size_t maxBytes = 255, const std::string& cutBefore = "&sa=");

} // namespace quembry
