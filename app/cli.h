#pragma once

#include "app/commandline.h"
#include "core/resultrow.h"
#include "files/addressform.h"
#include "files/related.h"
#include "search/searchrun.h"
#include "settings/proxy.h"
#include "ui/application.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quembry {

// `quembry harvest ...` and `quembry merge ...`: the window's long jobs without a window.
// Each returns the process's exit status.
int runHarvestCommand(const CommandLine& options, char** argv);
int runMergeCommand(const CommandLine& options);
// `quembry profile check PAGE --engine NAME`: what a run would read on a saved page.
int runProfileCheckCommand(const CommandLine& options, char** argv);

// "harvest", "merge", "profile check": the command as typed.
inline const char* commandName(Command command)
{
    switch (command) {
    case Command::Harvest:
        return "harvest";
    case Command::Merge:
        return "merge";
    case Command::ProfileCheck:
        return "profile check";
    case Command::Window:
        break;
    }
    return "";
}

// `harvest --workers N`: the keywords from `from` (or the saved position) dealt out to N worker
// processes, one at a time to the next idle one, and the run's `proxyCount` proxies shared out
// among them; rows written keyword by keyword. The position goes to `settings`, what was
// finished beside quembry.ini so that a resume repeats none of it.
int runHarvestWorkers(const CommandLine& options, const std::filesystem::path& appDir,
                      const std::vector<std::string>& keywords, int from, int interval, size_t proxyCount,
                      std::FILE* rows, SettingsPort& settings, AddressForm form, RelatedKeywordFile* related);
// One worker of them: keywords from standard input, rows and progress to standard output.
int runHarvestWorker(const CommandLine& options, const std::filesystem::path& appDir, const PageProfile& engine,
                     const std::vector<std::string>& otherEngines, const std::optional<std::string>& searchHost,
                     const RunPolicy& policy, std::vector<ProxyAddress> proxies, const RowFilter* filter);

// A row as harvest writes it: its address in CP936 (TAB and the title with --titles), or a CSV
// record; CR LF-ended.
std::string harvestLine(const ResultRow& row, const CommandLine& options);

// What the commands that load pages stand on: an off-screen application with the browser's
// environment set (Qt's and Chromium's own talk kept off standard error unless --verbose), the
// program's folder, and its engine profiles, whose problems are said on standard error.
class HeadlessApp {
public:
    HeadlessApp(const CommandLine& options, char** argv);
    Application& app() { return app_; }
    const std::filesystem::path& appDir() const { return appDir_; }
    const ProfileSet& profiles() const { return profiles_; }

private:
    // Sets the environment the application must find; the argument count Qt is given.
    static int prepare(const CommandLine& options);

    int argc_;
    Application app_;
    std::filesystem::path appDir_;
    ProfileSet profiles_;
};
// A title stays on its row: its own line breaks and tabs become one space each.
std::string flattenTitle(const std::string& title);

// A line of the command's own output, out at once.
inline void printLine(std::FILE* out, const std::string& text)
{
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

inline constexpr int kExitDone = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBlocked = 3;
inline constexpr int kExitNetwork = 4;
inline constexpr int kExitUnknownPage = 5;
inline constexpr int kExitInterrupted = 130;

} // namespace quembry
