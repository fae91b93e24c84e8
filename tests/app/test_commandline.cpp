#include "app/commandline.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace quembry;

namespace {

QStringList args(std::initializer_list<const char*> list)
{
    // The parser expects the program name first, as in argv, so the command word or first option
    // is the second entry.
    QStringList out{QStringLiteral("quembry")};
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

struct HostCase {
    const char* name;
    QStringList arguments;
    Command command;
};

class SharedOptions : public testing::TestWithParam<HostCase> {};

// Every command takes the shared options in both forms, before or after its own arguments.
TEST_P(SharedOptions, SearchHostAndAppDirInBothForms)
{
    const CommandLine line = parseCommandLine(GetParam().arguments);
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.command, GetParam().command);
    // Comparing with a filled optional also fails when the option was not seen at all.
    EXPECT_EQ(line.searchHost, std::optional<std::string>("127.0.0.1:8080"));
    EXPECT_EQ(line.appDir, std::optional<std::filesystem::path>("/tmp/q"));
}

// The Qt options in the third case must pass through together with their separate values;
// otherwise "offscreen" or "fusion" would be taken for an unexpected argument. The harvest and
// merge cases move the shared options around the files to show that the order does not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, SharedOptions,
    testing::Values(
        HostCase{"windowSpaced", args({"--search-host", "127.0.0.1:8080", "--app-dir", "/tmp/q"}), Command::Window},
        HostCase{"windowEquals", args({"--search-host=127.0.0.1:8080", "--app-dir=/tmp/q"}), Command::Window},
        HostCase{
            "windowWithQtOptions",
            args({"-platform", "offscreen", "--search-host=127.0.0.1:8080", "-style", "fusion", "--app-dir", "/tmp/q"}),
            Command::Window},
        HostCase{"harvestSpaced", args({"harvest", "kw.txt", "--search-host", "127.0.0.1:8080", "--app-dir", "/tmp/q"}),
                 Command::Harvest},
        HostCase{"harvestEquals", args({"harvest", "--search-host=127.0.0.1:8080", "kw.txt", "--app-dir=/tmp/q"}),
                 Command::Harvest},
        HostCase{"mergeSpaced",
                 args({"merge", "-o", "out.txt", "in.txt", "--search-host", "127.0.0.1:8080", "--app-dir", "/tmp/q"}),
                 Command::Merge},
        HostCase{"mergeEquals",
                 args({"merge", "--search-host=127.0.0.1:8080", "--out=out.txt", "--app-dir=/tmp/q", "in.txt"}),
                 Command::Merge}),
    [](const testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST(CommandLineParser, HarvestTakesItsOwnOptions)
{
    const CommandLine line =
        parseCommandLine(args({"harvest", "kw.txt", "--out", "o.txt", "--titles", "--from=3", "--interval", "7"}));
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.keywordFile, std::filesystem::path("kw.txt"));
    EXPECT_EQ(line.out, std::optional<std::filesystem::path>("o.txt"));
    EXPECT_TRUE(line.titles);
    EXPECT_EQ(line.from, std::optional<std::string>("3"));
    EXPECT_EQ(line.interval, std::optional<int>(7));
    EXPECT_FALSE(line.unique);
    EXPECT_EQ(line.address, std::nullopt);

    const CommandLine shaped = parseCommandLine(
        args({"harvest", "kw.txt", "--exclude", "x.txt", "--address=origin", "--unique", "--related", "r.txt"}));
    EXPECT_EQ(shaped.error, "");
    EXPECT_EQ(shaped.exclude, std::optional<std::string>("x.txt"));
    EXPECT_EQ(shaped.address, std::optional<std::string>("origin"));
    EXPECT_TRUE(shaped.unique);
    EXPECT_EQ(shaped.related, std::optional<std::string>("r.txt"));
}

TEST(CommandLineParser, MergeTakesOutputAndInputsInOrder)
{
    const CommandLine line = parseCommandLine(args({"merge", "b.txt", "-o", "out.txt", "a.txt"}));
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.mergeOutput, std::optional<std::filesystem::path>("out.txt"));
    // The inputs keep the order of the command line, b before a, even with the output option
    // between them.
    EXPECT_EQ(line.mergeInputs, (std::vector<std::filesystem::path>{"b.txt", "a.txt"}));
    // An absent budget stays empty rather than 0, so the two can be told apart.
    EXPECT_EQ(line.mergeMemory, std::nullopt);
}

