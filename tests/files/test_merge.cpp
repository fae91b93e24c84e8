#include "core/collate.h"
#include "core/errors.h"
#include "core/textfile.h"
#include "files/keywordbuilder.h"
#include "files/merge.h"
#include "files/resultsave.h"
#include "sort/linekeyer.h"
#include "sort/runs.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>

#include <unistd.h>

using namespace quembry;
using quembry::test::gbk;
using quembry::test::readBytes;
using quembry::test::TempDir;
using quembry::test::writeBytes;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Collation follows the user's locale; tests pin one.
class ZhCollation : public testing::Test {
protected:
    test::LocaleGuard locale{"zh_CN"};
};

template <class P> class ZhCollationP : public testing::TestWithParam<P> {
protected:
    test::LocaleGuard locale{"zh_CN"};
};

class RecordedProgress final : public MergeProgress {
public:
    void setBusy(bool busy) override { events.push_back(busy ? "busy on" : "busy off"); }
    void setStatus(const std::string& utf8) override { events.push_back("status " + utf8); }
    Lines events;
};

const std::string kWorking = "status 数据正处理中...";
std::string done(int n) { return "status 文件合并整理完毕！共计：" + std::to_string(n); }

std::vector<fs::path> writeInputs(const TempDir& dir, const Lines& contents)
{
    std::vector<fs::path> paths;
    for (size_t i = 0; i < contents.size(); ++i) {
        paths.push_back(dir / ("in" + std::to_string(i) + ".txt"));
        writeBytes(paths.back(), contents[i]);
    }
    return paths;
}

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

// ---- merging

struct MergeCase {
    const char* name;
    Lines inputs;
    std::string output;
};

class Merge : public ZhCollationP<MergeCase> {};

