#include "core/collate.h"
#include "core/errors.h"
#include "core/textfile.h"
#include "sort/bulk.h"
#include "sort/externalsort.h"
#include "sort/linekeyer.h"
#include "sort/runs.h"
#include "sort/workers.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <sched.h>
#include <unistd.h>

using namespace quembry;
using quembry::test::gbk;
using quembry::test::randomLine;
using quembry::test::TempDir;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

Lines directoryNames(const fs::path& dir)
{
    Lines names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The rule, written plainly: the lines of the text (core's splitter), each distinct key's first
// line in the text, in key order, CR LF after each.
std::string modelOutput(std::string_view text)
{
    std::map<std::string, std::string> firstOfKey;
    for (const std::string& line : splitLines(text))
        firstOfKey.emplace(TextCollator::sortKey(line), line);
    std::string out;
    for (const auto& [key, line] : firstOfKey)
        out += line + "\r\n";
    return out;
}

// The text in pieces of changing sizes, so that line ends fall on every side of a read.
class PieceSource final : public ByteSource {
public:
    explicit PieceSource(std::string text, unsigned seed = 1) : text_(std::move(text)), rng_(seed) {}
    size_t read(char* to, size_t n) override
    {
        if (failAt_ && at_ >= *failAt_)
            throw Error("the source broke");
        size_t take = std::min({n, text_.size() - at_, std::uniform_int_distribution<size_t>(1, 3000)(rng_)});
        if (failAt_)
            take = std::min(take, *failAt_ - at_);
        std::memcpy(to, text_.data() + at_, take);
        at_ += take;
        if (onRead)
            onRead(at_);
        return take;
    }
    void failAt(size_t at) { failAt_ = at; }
    std::function<void(size_t)> onRead;

private:
    std::string text_;
    std::mt19937 rng_;
    size_t at_ = 0;
    std::optional<size_t> failAt_;
};

// The output's bytes, CR LF after each line; blocks must come whole and one at a time.
class TextSink final : public SortedSink {
public:
    size_t sizeOf(std::string_view line, std::string_view) const override { return line.size() + 2; }
    void put(char* to, std::string_view line, std::string_view) const override
    {
        std::copy(line.begin(), line.end(), to);
        to[line.size()] = '\r';
        to[line.size() + 1] = '\n';
    }
    void write(std::string_view block) override
    {
        EXPECT_FALSE(writing_.exchange(true)) << "two blocks at once";
        EXPECT_TRUE(block.size() >= 2 && block.substr(block.size() - 2) == "\r\n") << "a block of whole lines";
        bytes.append(block);
        writing_ = false;
    }
    std::string bytes;
    int opened = 0;

private:
    std::atomic<bool> writing_{false};
};

struct Stages {
    int sorting = 0;
    int merging = 0;
    uint64_t lastSortingDone = 0;
    uint64_t lastSortingTotal = 1;
};

struct Sorted {
    SortResult result;
    std::string bytes;
    Stages stages;
    int opened = 0;
};

Sorted sortText(std::string text, const fs::path& runsParent, const SortOptions& options,
                const std::function<void(SortStage)>& onProgress = {}, PieceSource* source = nullptr)
{
    const uint64_t size = text.size();
    PieceSource own(std::move(text));
    PieceSource& from = source ? *source : own;
    Sorted s;
    TextSink sink;
    std::atomic<bool> inProgress{false};
    s.result = externalSort(
        from, size, runsParent, options,
        [&]() -> SortedSink& {
            ++s.opened;
            return sink;
        },
        [&](SortStage stage, uint64_t done, uint64_t total) {
            EXPECT_FALSE(inProgress.exchange(true)) << "two progress calls at once";
            EXPECT_LE(done, total);
            if (stage == SortStage::Sorting) {
                ++s.stages.sorting;
                s.stages.lastSortingDone = done;
                s.stages.lastSortingTotal = total;
            } else {
                ++s.stages.merging;
            }
            if (onProgress)
                onProgress(stage);
            inProgress = false;
        });
    s.bytes = sink.bytes;
    return s;
}

// ---- text generators

std::string repeated(const std::string& line, int times, const std::string& end = "\r\n")
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += line + end;
    return s;
}

std::string numbered(const std::string& prefix, int from, int to, const std::string& end = "\r\n")
{
    std::string s;
    for (int i = from; i < to; ++i)
        s += prefix + std::to_string(i * 7919 % 1000) + end;
    return s;
}

// count lines with every kind of line end.
std::string randomText(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    Lines earlier;
    for (int i = 0; i < count; ++i) {
        earlier.push_back(randomLine(rng, earlier));
        const int end = percent(rng);
        text += earlier.back() + (end < 70 ? "\r\n" : end < 90 ? "\n" : "\r");
    }
    return text;
}

std::string randomWord(std::mt19937& rng)
{
    static const char* const syllables[] = {"ba", "shu", "zhong", "guo", "net", "web", "hao", "xin", "lan", "tian"};
    std::uniform_int_distribution<int> count(1, 3);
    std::uniform_int_distribution<size_t> pick(0, std::size(syllables) - 1);
    std::string w;
    for (int i = count(rng); i > 0; --i)
        w += syllables[pick(rng)];
    return w;
}

// Addresses much like harvested ones, with repeats, case-only repeats and ignorable bytes:
// enough lines for every step to be shared out.
std::string addressText(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    const Lines han{gbk("北京"), gbk("上海"), gbk("网站"), gbk("ａｂｃ"), gbk("中文"), "abc", "ABC"};
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<size_t> pickHan(0, han.size() - 1);
    Lines all;
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line;
        const int p = percent(rng);
        if (p < 25 && !all.empty()) {
            line = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
        } else if (p < 35 && !all.empty()) {
            line = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
            for (auto& ch : line)
                if (ch >= 'a' && ch <= 'z' && percent(rng) < 50)
                    ch = static_cast<char>(ch - 'a' + 'A');
        } else if (p < 38) {
            line = "http://www." + randomWord(rng) + ".com/" + han[pickHan(rng)];
        } else if (p < 39) {
            line = percent(rng) < 50 ? "" : "http://www.";
        } else if (p < 42 && !all.empty()) {
            // Bytes that collation ignores make equal lines of other bytes.
            line = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
            static const char ignorable[] = {'\0', '\x01', '\x1f', '\x7f'};
            line.insert(std::uniform_int_distribution<size_t>(0, line.size())(rng), 1, ignorable[percent(rng) % 4]);
        } else {
            line = "http://www." + randomWord(rng) + ".com/" + randomWord(rng) + std::to_string(percent(rng));
        }
        all.push_back(line);
        const int end = percent(rng);
        text += line + (end < 80 ? "\r\n" : end < 95 ? "\n" : "\r");
    }
    return text;
}

