#pragma once

#include <optional>
#include <string>
#include <string_view>

// The URL work of the page rules: the parts of an address, its query's parameters, decoding.
namespace quembry {

// The parts of an absolute URL that the rules look at.
struct UrlParts {
    std::string scheme; // lower case
    std::string host;   // lower case, without the port; an IPv6 address in brackets
    std::string path;   // "/" when empty
    std::string query;  // after '?', without the fragment
};
// The parts of an absolute URL with an authority ("scheme://host/..."); nothing for any other
// text. Bytes that a URL may not hold where they stand (a space, a non-ASCII byte, "|", "{",
// a '%' that starts no escape, a second '#', brackets outside the host, an '@' before the last
// one of the authority) are read escaped, as a browser reads a link, and stay escaped in the parts.
std::optional<UrlParts> splitUrl(std::string_view url);
// The raw value of the first parameter of this name (compared with the decoded key), empty for
// a parameter without '='; nothing when there is none. Bytes a query may not hold come back
// escaped, as in splitUrl's query.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);
// Percent escapes decoded and '+' made a space; a '%' that starts no escape stays as it is.
std::string percentDecode(std::string_view text);
// Base64url without padding (padding accepted); nothing when a character is outside the alphabet.
std::optional<std::string> base64UrlDecode(std::string_view text);

} // namespace quembry