TEST_P(Merge, WritesDistinctLinesInOrder)
{
    const MergeCase& c = GetParam();
    TempDir dir;
    const auto inputs = writeInputs(dir, c.inputs);
    const auto output = dir / "out.txt";
    writeBytes(output, "old contents that must go\r\n");
    RecordedProgress progress;

    const int64_t count = mergeFiles(inputs, output, progress);

    const auto expectedCount = static_cast<int>(splitLines(c.output).size());
    EXPECT_EQ(readBytes(output), c.output);
    EXPECT_EQ(count, expectedCount);
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, done(expectedCount), "busy off"}));
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(readBytes(inputs[i]), c.inputs[i]) << "inputs stay as they were";
    Lines names{"out.txt"};
    for (size_t i = 0; i < inputs.size(); ++i)
        names.push_back(inputs[i].filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(directoryNames(dir.path()), names) << "no work file is left behind";
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Table, Merge,
    testing::Values(
        MergeCase{"twoInputs",
                  {"http://b.com/\r\nhttp://a.com/\r\n", "http://d.com/\r\nhttp://c.com/\r\n"},
                  "http://a.com/\r\nhttp://b.com/\r\nhttp://c.com/\r\nhttp://d.com/\r\n"},
        MergeCase{"exactRepeatsAcrossInputs", {"b\r\na\r\nb\r\n", "a\r\nc\r\n"}, "a\r\nb\r\nc\r\n"},
        MergeCase{"caseOnlyRepeatsKeepTheFirstAsWritten",
                  {"WWW.Site.COM\r\nbanana\r\n", "www.site.com\r\nBANANA\r\nWww.Site.Com\r\n"},
                  "banana\r\nWWW.Site.COM\r\n"},
        MergeCase{"firstInJoinOrderWinsOverLaterFiles", {"x\r\n", "ABC\r\n", "abc\r\n"}, "ABC\r\nx\r\n"},
        MergeCase{"trailingBlankMakesAnotherLine", {"a \r\na\r\n"}, "a\r\na \r\n"},
        MergeCase{"leadingBlankMakesAnotherLine", {" a\r\na\r\n"}, " a\r\na\r\n"},
        MergeCase{"emptyLineComesFirstAndCounts", {"b\r\n\r\na\r\n", "\r\n"}, "\r\na\r\nb\r\n"},
        MergeCase{"onlyEmptyInputs", {"", ""}, ""},
        MergeCase{"singleInputSortedAndThinned", {"c\r\na\r\nc\r\nb\r\nA\r\n"}, "a\r\nb\r\nc\r\n"},
        MergeCase{"lastLineWithoutEndStaysApart", {"b\r\na", "c\r\n"}, "a\r\nb\r\nc\r\n"},
        MergeCase{"lineEndAddedOverAnEmptyInput", {"y", "", "x"}, "x\r\ny\r\n"},
        MergeCase{"lastInputNeedsNoLineEnd", {"b\r\n", "a"}, "a\r\nb\r\n"},
        MergeCase{"crThenLfAcrossInputsIsOneLineEnd", {"b\r", "\na\r\n"}, "a\r\nb\r\n"},
        MergeCase{"loneCrAndLoneLfEndLines", {"c\rb\na\n\rd"}, "\r\na\r\nb\r\nc\r\nd\r\n"},
        MergeCase{"nulIsAnOrdinaryByteThatCollationIgnores",
                  {"b" + kNul + "c\r\na\r\n", "a" + kNul + "\r\nz\r\n"},
                  "a\r\nb" + kNul + "c\r\nz\r\n"},
        MergeCase{"punctuationDigitsLetters", {"a\r\n1\r\n-\r\n_\r\n.\r\n/\r\n"}, "_\r\n-\r\n.\r\n/\r\n1\r\na\r\n"},
        MergeCase{"chineseByPinyinBeforeLatin",
                  {gbk("上海\r\nabc\r\n北京\r\n"), gbk("广州\r\n北京\r\n123\r\n")},
                  gbk("123\r\n北京\r\n广州\r\n上海\r\nabc\r\n")},
        // Width is not letter case: full-width letters are other lines, sorted after the
        // ordinary ones they resemble.
        MergeCase{"fullWidthLettersStayApartFromAscii",
                  {gbk("ＡＢＣ\r\nx\r\n"), "abc\r\nABC\r\n"},
                  gbk("abc\r\nＡＢＣ\r\nx\r\n")},
        MergeCase{"fullWidthCaseOnlyRepeatsKeepTheFirst",
                  {"Abc\r\n", gbk("ａｂｃ\r\n北京\r\nＡＢＣ\r\n")},
                  gbk("北京\r\nAbc\r\nａｂｃ\r\n")}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

class MergeFailure : public ZhCollation {};

TEST_F(MergeFailure, VanishedInputStopsTheJoinAfterTheLinesAreWritten)
{
    TempDir dir;
    const auto inputs = writeInputs(dir, {"b\r\na\r\n", "gone\r\n", "c\r\n"});
    fs::remove(inputs[1]);
    const auto output = dir / "out.txt";
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }), "Cannot open file " + inputs[1].string());

    EXPECT_EQ(readBytes(output), "a\r\nb\r\n");
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, done(2), "busy off"}));
}

TEST_F(MergeFailure, FirstInputMissingWritesAnEmptyOutput)
{
    TempDir dir;
    const auto inputs = writeInputs(dir, {"x", "b\r\n"});
    fs::remove(inputs[0]);
    const auto output = dir / "out.txt";
    writeBytes(output, "old\r\n");
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }), "Cannot open file " + inputs[0].string());

    EXPECT_EQ(readBytes(output), "");
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, done(0), "busy off"}));
}

TEST_F(MergeFailure, DirectoryAsInputCannotBeOpened)
{
    TempDir dir;
    auto inputs = writeInputs(dir, {"b\r\n"});
    inputs.push_back(dir / "folder");
    fs::create_directory(inputs.back());
    const auto output = dir / "out.txt";
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }), "Cannot open file " + inputs[1].string());

    EXPECT_EQ(readBytes(output), "b\r\n");
}

TEST_F(MergeFailure, UnreadableInputIsAStreamReadError)
{
    // The process's own memory file opens but fails to read at offset 0.
    const fs::path unreadable = "/proc/self/mem";
    if (!fs::exists(unreadable))
        GTEST_SKIP() << "no /proc";
    TempDir dir;
    const auto inputs = std::vector<fs::path>{writeInputs(dir, {"b\r\na"})[0], unreadable};
    const auto output = dir / "out.txt";
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }), "Stream read error");

    EXPECT_EQ(readBytes(output), "a\r\nb\r\n");
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, done(2), "busy off"}));
}

struct UncreatableCase {
    const char* name;
    std::string output; // relative to the test directory
};

