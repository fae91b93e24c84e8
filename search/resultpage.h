#pragma once

#include "core/resultrow.h"
#include "search/pageprofile.h"
#include "search/ports.h"
#include "search/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// What a result page is under a profile: its marks and its rows.
struct PageVerdict {
    bool block = false;
    bool consent = false;
    bool next = false;
    // Every result in document order, target and title only; repeats are the caller's.
    std::vector<ResultRow> rows;
    // The rows whose target is an engine redirect that hides its address, to be asked.
    std::vector<size_t> redirects;
    // The engine's suggested searches, once each, in page order.
    std::vector<std::string> related;
};

// A result's address: its target, or the engine redirect to ask for it.
struct ResultAddress {
    std::string target;
    bool redirect = false;
};

// The address of a result link's href (UTF-8, absolute) under the profile's redirects, fragments
// and own sites; nothing when the link leads to the engine itself. `pageHost` is the host of the
// page the link stands on.
std::optional<ResultAddress> resultAddress(const PageProfile& profile, std::string_view href,
                                           std::string_view pageHost);
// The same for a link whose target is on the page: nothing for a redirect still to be asked.
std::optional<std::string> resultTarget(const PageProfile& profile, std::string_view href, std::string_view pageHost);
// Where an asked redirect led, under the profile's fragments and own sites.
std::optional<std::string> resolvedTarget(const PageProfile& profile, std::string_view address,
                                          std::string_view pageHost);

// The classic form's redirect prefix: the profile's, "{host}" being the search host.
std::string redirectPrefix(const PageProfile& profile, const std::string& searchHost);

// The page marks and rows under a profile, whatever its form. `query` gives the search host
// (the classic prefix), the search's path and the offset parameter (the next-page links).
PageVerdict readResultPage(const PageProfile& profile, const PageSnapshot& page, const QueryUrls& query);

// The browser's queries for a profile.
PageQueries pageQueries(const PageProfile& profile);

// Whether a line of the page text holds one of the markers, looked for in its first 4096 bytes.
bool lineHasMarker(const std::string& line, const std::vector<std::string>& markersAnsi);

} // namespace quembry