// ---- the sort against the rule, for every thread count, in memory and through runs

struct TextCase {
    const char* name;
    std::function<std::string()> text;
    uint64_t budget; // small enough for sorted runs
    uint64_t sortPiece = SortOptions{}.sortPiece;
    bool fitsAnyBudget = false; // at most one line: always sorted in memory
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const TextCase kTexts[] = {
    {"caseOnlyRepeats",
     [] {
         return numbered("http://www.Site.COM/", 0, 300) + numbered("HTTP://WWW.SITE.COM/", 0, 300) +
                numbered("http://www.site.com/", 150, 450);
     },
     4096},
    {"repeatsAcrossRuns",
     [] {
         return "first\r\nFIRST\r\n" + numbered("x", 0, 400) + "First\r\nlast\r\n" + numbered("y", 0, 400) +
                "LAST\r\nfirst\r\n";
     },
     4096},
    {"chineseLines",
     [] {
         return numbered(gbk("北京网站"), 0, 200) + numbered(gbk("上海"), 0, 200, "\n") +
                numbered(gbk("ＡＢＣ"), 0, 100) + numbered(gbk("ａｂｃ"), 0, 100) + numbered("abc", 0, 100);
     },
     4096},
    {"onlyChinese", [] { return numbered(gbk("北京"), 0, 3000) + numbered(gbk("上海网站"), 0, 2000, "\r"); }, 8192},
    {"invalidGbkBytes",
     [] {
         return numbered("\x81", 0, 200) + numbered("\xFF\xFE", 0, 200) + numbered("\x80x", 0, 200) +
                repeated("\xA1", 50) + repeated("\xFE\x7F", 50);
     },
     4096},
    {"emptyAndBlankLines",
     [] {
         return repeated("", 300) + numbered("a", 0, 100) + repeated(" ", 200, "\n") + "\r\r\n\n" +
                numbered(" a", 0, 100) + repeated("\t", 100);
     },
     4096},
    {"lineLongerThanTheBudget",
     [] {
         return numbered("b", 0, 300) + std::string(20000, 'q') + "\r\n" + numbered("c", 0, 300) +
                std::string(30000, 'Q') + "\r\n" + std::string(9000, 'z');
     },
     4096},
    {"loneCrsOnly", [] { return numbered("r", 0, 3000, "\r") + "end"; }, 4096},
    {"crLfSplitEverywhere", [] { return repeated("\r", 500, "\n") + numbered("a", 0, 500, "\r\r\n"); }, 4096},
    {"nulBytes", [] { return numbered(std::string("a\0b", 3), 0, 300) + numbered(std::string(1, '\0'), 0, 300); },
     4096},
    {"randomMixTinyBudget", [] { return randomText(11, 4000); }, 4096},
    {"randomMixWideMerge", [] { return randomText(12, 120000); }, 1 << 20},
    // Chunks sorted in parts, cut between lines: never between the CR and the LF of one.
    {"chunksSortedInParts", [] { return randomText(13, 8000); }, 64 << 10, 2 << 10},
    {"partsShorterThanALine",
     [] {
         return numbered(std::string(3000, 'm'), 0, 20) + numbered("a", 0, 200, "\r") +
                numbered(std::string(2500, 'M'), 0, 20, "\n") + numbered("b", 0, 200);
     },
     64 << 10, 1 << 10},
    {"manyAddresses", [] { return addressText(7, 140000); }, 2 << 20},
    {"empty", [] { return std::string(); }, 1, SortOptions{}.sortPiece, true},
    {"oneLineWithoutEnd", [] { return std::string("only"); }, 1, SortOptions{}.sortPiece, true},
};

using SortParam = std::tuple<TextCase, bool, unsigned>; // the text, through runs, threads

class SortMatchesTheRule : public testing::TestWithParam<SortParam> {
protected:
    test::LocaleGuard locale{"zh_CN"};
};

TEST_P(SortMatchesTheRule, ForEveryThreadCount)
{
    const auto& [c, throughRuns, threads] = GetParam();
    const std::string text = c.text();
    static std::map<std::string, std::string> expected;
    if (!expected.count(c.name))
        expected[c.name] = modelOutput(text);
    TempDir runsParent;
    SortOptions options;
    options.threads = threads;
    if (throughRuns) {
        options.memoryBudget = c.budget;
        options.sortPiece = c.sortPiece;
    }

    const Sorted s = sortText(text, runsParent.path(), options);

    EXPECT_TRUE(s.bytes == expected[c.name])
        << "the output differs: " << s.bytes.size() << " bytes against " << expected[c.name].size();
    EXPECT_EQ(s.result.lines, static_cast<int64_t>(splitLines(expected[c.name]).size()));
    EXPECT_FALSE(s.result.sourceFailure);
    EXPECT_EQ(s.opened, 1);
    EXPECT_EQ(s.stages.merging > 0, throughRuns && !c.fitsAnyBudget) << "runs exactly when the text does not fit";
    EXPECT_EQ(s.stages.lastSortingDone, s.stages.lastSortingTotal) << "the sorting stage ends whole";
    EXPECT_TRUE(directoryNames(runsParent.path()).empty()) << "no runs are left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, SortMatchesTheRule,
                         testing::Combine(testing::ValuesIn(kTexts), testing::Bool(), testing::Values(1u, 2u, 3u, 8u)),
                         [](const testing::TestParamInfo<SortParam>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_runs_" : "_inMemory_") +
                                    std::to_string(std::get<2>(info.param)) + "threads";
                         });

// ---- failures and cancelling

class SortFailure : public testing::TestWithParam<bool> {
protected:
    SortOptions options(unsigned threads) const
    {
        SortOptions o;
        o.threads = threads;
        if (GetParam())
            o.memoryBudget = 4096;
        return o;
    }
    test::LocaleGuard locale{"zh_CN"};
};

TEST_P(SortFailure, SourceErrorEndsTheTextAndComesBack)
{
    const std::string text = randomText(21, 3000);
    const size_t failAt = text.size() / 2;
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        TempDir runsParent;
        PieceSource source(text);
        source.failAt(failAt);
        const Sorted s = sortText(text, runsParent.path(), options(threads), {}, &source);

        EXPECT_TRUE(s.bytes == modelOutput(text.substr(0, failAt)));
        ASSERT_TRUE(s.result.sourceFailure);
        EXPECT_EQ(messageOf([&] { std::rethrow_exception(s.result.sourceFailure); }), "the source broke");
        EXPECT_TRUE(directoryNames(runsParent.path()).empty());
    }
}