class UncreatableOutput : public ZhCollationP<UncreatableCase> {};

TEST_P(UncreatableOutput, FailsBeforeAnyInputIsRead)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    writeBytes(dir / "folder" / "kept.txt", "old bytes\r\n");
    // The missing input shows that no input was opened: its error would come first otherwise.
    const std::vector<fs::path> inputs{dir / "missing.txt"};
    const auto output = dir / GetParam().output;
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }), "Cannot create file " + output.string());

    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, "busy off"}));
    EXPECT_EQ(readBytes(dir / "folder" / "kept.txt"), "old bytes\r\n");
    EXPECT_EQ(directoryNames(dir / "folder"), Lines{"kept.txt"});
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

INSTANTIATE_TEST_SUITE_P(Table, UncreatableOutput,
                         testing::Values(UncreatableCase{"inMissingDirectory", "nowhere/out.txt"},
                                         UncreatableCase{"isADirectory", "folder"}),
                         [](const testing::TestParamInfo<UncreatableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MergeFailure, OutputAmongInputsIsRefusedBeforeAnythingHappens)
{
    TempDir dir;
    const auto inputs = writeInputs(dir, {"b\r\na\r\n", "c\r\n"});
    const auto output = dir.path() / "." / "in1.txt";
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }),
              "合并后的数据文件不能是待合并的数据文件之一：" + output.string());

    EXPECT_TRUE(progress.events.empty());
    EXPECT_EQ(readBytes(inputs[0]), "b\r\na\r\n");
    EXPECT_EQ(readBytes(inputs[1]), "c\r\n");
    EXPECT_EQ(directoryNames(dir.path()), (Lines{"in0.txt", "in1.txt"}));
}

TEST_F(MergeFailure, NoInputsDoNothing)
{
    TempDir dir;
    RecordedProgress progress;
    EXPECT_EQ(mergeFiles({}, dir / "out.txt", progress), 0);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
}

// ---- checking the inputs before a merge

struct InputCheckCase {
    const char* name;
    Lines inputs;        // names in the test directory: "+name" a file, "/name" a folder, "name" missing
    std::string failing; // the input named in the error, "" for none
};

class CheckMergeInputs : public testing::TestWithParam<InputCheckCase> {};

