#include "files/sites.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::gbk;

namespace {

// Expected keys follow the rules of the public suffix list (com.cn, 公司.cn, nsw.edu.au,
// *.kawasaki.jp with !city.kawasaki.jp; github.io and s3.amazonaws.com in its private section)
// and the IDNA names of 例子 (xn--fsqu00a), 中国 (xn--fiqs8s) and 公司 (xn--55qx5d).
struct SiteCase {
    const char* name;
    std::string address; // UTF-8 here, CP936 in the program
    std::string key;
};

class SiteOfAddress : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteOfAddress, IsTheRegistrableDomainOfItsHost)
{
    EXPECT_EQ(siteKey(gbk(GetParam().address)), gbk(GetParam().key));
}

INSTANTIATE_TEST_SUITE_P(
    PublicSuffixes, SiteOfAddress,
    testing::Values(SiteCase{"twoLabelSuffix", "http://a.example.com.cn/", "example.com.cn"},
                    SiteCase{"twoLabelSuffixSibling", "http://b.example.com.cn/x.html", "example.com.cn"},
                    SiteCase{"twoLabelSuffixDeep", "http://x.y.example.com.cn/", "example.com.cn"},
                    SiteCase{"threeLabelSuffix", "http://www.school.nsw.edu.au/", "school.nsw.edu.au"},
                    SiteCase{"privateSuffix", "https://x.github.io/", "x.github.io"},
                    SiteCase{"privateSuffixSibling", "https://y.github.io/repo/", "y.github.io"},
                    SiteCase{"privateSuffixDeep", "https://docs.x.github.io/", "x.github.io"},
                    SiteCase{"privateThreeLabels", "https://bucket.s3.amazonaws.com/f", "bucket.s3.amazonaws.com"},
                    SiteCase{"wildcard", "http://www.a.b.kawasaki.jp/", "a.b.kawasaki.jp"},
                    SiteCase{"wildcardException", "http://www.city.kawasaki.jp/", "city.kawasaki.jp"},
                    SiteCase{"hostIsPrivateSuffix", "https://github.io/", "github.io"},
                    SiteCase{"hostIsSuffix", "http://com.cn/", "com.cn"},
                    SiteCase{"engineSearchPage", "https://www.google.com/search?q=x", "google.com"},
                    SiteCase{"engineMaps", "https://maps.google.com/", "google.com"},
                    SiteCase{"engineHongKong", "https://www.google.com.hk/url?q=1", "google.com.hk"}),
    [](const testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Hosts, SiteOfAddress,
    testing::Values(SiteCase{"portPathQuery", "http://www.Example.com.cn:8080/path?q", "example.com.cn"},
                    SiteCase{"letterCase", "HTTP://WWW.EXAMPLE.COM.CN/A", "example.com.cn"},
                    SiteCase{"userAndPort", "http://user:pass@shop.example.com:8443/x", "example.com"},
                    SiteCase{"atInPathIsNoUser", "http://www.example.com/@other.org", "example.com"},
                    SiteCase{"fragment", "http://www.example.com#top", "example.com"},
                    SiteCase{"noScheme", "www.example.com/path", "example.com"},
                    SiteCase{"noSchemeWithPort", "www.example.com:8080", "example.com"},
                    SiteCase{"schemeRelative", "//cdn.example.com/lib.js", "example.com"},
                    SiteCase{"httpWithoutSlashes", "http:www.example.com", "example.com"},
                    SiteCase{"blanksAround", " \thttp://www.example.com/ ", "example.com"},
                    SiteCase{"trailingDot", "http://www.example.com./", "example.com"},
                    SiteCase{"underscore", "http://my_site.example.com/", "example.com"},
                    SiteCase{"ipv4", "http://192.168.1.10:8080/a", "192.168.1.10"},
                    SiteCase{"ipv4Neighbour", "http://192.168.1.11/", "192.168.1.11"},
                    SiteCase{"ipv6Shortest", "http://[2001:DB8:0:0::1]:8080/", "[2001:db8::1]"},
                    SiteCase{"ipv6Loopback", "http://[0:0:0:0:0:0:0:1]/", "[::1]"},
                    SiteCase{"noDot", "http://intranet/page", "intranet"},
                    SiteCase{"localhost", "http://localhost:3000/", "localhost"},
                    SiteCase{"idnChinese", "http://www.例子.中国/", "xn--fsqu00a.xn--fiqs8s"},
                    SiteCase{"idnPunycode", "http://XN--FSQU00A.xn--fiqs8s/", "xn--fsqu00a.xn--fiqs8s"},
                    SiteCase{"idnPercentEncoded", "http://%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD/",
                             "xn--fsqu00a.xn--fiqs8s"},
                    SiteCase{"idnUnderIdnSuffix", "http://www.例子.公司.cn/", "xn--fsqu00a.xn--55qx5d.cn"},
                    SiteCase{"idnSuffixItself", "http://公司.cn/", "xn--55qx5d.cn"},
                    SiteCase{"fullWidthLetters", "http://ＷＷＷ．Ｅｘａｍｐｌｅ．ｃｏｍ/", "example.com"}),
    [](const testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

// No usable host: the key is the whole address, so the row meets only its own repeats.
INSTANTIATE_TEST_SUITE_P(NoHost, SiteOfAddress,
                         testing::Values(SiteCase{"empty", "", "<>"},
                                         SiteCase{"mailto", "mailto:x@example.com", "<mailto:x@example.com>"},
                                         SiteCase{"mailtoAlone", "mailto:", "<mailto:>"},
                                         SiteCase{"javascript", "javascript:void(0)", "<javascript:void(0)>"},
                                         SiteCase{"fileUrl", "file:///C:/a.txt", "<file:///C:/a.txt>"},
                                         SiteCase{"emptyLabel", "http://a..example.com/", "<http://a..example.com/>"},
                                         SiteCase{"blankInHost", "http://a b.com/", "<http://a b.com/>"},
                                         SiteCase{"badPunycode", "http://xn--zz.com/", "<http://xn--zz.com/>"},
                                         SiteCase{"badIpv6", "http://[12::zz]/", "<http://[12::zz]/>"},
                                         SiteCase{"chineseText", "百度一下，你就知道", "<百度一下，你就知道>"}),
                         [](const testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

TEST(AddressHost, LowerCaseAsciiWithoutUserOrPort)
{
    EXPECT_EQ(addressHost(gbk("https://Me@WWW.例子.中国:443/x")), "www.xn--fsqu00a.xn--fiqs8s");
    EXPECT_EQ(addressHost("http://[::FFFF:1.2.3.4]:80/"), "[::ffff:1.2.3.4]");
    EXPECT_EQ(addressHost("mailto:x@example.com"), "");
}

TEST(SiteFilter, KeepsTheFirstRowOfEachSiteInOrder)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {"http://www.example.com.cn/1", true},
        {"http://bbs.example.com.cn/2", false},
        {"https://x.github.io/", true},
        {"https://y.github.io/", true},
        {"https://www.google.com/search?q=x", true},
        {"https://maps.google.com/", false},
        {gbk("http://例子.中国/"), true},
        {"http://www.xn--fsqu00a.xn--fiqs8s/", false},
        {"mailto:x@example.com.cn", true},
        {"mailto:x@example.com.cn", false},
        {"mailto:y@example.com.cn", true},
        {"", true},
        {"", false},
        {"http://192.168.1.10/", true},
        {"http://192.168.1.11/", true},
        {"HTTP://EXAMPLE.COM.CN:81/", false},
    };
    SiteFilter filter;
    for (const auto& [address, first] : rows)
        EXPECT_EQ(filter.firstOfSite(address), first) << address;

    filter.clear();
    EXPECT_TRUE(filter.firstOfSite("http://bbs.example.com.cn/2"));
}

} // namespace
