#pragma once

#include "files/bulk.h"

#include <cstdint>
#include <string_view>

namespace quembry {

class LineKeyer;

// Takes the distinct lines of a sort in ascending order.
class SortedSink {
public:
    virtual ~SortedSink() = default;
    // Whether take() wants the collation keys of the lines that need them.
    virtual bool wantsKeys() const { return false; }
    // key: the line's collation key when wanted and the line is not pure ASCII under a keyer
    // with the ASCII shortcut; else empty.
    virtual void take(std::string_view line, std::string_view key) = 0;
};

// Splits text into lines (CR LF, lone CR or lone LF ends a line), sorts them in the keyer's
// collation order and hands each distinct line once to sink. Of lines that compare equal the
// first in the text is kept. Returns the number of lines handed over.
int64_t sortDistinctLines(std::string_view text, LineKeyer& keyer, SortedSink& sink);

} // namespace quembry
