#pragma once

#include "sort/bulk.h"

#include <cstdint>
#include <string_view>

namespace quembry {

class LineKeyer;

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

// Splits text into lines (CR LF, lone CR or lone LF ends a line), sorts them in the keyer's
// collation order and hands each distinct line once to sink. Of lines that compare equal the
// first in the text is kept. Returns the number of lines handed over. lineBound, when not 0, is
// at least the number of lines (say the CRs and LFs plus one) and spares a count.
int64_t sortDistinctLines(std::string_view text, LineKeyer& keyer, SortedSink& sink, size_t lineBound = 0);

} // namespace quembry
