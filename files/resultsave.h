#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quembry {

// Writes one target a line, CR LF after each, the bytes as they are. With dedupe, of targets
// that TextCollator finds equal only the first is written, in list order. The file is replaced
// only when complete: "Cannot create file %s" or "Stream write error" leave the old one whole.
void saveResults(const std::filesystem::path& path, const std::vector<std::string>& targets, bool dedupe);

// The rows a save keeps, as indexes in list order: with dedupe the first of targets that
// TextCollator finds equal, with onePerSite the first row of each web site (files/sites.h).
std::vector<size_t> rowsToSave(const std::vector<std::string>& targets, bool dedupe, bool onePerSite);

} // namespace quembry