TEST_P(SortFailure, CancelWhileReadingStopsBeforeAnyOutput)
{
    const std::string text = randomText(22, 3000);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        TempDir runsParent;
        std::atomic<bool> cancel{false};
        SortOptions o = options(threads);
        o.cancel = &cancel;
        PieceSource source(text);
        source.onRead = [&](size_t at) {
            if (at > text.size() / 3)
                cancel = true;
        };
        int opened = -1;
        EXPECT_THROW(
            {
                const Sorted s = sortText(text, runsParent.path(), o, {}, &source);
                opened = s.opened;
            },
            Cancelled);
        EXPECT_EQ(opened, -1);
        EXPECT_TRUE(directoryNames(runsParent.path()).empty()) << "no runs are left behind";
    }
}

TEST_P(SortFailure, CancelWhileSortingOrMergingStopsTheSort)
{
    const std::string text = randomText(23, 3000);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        TempDir runsParent;
        std::atomic<bool> cancel{false};
        SortOptions o = options(threads);
        o.cancel = &cancel;
        // The last stage starts: sorting in memory, or merging the runs.
        const SortStage last = GetParam() ? SortStage::Merging : SortStage::Sorting;
        int calls = 0;
        EXPECT_THROW(sortText(text, runsParent.path(), o,
                              [&](SortStage stage) {
                                  if (stage == last && ++calls == 2)
                                      cancel = true;
                              }),
                     Cancelled);
        EXPECT_TRUE(cancel);
        EXPECT_TRUE(directoryNames(runsParent.path()).empty()) << "no runs are left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SortFailure, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "throughRuns" : "inMemory");
});

