#pragma once

#include "sort/linekeyer.h"
#include "sort/workers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace quembry {

// The threads of a sort and a LineKeyer for each of them.
class SortTeam {
public:
    // threads 0: defaultThreadCount(). The keyers follow the comparison's locale of now.
    explicit SortTeam(unsigned threads, const std::atomic<bool>* cancel = nullptr);
    Workers& workers() { return workers_; }
    unsigned count() const { return workers_.count(); }
    LineKeyer& keyer(unsigned worker) { return *keyers_[worker]; }

private:
    Workers workers_;
    std::vector<std::unique_ptr<LineKeyer>> keyers_;
};

// Takes the distinct lines of a sort in ascending order, as blocks of bytes in its own format.
class SortedSink {
public:
    virtual ~SortedSink() = default;
    // Whether the lines that need their collation keys (LineKeyer::needsKey) come with them;
    // otherwise every key is empty.
    virtual bool wantsKeys() const { return false; }
    // The bytes a line takes in the sink's format.
    virtual size_t sizeOf(std::string_view line, std::string_view key) const = 0;
    // Puts those bytes at `to`; may run on several threads at once.
    virtual void put(char* to, std::string_view line, std::string_view key) const = 0;
    // Takes the next block of whole lines made by put(); blocks come one at a time and in order.
    virtual void write(std::string_view block) = 0;
};

// Splits text into lines (CR LF, lone CR or lone LF ends a line), sorts them in the keyers'
// collation order and hands each distinct line once to sink. Of lines that compare equal the
// first in the text is kept. The team's threads share the work; the output does not depend on
// how many there are. The sink's blocks are of about blockSize bytes, one in the making for
// each thread. done(share), when given, hears the share of the work done so far (0 to 1), never
// from two threads at once. Returns the number of lines handed over.
int64_t sortDistinctLines(std::string_view text, SortTeam& team, SortedSink& sink, size_t blockSize = size_t{4} << 20,
                          const std::function<void(double)>& done = {});

} // namespace quembry
