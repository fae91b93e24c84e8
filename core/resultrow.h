#pragma once

#include <chrono>
#include <string>

namespace quembry {

// One result as a run finds it, the same from the page to the list, the journal, the CSV and
// the command line. Texts are UTF-8 and keep every character the page had; CP936 is made only
// where a file of the program's text form is written.
struct ResultRow {
    std::string target{};  // the result's address
    std::string title{};   // the result's text as the page shows it
    std::string keyword{}; // the keyword line as searched (trimmed); empty for a row put back from a journal
    int page = 0;          // the keyword's result page, from 1; 0 when not known
    int rank = 0;          // the row's place among the rows of that page, from 1; 0 when not known
    std::chrono::sys_seconds foundAt{}; // when its page was read; the epoch when not known

    bool operator==(const ResultRow&) const = default;
};

} // namespace quembry