TEST(SortWorkFolder, UncreatableFolderIsNamed)
{
    TempDir dir;
    test::writeBytes(dir / "file", "x");
    EXPECT_EQ(messageOf([&] { WorkFolder folder(dir / "file"); }),
              "临时文件夹无法写入：" + (dir / "file" / ".quembry-merge-").string() + std::to_string(::getpid()) + "-0");
}

// ---- the team

class Team : public testing::TestWithParam<unsigned> {};

TEST_P(Team, RunsEveryTaskOnceOnOneOfItsThreads)
{
    Workers workers(GetParam());
    EXPECT_EQ(workers.count(), GetParam());
    std::vector<std::atomic<int>> runs(5000);
    std::vector<unsigned> by(runs.size(), 99);
    for (int round = 0; round < 3; ++round)
        workers.forEach(runs.size(), [&](size_t i, unsigned worker) {
            ++runs[i];
            by[i] = worker;
        });
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(runs[i], 3) << i;
        ASSERT_LT(by[i], GetParam()) << i;
    }
}

TEST_P(Team, RethrowsAFailureAndWorksOnAfterwards)
{
    Workers workers(GetParam());
    EXPECT_EQ(messageOf([&] {
                  workers.forEach(1000, [&](size_t i, unsigned) {
                      if (i == 500)
                          throw Error("task 500");
                  });
              }),
              "task 500");
    std::atomic<size_t> sum{0};
    workers.forEach(100, [&](size_t i, unsigned) { sum += i; });
    EXPECT_EQ(sum, 4950u);
}