TEST(CommandLineParser, MergeTakesAMemoryBudget)
{
    // The suffixes are binary: 512M is 512 * 1048576 = 536870912 bytes. The operand is widened to
    // 64 bits before the shift, since 2 << 30 does not fit a 32-bit int. A number without a suffix
    // is taken as bytes.
    EXPECT_EQ(parseCommandLine(args({"merge", "--memory", "512M", "-o", "out.txt", "a.txt"})).mergeMemory,
              std::optional<uint64_t>(uint64_t{512} << 20));
    EXPECT_EQ(parseCommandLine(args({"merge", "-o", "out.txt", "a.txt", "--memory=2G"})).mergeMemory,
              std::optional<uint64_t>(uint64_t{2} << 30));
    EXPECT_EQ(parseCommandLine(args({"merge", "-o", "out.txt", "a.txt", "--memory", "4096"})).mergeMemory,
              std::optional<uint64_t>(4096));
}

TEST(CommandLineParser, MergeTakesAThreadCount)
{
    EXPECT_EQ(parseCommandLine(args({"merge", "-o", "out.txt", "a.txt"})).mergeThreads, std::nullopt);
    EXPECT_EQ(parseCommandLine(args({"merge", "--threads", "1", "-o", "out.txt", "a.txt"})).mergeThreads,
              std::optional<unsigned>(1));
    EXPECT_EQ(parseCommandLine(args({"merge", "-o", "out.txt", "a.txt", "--threads=256"})).mergeThreads,
              std::optional<unsigned>(256));
}

struct BadCase {
    const char* name;
    QStringList arguments;
    std::string error;
    const char* withoutValue = nullptr; // the option whose value is missing: Qt's own message
};

// Qt's own text for an option without its value, in whatever language Qt speaks here.
std::string missingValue(const char* option)
{
    // Looks the text up in Qt's own translation context, so the comparison still holds when a
    // translation is loaded. The option is given with its dashes, just as the user typed it.
    return QCoreApplication::translate("QCommandLineParser", "Missing value after '%1'.")
        .arg(QString::fromLatin1(option))
        .toStdString();
}

const std::string kBadMemory = "--memory takes a size such as 512M or 2G (K, M, G or plain bytes)";
const std::string kBadThreads = "--threads takes 1 to 256";

class BadArguments : public testing::TestWithParam<BadCase> {};

