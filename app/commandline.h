#pragma once

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quembry {

enum class Command { Window, Harvest, Merge, ProfileCheck };

// What the arguments ask for. One parser reads the window's, harvest's and merge's arguments,
// so every command takes the shared options in the same forms ("--search-host H" and
// "--search-host=H").
struct CommandLine {
    Command command = Command::Window;
    bool help = false;
    bool version = false;
    std::string error; // empty when the arguments are good

    // Every command.
    std::optional<std::string> searchHost;
    std::optional<std::filesystem::path> appDir;

    // harvest KEYWORD_FILE
    std::filesystem::path keywordFile;
    std::optional<std::filesystem::path> out;
    bool titles = false;
    std::optional<std::string> from; // as typed; the run converts it
    std::optional<int> interval;
    bool verbose = false;              // let Qt's and Chromium's own messages through
    std::optional<std::string> engine; // the page profile; the classic one when not given
    bool csv = false;                  // --format csv
    bool onePerSite = false;
    // What the run does on a block or a load failure, over quembry-options.ini's [run].
    std::optional<bool> waitOnBlock; // --on-block wait|end
    std::optional<std::chrono::seconds> blockWait;
    std::optional<int> retries;
    std::optional<std::chrono::seconds> errorWait;
    std::optional<int> jitter;
    std::optional<std::string> proxy;               // --proxy URL, over [proxy] proxy=
    std::optional<std::filesystem::path> proxyList; // --proxy-list FILE, over [proxy] list=
    std::optional<int> to;                          // --to N: the run ends before keyword N
    std::optional<std::string> exclude;             // --exclude FILE (UTF-8), over [filter] exclude=
    std::optional<std::string> address;             // --address full|origin|host, over [filter] address=
    bool unique = false;                            // --unique: each written address once
    std::optional<std::string> related;             // --related FILE (UTF-8): collect the suggested searches
    std::optional<int> workers;                     // --workers N: so many worker processes
    // A worker of `harvest --workers` (its number, from 1) and the proxies of the list it takes.
    std::optional<int> worker;
    std::vector<size_t> workerProxies;

    // profile check PAGE --engine NAME [--url URL]
    std::filesystem::path checkPage;
    std::optional<std::string> checkUrl;

    // merge [--memory SIZE] [--threads N] -o OUT IN...
    std::optional<std::filesystem::path> mergeOutput;
    std::vector<std::filesystem::path> mergeInputs;
    std::optional<uint64_t> mergeMemory; // bytes
    std::optional<unsigned> mergeThreads;
};

// arguments[0] is the program. Qt's own window options (-platform, -style, ...) are let through
// for the window.
CommandLine parseCommandLine(const QStringList& arguments);
QStringList argumentList(int argc, char** argv);

// The usage text of a command.
const char* usageText(Command command);
// "quembry VERSION" and a line end: what --version prints.
std::string versionText();

} // namespace quembry