TEST_P(Team, InnerLoopStaysOnTheThreadOfItsTask)
{
    Workers workers(GetParam());
    std::atomic<int> mismatches{0};
    std::atomic<int> inner{0};
    workers.forEach(20, [&](size_t, unsigned outer) {
        workers.forEach(10, [&](size_t, unsigned worker) {
            ++inner;
            if (worker != outer)
                ++mismatches;
        });
    });
    EXPECT_EQ(inner, 200);
    EXPECT_EQ(mismatches, 0);
}

TEST_P(Team, SetFlagCancels)
{
    std::atomic<bool> cancel{false};
    Workers workers(GetParam(), &cancel);
    EXPECT_NO_THROW(workers.checkCancel());
    cancel = true;
    EXPECT_THROW(workers.forEach(10, [&](size_t, unsigned) { workers.checkCancel(); }), Cancelled);
}

TEST_P(Team, ParallelSortGivesStdSortsOrder)
{
    Workers workers(GetParam());
    std::mt19937_64 rng(5);
    for (const size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{1} << 14, size_t{300000}}) {
        SCOPED_TRACE(n);
        // Few distinct values, told apart by their place: a strict order as the sort needs.
        struct Value {
            uint64_t value;
            uint64_t place;
            bool operator<(const Value& o) const { return value != o.value ? value < o.value : place < o.place; }
            bool operator==(const Value&) const = default;
        };
        std::vector<Value> values(n);
        for (size_t i = 0; i < n; ++i)
            values[i] = {rng() % 1000, i};
        bulk::Array<Value> array(n);
        std::copy(values.begin(), values.end(), array.begin());
        std::sort(values.begin(), values.end());
        bulk::parallelSort(workers, array.data(), n, std::less<>());
        EXPECT_TRUE(std::equal(values.begin(), values.end(), array.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Team, testing::Values(1u, 2u, 3u, 8u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "threads";
                         });

TEST(TeamSize, FollowsTheCpusThisThreadMayUse)
{
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(defaultThreadCount(), std::min<unsigned>(static_cast<unsigned>(CPU_COUNT(&before)),
                                                       std::max(1u, std::thread::hardware_concurrency())));
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<int>(::sched_getcpu()), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned count = defaultThreadCount();
    ::sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Workers(0).count(), defaultThreadCount());
}

// ---- the ASCII shortcut agrees with ICU

std::string randomAsciiLine(std::mt19937& rng)
{
    static const std::string common = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ./:-_?=&%#~";
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> anyAscii(0, 127);
    std::uniform_int_distribution<size_t> fromCommon(0, common.size() - 1);
    std::string line;
    const int n = length(rng);
    for (int i = 0; i < n; ++i)
        line.push_back(pick(rng) < 70 ? common[fromCommon(rng)] : static_cast<char>(anyAscii(rng)));
    return line;
}

// Near neighbours: a case change, an ignorable byte, a blank, one byte changed.
std::string variantOf(const std::string& line, std::mt19937& rng)
{
    std::string v = line;
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<size_t> at(0, v.size());
    std::uniform_int_distribution<int> anyAscii(0, 127);
    switch (kind(rng)) {
    case 0:
        for (auto& ch : v)
            if (std::isalpha(static_cast<unsigned char>(ch)) && anyAscii(rng) < 64)
                ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch)
                                                                                    : std::toupper(ch));
        break;
    case 1:
        v.insert(at(rng), 1, static_cast<char>(anyAscii(rng) % 9));
        break;
    case 2:
        v.insert(at(rng), 1, ' ');
        break;
    case 3:
        if (!v.empty())
            v[at(rng) % v.size()] = static_cast<char>(anyAscii(rng));
        break;
    default:
        v += randomAsciiLine(rng).substr(0, 2);
    }
    return v;
}

