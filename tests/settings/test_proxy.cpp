#include "core/errors.h"
#include "settings/proxy.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

struct GoodCase {
    const char* name;
    std::string text;
    ProxyPassword rule;
    ProxyScheme scheme;
    std::string host;
    uint16_t port;
    std::string user;
    std::optional<std::string> password; // nullopt: none given
    std::string display;
    std::string written; // proxyAddressText
};

class ParseGoodProxy : public testing::TestWithParam<GoodCase> {};

TEST_P(ParseGoodProxy, KeepsEachPartInItsField)
{
    const GoodCase& c = GetParam();
    const ProxyAddress p = parseProxyAddress(c.text, c.rule);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.hasPassword, c.password.has_value());
    EXPECT_EQ(p.password, c.password.value_or(""));
    EXPECT_EQ(proxyDisplayName(p), c.display);
    EXPECT_EQ(proxyServerText(p), (c.scheme == ProxyScheme::Http ? "http://" : "socks5://") + c.display);
    EXPECT_EQ(proxyAddressText(p), c.written);
    // What the options file holds reads back as the same proxy, less the password.
    ProxyAddress withoutPassword = p;
    withoutPassword.password.clear();
    withoutPassword.hasPassword = false;
    EXPECT_TRUE(parseProxyAddress(proxyAddressText(p)) == withoutPassword);
}

constexpr auto Http = ProxyScheme::Http;
constexpr auto Socks5 = ProxyScheme::Socks5;
constexpr auto Refused = ProxyPassword::Refused;
constexpr auto Allowed = ProxyPassword::Allowed;

