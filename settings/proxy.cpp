#include "settings/proxy.h"

#include "core/ascii.h"
#include "core/errors.h"
#include "core/textfile.h"

#include <arpa/inet.h>

#include <algorithm>

namespace quembry {
namespace {

int hexValue(char c)
{
    if (isAsciiDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Throws when a "%" is not followed by two hex digits.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            throw Error("代理地址的用户名或密码里有不完整的百分号转义（应为 %XX）");
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

std::string percentEncoded(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    return out;
}

// "a.b-c.d", "localhost"; a name of digits and dots only must be a dotted IPv4 address.
bool isHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string::npos)
        return false;
    const bool nameCharacters = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-' || c == '_' || c == '.';
    });
    if (!nameCharacters)
        return false;
    const std::string last = host.substr(host.rfind('.') + 1);
    if (std::all_of(last.begin(), last.end(), isAsciiDigit)) {
        in_addr address{};
        return inet_pton(AF_INET, host.c_str(), &address) == 1;
    }
    return true;
}

// The shortest text of a bracketed IPv6 address, or "" when it is none.
std::string bracketedIpv6(std::string_view literal)
{
    in6_addr address{};
    const std::string inner(literal.substr(1, literal.size() - 2));
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1)
        return {};
    char out[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, out, sizeof out) ? "[" + std::string(out) + "]" : std::string();
}

std::string_view withoutBom(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return bytes;
}

} // namespace

std::string proxyDisplayName(const ProxyAddress& proxy) { return proxy.host + ":" + std::to_string(proxy.port); }

std::string proxyServerText(const ProxyAddress& proxy)
{
    return (proxy.scheme == ProxyScheme::Http ? "http://" : "socks5://") + proxyDisplayName(proxy);
}

std::string proxyAddressText(const ProxyAddress& proxy)
{
    std::string text = proxy.scheme == ProxyScheme::Http ? "http://" : "socks5://";
    if (!proxy.user.empty())
        text += percentEncoded(proxy.user) + "@";
    return text + proxyDisplayName(proxy);
}

ProxyAddress parseProxyAddress(std::string_view text, ProxyPassword passwordRule)
{
    text = trimBlanks(text);
    if (text.empty())
        throw Error("代理地址是空的");
    ProxyAddress proxy;
    const size_t schemeEnd = text.find("://");
    const std::string scheme = schemeEnd == std::string_view::npos ? "" : lowerAscii(text.substr(0, schemeEnd));
    if (scheme == "http")
        proxy.scheme = ProxyScheme::Http;
    else if (scheme == "socks5")
        proxy.scheme = ProxyScheme::Socks5;
    else
        throw Error("代理地址必须以 http:// 或 socks5:// 开头");
    std::string_view rest = text.substr(schemeEnd + 3);

    // The last "@" ends the user part, so a password may hold "/", "#", "?" or "@" unescaped.
    const size_t at = rest.rfind('@');
    bool hasUser = false;
    if (at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        const size_t colon = userInfo.find(':');
        proxy.user = percentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = percentDecoded(userInfo.substr(colon + 1));
            proxy.hasPassword = true;
        }
        if (proxy.user.empty())
            throw Error("代理地址的用户名是空的");
        hasUser = true;
        rest.remove_prefix(at + 1);
    }

    std::string_view hostPort = rest.substr(0, rest.find_first_of("/?#"));
    const std::string_view after = rest.substr(hostPort.size());
    if (!after.empty() && after != "/")
        throw Error("代理地址只能是“协议://主机:端口”，不能带路径");

    std::string_view portText;
    if (hostPort.starts_with('[')) {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            throw Error("代理地址的主机不是域名、IPv4 地址或方括号中的 IPv6 地址");
        proxy.host = bracketedIpv6(hostPort.substr(0, close + 1));
        if (proxy.host.empty())
            throw Error("代理地址的主机不是域名、IPv4 地址或方括号中的 IPv6 地址");
        hostPort.remove_prefix(close + 1);
        if (!hostPort.starts_with(':'))
            throw Error("代理地址缺少端口（例如 http://127.0.0.1:8080）");
        portText = hostPort.substr(1);
    } else {
        const size_t colon = hostPort.find(':');
        if (colon == std::string_view::npos)
            throw Error("代理地址缺少端口（例如 http://127.0.0.1:8080）");
        proxy.host = lowerAscii(hostPort.substr(0, colon));
        if (!isHostName(proxy.host))
            throw Error("代理地址的主机不是域名、IPv4 地址或方括号中的 IPv6 地址");
        portText = hostPort.substr(colon + 1);
    }
    if (portText.empty())
        throw Error("代理地址缺少端口（例如 http://127.0.0.1:8080）");
    const bool digits = portText.size() <= 5 && std::all_of(portText.begin(), portText.end(), isAsciiDigit);
    const long port = digits ? std::stol(std::string(portText)) : 0;
    if (port < 1 || port > 65535)
        throw Error("代理地址的端口必须是 1 到 65535 之间的整数");
    proxy.port = static_cast<uint16_t>(port);

    if (hasUser && proxy.scheme == ProxyScheme::Socks5)
        throw Error("SOCKS5 代理不能带用户名和密码（Chromium 不支持 SOCKS5 代理的身份验证）：" +
                    proxyDisplayName(proxy));
    if (proxy.hasPassword && passwordRule == ProxyPassword::Refused)
        throw Error("代理地址不能带密码（密码只能写在代理列表文件里）：" + proxyDisplayName(proxy));
    return proxy;
}

ProxyList parseProxyList(std::string_view bytes)
{
    ProxyList list;
    const std::vector<std::string> lines = splitLines(withoutBom(bytes));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimBlanks(lines[i]);
        if (line.empty() || line.starts_with('#'))
            continue;
        try {
            list.proxies.push_back(parseProxyAddress(line, ProxyPassword::Allowed));
        } catch (const Error& e) {
            list.problems.push_back(
                {static_cast<int>(i + 1), "代理列表第 " + std::to_string(i + 1) + " 行无法使用：" + e.what()});
        }
    }
    return list;
}

ProxyList readProxyList(const std::filesystem::path& path) { return parseProxyList(readWholeFile(path)); }

} // namespace quembry
