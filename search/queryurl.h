#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quembry {

// The URL encoder component: every byte but ASCII letters and digits is escaped with
// upper-case hex, the space becomes "+".
class TNMURL final {
public:
    // Called when encoding fails (memory exhausted); EncodedString then gives InputString unencoded.
    using ErrorHandler = std::function<void(TNMURL& sender, const std::string& operation, const std::string& errMsg)>;

    std::string InputString;
    ErrorHandler OnError;

    std::string EncodedString();
};

// Drops bytes up to 0x20 at either end; bytes of 0x80 and above always stay.
std::string trimKeyword(std::string_view line);

// How an engine's query URL is made. The template holds "{host}", "{keyword}" and "{offset}",
// keyword before offset, and may hold "{scheme}" and "{suffix}".
struct QueryForm {
    std::string urlTemplate;
    std::string scheme = "https";   // "{scheme}"; a search host on this machine is asked over http
    bool keywordUtf8 = false;       // the keyword's bytes: GBK as read, or converted to UTF-8
    int32_t offsetFirst = 0;        // the first page's offset
    int32_t offsetStep = 100;       // added for each further page
    std::string firstRequestSuffix; // "{suffix}" of the first request of a run
    std::string laterRequestSuffix; // "{suffix}" of every other request
};

// The query URLs of one run: the keyword's prefix, the request of each page.
class QueryUrls final {
public:
    // A search host written "http://HOST" or "https://HOST" chooses the scheme too; a bare HOST
    // is asked over the profile's scheme, or over http when it is on this machine.
    QueryUrls(std::string searchHost, QueryForm form);

    // The template up to the keyword, with scheme and host.
    std::string SearchUrlHead() const;
    // Trims and encodes the keyword line; QueryPrefix = the template up to "{offset}".
    void BuildQueryPrefix(std::string_view keywordLine);
    // RequestUrl = QueryPrefix + PageStart + the rest of the template, whose "{suffix}" is the
    // first request's of a run or the later one's; PageStart grows by one step.
    void BuildRequestUrl(bool firstOfRun);
    // The next page to request is the keyword's first.
    void resetPages() { PageStart = Form.offsetFirst; }
    // Pages of the current keyword requested so far.
    int32_t pagesRequested() const { return (PageStart - Form.offsetFirst) / Form.offsetStep; }
    // The template's path and the name of its offset parameter ("/search", "start").
    std::string searchPath() const;
    std::string offsetParameter() const;
    // The name of the template's keyword parameter ("q", "wd").
    std::string keywordParameter() const;

    std::string SearchHost;
    QueryForm Form;
    TNMURL NMURL1; // the encoder
    std::string QueryPrefix;
    std::string RequestUrl;
    int32_t PageStart = 0; // result offset of the next page to request

private:
    std::string expand(std::string_view part, const std::string& suffix) const;

    std::optional<std::string> scheme_; // the search host's own
};

// Whether a host ("name" or "name:port", IPv6 in brackets) names this machine.
bool isLoopbackHost(std::string_view hostAndPort);

} // namespace quembry
