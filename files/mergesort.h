#pragma once

#include "files/bulk.h"

#include <cstdint>
#include <string_view>

namespace quembry {

class LineKeyer;

// Splits text into lines (CR LF, lone CR or lone LF ends a line), sorts them in the keyer's
// collation order and appends each distinct line once to out, CR LF after each. Of lines that
// compare equal the first in the text is kept. Returns the number of lines written.
int64_t sortDistinctLines(std::string_view text, LineKeyer& keyer, bulk::Bytes& out);

} // namespace quembry
