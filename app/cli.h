#pragma once

#include "app/commandline.h"

#include <cstdio>
#include <string>

namespace quembry {

// `quembry harvest ...` and `quembry merge ...`: the window's long jobs without a window.
// Each returns the process's exit status.
int runHarvestCommand(const CommandLine& options, char** argv);
int runMergeCommand(const CommandLine& options);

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
