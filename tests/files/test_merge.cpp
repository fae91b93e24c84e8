/*
 * Checks the merge of text files into one sorted list without repeats, along with its helpers and
 * the saving of results. The tests work in temporary directories and compare raw bytes, directory
 * listings and the recorded progress calls, so a stray work file or a missing final call shows up
 * as well as a wrong line. The main table is run with several thread counts, in memory and with a
 * tiny budget, and must give the same bytes each time. The failure tests set out what is left in
 * the output when an input, the disk or the user stops the merge.
 */
#include "core/collate.h"
#include "core/errors.h"
#include "core/textfile.h"
#include "files/keywordbuilder.h"
#include "files/merge.h"
#include "files/resultsave.h"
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
using quembry::test::randomLine;
using quembry::test::readBytes;
using quembry::test::TempDir;
using quembry::test::writeBytes;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Collation follows the user's locale; tests pin one.
class ZhCollation : public testing::Test {
protected:
    // A member rather than a local, so the locale is set before the test body runs and lasts until
    // the fixture is destroyed.
    test::LocaleGuard locale{"zh_CN"};
};

template <class P> class ZhCollationP : public testing::TestWithParam<P> {
protected:
    test::LocaleGuard locale{"zh_CN"};
};

// Keeps the calls in the order they came, so tests can compare the whole sequence, including that
// the busy state ends.
class RecordedProgress final : public MergeProgress {
public:
    void setBusy(bool busy) override { events.push_back(busy ? "busy on" : "busy off"); }
    void setStatus(const std::string& utf8) override { events.push_back("status " + utf8); }
    Lines events;
};

const std::string kWorking = "status 数据正处理中...";
std::string done(int n) { return "status 文件合并整理完毕！共计：" + std::to_string(n); }

// The files are named in0.txt, in1.txt and so on and returned in that order, which is the order
// the merge joins them in.
std::vector<fs::path> writeInputs(const TempDir& dir, const Lines& contents)
{
    std::vector<fs::path> paths;
    for (size_t i = 0; i < contents.size(); ++i) {
        paths.push_back(dir / ("in" + std::to_string(i) + ".txt"));
        writeBytes(paths.back(), contents[i]);
    }
    return paths;
}

// Catches Error only; another exception passes through and fails the test. Where nothing is thrown
// the result is "(no error)", so that a comparison with a real message fails.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Sorted, because directory_iterator gives entries in no fixed order. Names below a subfolder are
// not listed.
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

// GoogleTest prints the name instead of the contents, which may hold NUL or GBK bytes.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Every case for 1, 2, 3 and 8 threads, in memory and in a budget of one byte, which sorts each
// piece read in a sorted run of its own: the same bytes each time.
using MergeParam = std::tuple<MergeCase, bool, unsigned>; // the case, the one-byte budget, threads

class Merge : public ZhCollationP<MergeParam> {};

TEST_P(Merge, WritesDistinctLinesInOrder)
{
    const auto& [c, tinyBudget, threads] = GetParam();
    TempDir dir;
    const auto inputs = writeInputs(dir, c.inputs);
    const auto output = dir / "out.txt";
    writeBytes(output, "old contents that must go\r\n");
    RecordedProgress progress;
    MergeOptions options;
    options.threads = threads;
    if (tinyBudget)
        options.memoryBudget = 1;

    const int64_t count = mergeFiles(inputs, output, progress, options);

    // The expected number comes from the expected bytes: an empty line, a and b, each with its CR
    // LF, make three, as the empty line counts.
    const auto expectedCount = static_cast<int>(splitLines(c.output).size());
    EXPECT_EQ(readBytes(output), c.output);
    EXPECT_EQ(count, expectedCount);
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, done(expectedCount), "busy off"}));
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(readBytes(inputs[i]), c.inputs[i]) << "inputs stay as they were";
    // With the small budget the merge makes work files beside the output, so the listing must be
    // back to the inputs and the output.
    Lines names{"out.txt"};
    for (size_t i = 0; i < inputs.size(); ++i)
        names.push_back(inputs[i].filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(directoryNames(dir.path()), names) << "no work file is left behind";
}

// Built by length, since a string literal used as text would end at the NUL.
const std::string kNul(1, '\0');

