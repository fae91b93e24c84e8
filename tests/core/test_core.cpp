/*
 * Tests the basic text and file helpers: splitting files into lines, error messages, integer
 * parsing, GBK conversion, comparison without regard to letter case, and replacing a whole file.
 * Most tests are tables whose rows give the input and the exact result or message. The file tests
 * work in temporary directories and check what is left on disk as well as the error text. Two
 * surroundings matter: collation tests set their locale, and the permission table picks its
 * expectation by whether the process runs as root.
 */
#include "core/codepage.h"
#include "core/collate.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/textfile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

struct ReaderCase {
    const char* name;
    // A std::string rather than a character pointer, so that a row can contain a zero byte.
    std::string bytes;
    std::vector<std::string> lineByLine; // line-by-line reading until end of file
    std::vector<std::string> whole;      // whole-file loading
};

// Asks for the end before each read. An empty file therefore gives no line at all, and a last line
// without a line end is still returned.
std::vector<std::string> readAllLines(const std::filesystem::path& path)
{
    TextReader reader(path);
    std::vector<std::string> lines;
    while (!reader.eof())
        lines.push_back(reader.readLine());
    return lines;
}

class Readers : public testing::TestWithParam<ReaderCase> {};

TEST_P(Readers, SplitLinesByTheirRules)
{
    const ReaderCase& c = GetParam();
    TempDir dir;
    const auto path = dir / "f.txt";
    test::writeBytes(path, c.bytes);
    EXPECT_EQ(readAllLines(path), c.lineByLine);
    // Counting follows the line-by-line rules, not those of whole-file loading: "a\rb\rc" counts
    // as 1 line, although loading splits it into 3.
    EXPECT_EQ(countTextLines(path), static_cast<int>(c.lineByLine.size()));
    EXPECT_EQ(loadLines(path), c.whole);
}

