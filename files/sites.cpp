#include "files/sites.h"

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/errors.h"
#include "files/addressform.h"

#include <libpsl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace quembry {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Schemes whose addresses always have a host, as browsers read them: "http:example.com" and
// "http:///example.com" still name example.com.
bool isSpecialScheme(std::string_view scheme)
{
    const std::string s = lowerAscii(scheme);
    return s == "http" || s == "https" || s == "ftp" || s == "ws" || s == "wss";
}

// "8080", "8080/path": what follows the colon of a host with a port and no scheme.
bool startsWithPort(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && isAsciiDigit(text[n]))
        ++n;
    return n > 0 && (n == text.size() || text.find_first_of("/?#", n) == n);
}

// Where the colon after a scheme name stands ("http:", "mailto:"), or npos.
size_t schemeEnd(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(url[0]))
        return std::string_view::npos;
    const bool schemeCharacters = std::all_of(url.begin(), url.begin() + static_cast<long>(colon), [](char c) {
        return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    });
    return schemeCharacters ? colon : std::string_view::npos;
}

// The authority (user, host, port) of a UTF-8 address, or none.
std::optional<std::string_view> authorityOf(std::string_view url)
{
    std::string_view rest = url;
    const size_t colon = schemeEnd(url);
    if (url.starts_with("//")) {
        rest.remove_prefix(2);
    } else if (colon != std::string_view::npos) {
        const std::string_view after = url.substr(colon + 1);
        if (isSpecialScheme(url.substr(0, colon)))
            rest = after.substr(std::min(after.find_first_not_of("/\\"), after.size()));
        else if (after.starts_with("//"))
            rest = after.substr(2);
        else if (startsWithPort(after))
            rest = url; // "www.example.com:8080/": a host and port, no scheme
        else
            return std::nullopt; // mailto:, javascript:, data:
    }
    return rest.substr(0, rest.find_first_of("/?#\\"));
}

std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The shortest text of an IPv6 address, or "" when it is none.
std::string canonicalIpv6(const std::string& text)
{
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return {};
    char out[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, out, sizeof out) ? std::string(out) : std::string();
}

// Lower-case ASCII of a host name, or "" when it is not one.
std::string asciiHost(const std::string& utf8)
{
    std::string ascii = asciiHostName(utf8);
    return !ascii.empty() && ascii.back() == '.' ? std::string() : ascii;
}

// "127.0.0.1", "0x7f.1": no top-level domain is a number, so such a host is an address.
bool endsInNumber(std::string_view host)
{
    std::string_view last = host.substr(host.rfind('.') + 1);
    if (last.starts_with("0x")) {
        last.remove_prefix(2);
        return std::all_of(last.begin(), last.end(), isHexDigit);
    }
    return !last.empty() && std::all_of(last.begin(), last.end(), isAsciiDigit);
}

const psl_ctx_t* publicSuffixes()
{
    // The newer of the list built into libpsl and the one the publicsuffix package keeps
    // up to date; psl_free leaves the built-in one alone.
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> latest(psl_latest(nullptr), psl_free);
    return latest ? latest.get() : psl_builtin();
}

} // namespace

std::string addressHost(std::string_view address)
{
    std::string url = utf8FromAnsi(address);
    // Browsers drop blanks and controls around an address and tabs and line breaks inside it.
    std::erase_if(url, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    url.erase(url.begin(), std::find_if_not(url.begin(), url.end(), isBlank));
    while (!url.empty() && isBlank(url.back()))
        url.pop_back();

    const auto authority = authorityOf(url);
    if (!authority)
        return {};
    std::string_view hostPort = authority->substr(authority->rfind('@') + 1);
    if (hostPort.starts_with('[')) {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos || (close + 1 < hostPort.size() && hostPort[close + 1] != ':'))
            return {};
        const std::string ip = canonicalIpv6(std::string(hostPort.substr(1, close - 1)));
        return ip.empty() ? std::string() : "[" + ip + "]";
    }
    std::string host = percentDecoded(hostPort.substr(0, hostPort.find(':')));
    if (host.ends_with('.'))
        host.pop_back(); // "example.com." is example.com
    if (host.empty())
        return {};
    return asciiHost(host);
}

std::string siteKey(std::string_view address)
{
    const std::string host = addressHost(address);
    if (host.empty())
        return "<" + std::string(address) + ">";
    if (host.front() == '[' || host.find('.') == std::string::npos || endsInNumber(host))
        return host;
    const psl_ctx_t* list = publicSuffixes();
    const char* domain = list ? psl_registrable_domain(list, host.c_str()) : nullptr;
    return domain ? std::string(domain) : host;
}

} // namespace quembry