TEST_P(BadArguments, AreErrors)
{
    const CommandLine line = parseCommandLine(GetParam().arguments);
    // A case that names an option in withoutValue ignores its error text, which is why those rows
    // leave it empty.
    EXPECT_EQ(line.error, GetParam().withoutValue ? missingValue(GetParam().withoutValue) : GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArguments,
    testing::Values(
        BadCase{"windowUnknown", args({"--bogus"}), "unknown option bogus"},
        BadCase{"windowPositional", args({"kw.txt"}), "unexpected argument kw.txt"},
        BadCase{"hostWithoutValue", args({"--search-host"}), "", "--search-host"},
        BadCase{"harvestNoFile", args({"harvest"}), "no keyword file"},
        BadCase{"harvestTwoFiles", args({"harvest", "a", "b"}), "one keyword file only"},
        BadCase{"harvestIntervalZero", args({"harvest", "a", "--interval", "0"}), "--interval takes 1 to 1000 seconds"},
        BadCase{"harvestIntervalText", args({"harvest", "a", "--interval", "x"}), "'x' is not a valid integer value"},
        BadCase{"harvestMergeOption", args({"harvest", "a", "-o"}), "", "-o"},
        BadCase{"mergeNoOutput", args({"merge", "a"}), "an output (-o OUT) and at least one input are needed"},
        BadCase{"mergeNoInput", args({"merge", "-o", "out"}), "an output (-o OUT) and at least one input are needed"},
        BadCase{"mergeTwoOutputs", args({"merge", "-o", "x", "-o", "y", "a"}), "one output only"},
        BadCase{"mergeHarvestOption", args({"merge", "-o", "x", "a", "--titles"}), "unknown option titles"},
        BadCase{"mergeMemoryZero", args({"merge", "-o", "x", "a", "--memory", "0"}), kBadMemory},
        BadCase{"mergeMemoryWord", args({"merge", "-o", "x", "a", "--memory", "lots"}), kBadMemory},
        BadCase{"mergeMemoryOtherUnit", args({"merge", "-o", "x", "a", "--memory", "1T"}), kBadMemory},
        BadCase{"mergeMemoryWithoutValue", args({"merge", "-o", "x", "a", "--memory"}), "", "--memory"},
        BadCase{"harvestMemoryOption", args({"harvest", "a", "--memory", "1G"}), "unknown option memory"},
        BadCase{"mergeThreadsZero", args({"merge", "-o", "x", "a", "--threads", "0"}), kBadThreads},
        BadCase{"mergeThreadsAboveTheMost", args({"merge", "-o", "x", "a", "--threads", "257"}), kBadThreads},
        BadCase{"mergeThreadsNegative", args({"merge", "-o", "x", "a", "--threads=-2"}), kBadThreads},
        BadCase{"mergeThreadsWord", args({"merge", "-o", "x", "a", "--threads", "all"}), kBadThreads},
        BadCase{"mergeThreadsWithoutValue", args({"merge", "-o", "x", "a", "--threads"}), "", "--threads"},
        BadCase{"harvestThreadsOption", args({"harvest", "a", "--threads", "2"}), "unknown option threads"},
        BadCase{"harvestAddressForm", args({"harvest", "a", "--address", "domain"}),
                "--address takes full, origin or host"},
        BadCase{"harvestExcludeWithoutFile", args({"harvest", "a", "--exclude"}), "", "--exclude"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(CommandLineParser, HelpForEachCommand)
{
    EXPECT_TRUE(parseCommandLine(args({"--help"})).help);
    // Harvest without a file is normally an error; asking for help must still succeed and keep the
    // command, so the right help can be shown.
    const CommandLine harvest = parseCommandLine(args({"harvest", "-h"}));
    EXPECT_TRUE(harvest.help);
    EXPECT_EQ(harvest.command, Command::Harvest);
    EXPECT_TRUE(parseCommandLine(args({"merge", "--help"})).help);
}

// The command is part of the expectation, because a version request must not reset it to Window.
struct VersionCase {
    const char* name;
    QStringList arguments;
    Command command;
};

class VersionOption : public testing::TestWithParam<VersionCase> {};

// --version needs none of a command's own arguments and wins over them.
TEST_P(VersionOption, IsTakenByEveryCommand)
{
    // The table includes an interval of 0 and missing files, each an error on its own, so the
    // version request has to be handled before those checks.
    const CommandLine line = parseCommandLine(GetParam().arguments);
    EXPECT_EQ(line.error, "");
    EXPECT_TRUE(line.version);
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.command, GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOption,
    testing::Values(VersionCase{"window", args({"--version"}), Command::Window},
                    VersionCase{"windowWithQtOptions", args({"-platform", "offscreen", "--version"}), Command::Window},
                    VersionCase{"harvestWithoutFile", args({"harvest", "--version"}), Command::Harvest},
                    VersionCase{"harvestWithFile", args({"harvest", "kw.txt", "--interval", "0", "--version"}),
                                Command::Harvest},
                    VersionCase{"mergeWithoutFiles", args({"merge", "--version"}), Command::Merge}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(CommandLineParser, VersionWithABadOptionIsAnError)
{
    // An unknown option is still reported, and the version flag then stays false, so a caller
    // looking at either field sees the failure.
    const CommandLine line = parseCommandLine(args({"--version", "--bogus"}));
    EXPECT_EQ(line.error, "unknown option bogus");
    EXPECT_FALSE(line.version);
    // With both requests present and no bad option, help is still set.
    EXPECT_TRUE(parseCommandLine(args({"--version", "--help"})).help);
}

// The package's version is the one the window title and the About box show ("V2.0", "Ver 2.0").
TEST(CommandLineParser, VersionTextIsTheWindowsVersion) { EXPECT_EQ(versionText(), "quembry 2.0\n"); }

} // namespace
