#include "core/errors.h"
#include "settings/options.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quembry;
using namespace std::chrono_literals;
using quembry::test::TempDir;

namespace {

// Durations: digits and an optional unit s, m or h; 0 to 24 hours.
struct DurationCase {
    const char* name;
    std::string text;
    std::optional<std::chrono::seconds> seconds;
};

class ParseDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(ParseDuration, GivesSecondsOrNothing) { EXPECT_EQ(parseDuration(GetParam().text), GetParam().seconds); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseDuration,
    testing::Values(DurationCase{"bareSeconds", "90", 90s}, DurationCase{"seconds", "30s", 30s},
                    DurationCase{"minutes", "5m", 300s}, DurationCase{"hours", "1h", 3600s},
                    DurationCase{"zero", "0", 0s}, DurationCase{"zeroWithUnit", "0m", 0s},
                    DurationCase{"leadingZeros", "007m", 420s}, DurationCase{"dayInHours", "24h", 86400s},
                    DurationCase{"dayInMinutes", "1440m", 86400s}, DurationCase{"dayInSeconds", "86400", 86400s},
                    DurationCase{"pastADay", "86401", std::nullopt},
                    DurationCase{"pastADayInMinutes", "1441m", std::nullopt},
                    DurationCase{"pastADayInHours", "25h", std::nullopt},
                    DurationCase{"hugeNumber", "99999999999999999999999h", std::nullopt},
                    DurationCase{"empty", "", std::nullopt}, DurationCase{"unitAlone", "m", std::nullopt},
                    DurationCase{"otherUnit", "5x", std::nullopt}, DurationCase{"upperCaseUnit", "5M", std::nullopt},
                    DurationCase{"twoUnits", "1h30m", std::nullopt}, DurationCase{"fraction", "1.5h", std::nullopt},
                    DurationCase{"negative", "-5", std::nullopt}, DurationCase{"plusSign", "+5", std::nullopt},
                    DurationCase{"blankInside", "5 m", std::nullopt}, DurationCase{"blankBefore", " 5", std::nullopt}),
    [](const testing::TestParamInfo<DurationCase>& info) { return std::string(info.param.name); });

TEST(FormatDuration, UsesTheLargestUnitThatDividesTheValue)
{
    EXPECT_EQ(formatDuration(0s), "0");
    EXPECT_EQ(formatDuration(1s), "1s");
    EXPECT_EQ(formatDuration(90s), "90s");
    EXPECT_EQ(formatDuration(61s), "61s");
    EXPECT_EQ(formatDuration(60s), "1m");
    EXPECT_EQ(formatDuration(300s), "5m");
    EXPECT_EQ(formatDuration(5400s), "90m");
    EXPECT_EQ(formatDuration(3600s), "1h");
    EXPECT_EQ(formatDuration(7200s), "2h");
    EXPECT_EQ(formatDuration(86400s), "24h");
}

TEST(FormatDuration, EverySecondOfADayReadsBack)
{
    for (int s = 0; s <= 86400; ++s)
        ASSERT_EQ(parseDuration(formatDuration(std::chrono::seconds(s))), std::chrono::seconds(s)) << s;
}

// What a file holds, and the options and problems it gives.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::function<void(Options&)> expected; // applied to the defaults
    std::vector<OptionsProblem> problems = {};
};

class ReadOptions : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadOptions, GivesTheOptionsAndProblems)
{
    const ReadCase& c = GetParam();
    Options expected;
    c.expected(expected);
    const OptionsRead read = parseOptions(c.bytes);
    EXPECT_TRUE(read.options == expected);
    EXPECT_EQ(read.options.run.blockWait, expected.run.blockWait);
    EXPECT_EQ(read.options.run.retries, expected.run.retries);
    ASSERT_EQ(read.problems.size(), c.problems.size());
    for (size_t i = 0; i < c.problems.size(); ++i) {
        EXPECT_EQ(read.problems[i].line, c.problems[i].line) << i;
        EXPECT_EQ(read.problems[i].key, c.problems[i].key) << i;
        EXPECT_EQ(read.problems[i].message, c.problems[i].message) << i;
    }
}

