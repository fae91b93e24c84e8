#pragma once

#include "core/resultrow.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quembry {

// Target of a classic redirect link: up to maxBytes after the prefix, cut before the first
// `cutBefore`. nullopt when the href does not begin with the prefix. Bytes in, bytes out.
std::optional<std::string> redirectTarget(const std::string& hrefAnsi, const std::string& prefix, size_t maxBytes = 255,
                                          const std::string& cutBefore = "&sa=");

// Lists the rows whose targets are new on the page (locale-aware, ignoring case, as the CP936
// text files compare them), in order; pageLinks collects the targets.
void ListNewRows(const std::vector<ResultRow>& rows, std::vector<std::string>& pageLinks,
                 const std::function<void(const ResultRow& row)>& addRow);

} // namespace quembry
