#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quembry {

// Writes one target a line in CP936 (a character GBK lacks becomes "?"), CR LF after each. With
// dedupe, of targets that TextCollator finds equal only the first is written, in list order.
// The file is replaced only when complete: "Cannot create file %s" or "Stream write error"
// leave the old one whole. Targets are UTF-8.
void saveResults(const std::filesystem::path& path, const std::vector<std::string>& targets, bool dedupe);

// The rows a save keeps, as indexes in list order: with dedupe the first of targets that
// TextCollator finds equal in CP936, as the text file holds them; with onePerSite the first row
// of each web site (files/sites.h). Targets are UTF-8.
std::vector<size_t> rowsToSave(const std::vector<std::string>& targets, bool dedupe, bool onePerSite);

} // namespace quembry
