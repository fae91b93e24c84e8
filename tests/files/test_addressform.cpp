/*
 * Checks how a URL is cut down to its origin or its host, and what happens to text that has
 * neither. One table gives the expected result of all three forms for http and https addresses,
 * and a second one lists texts that come back unchanged in each form. The closing tests call the
 * two host functions directly: both answer with an ASCII host in lower case, or with an empty
 * string where there is none.
 */
#include "files/addressform.h"

#include <gtest/gtest.h>

using namespace quembry;

namespace {

// Expected hosts follow the URL standard's host serialisation: lower case, IDNA (UTS #46) with
// 例子 = xn--fsqu00a, 中国 = xn--fiqs8s, 公司 = xn--55qx5d; IPv6 compressed at the first longest
// run of zero pieces, hex in lower case, no dotted tail.
struct FormCase {
    // Becomes the end of the test's name in GoogleTest, so it must be unique in the table and hold
    // only ASCII letters, digits and underscores.
    const char* name;
    std::string address;
    std::string origin;
    std::string host;
};

class AddressForms : public testing::TestWithParam<FormCase> {};

TEST_P(AddressForms, GiveTheAddressOriginAndHost)
{
    const FormCase& c = GetParam();
    EXPECT_EQ(addressInForm(c.address, AddressForm::Full), c.address);
    EXPECT_EQ(addressInForm(c.address, AddressForm::Origin), c.origin);
    EXPECT_EQ(addressInForm(c.address, AddressForm::Host), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, AddressForms,
    testing::Values(
        FormCase{"pathQueryFragmentDropped", "https://www.example.com/a/b.html?q=1&r=2#top", "https://www.example.com/",
                 "www.example.com"},
        FormCase{"noPath", "http://example.com", "http://example.com/", "example.com"},
        FormCase{"queryWithoutPath", "http://example.com?q=1", "http://example.com/", "example.com"},
        FormCase{"letterCase", "HTTPS://WWW.Example.COM/Path", "https://www.example.com/", "www.example.com"},
        FormCase{"userInfoDropped", "https://user:pw@shop.example.com/cart", "https://shop.example.com/",
                 "shop.example.com"},
        FormCase{"port", "http://example.com:8080/x", "http://example.com:8080/", "example.com"},
        FormCase{"httpsPort", "https://example.com:8443", "https://example.com:8443/", "example.com"},
        FormCase{"defaultHttpPort", "http://example.com:80/x", "http://example.com/", "example.com"},
        FormCase{"defaultHttpsPort", "https://example.com:443/x", "https://example.com/", "example.com"},
        FormCase{"otherSchemesDefaultPort", "http://example.com:443/", "http://example.com:443/", "example.com"},
        FormCase{"portLeadingZeros", "http://example.com:08080/", "http://example.com:8080/", "example.com"},
        FormCase{"emptyPort", "http://example.com:/x", "http://example.com/", "example.com"},
        FormCase{"ipv4", "http://192.168.0.1:81/a", "http://192.168.0.1:81/", "192.168.0.1"},
        FormCase{"ipv6Loopback", "http://[0:0:0:0:0:0:0:1]:8080/x", "http://[::1]:8080/", "[::1]"},
        FormCase{"ipv6UpperCase", "https://[2001:DB8::1]/", "https://[2001:db8::1]/", "[2001:db8::1]"},
        FormCase{"ipv6FirstLongestRun", "http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/",
                 "[2001:db8::1:0:0:1]"},
        FormCase{"ipv6LongerSecondRun", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
        FormCase{"ipv6SingleZeroNotCompressed", "http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]/",
                 "[1:2:3:4:5:6:0:8]"},
        FormCase{"ipv6TrailingRun", "http://[1::]/", "http://[1::]/", "[1::]"},
        FormCase{"ipv6DottedTail", "http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "[::ffff:102:304]"},
        FormCase{"idnUnicode", "http://例子.中国/路径?q=中文", "http://xn--fsqu00a.xn--fiqs8s/",
                 "xn--fsqu00a.xn--fiqs8s"},
        FormCase{"idnWithPort", "https://www.例子.公司.cn:8443/a", "https://www.xn--fsqu00a.xn--55qx5d.cn:8443/",
                 "www.xn--fsqu00a.xn--55qx5d.cn"},
        FormCase{"idnAceUpperCase", "http://XN--FSQU00A.xn--fiqs8s/", "http://xn--fsqu00a.xn--fiqs8s/",
                 "xn--fsqu00a.xn--fiqs8s"},
        FormCase{"idnPercentEncoded", "http://%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD/x",
                 "http://xn--fsqu00a.xn--fiqs8s/", "xn--fsqu00a.xn--fiqs8s"},
        FormCase{"fullWidthLetters", "https://ＷＷＷ．Ｅｘａｍｐｌｅ．ｃｏｍ/", "https://www.example.com/",
                 "www.example.com"},
        FormCase{"underscore", "http://my_site.example.com/", "http://my_site.example.com/", "my_site.example.com"}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// Not an absolute http(s) URL with a usable host: the row keeps its address in every form.
class KeptAddress : public testing::TestWithParam<std::string> {};

TEST_P(KeptAddress, StaysAsItIsInEveryForm)
{
    for (const AddressForm form : {AddressForm::Full, AddressForm::Origin, AddressForm::Host})
        EXPECT_EQ(addressInForm(GetParam(), form), GetParam());
    // The host form hands back the address itself, so only the empty result of urlHost tells a
    // caller that there is no usable host.
    EXPECT_EQ(urlHost(GetParam()), "");
}

// 99999 is above the highest port, 65535, and "80a" is not a number. "%00" decodes to a NUL, which
// no host may hold. The last row shows that a leading blank is not trimmed before parsing.
INSTANTIATE_TEST_SUITE_P(Table, KeptAddress,
                         testing::Values("", "not an address", "mailto:x@example.com", "javascript:void(0)",
                                         "ftp://example.com/file", "www.example.com/path", "//cdn.example.com/lib.js",
                                         "/relative/path", "http:///path", "http://", "http://exa mple.com/",
                                         "http://example.com:99999/", "http://example.com:80a/",
                                         "http://example.com:8x", "http://[::1/", "http://[::g]/", "http://a%00b.com/",
                                         " http://example.com/"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // The rows hold characters that a test name may not contain, so they
                             // are named by position; a row put in the middle renames those after
                             // it.
                             return "row" + std::to_string(info.index);
                         });

TEST(UrlHost, IsTheHostForm)
{
    EXPECT_EQ(urlHost("https://WWW.例子.中国:8443/a?b"), "www.xn--fsqu00a.xn--fiqs8s");
    EXPECT_EQ(urlHost("http://[::1]/"), "[::1]");
}

TEST(AsciiHostName, GivesLowerCaseAceOrNothing)
{
    EXPECT_EQ(asciiHostName("Zhihu.COM"), "zhihu.com");
    EXPECT_EQ(asciiHostName("例子.中国"), "xn--fsqu00a.xn--fiqs8s");
    // A name already in ACE form is only lower-cased, not encoded a second time.
    EXPECT_EQ(asciiHostName("XN--FSQU00A.XN--FIQS8S"), "xn--fsqu00a.xn--fiqs8s");
    EXPECT_EQ(asciiHostName("a b.com"), "");
    EXPECT_EQ(asciiHostName("a/b.com"), "");
    EXPECT_EQ(asciiHostName(""), "");
}

} // namespace
