#pragma once

#include "search/pageprofile.h"
#include "search/ports.h"
#include "search/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// A result row read from a page: target address and title, CP936.
struct PageRow {
    std::string target;
    std::string title;
};

// What a result page is under a profile that reads the document's elements.
struct PageVerdict {
    bool block = false;
    bool consent = false;
    bool next = false;
    std::vector<PageRow> rows; // every result link in document order; repeats are the caller's
};

// The target of a result link's href (UTF-8, absolute) under the profile's redirects, fragments
// and own sites; nothing when the link leads to the engine itself. `pageHost` is the host of the
// page the link stands on.
std::optional<std::string> resultTarget(const PageProfile& profile, std::string_view href, std::string_view pageHost);

// The page marks and rows under a profile whose results are elements (not the classic form).
// `query` gives the search's path and offset parameter for the next-page links.
PageVerdict readResultPage(const PageProfile& profile, const PageSnapshot& page, const QueryUrls& query);

// The browser's queries for a profile.
PageQueries pageQueries(const PageProfile& profile);

// Whether a line of the page text holds one of the markers, looked for in its first 4096 bytes.
bool lineHasMarker(const std::string& line, const std::vector<std::string>& markersAnsi);

} // namespace quembry
