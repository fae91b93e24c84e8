#pragma once

#include "files/merge.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

class QWidget;

namespace quembry {

// mergeFiles on a worker thread, waited for in a local event loop, so that the window goes on
// painting and its timers and the browser's events go on being handled. After a moment a
// window-modal dialog (合并网址列表) shows the share done and 取消, and the window takes no
// other command; until it shows, input to the window waits. progress hears setBusy and
// setStatus on this thread, in the order the merge gives them. Returns what mergeFiles returns,
// or nothing when 取消 stopped the merge: the output is then as it was and no work file is left.
// The merge's failure is thrown here, after its texts.
std::optional<int64_t> mergeInTheBackground(QWidget* window, const std::vector<std::filesystem::path>& inputs,
                                            const std::filesystem::path& output, MergeProgress& progress,
                                            MergeOptions options = {});

} // namespace quembry