using S = std::vector<std::string>;
// The two readers differ in three ways. Line by line, only LF ends a line and a lone CR vanishes,
// so "a\n\rb" gives "a" and "b"; whole-file loading also ends a line at CR, which puts an empty
// line between them. A 0x1A at the start of a line ends line-by-line reading, but inside a line it
// is kept, and loading keeps it in both places. A line end at the end of the file opens no further
// line in either. The row with the zero byte gives its length, 9, or the text would stop there.
INSTANTIATE_TEST_SUITE_P(
    Table, Readers,
    testing::Values(ReaderCase{"empty", "", S{}, S{}}, ReaderCase{"crlf", "a\r\nb\r\n", S{"a", "b"}, S{"a", "b"}},
                    ReaderCase{"lf", "a\nb\n", S{"a", "b"}, S{"a", "b"}},
                    ReaderCase{"lastWithoutEnd", "a\r\nb", S{"a", "b"}, S{"a", "b"}},
                    ReaderCase{"loneCr", "a\rb\rc", S{"abc"}, S{"a", "b", "c"}},
                    ReaderCase{"lfCrIsTwoEnds", "a\n\rb", S{"a", "b"}, S{"a", "", "b"}},
                    ReaderCase{"blankLines", "a\r\n\r\nb\r\n", S{"a", "", "b"}, S{"a", "", "b"}},
                    ReaderCase{"ctrlZAtLineStart",
                               "a\r\n\x1A"
                               "b\r\nc\r\n",
                               S{"a"},
                               S{"a",
                                 "\x1A"
                                 "b",
                                 "c"}},
                    ReaderCase{"ctrlZInsideLine",
                               "a\x1A"
                               "b\r\n",
                               S{"a\x1A"
                                 "b"},
                               S{"a\x1A"
                                 "b"}},
                    ReaderCase{"nulIsOrdinary", std::string("a\r\nb\0c\r\nd", 9), S{"a", std::string("b\0c", 3), "d"},
                               S{"a", std::string("b\0c", 3), "d"}},
                    ReaderCase{"onlyLineEnd", "\r\n", S{""}, S{""}},
                    ReaderCase{"bomKept", "\xEF\xBB\xBFkw\r\n", S{"\xEF\xBB\xBFkw"}, S{"\xEF\xBB\xBFkw"}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(TextReader, ReadingPastTheEndGivesEmptyLines)
{
    TempDir dir;
    test::writeBytes(dir / "f", "x");
    TextReader reader(dir / "f");
    EXPECT_EQ(reader.readLine(), "x");
    EXPECT_TRUE(reader.eof());
    // Reading on is not an error, so only eof() tells a blank line from the end of the file.
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(reader.readLine(), "");
}

TEST(TextReader, MissingFileAndDirectoryGiveTextFileMessages)
{
    TempDir dir;
    try {
        TextReader reader(dir / "missing.txt");
        FAIL() << "no error";
    } catch (const TextFileError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.what(), "File not found");
    }
    try {
        // A directory exists but cannot be read as text, and it is reported as denied access
        // instead of a missing file.
        TextReader reader(dir.path());
        FAIL() << "no error";
    } catch (const TextFileError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
    // Checks that an error is raised at all. The try block after it only reads the message and
    // would pass unnoticed if nothing were thrown.
    EXPECT_THROW(loadLines(dir / "missing.txt"), Error);
    try {
        loadLines(dir / "missing.txt");
    } catch (const Error& e) {
        // Whole-file loading names the path in its message, unlike the text reader above.
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir / "missing.txt").string());
    }
}

struct MessageCase {
    const char* name;
    int errnoValue;
    const char* message;
};

class TextFileMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(TextFileMessages, MapErrnoToTheMessage)
{
    // The std::string on one side makes this compare characters instead of addresses.
    EXPECT_EQ(textFileErrorFromErrno(GetParam().errnoValue).what(), std::string(GetParam().message));
}

// Several errno values share a message, for instance EACCES, EPERM, EROFS and EBUSY. Values
// without a text of their own fall back to "I/O error" and the number, which is 5 for EIO and 27
// for EFBIG on Linux.
INSTANTIATE_TEST_SUITE_P(
    Table, TextFileMessages,
    testing::Values(
        MessageCase{"enoent", ENOENT, "File not found"}, MessageCase{"enametoolong", ENAMETOOLONG, "Invalid filename"},
        MessageCase{"einval", EINVAL, "Invalid filename"}, MessageCase{"emfile", EMFILE, "Too many open files"},
        MessageCase{"enfile", ENFILE, "Too many open files"}, MessageCase{"eacces", EACCES, "File access denied"},
        MessageCase{"eperm", EPERM, "File access denied"}, MessageCase{"erofs", EROFS, "File access denied"},
        MessageCase{"ebusy", EBUSY, "File access denied"}, MessageCase{"enospc", ENOSPC, "Disk full"},
        MessageCase{"edquot", EDQUOT, "Disk full"}, MessageCase{"eio", EIO, "I/O error 5"},
        MessageCase{"efbig", EFBIG, "I/O error 27"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(TextFileMessages, FixedCodes)
{
    EXPECT_EQ(textFileMessage(100), "Read beyond end of file");
    EXPECT_EQ(textFileMessage(106), "Invalid numeric input");
    // A code without a fixed text takes the same numbered form as an unmapped errno.
    EXPECT_EQ(textFileMessage(32), "I/O error 32");
}

struct IntCase {
    const char* name;
    const char* text;
    // When false, value is not looked at and the quoted error message is expected instead.
    bool ok;
    int32_t value;
};

class IntegerConversion : public testing::TestWithParam<IntCase> {};

TEST_P(IntegerConversion, AcceptsSignedDecimalsOnly)
{
    const IntCase& c = GetParam();
    if (c.ok) {
        EXPECT_EQ(strToInt(c.text), c.value);
        return;
    }
    try {
        // The message must quote the input unchanged, including its blanks or tab.
        strToInt(c.text);
        FAIL() << "accepted " << c.text;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid integer value");
    }
}

// Blanks are accepted in front but not behind, and a tab does not count as a blank. Both ends of
// the 32-bit range are accepted and their outer neighbours refused. The "huge" row does not fit 64
// bits either, so parsing into a wider type and checking the range afterwards would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerConversion,
    testing::Values(IntCase{"zero", "0", true, 0}, IntCase{"plain", "42", true, 42},
                    IntCase{"negative", "-3", true, -3}, IntCase{"plusSign", "+7", true, 7},
                    IntCase{"leadingBlanks", "  12", true, 12}, IntCase{"leadingZeros", "007", true, 7},
                    IntCase{"max", "2147483647", true, 2147483647}, IntCase{"min", "-2147483648", true, INT32_MIN},
                    IntCase{"aboveMax", "2147483648", false, 0}, IntCase{"belowMin", "-2147483649", false, 0},
                    IntCase{"empty", "", false, 0}, IntCase{"signOnly", "-", false, 0},
                    IntCase{"trailingBlank", "12 ", false, 0}, IntCase{"fraction", "1.5", false, 0},
                    IntCase{"letters", "abc", false, 0}, IntCase{"huge", "99999999999999999999", false, 0},
                    IntCase{"leadingTab", "\t5", false, 0}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

TEST(IntegerConversion, MessageShowsChineseTextDecoded)
{
    try {
        // The input is GBK bytes, while the message expected below is UTF-8. Copying the bytes
        // into the message would give unreadable text.
        strToInt(test::gbk("五"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'五' is not a valid integer value");
    }
}

struct StopCase {
    const char* name;
    const char* message;
    const char* shown;
};

class ErrorBoxFullStop : public testing::TestWithParam<StopCase> {};

TEST_P(ErrorBoxFullStop, AddsAStopAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(errorBoxText(GetParam().message), GetParam().shown);
}

// The last character decides. '/' (0x2F) lies after '.' (0x2E) and gets a stop; '!' (0x21), ')'
// (0x29) and '-' (0x2D) lie before it and get none. Full-width and Chinese characters lie after
// it, so even the full-width exclamation mark gets a stop. Text that already ends in a stop is
// unchanged, and an empty text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorBoxFullStop,
    testing::Values(StopCase{"chinese", "请先导入关键字列表文件", "请先导入关键字列表文件."},
                    StopCase{"english", "File not found", "File not found."},
                    StopCase{"ioError", "I/O error 5", "I/O error 5."}, StopCase{"endsInStop", "done.", "done."},
                    StopCase{"endsInBang", "what!", "what!"}, StopCase{"endsInHyphen", "x-", "x-"},
                    StopCase{"endsInParen", "(a)", "(a)"}, StopCase{"endsInSlash", "a/", "a/."},
                    StopCase{"fullWidthBang", "完成！", "完成！."}, StopCase{"empty", "", ""},
                    StopCase{"emptyQuotes", "'' is not a valid integer value", "'' is not a valid integer value."}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(CodePage, ConvertsGbkBothWays)
{
    // Chinese characters take two bytes each in GBK and the blank takes one, so these 5 characters
    // become 9 bytes.
    EXPECT_EQ(toAnsi(u"北京 机械"), "\xB1\xB1\xBE\xA9 \xBB\xFA\xD0\xB5");
    EXPECT_EQ(fromAnsi("\xB1\xB1\xBE\xA9"), u"北京");
    EXPECT_EQ(toAnsi(u"\u3000"), "\xA1\xA1");
    // A character that GBK lacks becomes a single '?', and its neighbours are kept.
    EXPECT_EQ(toAnsi(u"a\u0E01b"), "a?b");
    // This character takes two UTF-16 units but gives one '?', so the replacement goes by
    // character and not by unit.
    EXPECT_EQ(toAnsi(u"\U0001F600"), "?");
    EXPECT_EQ(utf8FromAnsi(ansiFromUtf8("下一页")), "下一页");
    EXPECT_EQ(ansiFromUtf8("下一页"), "\xCF\xC2\xD2\xBB\xD2\xB3");
}

TEST(Collation, IgnoresLetterCaseInTheLocale)
{
    // The order of texts depends on the locale, so the test sets one instead of relying on the
    // machine's.
    const test::LocaleGuard locale("zh_CN");
    EXPECT_TRUE(TextCollator::same("HTTP://Example.COM/", "http://example.com/"));
    // Trailing blanks are significant, unlike in comparisons that pad or trim.
    EXPECT_FALSE(TextCollator::same("a ", "a"));
    // By byte value 'B' (0x42) would come before 'a' (0x61); ignoring case puts "apple" first.
    EXPECT_LT(TextCollator::compare("apple", "Banana"), 0);
    EXPECT_GT(TextCollator::compare("b", "A"), 0);
    EXPECT_FALSE(TextCollator::same(test::gbk("北京"), test::gbk("上海")));
    // Texts that compare as the same must have identical sort keys, so that keys can replace
    // comparisons.
    EXPECT_EQ(TextCollator::sortKey("HTTP://Example.COM/"), TextCollator::sortKey("http://example.com/"));
    EXPECT_NE(TextCollator::sortKey("a "), TextCollator::sortKey("a"));
    TextCollator::Keyer keyer;
    std::string a, b;
    // The key is appended to the string, so both targets start out empty.
    keyer.appendSortKey("WWW.A.COM", a);
    keyer.appendSortKey("www.a.com", b);
    EXPECT_EQ(a, b);
}

// Letter case is the only difference the comparison ignores. Texts are UTF-8 here and must
// survive the trip to GBK, or a row would compare two '?'.
struct CasePair {
    const char* name;
    std::string a;
    std::string b;
    bool same;
};

// GoogleTest finds this overload by itself and shows the two texts in its output instead of a dump
// of the object's bytes.
void PrintTo(const CasePair& c, std::ostream* os) { *os << c.a << " / " << c.b; }

class CollationCaseOnly : public testing::TestWithParam<CasePair> {};

TEST_P(CollationCaseOnly, InChineseAndRootLocales)
{
    const CasePair& c = GetParam();
    const std::string a = test::gbk(c.a);
    const std::string b = test::gbk(c.b);
    ASSERT_EQ(utf8FromAnsi(a), c.a);
    ASSERT_EQ(utf8FromAnsi(b), c.b);
    // The zh_CN locale has its own rules for Chinese, the root locale does not; the result must be
    // the same in both.
    for (const char* locale : {"zh_CN", "root"}) {
        SCOPED_TRACE(locale);
        const test::LocaleGuard guard(locale);
        EXPECT_EQ(TextCollator::same(a, b), c.same);
        // Swapping the texts must turn the result round, and 0 must stay 0. A sort would misbehave
        // otherwise.
        EXPECT_EQ(TextCollator::compare(a, b), -TextCollator::compare(b, a));
        // Direct comparison, sort keys and the Keyer are three ways to the same verdict, and all
        // of them are held to the row's value.
        EXPECT_EQ(TextCollator::sortKey(a) == TextCollator::sortKey(b), c.same);
        TextCollator::Keyer keyer;
        std::string ka, kb;
        keyer.appendSortKey(a, ka);
        keyer.appendSortKey(b, kb);
        EXPECT_EQ(ka == kb, c.same);
    }
}

// The rows marked true show that case is ignored beyond ASCII: in full-width, Greek and Cyrillic
// letters and in Roman numerals. The rows marked false differ in width, accent, kana,
// compatibility form or blanks. A looser comparison, or normalising compatibility characters
// first, would merge many of them; "Ⅳ" and "IV" are an example.
INSTANTIATE_TEST_SUITE_P(
    Table, CollationCaseOnly,
    testing::Values(CasePair{"asciiLetters", "HTTP://Example.COM/Path", "http://example.com/path", true},
                    CasePair{"chineseAroundLetters", "北京ABC网", "北京abc网", true},
                    CasePair{"fullWidthLetterCase", "ＡＢＣ", "ａｂｃ", true},
                    CasePair{"greek", "ΑΒΓΔΣ", "αβγδσ", true}, CasePair{"cyrillic", "ЁЖИК", "ёжик", true},
                    CasePair{"romanNumeralCase", "Ⅳ", "ⅳ", true},
                    CasePair{"fullWidthAgainstAscii", "ＡＢＣ", "abc", false},
                    CasePair{"fullWidthDigit", "１", "1", false}, CasePair{"ideographicSpace", "a　b", "a b", false},
                    CasePair{"hiraganaKatakana", "あ", "ア", false}, CasePair{"circledDigit", "①", "1", false},
                    CasePair{"parenthesizedIdeograph", "㈠", "(一)", false},
                    CasePair{"romanNumeralAgainstLetters", "Ⅳ", "IV", false}, CasePair{"acuteAccent", "é", "e", false},
                    CasePair{"pinyinTone", "ā", "a", false}, CasePair{"diaeresis", "ü", "u", false},
                    CasePair{"trailingBlank", "a ", "a", false}, CasePair{"leadingBlank", " a", "a", false}),
    [](const testing::TestParamInfo<CasePair>& info) { return std::string(info.param.name); });

TEST(Collation, ThePosixLocaleStillIgnoresCase)
{
    // This locale orders ASCII by character code, with capitals before small letters, so "a"
    // before "B" cannot come from the locale's own order.
    const test::LocaleGuard locale("en_US_POSIX");
    EXPECT_TRUE(TextCollator::same("http://B.example/", "http://b.EXAMPLE/"));
    EXPECT_LT(TextCollator::compare("a", "B"), 0);
}

TEST(ReplaceFile, WritesWholeAndLeavesNoTemporary)
{
    TempDir dir;
    const auto path = dir / "out.txt";
    test::writeBytes(path, "old\r\n");
    replaceFile(path, "new\r\n", WriteErrors::TextFile);
    EXPECT_EQ(test::readBytes(path), "new\r\n");
    // Exactly one directory entry, the target itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceFile, FailedWriteKeepsThePreviousFileWhole)
{
    TempDir dir;
    const auto path = dir / "out.txt";
    test::writeBytes(path, "keep me\r\n");
    std::string message;
    // The size limit makes the write fail at once, whatever space the disk has. The old content, 9
    // bytes and thus above the limit, is written before it applies. The exception is caught inside
    // the limited part, so it does not have to pass through the helper.
    test::withFileSizeLimit(4, [&] {
        try {
            replaceFile(path, std::string(100000, 'x'), WriteErrors::Stream);
        } catch (const Error& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(test::readBytes(path), "keep me\r\n");
    // The partly written data must not stay behind as a second file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceFile, MissingDirectoryIsCannotCreate)
{
    TempDir dir;
    // The folder "no" does not exist, and replaceFile must report that instead of creating it.
    const auto path = dir / "no" / "out.txt";
    try {
        replaceFile(path, "x", WriteErrors::Stream);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + path.string());
    }
    try {
        replaceFile(path, "x", WriteErrors::TextFile);
        FAIL();
    } catch (const TextFileError& e) {
        // The same failure in the other style: a fixed text without the path, thrown as
        // TextFileError.
        EXPECT_STREQ(e.what(), "File not found");
    }
}

// ---- files that must not be replaced, and what a replacement keeps

namespace fs = std::filesystem;

// Turns both outcomes into a string, so a test can compare success and refusal in one expression.
std::string replaceMessage(const fs::path& path, WriteErrors errors)
{
    try {
        replaceFile(path, "new\r\n", errors);
    } catch (const Error& e) {
        return e.what();
    }
    return "(replaced)";
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

struct ModeCase {
    const char* name;
    fs::perms mode;
    // Root and owner have separate expectations because the system lets root write to files whose
    // mode forbids it.
    bool replacedByRoot;
    bool replacedByOwner;
};

class ReplaceExisting : public testing::TestWithParam<ModeCase> {};

TEST_P(ReplaceExisting, ReadOnlyStaysElseModeIsKept)
{
    const ModeCase& c = GetParam();
    // The effective user is what counts for file access, so it selects the column.
    const bool replaced = ::geteuid() == 0 ? c.replacedByRoot : c.replacedByOwner;
    for (const WriteErrors errors : {WriteErrors::Stream, WriteErrors::TextFile}) {
        SCOPED_TRACE(errors == WriteErrors::Stream ? "stream" : "text file");
        // A fresh directory for each error style, since the first replacement would change the
        // file for the second.
        TempDir dir;
        const auto path = dir / "out.txt";
        test::writeBytes(path, "old\r\n");
        // Set only after the old content is written, as several of these modes would forbid the
        // writing.
        fs::permissions(path, c.mode);

        const std::string refused =
            errors == WriteErrors::Stream ? "Cannot create file " + path.string() : "File access denied";
        EXPECT_EQ(replaceMessage(path, errors), replaced ? "(replaced)" : refused);

        // Checked in both outcomes: a refusal leaves the mode alone, and a replacement carries it
        // over to the new content.
        EXPECT_EQ(fs::status(path).permissions(), c.mode);
        // Lets the owner read files whose mode gives no read right. It has to follow the mode
        // check, because it changes the mode.
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(test::readBytes(path), replaced ? "new\r\n" : "old\r\n");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.txt"});
    }
}

constexpr auto kRead = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// A file without any write bit is refused even for root, so the decision cannot rest on trying to
// open it. The last row is the only one where the two users differ: the group's write bit means
// the file is not read-only, so root replaces it, while the owner has no right to write.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceExisting,
    testing::Values(ModeCase{"readOnly", kRead, false, false},
                    ModeCase{"readOnlyExecutable", kRead | fs::perms::owner_exec | fs::perms::group_exec, false, false},
                    ModeCase{"noPermissionsAtAll", fs::perms::none, false, false},
                    ModeCase{"ownerWritable", kRead | fs::perms::owner_write, true, true},
                    ModeCase{"private", fs::perms::owner_read | fs::perms::owner_write, true, true},
                    ModeCase{"executable", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, true,
                             true},
                    // A write bit for the group only: not read-only, but not the owner's to write.
                    ModeCase{"groupWritableOnly", kRead | fs::perms::group_write, true, false}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(ReplaceFile, NewFileIsCreated)
{
    TempDir dir;
    replaceFile(dir / "new.txt", "x\r\n", WriteErrors::Stream);
    EXPECT_EQ(test::readBytes(dir / "new.txt"), "x\r\n");
    // No temporary file remains beside the new one.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"new.txt"});
}

// The chain has two links, so code that resolves only the first would replace hop.txt instead of
// the file at the end.
class ReplaceThroughLink : public testing::Test {
protected:
    // dir/link.txt -> hop.txt -> real/target.txt, both links relative to their folder.
    void SetUp() override
    {
        fs::create_directory(dir / "real");
        test::writeBytes(target, "old\r\n");
        fs::create_symlink("real/target.txt", dir / "hop.txt");
        fs::create_symlink("hop.txt", link);
    }
    void expectLinksStand()
    {
        // symlink_status looks at the link itself; status would follow it and report a regular
        // file.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), fs::path("hop.txt"));
        EXPECT_EQ(fs::read_symlink(dir / "hop.txt"), fs::path("real/target.txt"));
        // Also shows that no temporary file is left, neither beside the links nor beside the
        // target.
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"hop.txt", "link.txt", "real"}));
        EXPECT_EQ(namesIn(dir / "real"), std::vector<std::string>{"target.txt"});
    }
    // Declared first, because the two paths below are built from it.
    TempDir dir;
    fs::path target = dir / "real" / "target.txt";
    fs::path link = dir / "link.txt";
};

TEST_F(ReplaceThroughLink, WritesTheFileItPointsAt)
{
    // Others get no rights here, which differs from the usual default for new files, so a mode
    // that was not carried over would show.
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(target, mode);
    replaceFile(link, "new\r\n", WriteErrors::Stream);
    EXPECT_EQ(test::readBytes(target), "new\r\n");
    EXPECT_EQ(fs::status(target).permissions(), mode);
    expectLinksStand();
}

TEST_F(ReplaceThroughLink, ReadOnlyFileBehindTheLinkStays)
{
    fs::permissions(target, kRead);
    // The message names the path that was passed in, not the file at the end of the chain.
    EXPECT_EQ(replaceMessage(link, WriteErrors::Stream), "Cannot create file " + link.string());
    EXPECT_EQ(replaceMessage(link, WriteErrors::TextFile), "File access denied");
    EXPECT_EQ(test::readBytes(target), "old\r\n");
    expectLinksStand();
}

TEST_F(ReplaceThroughLink, DanglingLinkCreatesTheFileItNames)
{
    // Both links stay and now lead to a missing file. Writing has to create it in "real" and not
    // put a plain file in place of link.txt.
    fs::remove(target);
    replaceFile(link, "new\r\n", WriteErrors::TextFile);
    EXPECT_EQ(test::readBytes(target), "new\r\n");
    expectLinksStand();
}

TEST_F(ReplaceThroughLink, LinkLoopIsCannotCreate)
{
    fs::remove(dir / "hop.txt");
    // hop.txt now leads back to link.txt, so following the chain never reaches a file. This must
    // end in the ordinary error, not in endless following.
    fs::create_symlink("link.txt", dir / "hop.txt");
    EXPECT_EQ(replaceMessage(link, WriteErrors::Stream), "Cannot create file " + link.string());
    // Checked directly instead of through expectLinksStand, which expects hop.txt to point at the
    // target.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"hop.txt", "link.txt", "real"}));
}

} // namespace