// The inputs act as one joined text, with a line end put between two files where the first lacks
// one: "y", "" and "x" give two lines. A CR at the end of one file and an LF at the start of the
// next count as a single end. In "c\rb\na\n\rd" each CR and LF ends a line, so there is an empty
// line before d, which sorts first. Lines that differ only in letter case are repeats, and the
// earliest in join order stays as written; a blank before or after makes a different line.
const MergeCase kMergeCases[] = {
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
              gbk("北京\r\nAbc\r\nａｂｃ\r\n")},
};

// Two budgets times four thread counts run each case eight times, under names such as
// twoInputs_oneByteBudget_8threads.
INSTANTIATE_TEST_SUITE_P(Table, Merge,
                         testing::Combine(testing::ValuesIn(kMergeCases), testing::Bool(),
                                          testing::Values(1u, 2u, 3u, 8u)),
                         [](const testing::TestParamInfo<MergeParam>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_oneByteBudget_" : "_inMemory_") +
                                    std::to_string(std::get<2>(info.param)) + "threads";
                         });

class MergeFailure : public ZhCollation {};

TEST_F(MergeFailure, VanishedInputStopsTheJoinAfterTheLinesAreWritten)
{
    TempDir dir;
    // The missing file is the second of three: b and a have been joined by then, and c is not
    // reached.
    const auto inputs = writeInputs(dir, {"b\r\na\r\n", "gone\r\n", "c\r\n"});
    fs::remove(inputs[1]);
    const auto output = dir / "out.txt";
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }), "Cannot open file " + inputs[1].string());

    EXPECT_EQ(readBytes(output), "a\r\nb\r\n");
    // The lines joined so far are written and counted before the error is thrown, so the calls
    // look like those of a finished merge.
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

    // Nothing was joined, yet the output is still rewritten, so its old line is gone.
    EXPECT_EQ(readBytes(output), "");
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, done(0), "busy off"}));
}

TEST_F(MergeFailure, DirectoryAsInputCannotBeOpened)
{
    TempDir dir;
    auto inputs = writeInputs(dir, {"b\r\n"});
    // Opening a folder for reading can succeed on Linux and fail only at the first read; the
    // expected message still says that it cannot be opened.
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
    // Only the path of the written file is taken from the helper. Its last line has no end, and
    // the output below still gives it one.
    const auto inputs = std::vector<fs::path>{writeInputs(dir, {"b\r\na"})[0], unreadable};
    const auto output = dir / "out.txt";
    RecordedProgress progress;

    // Unlike a failed open, a failed read is reported without the path.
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

    // No final count is reported, because the merge did not get to writing lines, but the busy
    // state is still taken back.
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, "busy off"}));
    EXPECT_EQ(readBytes(dir / "folder" / "kept.txt"), "old bytes\r\n");
    // A folder given as output must survive with its contents, not be replaced by the merged file.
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
    // The same file as in1.txt by a different spelling, so comparing the paths as text would miss
    // it.
    const auto output = dir.path() / "." / "in1.txt";
    RecordedProgress progress;

    EXPECT_EQ(messageOf([&] { mergeFiles(inputs, output, progress); }),
              "合并后的数据文件不能是待合并的数据文件之一：" + output.string());

    // The refusal comes before the first progress call; writing first would have emptied an input.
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
            // An absolute path outside the test directory, so it skips the prefix handling and
            // nothing is created for it.
            inputs.push_back("/proc/self/mem");
            continue;
        }
        // Cuts the mark off: "+a.txt" becomes a.txt, while "gone.txt" has none and stays whole
        // without being created.
        inputs.push_back(dir / entry.substr(entry[0] == '+' || entry[0] == '/' ? 1 : 0));
        if (entry[0] == '+')
            writeBytes(inputs.back(), "a\r\n");
        else if (entry[0] == '/')
            fs::create_directory(inputs.back());
    }
    const Lines before = directoryNames(dir.path());

    // A failed read counts as a failed open here, unlike in the merge itself, which says "Stream
    // read error" for the same file.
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
    // Reading needs no write permission, so an input with the owner's read bit alone has to pass.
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
    // Has to exist, as the system resolves "sub/../a.txt" by way of the folder.
    fs::create_directory(dir / "sub");
    writeBytes(dir / "a.txt", "a");
    writeBytes(dir / "b.txt", "b");
    fs::create_symlink(dir / "a.txt", dir / "link.txt");
    std::vector<fs::path> inputs;
    for (const auto& name : c.inputs)
        inputs.push_back(dir / name);
    EXPECT_EQ(outputIsAmongInputs(inputs, dir / c.output), c.among);
}

