/*
 * Checks the search engine profiles: the built-in set, the request URLs made from a profile, and
 * the JSON files that add to the set or override it. The file tests write into a "profiles" folder
 * of a temporary directory and load a ProfileSet from it, then look at its names, problems and
 * fields. Their JSON comes from one small valid profile with a single piece of text exchanged, so
 * that a reported problem can only stem from that piece.
 */
#include "core/errors.h"
#include "search/pageprofile.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

// The expected order of names(): the default, then the others sorted. Tests compare whole lists,
// so a new built-in profile has to be entered here at its sorted place.
const std::vector<std::string> kBuiltin = {"classic", "baidu", "bing", "bingcn", "google", "so360", "sogou"};

// Holds little beyond what a profile must have, and loads without a problem under the file name
// mine.json. The tests below search it for exact pieces of text, so a change of spacing or field
// order here can break them.
const std::string kMinimal = R"({"name": "mine", "query": {"url": "{scheme}://{host}/s?q={keyword}&p={offset}",
  "host": "search.example"}, "results": {"links": [{"select": "a"}]}, "nextPage": {"texts": ["下一页"]}})";

TEST(BuiltinProfiles, TheDefaultFirstThenTheOthersByName)
{
    const ProfileSet set;
    EXPECT_EQ(set.names(), kBuiltin);
    EXPECT_TRUE(set.problems().empty());
    // The classic profile asks exactly what the harvester has always asked.
    const PageProfile& classic = *set.find("classic");
    // {suffix} is the only part besides {offset} that differs between the requests of one keyword:
    // "&cl=3" on the first request of the run and "&sa=N" on later ones. The offset step of 100
    // fits the num=100 asked for here.
    EXPECT_EQ(classic.query.urlTemplate, "http://{host}/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q="
                                         "{keyword}&start={offset}{suffix}");
    EXPECT_EQ(classic.query.offsetFirst, 0);
    EXPECT_EQ(classic.query.offsetStep, 100);
    EXPECT_EQ(classic.query.firstRequestSuffix, "&cl=3");
    EXPECT_EQ(classic.query.laterRequestSuffix, "&sa=N");
    EXPECT_FALSE(classic.query.keywordUtf8);
    EXPECT_EQ(classic.host, "www.google.com");
    // Stops the test if the profile has no prefix links, as the lines below dereference them.
    ASSERT_TRUE(classic.prefixLinks);
    EXPECT_EQ(classic.prefixLinks->prefix, "http://{host}/url?q=");
    EXPECT_EQ(classic.prefixLinks->maxTargetBytes, 255u);
    EXPECT_EQ(classic.prefixLinks->cutBefore, "&sa=");
    EXPECT_FALSE(classic.scripts);
    EXPECT_TRUE(set.find("google")->scripts);
    EXPECT_FALSE(set.find("bing")->scripts);
}

// One keyword asked through a built-in profile, with the URLs expected for its first three pages.
// The profile name has to exist, since the test dereferences what find() returns.
struct RequestCase {
    const char* name;
    const char* profile;
    const char* host;
    std::string keyword; // CP936
    std::vector<std::string> requests;
};

class ProfileRequests : public testing::TestWithParam<RequestCase> {};

// The first three requests of a keyword, the first of the run first.
TEST_P(ProfileRequests, FollowTheProfilesQueryForm)
{
    const ProfileSet set;
    QueryUrls urls(GetParam().host, set.find(GetParam().profile)->query);
    // Sets the keyword the URLs below are built for, so it comes before the first
    // BuildRequestUrl().
    urls.BuildQueryPrefix(GetParam().keyword);
    std::vector<std::string> requests;
    for (int i = 0; i < 3; ++i) {
        // True only for the first request, which selects the first suffix over the later one. Each
        // call also moves on by one page, so the offsets grow without being passed in.
        urls.BuildRequestUrl(i == 0);
        requests.push_back(urls.RequestUrl);
    }
    EXPECT_EQ(requests, GetParam().requests);
    EXPECT_EQ(urls.pagesRequested(), 3);
}

