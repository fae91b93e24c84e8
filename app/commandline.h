#pragma once

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quembry {

enum class Command { Window, Harvest, Merge };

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