// Where both files exist they are compared as files, which finds link.txt to be a.txt. A missing
// file has no identity to compare, so the normalised path decides: "sub/../gone.txt" is gone.txt,
// and gone2.txt is not.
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
    // The current directory belongs to the whole process, so it is put back before the check and
    // before the temporary directory goes.
    const auto previous = fs::current_path();
    writeBytes(dir / "x.txt", "x");
    fs::current_path(dir.path());
    const bool among = outputIsAmongInputs({"x.txt"}, dir / "x.txt");
    fs::current_path(previous);
    EXPECT_TRUE(among);
}

// ---- merges beyond the memory budget, and cancelled ones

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
        // Lines are dealt out to the files in turn. Of the values 0 to 99, 70 give CR LF, 20 give
        // LF and 10 give CR.
        inputs[static_cast<size_t>(i) % files] += earlier.back() + (end < 70 ? "\r\n" : end < 90 ? "\n" : "\r");
    }
    return inputs;
}

// The factor 7919 shares no divisor with 1000, so up to 1000 consecutive values of i give
// different numbers in mixed order: 0, 919, 838 and so on.
std::string numbered(const std::string& prefix, int from, int to, const std::string& end = "\r\n")
{
    std::string s;
    for (int i = from; i < to; ++i)
        s += prefix + std::to_string(i * 7919 % 1000) + end;
    return s;
}

class MergeBudgetFailure : public ZhCollation {};

TEST_F(MergeBudgetFailure, VanishedInputWritesWhatWasJoinedAsInMemory)
{
    TempDir dir;
    // A directory apart from the inputs, so the listing at the end shows outputs and leftover work
    // files only.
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
    // Written before the limit is in force, which could otherwise cut the inputs too.
    const auto inputs = writeInputs(inputDir, randomInputs(5, 6000, 2));
    const auto output = dir / "out.txt";
    writeBytes(output, "old bytes\r\n");
    RecordedProgress progress;

    std::string message;
    // A file may grow to 16 << 10 = 16384 bytes, less than the runs need, which makes a write fail
    // as on a full disk.
    test::withFileSizeLimit(
        16 << 10, [&] { message = messageOf([&] { mergeFiles(inputs, output, progress, MergeOptions{4096}); }); });

    // The work file lies beside the output, and the message is compared only up to the fixed start
    // of that file's name.
    const std::string prefix = "临时文件夹所在的磁盘已满：" + (dir / ".quembry-merge-").string();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
    // The full-width colon takes three bytes in UTF-8, hence its size is added to reach the path
    // behind it. The file named there must be gone.
    EXPECT_FALSE(fs::exists(message.substr(message.find("：") + std::string("：").size())));
    EXPECT_EQ(readBytes(output), "old bytes\r\n");
    EXPECT_EQ(directoryNames(dir.path()), Lines{"out.txt"});
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, "busy off"}));
}

// Sets the cancel flag once the merge is under way: at its first report of bytes sorted, or of
// runs merged.
class CancellingProgress final : public MergeProgress {
public:
    CancellingProgress(std::atomic<bool>& cancel, MergeStage at) : cancel_(cancel), at_(at) {}
    void setBusy(bool busy) override { events.push_back(busy ? "busy on" : "busy off"); }
    void setStatus(const std::string& utf8) override { events.push_back("status " + utf8); }
    void setProgress(MergeStage stage, uint64_t done, uint64_t) override
    {
        // A report of zero comes before any work of the stage is done, so it does not cancel yet.
        if (stage == at_ && done > 0)
            cancel_ = true;
    }
    Lines events;

private:
    // The caller's flag, the same one MergeOptions points to, so it has to outlive this object.
    std::atomic<bool>& cancel_;
    MergeStage at_;
};

using CancelParam = std::tuple<bool, unsigned>; // through runs, threads

class MergeCancel : public ZhCollationP<CancelParam> {};

