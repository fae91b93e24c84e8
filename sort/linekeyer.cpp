/*
 * Builds tables of primary weights for single ASCII bytes and uses them to make or compare
 * collation keys without a collator call per line. The tables are kept after their results match
 * the collator's own keys; otherwise build gives null and lines go through keyer_. Key making
 * joins a line's weights with a cached tail that depends on their number, while comparing two
 * ASCII lines needs ranks alone. Twins share the constant tables, but each has its own keyer_ and
 * tail cache, which change during calls.
 */
#include "sort/linekeyer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quembry {

namespace {

constexpr char kLevelSeparator = '\x01';

bool isAscii(const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // The mask picks the top bit of each of the eight bytes, so byte order does not matter.
        if (w & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80)
            return false;
    return true;
}

bool isAscii(std::string_view s) { return isAscii(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace

// Probes the keyer with single bytes, doubled bytes and then all pairs. Any answer the tables
// cannot reproduce returns null, which turns the shortcut off.
std::shared_ptr<const AsciiCollation> AsciiCollation::build(TextCollator::Keyer& keyer)
{
    const auto keyOf = [&](std::string_view s) {
        std::string key;
        keyer.appendSortKey(s, key);
        return key;
    };
    auto order = std::make_shared<AsciiCollation>();
    std::string primary[128];
    const std::string emptyKey = keyOf("");
    std::string singleTail;
    bool haveReference = false;
    for (int c = 0; c < 128; ++c) {
        const char ch = static_cast<char>(c);
        // Made with a count, so byte 0 is a text of one character and not an empty one.
        const std::string key = keyOf(std::string(1, ch));
        const size_t sep = key.find(kLevelSeparator);
        if (sep == std::string::npos)
            return nullptr;
        if (sep == 0) {
            // An ignorable byte must leave no trace at any level, as appendPrimaries simply skips
            // it.
            if (key != emptyKey)
                return nullptr;
            continue;
        }
        const std::string p = key.substr(0, sep);
        // A weight must fit the four bytes of its table row, and its bytes must stay above the
        // separator, so that a line whose weights end first has the smaller key.
        if (p.size() > 4 || std::any_of(p.begin(), p.end(), [](char b) { return static_cast<unsigned char>(b) < 2; }))
            return nullptr;
        if (!haveReference) {
            singleTail = key.substr(sep);
            order->reference = ch;
            haveReference = true;
        } else if (key.compare(sep, std::string::npos, singleTail) != 0) {
            return nullptr;
        }
        // Two in a row must repeat the whole weight: no compression of lead bytes.
        const std::string twice = keyOf(std::string(2, ch));
        if (twice.compare(0, 2 * sep, p + p) != 0 || twice.size() <= 2 * sep || twice[2 * sep] != kLevelSeparator)
            return nullptr;
        primary[c] = p;
        order->weightLength[c] = static_cast<uint8_t>(p.size());
        std::memcpy(order->weight[c], p.data(), p.size());
    }
    if (!haveReference)
        return nullptr;

    std::vector<std::string> weights;
    for (const auto& p : primary)
        if (!p.empty())
            weights.push_back(p);
    std::sort(weights.begin(), weights.end());
    weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
    if (weights.size() > 255)
        return nullptr;
    // No weight may begin another, or weights in a row would not compare one by one.
    for (size_t i = 1; i < weights.size(); ++i)
        if (weights[i].compare(0, weights[i - 1].size(), weights[i - 1]) == 0)
            return nullptr;
    for (int c = 0; c < 128; ++c) {
        if (primary[c].empty())
            continue;
        const auto it = std::lower_bound(weights.begin(), weights.end(), primary[c]);
        // Adding 1 keeps 0 free for ignorable bytes. With sorted weights 2A, 2C and 2E, a byte of
        // weight 2C is found at index 1 and gets rank 2; bytes of equal weight share a rank.
        order->rank[c] = static_cast<uint8_t>(it - weights.begin() + 1);
    }

    // Every ordered pair of ASCII bytes in one text catches contractions and context rules.
    std::string pairs;
    pairs.reserve(2 * 128 * 128);
    for (int a = 0; a < 128; ++a)
        for (int b = 0; b < 128; ++b) {
            pairs.push_back(static_cast<char>(a));
            pairs.push_back(static_cast<char>(b));
        }
    std::string emulated;
    const size_t count = order->appendPrimaries(pairs, emulated);
    const std::string repeated = keyOf(std::string(count, order->reference));
    // Cutting off the repeated reference weights leaves the lower-levels part for count weights,
    // the same way lowerLevelsTail gets it.
    emulated.append(repeated, count * primary[static_cast<unsigned char>(order->reference)].size());
    if (emulated != keyOf(pairs))
        return nullptr;
    return order;
}

int AsciiCollation::compare(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) const
{
    // Equal bytes carry equal weights: pass the common start at memory speed.
    const size_t n = std::min(na, nb);
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    while (i < n && a[i] == b[i])
        ++i;
    size_t j = i;
    // From here the sides move separately, since ignorable bytes may stand in different places:
    // ranks 5, 0, 7 equal ranks 5, 7.
    for (;;) {
        uint8_t ra = 0;
        uint8_t rb = 0;
        while (i < na && (ra = rank[a[i]]) == 0)
            ++i;
        while (j < nb && (rb = rank[b[j]]) == 0)
            ++j;
        // The side that runs out of weights first is smaller, as its key has the separator where
        // the other has a weight byte of at least 2. If both run out, the counts agree and so do
        // the tails.
        if (i == na)
            return j == nb ? 0 : -1;
        if (j == nb)
            return 1;
        if (ra != rb)
            return ra < rb ? -1 : 1;
        ++i;
        ++j;
    }
}

size_t AsciiCollation::appendPrimaries(std::string_view line, std::string& out) const
{
    size_t count = 0;
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (weightLength[c]) {
            out.append(reinterpret_cast<const char*>(weight[c]), weightLength[c]);
            ++count;
        }
    }
    return count;
}

// keyer_ is declared before ascii_, so it is ready when build uses it.
LineKeyer::LineKeyer() : ascii_(AsciiCollation::build(keyer_)) {}
LineKeyer::LineKeyer(std::shared_ptr<const AsciiCollation> ascii) : ascii_(std::move(ascii)) {}
LineKeyer::~LineKeyer() = default;

// The constructor is private, so std::make_unique could not call it.
std::unique_ptr<LineKeyer> LineKeyer::twin() const { return std::unique_ptr<LineKeyer>(new LineKeyer(ascii_)); }

// Needs the shortcut tables. For three weights and a reference weight of one byte, it makes the
// key of three reference bytes and keeps it from byte 3 on. The returned reference outlasts later
// insertions, as an unordered_map does not move its elements.
const std::string& LineKeyer::lowerLevelsTail(size_t weights)
{
    auto it = tails_.find(weights);
    if (it == tails_.end()) {
        std::string key;
        keyer_.appendSortKey(std::string(weights, ascii_->reference), key);
        const size_t primaryLength = weights * ascii_->weightLength[static_cast<unsigned char>(ascii_->reference)];
        it = tails_.emplace(weights, key.substr(primaryLength)).first;
    }
    return it->second;
}

void LineKeyer::appendSortKey(std::string_view line, std::string& out)
{
    if (ascii_ && isAscii(line)) {
        const size_t weights = ascii_->appendPrimaries(line, out);
        out += lowerLevelsTail(weights);
        return;
    }
    keyer_.appendSortKey(line, out);
}

bool LineKeyer::needsKey(std::string_view line) const { return !ascii_ || !isAscii(line); }

int LineKeyer::compareWithKeys(std::string_view a, std::string_view keyA, std::string_view b, std::string_view keyB)
{
    const auto tail = [&](size_t count) -> const std::string& { return lowerLevelsTail(count); };
    // An empty key marks a line that needsKey turned down, so ascii_ must be set here.
    if (keyA.empty() && keyB.empty())
        return ascii_->compare(bytesOf(a), a.size(), bytesOf(b), b.size());
    if (keyA.empty())
        return ascii_->compareToKey(bytesOf(a), a.size(), keyB, tail);
    // The roles are swapped, so the sign is turned back.
    if (keyB.empty())
        return -ascii_->compareToKey(bytesOf(b), b.size(), keyA, tail);
    const int r = keyA.compare(keyB);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int LineKeyer::compare(std::string_view a, std::string_view b)
{
    if (ascii_ && isAscii(a) && isAscii(b))
        return ascii_->compare(bytesOf(a), a.size(), bytesOf(b), b.size());
    std::string ka;
    std::string kb;
    appendSortKey(a, ka);
    appendSortKey(b, kb);
    const int r = ka.compare(kb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace quembry
