#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Proxy addresses: http://HOST:PORT, http://USER@HOST:PORT, socks5://HOST:PORT, and in a proxy
// list file also http://USER:PASSWORD@HOST:PORT. The password is a secret: no text made here for
// display, messages or logs holds it, and a broken address is never echoed.
namespace quembry {

enum class ProxyScheme {
    Http,   // http://
    Socks5, // socks5://, never with a user
};

// Whether a password may stand in the address: only a user's own list file may hold one, since
// a command line shows in the process list and the options file is written by the window.
enum class ProxyPassword {
    Refused, // --proxy, proxy= in the options file
    Allowed, // a proxy list file
};

struct ProxyAddress {
    ProxyScheme scheme = ProxyScheme::Http; // how Chromium talks to the proxy
    std::string host;                       // lower-case DNS name, dotted IPv4 or bracketed IPv6 in its shortest form
    uint16_t port = 0;                      // 1 to 65535
    std::string user;                       // percent-escapes decoded; empty when none
    std::string password;                   // secret, percent-escapes decoded; empty when none
    bool hasPassword = false;               // a ":" followed the user, even with nothing after it

    bool operator==(const ProxyAddress&) const = default;
};

// "HOST:PORT", the name a proxy is shown by in progress lines, messages and summaries.
std::string proxyDisplayName(const ProxyAddress& proxy);
// "http://HOST:PORT" or "socks5://HOST:PORT", the proxy server as Chromium is told it.
std::string proxyServerText(const ProxyAddress& proxy);
// "scheme://[USER@]HOST:PORT" with the user percent-escaped, as the options file holds it; never
// the password.
std::string proxyAddressText(const ProxyAddress& proxy);

// One address (--proxy URL, proxy= in the options file); surrounding blanks are ignored and a
// lone "/" may follow the port. Throws Error with a Chinese reason that holds no part of the
// text but an accepted HOST:PORT.
ProxyAddress parseProxyAddress(std::string_view text, ProxyPassword password = ProxyPassword::Refused);

struct ProxyListProblem {
    int line = 0;        // counted from 1
    std::string message; // "代理列表第 N 行无法使用：REASON", without the line's text
};

struct ProxyList {
    std::vector<ProxyAddress> proxies;      // in file order
    std::vector<ProxyListProblem> problems; // the lines left out, in file order
};

// A proxy list: UTF-8 (a byte-order mark accepted), one address a line, passwords allowed,
// "#" comment lines and blank lines ignored, blanks around a line trimmed.
ProxyList parseProxyList(std::string_view bytes);
// The same from a file; throws the stream error "Cannot open file %s" when it cannot be read.
ProxyList readProxyList(const std::filesystem::path& path);

} // namespace quembry