INSTANTIATE_TEST_SUITE_P(
    Table, ParseGoodProxy,
    testing::Values(GoodCase{"httpIpv4",
                             "http://127.0.0.1:8080",
                             Refused,
                             Http,
                             "127.0.0.1",
                             8080,
                             "",
                             {},
                             "127.0.0.1:8080",
                             "http://127.0.0.1:8080"},
                    GoodCase{"httpName",
                             "http://proxy.example.com:3128",
                             Refused,
                             Http,
                             "proxy.example.com",
                             3128,
                             "",
                             {},
                             "proxy.example.com:3128",
                             "http://proxy.example.com:3128"},
                    GoodCase{"blanksLetterCaseAndSlash",
                             "  HTTP://Proxy.Example.COM:3128/ ",
                             Refused,
                             Http,
                             "proxy.example.com",
                             3128,
                             "",
                             {},
                             "proxy.example.com:3128",
                             "http://proxy.example.com:3128"},
                    GoodCase{"singleLabel",
                             "http://localhost:1",
                             Refused,
                             Http,
                             "localhost",
                             1,
                             "",
                             {},
                             "localhost:1",
                             "http://localhost:1"},
                    GoodCase{"highestPort",
                             "http://h-1.example:65535",
                             Refused,
                             Http,
                             "h-1.example",
                             65535,
                             "",
                             {},
                             "h-1.example:65535",
                             "http://h-1.example:65535"},
                    GoodCase{
                        "leadingZerosInPort", "http://h:00080", Refused, Http, "h", 80, "", {}, "h:80", "http://h:80"},
                    GoodCase{"socks5",
                             "socks5://10.0.0.2:1080",
                             Refused,
                             Socks5,
                             "10.0.0.2",
                             1080,
                             "",
                             {},
                             "10.0.0.2:1080",
                             "socks5://10.0.0.2:1080"},
                    GoodCase{"ipv6Loopback",
                             "http://[::1]:8080",
                             Refused,
                             Http,
                             "[::1]",
                             8080,
                             "",
                             {},
                             "[::1]:8080",
                             "http://[::1]:8080"},
                    GoodCase{"ipv6Shortened",
                             "socks5://[2001:DB8:0:0:0:0:0:1]:1080",
                             Refused,
                             Socks5,
                             "[2001:db8::1]",
                             1080,
                             "",
                             {},
                             "[2001:db8::1]:1080",
                             "socks5://[2001:db8::1]:1080"},
                    GoodCase{"user",
                             "http://bob@h.example:3128",
                             Refused,
                             Http,
                             "h.example",
                             3128,
                             "bob",
                             {},
                             "h.example:3128",
                             "http://bob@h.example:3128"},
                    GoodCase{"userWithEscapes",
                             "http://b%40b%20c@h:80",
                             Refused,
                             Http,
                             "h",
                             80,
                             "b@b c",
                             {},
                             "h:80",
                             "http://b%40b%20c@h:80"},
                    GoodCase{"password", "http://bob:s3cret@h.example:8080", Allowed, Http, "h.example", 8080, "bob",
                             "s3cret", "h.example:8080", "http://bob@h.example:8080"},
                    GoodCase{"passwordWithEscapes", "http://bob:p%3As%25s@h:8080", Allowed, Http, "h", 8080, "bob",
                             "p:s%s", "h:8080", "http://bob@h:8080"},
                    GoodCase{"passwordWithRawSlashAndAt", "http://bob:a/b@c@h:8080", Allowed, Http, "h", 8080, "bob",
                             "a/b@c", "h:8080", "http://bob@h:8080"},
                    GoodCase{"emptyPassword", "http://bob:@h:8080", Allowed, Http, "h", 8080, "bob", "", "h:8080",
                             "http://bob@h:8080"}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::string text;
    ProxyPassword rule;
    std::string message;
};

class ParseBadProxy : public testing::TestWithParam<BadCase> {};

TEST_P(ParseBadProxy, IsRefusedWithItsReason)
{
    std::string message = "(accepted)";
    try {
        parseProxyAddress(GetParam().text, GetParam().rule);
    } catch (const Error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, GetParam().message);
}

const std::string kScheme = "代理地址必须以 http:// 或 socks5:// 开头";
const std::string kNoPort = "代理地址缺少端口（例如 http://127.0.0.1:8080）";
const std::string kPortRange = "代理地址的端口必须是 1 到 65535 之间的整数";
const std::string kHost = "代理地址的主机不是域名、IPv4 地址或方括号中的 IPv6 地址";
const std::string kPath = "代理地址只能是“协议://主机:端口”，不能带路径";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseBadProxy,
    testing::Values(
        BadCase{"empty", "  ", Refused, "代理地址是空的"}, BadCase{"noScheme", "127.0.0.1:8080", Refused, kScheme},
        BadCase{"https", "https://h:8080", Refused, kScheme}, BadCase{"socks4", "socks4://h:1080", Refused, kScheme},
        BadCase{"noPort", "http://h.example", Refused, kNoPort},
        BadCase{"emptyPort", "http://h.example:", Refused, kNoPort},
        BadCase{"portZero", "http://h:0", Refused, kPortRange},
        BadCase{"portTooHigh", "http://h:65536", Refused, kPortRange},
        BadCase{"portNotANumber", "http://h:80a", Refused, kPortRange},
        BadCase{"portNegative", "http://h:-1", Refused, kPortRange},
        BadCase{"path", "http://h:8080/proxy", Refused, kPath}, BadCase{"query", "http://h:8080?x=1", Refused, kPath},
        BadCase{"blankInHost", "http://pro xy:8080", Refused, kHost},
        BadCase{"emptyHost", "http://:8080", Refused, kHost}, BadCase{"emptyLabel", "http://a..b:8080", Refused, kHost},
        BadCase{"trailingDot", "http://a.b.:8080", Refused, kHost},
        BadCase{"badIpv4", "http://256.1.1.1:8080", Refused, kHost},
        BadCase{"shortIpv4", "http://1.2.3:8080", Refused, kHost},
        BadCase{"unicodeHost", "http://代理.中国:8080", Refused, kHost},
        BadCase{"ipv6Unbracketed", "http://::1:8080", Refused, kHost},
        BadCase{"ipv6Bad", "http://[::g]:8080", Refused, kHost},
        BadCase{"ipv6Unclosed", "http://[::1:8080", Refused, kHost},
        BadCase{"ipv6NoPort", "http://[::1]", Refused, kNoPort},
        BadCase{"ipv6PortWithoutColon", "http://[::1]8080", Refused, kNoPort},
        BadCase{"emptyUser", "http://@h:8080", Refused, "代理地址的用户名是空的"},
        BadCase{"brokenEscape", "http://b%4@h:8080", Refused,
                "代理地址的用户名或密码里有不完整的百分号转义（应为 %XX）"},
        BadCase{"passwordOutsideAList", "http://bob:pw@h.example:8080", Refused,
                "代理地址不能带密码（密码只能写在代理列表文件里）：h.example:8080"},
        BadCase{"socks5User", "socks5://bob@h.example:1080", Refused,
                "SOCKS5 代理不能带用户名和密码（Chromium 不支持 SOCKS5 代理的身份验证）：h.example:1080"},
        BadCase{"socks5UserAndPasswordInAList", "socks5://bob:pw@[::1]:1080", Allowed,
                "SOCKS5 代理不能带用户名和密码（Chromium 不支持 SOCKS5 代理的身份验证）：[::1]:1080"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(ProxyList, ReadsEveryUsableLineAndNamesTheOthersByNumber)
{
    const std::string bytes = "\xEF\xBB\xBF# my proxies\r\n"
                              "  http://a.example:3128  \r\n"
                              "\r\n"
                              "http://b.example\r\n"
                              "\t# socks\n"
                              "socks5://[::1]:1080\n"
                              "http://bob:pw@c.example:8080\n"
                              "socks5://bob@d.example:1080";
    const ProxyList list = parseProxyList(bytes);
    ASSERT_EQ(list.proxies.size(), 3u);
    EXPECT_EQ(proxyAddressText(list.proxies[0]), "http://a.example:3128");
    EXPECT_EQ(proxyAddressText(list.proxies[1]), "socks5://[::1]:1080");
    EXPECT_EQ(proxyAddressText(list.proxies[2]), "http://bob@c.example:8080");
    EXPECT_EQ(list.proxies[2].password, "pw");
    ASSERT_EQ(list.problems.size(), 2u);
    EXPECT_EQ(list.problems[0].line, 4);
    EXPECT_EQ(list.problems[0].message, "代理列表第 4 行无法使用：" + kNoPort);
    EXPECT_EQ(list.problems[1].line, 8);
    EXPECT_EQ(list.problems[1].message,
              "代理列表第 8 行无法使用：SOCKS5 代理不能带用户名和密码（Chromium 不支持 SOCKS5 "
              "代理的身份验证）：d.example:1080");
}

TEST(ProxyList, EmptyFileHasNoProxyAndNoProblem)
{
    const ProxyList list = parseProxyList("\xEF\xBB\xBF\r\n# nothing yet\r\n");
    EXPECT_TRUE(list.proxies.empty());
    EXPECT_TRUE(list.problems.empty());
}

TEST(ProxyList, ReadsAFileAndNamesOneItCannotOpen)
{
    TempDir dir;
    test::writeBytes(dir / "proxies.txt", "http://a:1\nhttp://b:2\n");
    const ProxyList list = readProxyList(dir / "proxies.txt");
    ASSERT_EQ(list.proxies.size(), 2u);
    EXPECT_EQ(proxyDisplayName(list.proxies[1]), "b:2");
    std::string error;
    try {
        readProxyList(dir / "missing.txt");
    } catch (const Error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Cannot open file " + (dir / "missing.txt").string());
}

// A password in a list, in good lines and broken ones, shows in no text made for people or logs.
TEST(ProxyList, PasswordNeverAppearsInAnyDisplayTextOrProblem)
{
    const std::string secret = "Zq7Secret";
    const std::vector<std::string> lines = {
        "http://bob:" + secret + "@good.example:8080",
        "http://bob:" + secret + "%21@good.example:8081",
        "http://bob:" + secret + "@nohost.example",
        "http://bob:" + secret + "@h.example:99999",
        "http://bob:" + secret + "@h.example:8080/path",
        "socks5://bob:" + secret + "@h.example:1080",
        "bob:" + secret + "@h.example:8080",
        "http://bob:" + secret,
        "http://bob:" + secret + "@",
        "http://bob:" + secret + "%2@h.example:8080",
        "http://" + secret + ":" + secret + "@[::zz]:8080",
        "http://bob:" + secret + "@a b:8080",
        "ftp://bob:" + secret + "@h.example:21",
    };
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    const ProxyList list = parseProxyList(bytes);
    ASSERT_EQ(list.proxies.size(), 2u);
    EXPECT_EQ(list.proxies[0].password, secret);
    EXPECT_EQ(list.proxies[1].password, secret + "!");
    EXPECT_EQ(list.problems.size(), lines.size() - 2);

    std::vector<std::string> shown;
    for (const ProxyAddress& p : list.proxies) {
        shown.push_back(proxyDisplayName(p));
        shown.push_back(proxyServerText(p));
        shown.push_back(proxyAddressText(p));
    }
    for (const ProxyListProblem& problem : list.problems)
        shown.push_back(problem.message);
    // The same lines given where no password may stand.
    for (const std::string& line : lines) {
        try {
            parseProxyAddress(line, ProxyPassword::Refused);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const Error& e) {
            shown.emplace_back(e.what());
        }
    }
    for (const std::string& text : shown)
        EXPECT_EQ(text.find("Zq7"), std::string::npos) << text;
}

} // namespace
