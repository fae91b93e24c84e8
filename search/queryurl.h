#pragma once

#include <cstdint>
#include <functional>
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

// The query URLs of one run: the head with the search host, the keyword's prefix, the
// request of each page.
class QueryUrls final {
public:
    explicit QueryUrls(std::string searchHost) : SearchHost(std::move(searchHost)) {}

    std::string SearchUrlHead() const;
    // Trims and encodes the keyword line; QueryPrefix = head + encoded + "&start=".
    void BuildQueryPrefix(std::string_view keywordLine);
    // RequestUrl = QueryPrefix + PageStart + "&cl=3" (first request of a run) or "&sa=N"; PageStart += 100.
    void BuildRequestUrl(bool firstOfRun);

    std::string SearchHost;
    TNMURL NMURL1; // the encoder
    std::string QueryPrefix;
    std::string RequestUrl;
    int32_t PageStart = 0; // result offset of the next page to request
};

// Whether a host ("name" or "name:port", IPv6 in brackets) names this machine.
bool isLoopbackHost(std::string_view hostAndPort);

} // namespace quembry