TEST_P(CheckMergeInputs, NamesTheFirstInputThatCannotBeRead)
{
    const InputCheckCase& c = GetParam();
    TempDir dir;
    std::vector<fs::path> inputs;
    for (const auto& entry : c.inputs) {
        if (entry == "unreadable") {
            // The process's own memory file opens but fails to read at offset 0.
            if (!fs::exists("/proc/self/mem"))
                GTEST_SKIP() << "no /proc";
            inputs.push_back("/proc/self/mem");
            continue;
        }
        inputs.push_back(dir / entry.substr(entry[0] == '+' || entry[0] == '/' ? 1 : 0));
        if (entry[0] == '+')
            writeBytes(inputs.back(), "a\r\n");
        else if (entry[0] == '/')
            fs::create_directory(inputs.back());
    }
    const Lines before = directoryNames(dir.path());

    const std::string expected = c.failing.empty()           ? "(no error)"
                                 : c.failing == "unreadable" ? "Cannot open file /proc/self/mem"
                                                             : "Cannot open file " + (dir / c.failing).string();
    EXPECT_EQ(messageOf([&] { checkMergeInputs(inputs); }), expected);

    EXPECT_EQ(directoryNames(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckMergeInputs,
    testing::Values(InputCheckCase{"allThere", {"+a.txt", "+b.txt"}, ""},
                    InputCheckCase{"missingLast", {"+a.txt", "+b.txt", "gone.txt"}, "gone.txt"},
                    InputCheckCase{"firstOfTwoMissingIsNamed", {"+a.txt", "x.txt", "y.txt"}, "x.txt"},
                    InputCheckCase{"folder", {"/folder", "+a.txt"}, "folder"},
                    InputCheckCase{"unreadable", {"+a.txt", "unreadable"}, "unreadable"}),
    [](const testing::TestParamInfo<InputCheckCase>& info) { return std::string(info.param.name); });

TEST(CheckMergeInputsFiles, EmptyAndReadOnlyInputsPass)
{
    TempDir dir;
    writeBytes(dir / "empty.txt", "");
    writeBytes(dir / "ro.txt", "a\r\n");
    fs::permissions(dir / "ro.txt", fs::perms::owner_read);
    EXPECT_EQ(messageOf([&] { checkMergeInputs({dir / "empty.txt", dir / "ro.txt"}); }), "(no error)");
}

// ---- output among inputs

struct AmongCase {
    const char* name;
    Lines inputs;       // names in the test directory; "+" makes the file
    std::string output; // name in the test directory
    bool among;
};

class OutputAmongInputs : public testing::TestWithParam<AmongCase> {};

TEST_P(OutputAmongInputs, ComparesFilesOrNormalPaths)
{
    const AmongCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "sub");
    writeBytes(dir / "a.txt", "a");
    writeBytes(dir / "b.txt", "b");
    fs::create_symlink(dir / "a.txt", dir / "link.txt");
    std::vector<fs::path> inputs;
    for (const auto& name : c.inputs)
        inputs.push_back(dir / name);
    EXPECT_EQ(outputIsAmongInputs(inputs, dir / c.output), c.among);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputAmongInputs,
                         testing::Values(AmongCase{"samePath", {"b.txt", "a.txt"}, "a.txt", true},
                                         AmongCase{"otherFile", {"b.txt"}, "a.txt", false},
                                         AmongCase{"dotAndDotDot", {"a.txt"}, "sub/../././a.txt", true},
                                         AmongCase{"symlinkToInput", {"a.txt"}, "link.txt", true},
                                         AmongCase{"missingOutput", {"a.txt"}, "new.txt", false},
                                         AmongCase{"missingInputSameName", {"gone.txt"}, "sub/../gone.txt", true},
                                         AmongCase{"missingInputOtherName", {"gone.txt"}, "gone2.txt", false}),
                         [](const testing::TestParamInfo<AmongCase>& info) { return std::string(info.param.name); });

TEST(OutputAmongInputsPaths, RelativeInputMatchesAbsoluteOutput)
{
    TempDir dir;
    const auto previous = fs::current_path();
    writeBytes(dir / "x.txt", "x");
    fs::current_path(dir.path());
    const bool among = outputIsAmongInputs({"x.txt"}, dir / "x.txt");
    fs::current_path(previous);
    EXPECT_TRUE(among);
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

class AsciiShortcut : public ZhCollation {};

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
    LineKeyer lines;
    if (GetParam().shortcut >= 0) {
        EXPECT_EQ(lines.hasAsciiShortcut(), GetParam().shortcut == 1);
    }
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
    for (const auto& s : samples) {
        std::string fast;
        std::string slow;
        lines.appendSortKey(s, fast);
        icu.appendSortKey(s, slow);
        ASSERT_EQ(fast, slow) << testing::PrintToString(s);
    }
    std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
    const auto check = [&](const std::string& a, const std::string& b) {
        ASSERT_EQ(lines.compare(a, b), TextCollator::compare(a, b))
            << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    };
    for (size_t i = 0; i + 1 < samples.size(); i += 2)
        check(samples[i], samples[i + 1]);
    for (int i = 0; i < 20000; ++i)
        check(samples[pick(rng)], samples[pick(rng)]);
}

INSTANTIATE_TEST_SUITE_P(Table, AsciiShortcutLocales,
                         testing::Values(LocaleCase{"zhCN", "zh_CN", 1}, LocaleCase{"processDefault", "", -1},
                                         LocaleCase{"root", "root", 1}, LocaleCase{"enUsPosix", "en_US_POSIX", -1},
                                         LocaleCase{"turkish", "tr", -1}, LocaleCase{"danish", "da", -1},
                                         LocaleCase{"frenchCanada", "fr_CA", -1}, LocaleCase{"japanese", "ja", -1},
                                         LocaleCase{"czech", "cs", 0}, LocaleCase{"numeric", "en-u-kn", 0}),
                         [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

TEST_F(AsciiShortcut, LocaleWithContractionsGoesThroughIcu)
{
    const test::LocaleGuard czech("cs");
    LineKeyer lines;
    EXPECT_FALSE(lines.hasAsciiShortcut());
    EXPECT_GT(lines.compare("ch", "h"), 0);

    TempDir dir;
    const auto inputs = writeInputs(dir, {"ch\r\ni\r\nh\r\n", "c\r\nCH\r\n"});
    RecordedProgress progress;
    EXPECT_EQ(mergeFiles(inputs, dir / "out.txt", progress), 4);
    EXPECT_EQ(readBytes(dir / "out.txt"), "c\r\nh\r\nch\r\ni\r\n");
}

// ---- a large merge against a plain reference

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

TEST_F(AsciiShortcut, LargeMergeMatchesStableSortByIcuKeys)
{
    std::mt19937 rng(7);
    const Lines han{gbk("北京"), gbk("上海"), gbk("网站"), gbk("ａｂｃ"), gbk("中文"), "abc", "ABC"};
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<size_t> pickHan(0, han.size() - 1);
    Lines contents(4);
    Lines all;
    for (int i = 0; i < 140000; ++i) {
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
        contents[static_cast<size_t>(i) % contents.size()] += line + (end < 80 ? "\r\n" : end < 95 ? "\n" : "\r");
    }
    TempDir dir;
    const auto inputs = writeInputs(dir, contents);
    RecordedProgress progress;
    const int64_t count = mergeFiles(inputs, dir / "out.txt", progress);

    std::string bytes;
    for (const auto& c : contents)
        bytes += c;
    const Lines joined = splitLines(bytes);
    TextCollator::Keyer keyer;
    std::vector<std::pair<std::string, size_t>> keyed;
    for (size_t i = 0; i < joined.size(); ++i) {
        std::string key;
        keyer.appendSortKey(joined[i], key);
        keyed.emplace_back(std::move(key), i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string expected;
    int64_t expectedCount = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && keyed[i].first == keyed[i - 1].first)
            continue;
        expected += joined[keyed[i].second] + "\r\n";
        ++expectedCount;
    }
    EXPECT_EQ(count, expectedCount);
    EXPECT_TRUE(readBytes(dir / "out.txt") == expected) << "output differs from the reference";
}

// ---- merges beyond the memory budget

class StagedProgress final : public MergeProgress {
public:
    void setBusy(bool) override {}
    void setStatus(const std::string& utf8) override { status = utf8; }
    void setProgress(MergeStage stage, uint64_t done, uint64_t total) override
    {
        EXPECT_LE(done, total);
        (stage == MergeStage::Sorting ? sorting : merging) += 1;
    }
    std::string status;
    int sorting = 0;
    int merging = 0;
};

std::string randomLine(std::mt19937& rng, const Lines& earlier)
{
    static const Lines pieces{"http://www.", "bei",         "JING",        "shang", "hai", ".com/",     "/",
                              "?q=",         "_",           "-",           "1",     "42",  gbk("北京"), gbk("上海"),
                              gbk("网站"),   gbk("ＡＢＣ"), gbk("ａｂｃ"), " ",     "\t"};
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    const int p = percent(rng);
    if (p < 30 && !earlier.empty())
        return earlier[std::uniform_int_distribution<size_t>(0, earlier.size() - 1)(rng)];
    if (p < 45 && !earlier.empty()) {
        std::string line = earlier[std::uniform_int_distribution<size_t>(0, earlier.size() - 1)(rng)];
        for (auto& ch : line)
            if (std::isalpha(static_cast<unsigned char>(ch)) && percent(rng) < 50)
                ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch)
                                                                                    : std::toupper(ch));
        return line;
    }
    std::string line;
    for (int n = 1 + percent(rng) % 6; n > 0; --n)
        line += pieces[pick(rng)];
    return line;
}

// count lines spread over `files` inputs, with every kind of line end.
Lines randomInputs(unsigned seed, int count, size_t files)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    Lines inputs(files);
    Lines earlier;
    for (int i = 0; i < count; ++i) {
        earlier.push_back(randomLine(rng, earlier));
        const int end = percent(rng);
        inputs[static_cast<size_t>(i) % files] += earlier.back() + (end < 70 ? "\r\n" : end < 90 ? "\n" : "\r");
    }
    return inputs;
}