// The offset is the first value plus the step times the pages already asked: bing starts at 1 with
// step 10, giving 1, 11 and 21, while classic gives 0, 100 and 200. For google the keyword's outer
// spaces are dropped, the inner one becomes '+', '-' becomes %2D, and the CP936 bytes are turned
// into UTF-8 before they are escaped. Classic escapes the CP936 bytes as they are, so 北京 becomes
// %B1%B1%BE%A9.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRequests,
    testing::Values(
        RequestCase{"google",
                    "google",
                    "www.google.com",
                    test::gbk(" 北京 机械-x "),
                    {"https://www.google.com/search?q=%E5%8C%97%E4%BA%AC+%E6%9C%BA%E6%A2%B0%2Dx&hl=zh-CN&start=0",
                     "https://www.google.com/search?q=%E5%8C%97%E4%BA%AC+%E6%9C%BA%E6%A2%B0%2Dx&hl=zh-CN&start=10",
                     "https://www.google.com/search?q=%E5%8C%97%E4%BA%AC+%E6%9C%BA%E6%A2%B0%2Dx&hl=zh-CN&start=20"}},
        RequestCase{"bing",
                    "bing",
                    "www.bing.com",
                    "c++",
                    {"https://www.bing.com/search?q=c%2B%2B&first=1", "https://www.bing.com/search?q=c%2B%2B&first=11",
                     "https://www.bing.com/search?q=c%2B%2B&first=21"}},
        RequestCase{"googleOnThisMachineIsHttp",
                    "google",
                    "127.0.0.1:8080",
                    "a",
                    {"http://127.0.0.1:8080/search?q=a&hl=zh-CN&start=0",
                     "http://127.0.0.1:8080/search?q=a&hl=zh-CN&start=10",
                     "http://127.0.0.1:8080/search?q=a&hl=zh-CN&start=20"}},
        RequestCase{
            "classic",
            "classic",
            "www.google.com",
            test::gbk("北京"),
            {"http://www.google.com/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=%B1%B1%BE%A9&"
             "start=0&cl=3",
             "http://www.google.com/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=%B1%B1%BE%A9&"
             "start=100&sa=N",
             "http://www.google.com/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=%B1%B1%BE%A9&"
             "start=200&sa=N"}}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// One faulty profile file and the complaint expected for it.
struct BrokenCase {
    const char* name;
    std::string json;
    std::string message; // after "mine.json: "
};

class BrokenProfiles : public testing::TestWithParam<BrokenCase> {};

// A broken file is named with the field that is wrong; the built-in profiles stay usable.
TEST_P(BrokenProfiles, AreReportedByFileAndField)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "profiles");
    test::writeBytes(dir / "profiles" / "mine.json", GetParam().json);
    const ProfileSet set(ProfileSet::folderIn(dir.path()));
    // Exactly one problem for one fault; the assertion also guards the [0] below.
    ASSERT_EQ(set.problems().size(), 1u);
    EXPECT_EQ(set.problems()[0].file, (dir / "profiles" / "mine.json").string());
    EXPECT_EQ(set.problems()[0].message, (dir / "profiles" / "mine.json").string() + ": " + GetParam().message);
    // The faulty profile is left out of the set altogether, not added with defaults.
    EXPECT_EQ(set.names(), kBuiltin);
}

// Gives the minimal profile with the first occurrence of `from` replaced. `from` has to occur in
// it letter for letter: otherwise find() gives npos and replace() throws std::out_of_range.
std::string with(const std::string& from, const std::string& to)
{
    std::string json = kMinimal;
    json.replace(json.find(from), from.size(), to);
    return json;
}

