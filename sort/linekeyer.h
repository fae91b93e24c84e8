#pragma once

#include "core/collate.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quembry {

class AsciiCollation;

// Collation keys and comparison of CP936 lines in TextCollator's order. Lines of ASCII bytes
// only take a shortcut that gives the same key bytes as ICU without converting the text; a
// locale whose ASCII letters do not allow it (contractions, numeric ordering, case level, ...)
// is detected when the keyer is made and then every line goes through ICU. One per thread.
class LineKeyer {
public:
    LineKeyer();
    ~LineKeyer();
    LineKeyer(const LineKeyer&) = delete;
    LineKeyer& operator=(const LineKeyer&) = delete;

    // A keyer for another thread, of the same locale, sharing this one's ASCII tables.
    std::unique_ptr<LineKeyer> twin() const;

    bool hasAsciiShortcut() const { return ascii_ != nullptr; }
    const AsciiCollation* asciiCollation() const { return ascii_.get(); }
    // The same bytes as TextCollator::Keyer::appendSortKey.
    void appendSortKey(std::string_view line, std::string& out);
    // -1, 0 or 1, as TextCollator::compare.
    int compare(std::string_view a, std::string_view b);
    // Whether a line must be kept with its key for compareWithKeys: all but pure-ASCII lines
    // when the shortcut is there.
    bool needsKey(std::string_view line) const;
    // -1, 0 or 1, as compare, for lines that come with their keys (empty where not needed).
    int compareWithKeys(std::string_view a, std::string_view keyA, std::string_view b, std::string_view keyB);
    // The lower-levels part of the key of an ASCII line with that many weights (see
    // AsciiCollation); only with the shortcut.
    const std::string& lowerLevelsTail(size_t weights);

private:
    explicit LineKeyer(std::shared_ptr<const AsciiCollation> ascii);

    TextCollator::Keyer keyer_;
    std::shared_ptr<const AsciiCollation> ascii_;
    std::unordered_map<size_t, std::string> tails_;
};

// ASCII bytes in a locale where each (case folded) is either ignorable or one collation element
// with common secondary and tertiary weights, no contractions and no primary compression: a
// line's key is then its bytes' primary weights in a row plus a lower-levels part that depends
// only on how many weights there are, and lines compare by the rank of those weights.
class AsciiCollation {
public:
    static std::shared_ptr<const AsciiCollation> build(TextCollator::Keyer& keyer);

    int compare(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) const;
    // Appends the primary weights of an ASCII line; returns how many there are.
    size_t appendPrimaries(std::string_view line, std::string& out) const;
    // Compares the line's key with `key` without making it: the weights first, then
    // tail(count), the lower-levels part for that many weights, only when all weights agree.
    template <class Tail>
    int compareToKey(const unsigned char* line, size_t n, std::string_view key, Tail&& tail) const;

    uint8_t rank[256] = {}; // 0: ignorable; weights rank from 1 in collation order
    uint8_t weightLength[256] = {};
    unsigned char weight[128][4] = {};
    char reference = 'a'; // a byte whose repeats give the lower-levels part of any count
};

template <class Tail>
int AsciiCollation::compareToKey(const unsigned char* line, size_t n, std::string_view key, Tail&& tail) const
{
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const size_t kn = key.size();
    size_t pos = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = line[i];
        const size_t length = weightLength[c];
        if (!length)
            continue;
        ++count;
        for (size_t b = 0; b < length; ++b, ++pos) {
            if (pos == kn)
                return 1;
            if (weight[c][b] != k[pos])
                return weight[c][b] < k[pos] ? -1 : 1;
        }
    }
    const int r = std::string_view(tail(count)).compare(key.substr(pos));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace quembry
