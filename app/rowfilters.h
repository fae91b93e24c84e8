#pragma once

#include "files/addressform.h"
#include "files/exclusions.h"
#include "files/sites.h"
#include "search/ports.h"
#include "settings/options.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

namespace quembry {

// The exclusion file as the run's row filter.
class ExclusionFilter final : public RowFilter {
public:
    explicit ExclusionFilter(Exclusions exclusions) : exclusions_(std::move(exclusions)) {}
    bool excluded(const ResultRow& row) const override { return exclusions_.excluded(row.target, row.title); }

private:
    Exclusions exclusions_;
};

// The exclusion file at `path` ("" for none); throws its problems, one a line, naming each
// line by its number.
std::optional<ExclusionFilter> readExclusionFilter(const std::string& pathUtf8);

AddressForm addressForm(AddressOption option);

// Which rows a file gets and how their addresses read: in the chosen form; with `unique`, the
// first of addresses equal in that form (letter case ignored, as the text file compares them);
// with `onePerSite`, the first of each web site.
class WrittenRows final {
public:
    WrittenRows(AddressForm form, bool unique, bool onePerSite) : form_(form), unique_(unique), onePerSite_(onePerSite)
    {
    }
    // The row with its address in the written form, or nothing when it is left out.
    std::optional<ResultRow> take(const ResultRow& row);

private:
    AddressForm form_;
    bool unique_;
    bool onePerSite_;
    std::unordered_set<std::string> seen_;
    SiteFilter sites_;
};

} // namespace quembry