struct BudgetCase {
    const char* name;
    std::function<Lines()> inputs;
    uint64_t budget;
    uint64_t sortPiece = MergeOptions{}.sortPiece;
};

class MergeBeyondBudget : public ZhCollationP<BudgetCase> {};

TEST_P(MergeBeyondBudget, GivesTheBytesOfTheMergeInMemory)
{
    const BudgetCase& c = GetParam();
    TempDir dir;
    TempDir outputs;
    const Lines contents = c.inputs();
    const auto inputs = writeInputs(dir, contents);

    StagedProgress whole;
    const int64_t wholeCount = mergeFiles(inputs, outputs / "whole.txt", whole);
    StagedProgress budgeted;
    const int64_t count = mergeFiles(inputs, outputs / "budget.txt", budgeted, MergeOptions{c.budget, c.sortPiece});

    EXPECT_EQ(whole.merging, 0) << "the reference fits in memory";
    EXPECT_GT(budgeted.merging, 0) << "the budget forces sorted runs";
    EXPECT_EQ(count, wholeCount);
    EXPECT_EQ(budgeted.status, "文件合并整理完毕！共计：" + std::to_string(wholeCount));
    const std::string expected = readBytes(outputs / "whole.txt");
    const std::string got = readBytes(outputs / "budget.txt");
    EXPECT_TRUE(got == expected) << "the outputs differ: " << got.size() << " bytes against " << expected.size();
    EXPECT_EQ(directoryNames(outputs.path()), (Lines{"budget.txt", "whole.txt"})) << "no work files are left";
}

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

