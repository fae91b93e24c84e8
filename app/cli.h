#pragma once

namespace quembry {

// `quembry harvest ...` and `quembry merge ...`: the window's long jobs without a window.
// Returns the process's exit status.
int runHarvestCommand(int argc, char** argv);
int runMergeCommand(int argc, char** argv);
void printMainUsage(bool toStdout);

} // namespace quembry
