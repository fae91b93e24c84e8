#pragma once

#include "app/commandline.h"

#include <cstdio>
#include <string>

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

// Keeps Qt's and Chromium's own start-up talk off standard error.
void silenceEngineNoise();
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