INSTANTIATE_TEST_SUITE_P(
    Table, MergeBeyondBudget,
    testing::Values(
        BudgetCase{"caseOnlyRepeats",
                   [] {
                       return Lines{numbered("http://www.Site.COM/", 0, 300), numbered("HTTP://WWW.SITE.COM/", 0, 300),
                                    numbered("http://www.site.com/", 150, 450)};
                   },
                   4096},
        BudgetCase{"repeatsAcrossRuns",
                   [] {
                       return Lines{"first\r\nFIRST\r\n" + numbered("x", 0, 400) + "First\r\nlast\r\n",
                                    numbered("y", 0, 400) + "LAST\r\nfirst\r\n"};
                   },
                   4096},
        BudgetCase{"chineseLines",
                   [] {
                       return Lines{numbered(gbk("北京网站"), 0, 200), numbered(gbk("上海"), 0, 200, "\n"),
                                    numbered(gbk("ＡＢＣ"), 0, 100) + numbered(gbk("ａｂｃ"), 0, 100) +
                                        numbered("abc", 0, 100)};
                   },
                   4096},
        BudgetCase{"invalidGbkBytes",
                   [] {
                       return Lines{numbered("\x81", 0, 200) + numbered("\xFF\xFE", 0, 200),
                                    numbered("\x80x", 0, 200) + repeated("\xA1", 50) + repeated("\xFE\x7F", 50)};
                   },
                   4096},
        BudgetCase{"emptyAndBlankLines",
                   [] {
                       return Lines{repeated("", 300) + numbered("a", 0, 100), repeated(" ", 200, "\n") + "\r\r\n\n",
                                    numbered(" a", 0, 100) + repeated("\t", 100)};
                   },
                   4096},
        BudgetCase{"lineLongerThanTheBudget",
                   [] {
                       return Lines{numbered("b", 0, 300) + std::string(20000, 'q') + "\r\n" + numbered("c", 0, 300),
                                    std::string(30000, 'Q') + "\r\n" + std::string(9000, 'z')};
                   },
                   4096},
        BudgetCase{"inputsWithoutFinalLineEnds",
                   [] {
                       return Lines{numbered("a", 0, 200) + "tail",
                                    "head" + numbered("b", 0, 200) + "\r",
                                    "\n" + numbered("c", 0, 200, "\r") + "x",
                                    "",
                                    "y",
                                    numbered("d", 0, 100, "\n")};
                   },
                   4096},
        BudgetCase{"nulBytes",
                   [] {
                       return Lines{numbered(std::string("a\0b", 3), 0, 300), numbered(std::string(1, '\0'), 0, 300)};
                   },
                   4096},
        BudgetCase{"randomMixTinyBudget", [] { return randomInputs(11, 4000, 3); }, 4096},
        BudgetCase{"randomMixWideMerge", [] { return randomInputs(12, 120000, 5); }, 1 << 20},
        // Chunks sorted in parts, cut between lines: never between the CR and the LF of one.
        BudgetCase{"chunksSortedInParts", [] { return randomInputs(13, 8000, 2); }, 64 << 10, 2 << 10},
        BudgetCase{"partsShorterThanALine",
                   [] {
                       return Lines{numbered(std::string(3000, 'm'), 0, 20) + numbered("a", 0, 200, "\r"),
                                    numbered(std::string(2500, 'M'), 0, 20, "\n") + numbered("b", 0, 200)};
                   },
                   64 << 10, 1 << 10}),
    [](const testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

class MergeBudgetFailure : public ZhCollation {};

TEST_F(MergeBudgetFailure, VanishedInputWritesWhatWasJoinedAsInMemory)
{
    TempDir dir;
    TempDir outputs;
    const auto inputs = writeInputs(dir, {numbered("b", 0, 400), "gone\r\n", numbered("c", 0, 400)});
    fs::remove(inputs[1]);
    RecordedProgress whole;
    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, outputs / "whole.txt", whole); }),
              "Cannot open file " + inputs[1].string());
    RecordedProgress budgeted;
    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, outputs / "budget.txt", budgeted, MergeOptions{4096}); }),
              "Cannot open file " + inputs[1].string());

    EXPECT_EQ(readBytes(outputs / "budget.txt"), readBytes(outputs / "whole.txt"));
    EXPECT_EQ(budgeted.events, whole.events);
    EXPECT_EQ(directoryNames(outputs.path()), (Lines{"budget.txt", "whole.txt"}));
}

