/*
 * Checks the settings file in both directions: reading bytes from quembry.ini into a
 * SettingsTarget, and writing values back as exact bytes. The read cases come from one table and
 * run through a single test body, which compares both the error text and the setters that were
 * reached before it. The write tests also make the write fail and then require the old file to be
 * intact, with nothing else left in the folder.
 */
#include "core/errors.h"
#include "settings/settingsfile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

// Records what the reader passes on. A field that stays empty means its setter was never called,
// which differs from a call with false, 0 or an empty string.
struct Applied final : SettingsTarget {
    std::optional<std::string> path;
    std::optional<int32_t> index;
    std::optional<bool> dedupe;
    std::optional<int32_t> interval;
    std::optional<std::string> engine;
    std::optional<bool> onePerSite;
    void setKeywordFilePath(const std::string& p) override { path = p; }
    void setKeywordIndex(int32_t i) override { index = i; }
    void setDedupe(bool d) override { dedupe = d; }
    void setInterval(int32_t s) override { interval = s; }
    void setEngine(const std::string& e) override { engine = e; }
    void setOnePerSite(bool o) override { onePerSite = o; }
};

// One input file and its expected outcome. An empty optional demands that the setter was not
// called, so a case can state exactly where reading stopped.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> path;
    std::optional<int32_t> index;
    std::optional<bool> dedupe;
    std::optional<int32_t> interval;
    std::string error; // empty: none
    // Defaulted so that rows whose input ends before the fifth line can leave both out; neither
    // setter may be called then.
    std::optional<std::string> engine = std::nullopt;
    std::optional<bool> onePerSite = std::nullopt;
};

class ReadSettings : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSettings, AppliesLinesUpToTheFirstFault)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    test::writeBytes(dir / "quembry.ini", c.bytes);
    Applied applied;
    std::string error;
    // The error is kept rather than ending the test, because the values applied before the fault
    // are checked too.
    try {
        ReadSettingsFile(dir.path(), applied);
    } catch (const Error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(applied.path, c.path);
    EXPECT_EQ(applied.index, c.index);
    EXPECT_EQ(applied.dedupe, c.dedupe);
    EXPECT_EQ(applied.interval, c.interval);
    EXPECT_EQ(applied.engine, c.engine);
    EXPECT_EQ(applied.onePerSite, c.onePerSite);
}