struct LocaleCase {
    const char* name;
    const char* locale;
    int shortcut; // 1 taken, 0 not taken, -1 either way
};

// Whether or not a locale lets ASCII lines take the shortcut, keys and order stay ICU's.
class AsciiShortcutLocales : public testing::TestWithParam<LocaleCase> {
protected:
    test::LocaleGuard locale{GetParam().locale};
};

TEST_P(AsciiShortcutLocales, KeysAndOrderMatchIcu)
{
    LineKeyer first;
    const auto twin = first.twin();
    if (GetParam().shortcut >= 0) {
        EXPECT_EQ(first.hasAsciiShortcut(), GetParam().shortcut == 1);
    }
    EXPECT_EQ(twin->hasAsciiShortcut(), first.hasAsciiShortcut());
    TextCollator::Keyer icu;
    std::mt19937 rng(20240601);
    Lines samples{"",
                  " ",
                  "a",
                  "A",
                  "aa",
                  "a ",
                  " a",
                  "ch",
                  "CH",
                  "h",
                  "i",
                  "I",
                  "aa",
                  "\xc3\xa5",
                  "http://www.a.com/",
                  "HTTP://WWW.A.COM/",
                  "a1",
                  "a10",
                  "a9",
                  std::string(1, '\0')};
    for (int i = 0; i < 1500; ++i) {
        samples.push_back(randomAsciiLine(rng));
        samples.push_back(variantOf(samples.back(), rng));
    }
    for (LineKeyer* lines : {&first, twin.get()}) {
        for (const auto& s : samples) {
            std::string fast;
            std::string slow;
            lines->appendSortKey(s, fast);
            icu.appendSortKey(s, slow);
            ASSERT_EQ(fast, slow) << testing::PrintToString(s);
        }
        std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
        const auto check = [&](const std::string& a, const std::string& b) {
            ASSERT_EQ(lines->compare(a, b), TextCollator::compare(a, b))
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        };
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            check(samples[i], samples[i + 1]);
        for (int i = 0; i < 20000; ++i)
            check(samples[pick(rng)], samples[pick(rng)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AsciiShortcutLocales,
                         testing::Values(LocaleCase{"zhCN", "zh_CN", 1}, LocaleCase{"processDefault", "", -1},
                                         LocaleCase{"root", "root", 1}, LocaleCase{"enUsPosix", "en_US_POSIX", -1},
                                         LocaleCase{"turkish", "tr", -1}, LocaleCase{"danish", "da", -1},
                                         LocaleCase{"frenchCanada", "fr_CA", -1}, LocaleCase{"japanese", "ja", -1},
                                         LocaleCase{"czech", "cs", 0}, LocaleCase{"numeric", "en-u-kn", 0}),
                         [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

TEST(AsciiShortcut, LocaleWithContractionsGoesThroughIcu)
{
    const test::LocaleGuard czech("cs");
    LineKeyer lines;
    EXPECT_FALSE(lines.hasAsciiShortcut());
    EXPECT_GT(lines.compare("ch", "h"), 0);

    TempDir runsParent;
    for (const unsigned threads : {1u, 3u}) {
        SortOptions options;
        options.threads = threads;
        const Sorted s = sortText("ch\r\ni\r\nh\r\nc\r\nCH\r\n", runsParent.path(), options);
        EXPECT_EQ(s.result.lines, 4);
        EXPECT_EQ(s.bytes, "c\r\nh\r\nch\r\ni\r\n");
    }
}

} // namespace