TEST_F(MergeBudgetFailure, DiskFullWhileSpillingKeepsTheOutputAndLeavesNothing)
{
    TempDir dir;
    TempDir inputDir;
    const auto inputs = writeInputs(inputDir, randomInputs(5, 6000, 2));
    const auto output = dir / "out.txt";
    writeBytes(output, "old bytes\r\n");
    RecordedProgress progress;

    std::string message;
    test::withFileSizeLimit(
        16 << 10, [&] { message = messageOf([&] { mergeFiles(inputs, output, progress, MergeOptions{4096}); }); });

    const std::string prefix = "临时文件夹所在的磁盘已满：" + (dir / ".quembry-merge-").string();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
    EXPECT_FALSE(fs::exists(message.substr(message.find("：") + std::string("：").size())));
    EXPECT_EQ(readBytes(output), "old bytes\r\n");
    EXPECT_EQ(directoryNames(dir.path()), Lines{"out.txt"});
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, "busy off"}));
}

TEST(MergeWorkFolder, UncreatableFolderIsNamed)
{
    TempDir dir;
    writeBytes(dir / "file", "x");
    EXPECT_EQ(messageOf([&] { WorkFolder folder(dir / "file"); }),
              "临时文件夹无法写入：" + (dir / "file" / ".quembry-merge-").string() + std::to_string(::getpid()) + "-0");
}

struct SizeCase {
    const char* name;
    const char* text;
    std::optional<uint64_t> bytes;
};

class MemorySize : public testing::TestWithParam<SizeCase> {};