// The bytes from 0xB1 on are not valid UTF-8, so the path must pass through reading and writing as
// raw bytes, without conversion.
const std::string kPath = "D:\\kw\\\xB1\xB1\xBE\xA9.txt";
// Lines are applied one by one, and a missing line reads as empty. In threeLines the path, 4 and
// true are set, then the absent interval fails as ''; in emptyFile the path is still set to "".
// Only the exact text qcyes turns dedupe on, so QCYES and a trailing blank give false. Intervals
// are clamped to 1 through 1000: 0 becomes 1 and 5000 becomes 1000. An engine without a sixth line
// also sets onePerSite to false.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadSettings,
    testing::Values(
        ReadCase{"fourLines", kPath + "\r\n7\r\nqcyes\r\n12\r\n", kPath, 7, true, 12, ""},
        ReadCase{"lfLines", kPath + "\n7\nqcyes\n12\n", kPath, 7, true, 12, ""},
        ReadCase{"fifthLineIsTheEngine", "p\r\n1\r\nqcno\r\n3\r\nbing\r\n", "p", 1, false, 3, "", "bing", false},
        ReadCase{"sixLines", "p\r\n1\r\nqcno\r\n3\r\ngoogle\r\nyes\r\n", "p", 1, false, 3, "", "google", true},
        ReadCase{"seventhLineIgnored", "p\r\n1\r\nqcno\r\n3\r\nclassic\r\nno\r\nx\r\n", "p", 1, false, 3, "", "classic",
                 false},
        ReadCase{"threeLines", "p\r\n4\r\nqcyes\r\n", "p", 4, true, std::nullopt, "'' is not a valid integer value"},
        ReadCase{"emptyFile", "", "", std::nullopt, std::nullopt, std::nullopt, "'' is not a valid integer value"},
        ReadCase{"upperCaseOption", "p\r\n0\r\nQCYES\r\n5\r\n", "p", 0, false, 5, ""},
        ReadCase{"optionWithBlank", "p\r\n0\r\nqcyes \r\n5\r\n", "p", 0, false, 5, ""},
        ReadCase{"intervalZero", "p\r\n0\r\nqcno\r\n0\r\n", "p", 0, false, 1, ""},
        ReadCase{"intervalTooLarge", "p\r\n0\r\nqcno\r\n5000\r\n", "p", 0, false, 1000, ""},
        ReadCase{"positionNotANumber", "p\r\nabc\r\nqcyes\r\n9\r\n", "p", std::nullopt, std::nullopt, std::nullopt,
                 "'abc' is not a valid integer value"},
        ReadCase{"negativePosition", "\r\n-1\r\nqcno\r\n5\r\n", "", -1, false, 5, ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ReadSettingsFile, NoFileChangesNothing)
{
    TempDir dir;
    Applied applied;
    // A missing file is no error, unlike an empty one, which fails at its second line.
    ReadSettingsFile(dir.path(), applied);
    EXPECT_FALSE(applied.path || applied.index || applied.dedupe || applied.interval);
}

TEST(WriteSettingsFile, CrLfLinesWithPositionOneLessThenEngineAndSiteOption)
{
    TempDir dir;
    // The stored position is one less than the given one: 0 is written as -1, and 5 below as 4.
    // The reader hands over the stored number as it is. The omitted last two values are written as
    // classic and no.
    WriteSettingsFile(dir.path(), {kPath, 0, false, 5});
    EXPECT_EQ(test::readBytes(dir / "quembry.ini"), kPath + "\r\n-1\r\nqcno\r\n5\r\nclassic\r\nno\r\n");
    WriteSettingsFile(dir.path(), {"", 5, true, 1000, "bing", true});
    EXPECT_EQ(test::readBytes(dir / "quembry.ini"), "\r\n4\r\nqcyes\r\n1000\r\nbing\r\nyes\r\n");
}

TEST(WriteSettingsFile, FailedWriteKeepsThePreviousFileWhole)
{
    TempDir dir;
    const std::string before = "old\r\n3\r\nqcno\r\n5\r\n";
    test::writeBytes(dir / "quembry.ini", before);
    std::string error;
    // Permission bits do not stop root, so the denied case can be provoked this way only for other
    // users.
    if (::geteuid() != 0) {
        // The old file itself stays writable; only the folder is locked. The expected denial
        // therefore shows that writing needs to create an entry in the folder.
        std::filesystem::permissions(dir.path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        try {
            WriteSettingsFile(dir.path(), {"new", 9, true, 7});
        } catch (const Error& e) {
            error = e.what();
        }
        // Write permission has to come back before the checks and the second half, which must fail
        // for the size limit and not for access; the folder could not be emptied without it
        // either.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(error, "File access denied");
        EXPECT_EQ(test::readBytes(dir / "quembry.ini"), before);
    }
    // Root writes anywhere: a file size limit fails the write as a full disk would.
    error.clear();
    // The new content is longer than three bytes, so the write breaks off partway; 27 in the
    // message is the system's error number for a file that is too large.
    test::withFileSizeLimit(3, [&] {
        try {
            WriteSettingsFile(dir.path(), {"a much longer keyword file path", 9, true, 7});
        } catch (const Error& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "I/O error 27");
    EXPECT_EQ(test::readBytes(dir / "quembry.ini"), before);
    // One entry means that the failed attempt left no partial file beside the old one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteSettingsFile, ReadOnlyFileIsAccessDeniedAlsoForRoot)
{
    TempDir dir;
    const std::string before = "old\r\n3\r\nqcno\r\n5\r\n";
    const auto path = dir / "quembry.ini";
    test::writeBytes(path, before);
    const auto readOnly =
        std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
    // The folder stays writable here, and replacing a file by renaming needs only that, while root
    // could even open it for writing. The refusal must therefore come from looking at the file's
    // own mode.
    std::filesystem::permissions(path, readOnly);
    std::string error;
    try {
        WriteSettingsFile(dir.path(), {"new", 9, true, 7});
    } catch (const Error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "File access denied");
    EXPECT_EQ(test::readBytes(path), before);
    // The mode must survive as well, so the writer may not lift the protection to get its work
    // done.
    EXPECT_EQ(std::filesystem::status(path).permissions(), readOnly);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