TEST_P(MergeCancel, LeavesTheOldOutputAndNoWorkFile)
{
    const auto [throughRuns, threads] = GetParam();
    TempDir dir;
    TempDir inputDir;
    const auto inputs = writeInputs(inputDir, randomInputs(8, 6000, 3));
    const auto output = dir / "out.txt";
    writeBytes(output, "old bytes\r\n");
    std::atomic<bool> cancel{false};
    // Merging reports belong to runs, so the in-memory case has to be stopped while sorting.
    CancellingProgress progress(cancel, throughRuns ? MergeStage::Merging : MergeStage::Sorting);
    MergeOptions options;
    options.threads = threads;
    options.cancel = &cancel;
    if (throughRuns)
        options.memoryBudget = 4096;

    EXPECT_THROW(mergeFiles(inputs, output, progress, options), Cancelled);

    // Shows that the chosen stage was reached, so the merge was stopped in the middle and not
    // before it began.
    EXPECT_TRUE(cancel);
    EXPECT_EQ(readBytes(output), "old bytes\r\n");
    EXPECT_EQ(directoryNames(dir.path()), Lines{"out.txt"});
    EXPECT_EQ(progress.events, (Lines{"busy on", kWorking, "busy off"}));
}

INSTANTIATE_TEST_SUITE_P(Table, MergeCancel, testing::Combine(testing::Bool(), testing::Values(1u, 8u)),
                         [](const testing::TestParamInfo<CancelParam>& info) {
                             return std::string(std::get<0>(info.param) ? "throughRuns_" : "inMemory_") +
                                    std::to_string(std::get<1>(info.param)) + "threads";
                         });

struct SizeCase {
    const char* name;
    const char* text;
    std::optional<uint64_t> bytes;
};

class MemorySize : public testing::TestWithParam<SizeCase> {};

TEST_P(MemorySize, Parses) { EXPECT_EQ(parseMemorySize(GetParam().text), GetParam().bytes); }

// Units are powers of 1024: 64K is 64 << 10 = 65536. 17179869184 is 2^34, and times 2^30 for G it
// makes 2^64, one more than uint64_t can hold, so the product has to be checked and not just the
// digits. The row of nines does not fit even without a unit.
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
    // With 8 GiB of memory the default is 2 GiB; from 16 GiB on it stays at 4 GiB.
    EXPECT_EQ(defaultMergeBudget(), std::min(quarter, uint64_t{4} << 30));
}

// ---- saving results

struct SaveCase {
    const char* name;
    Lines targets; // UTF-8, as the list holds them
    // Drops later lines that equal an earlier one apart from letter case.
    bool dedupe;
    std::string bytes;
};

class SaveResults : public ZhCollationP<SaveCase> {};

TEST_P(SaveResults, WritesTargetsByteForByte)
{
    const SaveCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "results.txt";
    // Longer than several of the results, so bytes left over from the old file would show.
    writeBytes(path, "an older and longer file\r\nwith two lines\r\n");
    saveResults(path, c.targets, c.dedupe);
    EXPECT_EQ(readBytes(path), c.bytes);
    EXPECT_EQ(directoryNames(dir.path()), Lines{"results.txt"});
}

// Saving keeps the list's order and does not sort. Case is ignored when repeats are dropped but
// width is not: the full-width ａｂｃ falls to the full-width ＡＢＣ, while ASCII abc stays beside it
// and removes the later ABC. The text with a NUL is given its length, 3, and comes out as 5 bytes
// with the line end. Chinese text is written as GBK.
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
                             {"ＡＢＣ", "abc", "ａｂｃ", "北京", "北京 ", "北京", "ABC"},
                             true,
                             gbk("ＡＢＣ\r\nabc\r\n北京\r\n北京 \r\n")},
                    SaveCase{"bytesUnchanged",
                             {std::string("a\0b", 3), "网址?q=1&x=%20"},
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
    // The folder exists and has a file in it, so a save that removed its target first would show
    // below.
    EXPECT_EQ(messageOf([&] { saveResults(dir / "folder", {"a"}, true); }),
              "Cannot create file " + (dir / "folder").string());
    EXPECT_EQ(readBytes(dir / "folder" / "kept.txt"), "old\r\n");
    EXPECT_EQ(directoryNames(dir / "folder"), Lines{"kept.txt"});
}

// ---- an existing read-only output stays as it was

struct ReadOnlyCase {
    const char* name;
    // Writes to output by one of the three saving functions; inputDir is for files a merge has to
    // read, so that the output's directory holds nothing else.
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

    // Putting a new file in place by rename needs permission on the directory alone, so the file's
    // read-only state has to be honoured on purpose; the bytes and permissions below show that the
    // old file is still there.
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