TEST_P(MemorySize, Parses) { EXPECT_EQ(parseMemorySize(GetParam().text), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Table, MemorySize,
    testing::Values(SizeCase{"megabytes", "512M", uint64_t{512} << 20}, SizeCase{"gigabytes", "2G", uint64_t{2} << 30},
                    SizeCase{"kilobytes", "64K", uint64_t{64} << 10}, SizeCase{"smallLetter", "3g", uint64_t{3} << 30},
                    SizeCase{"plainBytes", "1000", 1000}, SizeCase{"zero", "0", std::nullopt},
                    SizeCase{"zeroWithUnit", "0M", std::nullopt}, SizeCase{"empty", "", std::nullopt},
                    SizeCase{"unitOnly", "M", std::nullopt}, SizeCase{"otherUnit", "12T", std::nullopt},
                    SizeCase{"negative", "-1", std::nullopt}, SizeCase{"fraction", "1.5G", std::nullopt},
                    SizeCase{"blank", " 1M", std::nullopt}, SizeCase{"unitTwice", "1MM", std::nullopt},
                    SizeCase{"overflow", "17179869184G", std::nullopt},
                    SizeCase{"tooManyDigits", "99999999999999999999", std::nullopt}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(MemorySize, DefaultIsAQuarterOfMemoryAtMostFourGigabytes)
{
    const uint64_t quarter =
        static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 4;
    EXPECT_EQ(defaultMergeBudget(), std::min(quarter, uint64_t{4} << 30));
}

// ---- saving results

struct SaveCase {
    const char* name;
    Lines targets;
    bool dedupe;
    std::string bytes;
};

class SaveResults : public ZhCollationP<SaveCase> {};

TEST_P(SaveResults, WritesTargetsByteForByte)
{
    const SaveCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "results.txt";
    writeBytes(path, "an older and longer file\r\nwith two lines\r\n");
    saveResults(path, c.targets, c.dedupe);
    EXPECT_EQ(readBytes(path), c.bytes);
    EXPECT_EQ(directoryNames(dir.path()), Lines{"results.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveResults,
    testing::Values(SaveCase{"allInListOrder",
                             {"http://b/", "http://A/", "http://a/", "http://b/"},
                             false,
                             "http://b/\r\nhttp://A/\r\nhttp://a/\r\nhttp://b/\r\n"},
                    SaveCase{"dedupeKeepsFirstInListOrder",
                             {"http://b/", "http://A/", "http://a/", "http://b/"},
                             true,
                             "http://b/\r\nhttp://A/\r\n"},
                    SaveCase{"dedupeKeepsBlankVariants", {"a", "a ", "A", " a"}, true, "a\r\na \r\n a\r\n"},
                    SaveCase{"dedupeKeepsWidthsApart",
                             {gbk("ＡＢＣ"), "abc", gbk("ａｂｃ"), gbk("北京"), gbk("北京 "), gbk("北京"), "ABC"},
                             true,
                             gbk("ＡＢＣ\r\nabc\r\n北京\r\n北京 \r\n")},
                    SaveCase{"bytesUnchanged",
                             {std::string("a\0b", 3), gbk("网址?q=1&x=%20")},
                             false,
                             std::string("a\0b\r\n", 5) + gbk("网址?q=1&x=%20\r\n")},
                    SaveCase{"emptyListEmptyFile", {}, true, ""}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST(SaveResultsFailure, UncreatableFileLeavesEverythingAsItWas)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    writeBytes(dir / "folder" / "kept.txt", "old\r\n");
    EXPECT_EQ(messageOf([&] { saveResults(dir / "missing" / "r.txt", {"a"}, false); }),
              "Cannot create file " + (dir / "missing" / "r.txt").string());
    EXPECT_EQ(messageOf([&] { saveResults(dir / "folder", {"a"}, true); }),
              "Cannot create file " + (dir / "folder").string());
    EXPECT_EQ(readBytes(dir / "folder" / "kept.txt"), "old\r\n");
    EXPECT_EQ(directoryNames(dir / "folder"), Lines{"kept.txt"});
}

// ---- an existing read-only output stays as it was

struct ReadOnlyCase {
    const char* name;
    std::function<void(const fs::path& output, const fs::path& inputDir)> save;
};

class ReadOnlyOutput : public ZhCollationP<ReadOnlyCase> {};

TEST_P(ReadOnlyOutput, IsCannotCreateAndStaysWhole)
{
    TempDir dir;
    TempDir inputDir;
    const auto output = dir / "out.txt";
    writeBytes(output, "old bytes\r\n");
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(output, readOnly);

    EXPECT_EQ(messageOf([&] { GetParam().save(output, inputDir.path()); }), "Cannot create file " + output.string());

    EXPECT_EQ(readBytes(output), "old bytes\r\n");
    EXPECT_EQ(fs::status(output).permissions(), readOnly);
    EXPECT_EQ(directoryNames(dir.path()), Lines{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(Table, ReadOnlyOutput,
                         testing::Values(ReadOnlyCase{"savedResults",
                                                      [](const fs::path& output, const fs::path&) {
                                                          saveResults(output, {"http://a/", "http://b/"}, true);
                                                      }},
                                         ReadOnlyCase{"savedKeywordList",
                                                      [](const fs::path& output, const fs::path&) {
                                                          saveKeywordFile(output, "a x\r\n");
                                                      }},
                                         ReadOnlyCase{"mergeOutput",
                                                      [](const fs::path& output, const fs::path& inputDir) {
                                                          writeBytes(inputDir / "in.txt", "b\r\na\r\n");
                                                          RecordedProgress progress;
                                                          mergeFiles({inputDir / "in.txt"}, output, progress);
                                                      }}),
                         [](const testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

} // namespace