const auto kNothing = [](Options&) {};

ProxyAddress proxyAt(ProxyScheme scheme, std::string host, uint16_t port, std::string user = "")
{
    ProxyAddress p;
    p.scheme = scheme;
    p.host = std::move(host);
    p.port = port;
    p.user = std::move(user);
    return p;
}

const std::string kEveryKey = "[run]\n"
                              "onBlock=wait\n"
                              "blockWait=10m\n"
                              "retries=0\n"
                              "errorWait=30s\n"
                              "jitter=25\n"
                              "[proxy]\n"
                              "proxy=http://bob@proxy.example:3128\n"
                              "list=/home/u/代理.txt\n"
                              "[filter]\n"
                              "exclude=排除.txt\n"
                              "address=origin\n"
                              "[related]\n"
                              "collect=true\n"
                              "file=related.txt\n";

void everyKeySet(Options& o)
{
    o.run = {OnBlock::Wait, 600s, 0, 30s, 25};
    o.proxy = {proxyAt(ProxyScheme::Http, "proxy.example", 3128, "bob"), "/home/u/代理.txt"};
    o.filter = {"排除.txt", AddressOption::Origin};
    o.related = {true, "related.txt"};
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadOptions,
    testing::Values(
        ReadCase{"emptyFileIsAllDefaults", "", kNothing}, ReadCase{"everyKey", kEveryKey, everyKeySet},
        ReadCase{"crLfLineEnds",
                 [] {
                     std::string s;
                     for (char c : kEveryKey)
                         s += c == '\n' ? std::string("\r\n") : std::string(1, c);
                     return s;
                 }(),
                 everyKeySet},
        ReadCase{"byteOrderMark", "\xEF\xBB\xBF[run]\nretries=9\n", [](Options& o) { o.run.retries = 9; }},
        ReadCase{"blanksAroundKeysValuesAndGroups", "  [ run ]  \n\t blockWait \t=  1h  \n  retries=  4",
                 [](Options& o) {
                     o.run.blockWait = 3600s;
                     o.run.retries = 4;
                 }},
        ReadCase{"letterCaseOfGroupsKeysAndWords", "[RUN]\nOnBlock=WAIT\n[Filter]\nADDRESS=Host\n",
                 [](Options& o) {
                     o.run.onBlock = OnBlock::Wait;
                     o.filter.address = AddressOption::Host;
                 }},
        ReadCase{"commentsAndBlankLines", "# options\n; more\n\n[run]\n  # retries=9\n;retries=8\n\nretries=7\n",
                 [](Options& o) { o.run.retries = 7; }},
        ReadCase{"bareSecondsAndLimits", "[run]\nblockWait=90\nerrorWait=24h\nretries=100\njitter=100\n",
                 [](Options& o) {
                     o.run.blockWait = 90s;
                     o.run.errorWait = 86400s;
                     o.run.retries = 100;
                     o.run.jitter = 100;
                 }},
        ReadCase{"zeroWaitAndPercentSign", "[run]\nblockWait=0\njitter=20%\n",
                 [](Options& o) {
                     o.run.blockWait = 0s;
                     o.run.jitter = 20;
                 }},
        ReadCase{"collectOneAndYes",
                 "[related]\ncollect=1\n[related]\ncollect=yes\n",
                 [](Options& o) { o.related.collect = true; },
                 {{4, "collect", "quembry-options.ini 第 4 行：collect 已在第 2 行给出，这一行不起作用"}}},
        ReadCase{"collectNo", "[related]\ncollect=No\n", kNothing},
        ReadCase{"collectZero", "[related]\ncollect=0\nfile=r.txt", [](Options& o) { o.related.file = "r.txt"; }},
        ReadCase{"socksProxy", "[proxy]\nproxy=socks5://127.0.0.1:1080\n",
                 [](Options& o) { o.proxy.proxy = proxyAt(ProxyScheme::Socks5, "127.0.0.1", 1080); }},
        ReadCase{"emptyPathsAndProxyAreNone", "[proxy]\nproxy=\nlist=\n[filter]\nexclude=\n", kNothing},
        ReadCase{"valueHoldsEqualsSign", "[related]\nfile=a=b.txt\n", [](Options& o) { o.related.file = "a=b.txt"; }},
        ReadCase{"groupsMayRepeat", "[run]\nretries=1\n[filter]\naddress=host\n[run]\njitter=5\n",
                 [](Options& o) {
                     o.run.retries = 1;
                     o.run.jitter = 5;
                     o.filter.address = AddressOption::Host;
                 }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

const std::string kAt2 = "quembry-options.ini 第 2 行：";

INSTANTIATE_TEST_SUITE_P(
    BadValuesKeepTheDefault, ReadOptions,
    testing::Values(
        ReadCase{"durationUnit",
                 "[run]\nblockWait=5x\n",
                 kNothing,
                 {{2, "blockWait", kAt2 + "blockWait 的值“5x”不是时长（例如 90、30s、5m、1h）"}}},
        ReadCase{"durationEmpty",
                 "[run]\nerrorWait=\n",
                 kNothing,
                 {{2, "errorWait", kAt2 + "errorWait 的值“”不是时长（例如 90、30s、5m、1h）"}}},
        ReadCase{"durationNegative",
                 "[run]\nerrorWait=-1\n",
                 kNothing,
                 {{2, "errorWait", kAt2 + "errorWait 的值“-1”不是时长（例如 90、30s、5m、1h）"}}},
        ReadCase{"durationPastADay",
                 "[run]\nblockWait=25h\n",
                 kNothing,
                 {{2, "blockWait", kAt2 + "blockWait 的值“25h”超过 24 小时"}}},
        ReadCase{"onBlock",
                 "[run]\nonBlock=stop\n",
                 kNothing,
                 {{2, "onBlock", kAt2 + "onBlock 的值“stop”不是 end 或 wait"}}},
        ReadCase{"retriesPastLimit",
                 "[run]\nretries=101\n",
                 kNothing,
                 {{2, "retries", kAt2 + "retries 的值“101”不是 0 到 100 的整数"}}},
        ReadCase{"retriesNegative",
                 "[run]\nretries=-1\n",
                 kNothing,
                 {{2, "retries", kAt2 + "retries 的值“-1”不是 0 到 100 的整数"}}},
        ReadCase{"retriesWord",
                 "[run]\nretries=three\n",
                 kNothing,
                 {{2, "retries", kAt2 + "retries 的值“three”不是 0 到 100 的整数"}}},
        ReadCase{"jitterFraction",
                 "[run]\njitter=2.5\n",
                 kNothing,
                 {{2, "jitter", kAt2 + "jitter 的值“2.5”不是 0 到 100 的整数（百分比）"}}},
        ReadCase{"jitterPastLimit",
                 "[run]\njitter=101%\n",
                 kNothing,
                 {{2, "jitter", kAt2 + "jitter 的值“101%”不是 0 到 100 的整数（百分比）"}}},
        ReadCase{"address",
                 "[filter]\naddress=url\n",
                 kNothing,
                 {{2, "address", kAt2 + "address 的值“url”不是 full、origin 或 host"}}},
        ReadCase{"collect",
                 "[related]\ncollect=maybe\n",
                 kNothing,
                 {{2, "collect", kAt2 + "collect 的值“maybe”不是 true 或 false"}}},
        ReadCase{"proxyWithoutScheme",
                 "[proxy]\nproxy=127.0.0.1:8080\n",
                 kNothing,
                 {{2, "proxy", kAt2 + "proxy 的值不能使用：代理地址必须以 http:// 或 socks5:// 开头"}}},
        ReadCase{"proxyPasswordNeverInThisFile",
                 "[proxy]\nproxy=http://bob:Sesame@h.example:8080\n",
                 kNothing,
                 {{2, "proxy",
                   kAt2 + "proxy 的值不能使用：代理地址不能带密码（密码只能写在代理列表文件里）：h.example:8080"}}},
        ReadCase{"socksWithUser",
                 "[proxy]\nproxy=socks5://bob@h.example:1080\n",
                 kNothing,
                 {{2, "proxy",
                   kAt2 + "proxy 的值不能使用：SOCKS5 代理不能带用户名和密码（Chromium 不支持 SOCKS5 "
                          "代理的身份验证）：h.example:1080"}}},
        ReadCase{
            "onlyTheBadKeyKeepsItsDefault",
            "[run]\nretries=5\nblockWait=5x\njitter=10\n",
            [](Options& o) {
                o.run.retries = 5;
                o.run.jitter = 10;
            },
            {{3, "blockWait", "quembry-options.ini 第 3 行：blockWait 的值“5x”不是时长（例如 90、30s、5m、1h）"}}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LinesThatDoNothing, ReadOptions,
    testing::Values(
        ReadCase{"misspeltKey",
                 "[run]\nblokWait=10m\n",
                 kNothing,
                 {{2, "blokWait",
                   kAt2 + "[run] 组中没有键“blokWait”（可用的键：onBlock、blockWait、retries、errorWait、jitter）"}}},
        ReadCase{"keyOfAnotherGroup",
                 "[run]\nproxy=http://h:1\n",
                 kNothing,
                 {{2, "proxy", kAt2 + "[run] 组中没有键“proxy”（它属于 [proxy] 组）"}}},
        ReadCase{"unknownGroupIsNamedOnceAndItsKeysNotAtAll",
                 "[run]\n[network]\nproxy=x\nretries=9\n[run]\nretries=2\n",
                 [](Options& o) { o.run.retries = 2; },
                 {{2, "network", kAt2 + "未知的组“[network]”（可用的组：[run]、[proxy]、[filter]、[related]）"}}},
        ReadCase{"knownKeyBeforeAnyGroup",
                 "# top\nretries=9\n",
                 kNothing,
                 {{2, "retries", kAt2 + "键“retries”不在任何组中（它属于 [run] 组）"}}},
        ReadCase{"unknownKeyBeforeAnyGroup", "\nspeed=9\n", kNothing, {{2, "speed", kAt2 + "键“speed”不在任何组中"}}},
        ReadCase{"lineWithoutEquals",
                 "[run]\nretries 5\n",
                 kNothing,
                 {{2, "", kAt2 + "无法理解这一行（应为 [组]、键=值，或以 # 或 ; 开头的注释）"}}},
        ReadCase{"keyMissing",
                 "[run]\n=5\n",
                 kNothing,
                 {{2, "", kAt2 + "无法理解这一行（应为 [组]、键=值，或以 # 或 ; 开头的注释）"}}},
        ReadCase{"secondValueOfAKey",
                 "[run]\nretries=5\n[run]\nretries=6\n",
                 [](Options& o) { o.run.retries = 5; },
                 {{4, "retries", "quembry-options.ini 第 4 行：retries 已在第 2 行给出，这一行不起作用"}}},
        ReadCase{
            "notUtf8", "[filter]\nexclude=\xC5\xC5\xB3\xFD.txt\n", kNothing, {{2, "", kAt2 + "这一行不是 UTF-8 文本"}}},
        ReadCase{"lineNumbersCountEveryLineEnd",
                 "# a\r\n\r\n[run]\rretries=x\n",
                 kNothing,
                 {{4, "retries", "quembry-options.ini 第 4 行：retries 的值“x”不是 0 到 100 的整数"}}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ReadOptionsFile, MissingFileIsAllDefaultsAndNoProblem)
{
    TempDir dir;
    const OptionsRead read = readOptionsFile(dir.path());
    EXPECT_TRUE(read.options == Options{});
    EXPECT_TRUE(read.problems.empty());
}

TEST(ReadOptionsFile, ReadsTheFileBesideQuembryIni)
{
    TempDir dir;
    test::writeBytes(dir / "quembry-options.ini", "[run]\r\nonBlock=wait\r\n");
    EXPECT_EQ(readOptionsFile(dir.path()).options.run.onBlock, OnBlock::Wait);
}

// The window's options written into what the user has.
struct WriteCase {
    const char* name;
    std::string previous;
    std::function<void(Options&)> options;
    std::string written;
};

class WriteOptions : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteOptions, PutsTheOptionsIntoTheUsersLines)
{
    Options options;
    GetParam().options(options);
    EXPECT_EQ(optionsFileBytes(GetParam().previous, options), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteOptions,
    testing::Values(
        WriteCase{"defaultsIntoNoFileGiveAnEmptyFile", "", kNothing, ""},
        WriteCase{"newFileHoldsOnlyWhatIsNotDefault", "",
                  [](Options& o) {
                      o.run.blockWait = 600s;
                      o.proxy.proxy = proxyAt(ProxyScheme::Http, "h.example", 3128, "bob smith");
                      o.related.collect = true;
                  },
                  "[run]\r\nblockWait=10m\r\n\r\n[proxy]\r\nproxy=http://bob%20smith@h.example:3128\r\n\r\n"
                  "[related]\r\ncollect=true\r\n"},
        WriteCase{"everyKeyInItsWrittenForm", "", everyKeySet,
                  "[run]\r\nonBlock=wait\r\nblockWait=10m\r\nretries=0\r\nerrorWait=30s\r\njitter=25\r\n\r\n"
                  "[proxy]\r\nproxy=http://bob@proxy.example:3128\r\nlist=/home/u/代理.txt\r\n\r\n"
                  "[filter]\r\nexclude=排除.txt\r\naddress=origin\r\n\r\n[related]\r\ncollect=true\r\n"
                  "file=related.txt\r\n"},
        WriteCase{"keyTheFileHasIsRewrittenEvenWithTheDefault", "[run]\nretries=7\n", kNothing, "[run]\nretries=3\n"},
        WriteCase{"blanksBeforeTheValueStay", "[run]\n  blockWait = 5m   \n", [](Options& o) { o.run.blockWait = 90s; },
                  "[run]\n  blockWait = 90s\n"},
        WriteCase{"missingKeyGoesAfterTheGroupsLastKey", "[run]\nretries=3\n# about proxies\n\n[proxy]\n",
                  [](Options& o) { o.run.jitter = 10; }, "[run]\nretries=3\njitter=10\n# about proxies\n\n[proxy]\n"},
        WriteCase{"missingKeyGoesUnderAnEmptyGroup", "[run]\n\n[proxy]\n# none yet\n",
                  [](Options& o) { o.proxy.list = "p.txt"; }, "[run]\n\n[proxy]\nlist=p.txt\n# none yet\n"},
        WriteCase{"missingKeyGoesIntoTheGroupsLastSection", "[run]\nretries=1\n[filter]\n[run]\njitter=2\n",
                  [](Options& o) {
                      o.run.retries = 1;
                      o.run.jitter = 2;
                      o.run.onBlock = OnBlock::Wait;
                  },
                  "[run]\nretries=1\n[filter]\n[run]\njitter=2\nonBlock=wait\n"},
        WriteCase{"badValueIsReplaced", "[run]\nblockWait=5x\n[proxy]\nproxy=http://u:secret@h:1\n", kNothing,
                  "[run]\nblockWait=5m\n[proxy]\nproxy=\n"},
        WriteCase{"onlyTheFirstOfARepeatedKeyIsRewritten", "[run]\nretries=1\nretries=2\n",
                  [](Options& o) { o.run.retries = 9; }, "[run]\nretries=9\nretries=2\n"},
        WriteCase{"letterCaseOfTheUsersKeyStays", "[RUN]\nRetries=1\n", [](Options& o) { o.run.retries = 2; },
                  "[RUN]\nRetries=2\n"},
        WriteCase{"newGroupAfterABlankLine", "# mine\n", [](Options& o) { o.filter.address = AddressOption::Host; },
                  "# mine\n\n[filter]\naddress=host\n"},
        WriteCase{"noSecondBlankLine", "# mine\n\n", [](Options& o) { o.filter.address = AddressOption::Host; },
                  "# mine\n\n[filter]\naddress=host\n"},
        WriteCase{"byteOrderMarkAndCrLfStay", "\xEF\xBB\xBF# mine\r\n[run]\r\nretries=1",
                  [](Options& o) { o.run.retries = 4; }, "\xEF\xBB\xBF# mine\r\n[run]\r\nretries=4\r\n"},
        WriteCase{"keysOfUnknownGroupsAreNotTouched", "[other]\nretries=1\n", [](Options& o) { o.run.retries = 4; },
                  "[other]\nretries=1\n\n[run]\nretries=4\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(WriteOptionsFile, RoundTripKeepsCommentsUnknownKeysGroupsAndOrder)
{
    TempDir dir;
    const std::string before = "# Quembry options\r\n"
                               "[run]\r\n"
                               "; wait on the block page\r\n"
                               "onBlock=wait\r\n"
                               "colour=blue\r\n"
                               "\r\n"
                               "[plugins]\r\n"
                               "speed=fast\r\n"
                               "[filter]\r\n"
                               "address=host\r\n";
    test::writeBytes(dir / "quembry-options.ini", before);
    OptionsRead first = readOptionsFile(dir.path());
    ASSERT_EQ(first.problems.size(), 2u);
    EXPECT_EQ(first.options.run.onBlock, OnBlock::Wait);

    first.options.run.blockWait = 120s;
    first.options.filter.address = AddressOption::Origin;
    first.options.related.file = "相关搜索.txt";
    writeOptionsFile(dir.path(), first.options);
    EXPECT_EQ(test::readBytes(dir / "quembry-options.ini"), "# Quembry options\r\n"
                                                            "[run]\r\n"
                                                            "; wait on the block page\r\n"
                                                            "onBlock=wait\r\n"
                                                            "colour=blue\r\n"
                                                            "blockWait=2m\r\n"
                                                            "\r\n"
                                                            "[plugins]\r\n"
                                                            "speed=fast\r\n"
                                                            "[filter]\r\n"
                                                            "address=origin\r\n"
                                                            "\r\n"
                                                            "[related]\r\n"
                                                            "file=相关搜索.txt\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    const OptionsRead second = readOptionsFile(dir.path());
    EXPECT_TRUE(second.options == first.options);
    ASSERT_EQ(second.problems.size(), 2u);
    EXPECT_EQ(second.problems[0].message,
              "quembry-options.ini 第 5 行：[run] "
              "组中没有键“colour”（可用的键：onBlock、blockWait、retries、errorWait、jitter）");
    EXPECT_EQ(second.problems[1].message,
              "quembry-options.ini 第 8 行：未知的组“[plugins]”（可用的组：[run]、[proxy]、[filter]、[related]）");
}

TEST(WriteOptionsFile, FailedWriteKeepsThePreviousFileWhole)
{
    TempDir dir;
    const std::string before = "# mine\n[run]\nretries=1\n";
    test::writeBytes(dir / "quembry-options.ini", before);
    Options options;
    options.related.file = std::string(200, 'x');
    std::string error;
    test::withFileSizeLimit(30, [&] {
        try {
            writeOptionsFile(dir.path(), options);
        } catch (const Error& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "Stream write error");
    EXPECT_EQ(test::readBytes(dir / "quembry-options.ini"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