// Messages give the path of the field, with list positions counted from 0, so the second pattern
// is ownHosts[1]. The unfinished text {"name": has nine characters with its last space, hence the
// error at column 10. 4294967297 is 2^32 + 1, which would become 1 in 32 bits. 100001 is the
// smallest count above the limit of 100000.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenProfiles,
    testing::Values(
        BrokenCase{
            "notJson", "{\"name\": ",
            "not a JSON text: parse error at line 1, column 10: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal"},
        BrokenCase{"numberBeyondADouble", with(R"("host")", R"("offsetStep": 1e400, "host")"),
                   "not a JSON text: number overflow parsing '1e400'"},
        BrokenCase{"nameMissing", with(R"("name": "mine", )", ""), "name: is missing"},
        BrokenCase{"nameNotTheFiles", with(R"("name": "mine")", R"("name": "other")"),
                   "name: must be \"mine\", as the file is named"},
        BrokenCase{"urlWithoutOffset", with("&p={offset}", ""), "query.url: must hold {offset} once"},
        BrokenCase{"urlOffsetFirst", with("q={keyword}&p={offset}", "p={offset}&q={keyword}"),
                   "query.url: must hold {keyword} before {offset}"},
        BrokenCase{"unknownPlaceholder", with("/s?", "/{path}?"),
                   "query.url: holds a placeholder other than {scheme} {host} {keyword} {offset} {suffix}"},
        BrokenCase{"badEncoding", with(R"("host")", R"("keywordEncoding": "latin1", "host")"),
                   "query.keywordEncoding: must be UTF-8 or GBK"},
        BrokenCase{"zeroStep", with(R"("host")", R"("offsetStep": 0, "host")"),
                   "query.offsetStep: must be a whole number from 1 to 100000"},
        BrokenCase{"linkWithoutSelect", with(R"({"select": "a"})", R"({"heading": "h3"})"),
                   "results.links[0].select: is missing"},
        BrokenCase{"misspeltField", with(R"("results")", R"("resutls": {}, "results")"),
                   "resutls: is not a field of a profile"},
        BrokenCase{"badPattern", with(R"([{"select": "a"}])", R"([{"select": "a"}], "ownHosts": ["(unclosed"])"),
                   "results.ownHosts[0]: is not a regular expression: Mismatched '(' and ')' in regular expression"},
        // std::regex would read these numbers past a long's range, or wrap one into another.
        BrokenCase{"backReferenceBeyondALong",
                   with(R"([{"select": "a"}])", R"([{"select": "a"}], "ownHosts": ["(a)\\44444444444444444444"])"),
                   "results.ownHosts[0]: is not a regular expression: a back reference or repeat count above 100000"},
        BrokenCase{"repeatCountBeyondALong",
                   with(R"([{"select": "a"}])", R"([{"select": "a"}], "ownHosts": ["x", "a{1,99999999999999999999}"])"),
                   "results.ownHosts[1]: is not a regular expression: a back reference or repeat count above 100000"},
        BrokenCase{"repeatCountAnIntWouldWrapToOne",
                   with(R"([{"select": "a"}])", R"([{"select": "a"}], "ownHosts": ["a{4294967297}"])"),
                   "results.ownHosts[0]: is not a regular expression: a back reference or repeat count above 100000"},
        BrokenCase{"repeatCountJustAboveTheLimit",
                   with(R"([{"select": "a"}])", R"([{"select": "a"}], "ownHosts": ["a{100001,}"])"),
                   "results.ownHosts[0]: is not a regular expression: a back reference or repeat count above 100000"},
        BrokenCase{"noNextMark", with(R"("nextPage": {"texts": ["下一页"]})", R"("nextPage": {})"),
                   "nextPage: must say how the next page is marked"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(ProfileFolder, AFileOverridesTheBuiltinProfileOfItsNameAndAddsNewOnes)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "profiles");
    std::string google = kMinimal;
    // The 6 is the length of "mine" with its quotes. The name has to become "google" as the file
    // is named so; the label is added to tell this profile from the built-in one.
    google.replace(google.find("\"mine\""), 6, "\"google\", \"label\": \"我的\"");
    test::writeBytes(dir / "profiles" / "google.json", google);
    test::writeBytes(dir / "profiles" / "mine.json", kMinimal);
    // A file without the .json ending is passed over: it adds neither a name nor a problem.
    test::writeBytes(dir / "profiles" / "notes.txt", "not a profile");
    const ProfileSet set(ProfileSet::folderIn(dir.path()));
    EXPECT_TRUE(set.problems().empty());
    std::vector<std::string> withMine = kBuiltin;
    // A new profile comes after the built-in ones and is not sorted among them, where "mine" would
    // stand before "so360". The overridden google keeps its place.
    withMine.push_back("mine");
    EXPECT_EQ(set.names(), withMine);
    EXPECT_EQ(set.find("google")->label, "我的");
    EXPECT_EQ(set.find("google")->host, "search.example");
    // Without a label in the file, the name serves as the label.
    EXPECT_EQ(set.find("mine")->label, "mine");
    // A folder that does not exist leaves just the built-in names.
    EXPECT_EQ(ProfileSet(dir / "missing").names(), kBuiltin);
}

// Digits that are no back reference or count are left to the regex library: after an escaped
// backslash, after an escaped brace, or in a small count.
TEST(ProfilePatterns, DigitsOutsideLargeCountsAreKept)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "profiles");
    const std::string json =
        with(R"([{"select": "a"}])",
             R"([{"select": "a"}], "ownHosts": ["(a)\\1", "[0-9]{1,3}\\.example$", "\\\\99999999999999999999",
                 "\\{99999999999999999999}"])");
    test::writeBytes(dir / "profiles" / "mine.json", json);
    const ProfileSet set(ProfileSet::folderIn(dir.path()));
    EXPECT_TRUE(set.problems().empty());
    // The patterns are kept as JSON decodes them, in the order of the file. These are ordinary
    // literals, so here C++ halves the backslashes instead.
    EXPECT_EQ(set.find("mine")->ownHosts,
              (std::vector<std::string>{"(a)\\1", "[0-9]{1,3}\\.example$", "\\\\99999999999999999999",
                                        "\\{99999999999999999999}"}));
}

} // namespace
