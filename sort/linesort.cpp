#include "sort/linesort.h"

#include "sort/bulk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quembry {

using namespace bulk;

SortTeam::SortTeam(unsigned threads, const std::atomic<bool>* cancel) : workers_(threads, cancel)
{
    keyers_.push_back(std::make_unique<LineKeyer>());
    for (unsigned w = 1; w < workers_.count(); ++w)
        keyers_.push_back(keyers_.front()->twin());
}

namespace {

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool endsLine(char c) { return c == '\n' || c == '\r'; }

// The first line start at or after p: where the work on a text can be cut, never between the
// CR and the LF of one line end.
size_t lineStartAtOrAfter(std::string_view text, size_t p)
{
    const size_t n = text.size();
    if (p == 0 || p >= n)
        return std::min(p, n);
    if (text[p - 1] == '\n')
        return p;
    if (text[p - 1] == '\r')
        return text[p] == '\n' ? p + 1 : p;
    while (p < n && !endsLine(text[p]))
        ++p;
    if (p >= n)
        return n;
    return p + ((text[p] == '\r' && p + 1 < n && text[p + 1] == '\n') ? 2 : 1);
}

// Calls add(start, end, high) for each line of [from, to), `from` a line start, `high` the OR
// of the line's bytes (in 8-byte words). A line end at the very end starts no further line.
template <class Add> void scanLines(std::string_view text, size_t from, size_t to, Add&& add)
{
    const unsigned char* p = bytesOf(text);
    size_t start = from;
    while (start < to) {
        size_t i = start;
        uint64_t high = 0;
        bool ended = false;
        if constexpr (std::endian::native == std::endian::little) {
            // Eight bytes at a time: the lowest marked byte is the first CR or LF.
            constexpr uint64_t ones = 0x0101010101010101ull;
            constexpr uint64_t highs = 0x8080808080808080ull;
            for (; i + 8 <= to; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                const uint64_t lf = w ^ (ones * '\n');
                const uint64_t cr = w ^ (ones * '\r');
                const uint64_t found = (((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs;
                if (found) {
                    const int k = std::countr_zero(found) / 8;
                    high |= k ? w & (~uint64_t{0} >> (64 - 8 * k)) : 0;
                    i += static_cast<size_t>(k);
                    ended = true;
                    break;
                }
                high |= w;
            }
        }
        if (!ended) {
            for (; i < to && p[i] != '\n' && p[i] != '\r'; ++i)
                high |= p[i];
            ended = i < to;
        }
        if (i - start > UINT32_MAX)
            throw std::length_error("line too long");
        add(start, i, high);
        if (!ended)
            return;
        start = i + ((p[i] == '\r' && i + 1 < to && p[i + 1] == '\n') ? 2 : 1);
    }
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

} // namespace

// The sort of the joined lines: pure-ASCII lines by the ranks of their weights, eight at a time
// (a radix sort over words of eight ranks, which passes long common starts such as
// "http://www." cheaply), the other lines by their ICU keys; then both lists are merged.
// Ties go to the earlier line, so the first of equal lines is the one kept. Every step is cut
// into tasks for the team; where a task begins never changes what comes out.
class LineSorter {
public:
    LineSorter(std::string_view text, SortTeam& team, size_t blockSize, const std::function<void(double)>& done)
        : text_(text), team_(team), workers_(team.workers()), ascii_(team.keyer(0).asciiCollation()),
          blockSize_(std::max<size_t>(blockSize, 1)), done_(done)
    {
    }

    // Hands the distinct lines over in order; returns their number.
    int64_t run(SortedSink& sink)
    {
        split();
        report(0.1);
        sortAscii();
        report(0.45);
        sortOthers();
        report(0.55);
        return emit(sink);
    }

private:
    struct AsciiLine {
        uint64_t word;   // the next eight ranks, first in the high byte; 0 past the end
        uint64_t offset; // of the line in the joined text: its join position too
        uint32_t length;
        uint32_t cursor; // bytes of the line that the ranks so far came from
    };
    struct OtherLine {
        uint64_t offset;
        uint64_t keyOffset;
        uint32_t length;
        uint32_t keyLength;
    };
    struct Range {
        size_t begin;
        size_t end;
    };

    static constexpr size_t kSmallGroup = 32;

    void report(double share)
    {
        if (done_)
            done_(share);
    }

    const unsigned char* bytes(uint64_t offset) const { return bytesOf(text_) + offset; }

    // Pieces of [0, n) for the team: a few for each thread, so that a slow one holds up little.
    size_t piecesFor(size_t n) const { return std::max<size_t>(1, std::min<size_t>(n, 4 * size_t{workers_.count()})); }

    // ---- lines

    bool isAsciiLine(uint64_t high) const { return ascii_ && !(high & kHighBits); }

    void split()
    {
        // Two passes over each piece: count, then write every line straight to its place.
        const size_t pieces = piecesFor(text_.size() >> 6);
        std::vector<size_t> starts(pieces + 1);
        for (size_t k = 0; k <= pieces; ++k)
            starts[k] =
                lineStartAtOrAfter(text_, text_.size() / pieces * k + (k == pieces ? text_.size() % pieces : 0));
        std::vector<size_t> asciiAt(pieces + 1, 0);
        std::vector<size_t> otherAt(pieces + 1, 0);
        workers_.forEach(pieces, [&](size_t k, unsigned) {
            size_t a = 0;
            size_t o = 0;
            scanLines(text_, starts[k], starts[k + 1], [&](size_t, size_t, uint64_t high) {
                if (isAsciiLine(high))
                    ++a;
                else
                    ++o;
            });
            asciiAt[k + 1] = a;
            otherAt[k + 1] = o;
        });
        for (size_t k = 0; k < pieces; ++k) {
            asciiAt[k + 1] += asciiAt[k];
            otherAt[k + 1] += otherAt[k];
        }
        asciiLines_.resize(asciiAt[pieces]);
        others_.resize(otherAt[pieces]);
        workers_.forEach(pieces, [&](size_t k, unsigned) {
            AsciiLine* a = asciiLines_.data() + asciiAt[k];
            OtherLine* o = others_.data() + otherAt[k];
            scanLines(text_, starts[k], starts[k + 1], [&](size_t start, size_t end, uint64_t high) {
                const auto length = static_cast<uint32_t>(end - start);
                if (isAsciiLine(high)) {
                    *a = {0, start, length, 0};
                    // The line is at hand now: its first word costs no trip to memory later.
                    fillWord(*a);
                    ++a;
                } else {
                    *o++ = {start, 0, length, 0};
                }
            });
            workers_.checkCancel();
        });
    }

    // ---- pure-ASCII lines

    void fillWord(AsciiLine& e) const
    {
        const uint8_t* rank = ascii_->rank;
        const unsigned char* s = bytes(e.offset);
        uint32_t i = e.cursor;
        const uint32_t n = e.length;
        uint64_t word = 0;
        int taken = 0;
        while (taken < 8 && i < n) {
            const uint8_t r = rank[s[i++]];
            if (r) {
                word = (word << 8) | r;
                ++taken;
            }
        }
        if (taken < 8)
            word = taken ? word << (8 * (8 - taken)) : 0;
        e.word = word;
        e.cursor = i;
    }

    void fill(size_t begin, size_t end)
    {
        // Past the first level the lines lie scattered in the text: fetch them ahead.
        constexpr size_t ahead = 8;
        for (size_t k = begin; k < end; ++k) {
            if (k + ahead < end) {
                const AsciiLine& later = asciiLines_[k + ahead];
                __builtin_prefetch(text_.data() + later.offset + later.cursor);
            }
            fillWord(asciiLines_[k]);
        }
    }

    struct ByWord {
        bool operator()(const AsciiLine& a, const AsciiLine& b) const
        {
            return a.word != b.word ? a.word < b.word : a.offset < b.offset;
        }
    };

    bool sameWords(size_t begin, size_t end) const
    {
        const uint64_t w = asciiLines_[begin].word;
        return std::all_of(asciiLines_.data() + begin, asciiLines_.data() + end,
                           [w](const AsciiLine& e) { return e.word == w; });
    }

    // Sorts a range whose lines agree so far by their next word. Lines of one group are always
    // in join order, so a range whose words are all equal needs no sort.
    void sortByWord(size_t begin, size_t end)
    {
        if (sameWords(begin, end))
            return;
        std::sort(asciiLines_.data() + begin, asciiLines_.data() + end, ByWord{});
    }

    // Calls next(begin, end) for each group of two or more lines whose words are equal and
    // not yet ended; lines whose words ended equal are equal lines.
    template <class Next> void groups(size_t begin, size_t end, Next&& next)
    {
        size_t g = begin;
        while (g < end) {
            size_t k = g + 1;
            const uint64_t w = asciiLines_[g].word;
            while (k < end && asciiLines_[k].word == w)
                ++k;
            if (k - g > 1) {
                if ((w & 0xFF) == 0)
                    std::fill(asciiDuplicate_.data() + g + 1, asciiDuplicate_.data() + k, 1);
                else
                    next(g, k);
            }
            g = k;
        }
    }

    int compareRest(const AsciiLine& a, const AsciiLine& b) const
    {
        return ascii_->compare(bytes(a.offset) + a.cursor, a.length - a.cursor, bytes(b.offset) + b.cursor,
                               b.length - b.cursor);
    }

    void finishSmall(size_t begin, size_t end)
    {
        AsciiLine* first = asciiLines_.data() + begin;
        AsciiLine* last = asciiLines_.data() + end;
        // Most small groups are one line and its repeats, already in join order.
        if (std::all_of(first + 1, last, [&](const AsciiLine& e) { return compareRest(*first, e) == 0; })) {
            std::fill(asciiDuplicate_.data() + begin + 1, asciiDuplicate_.data() + end, 1);
            return;
        }
        std::sort(first, last, [&](const AsciiLine& a, const AsciiLine& b) {
            const int c = compareRest(a, b);
            return c != 0 ? c < 0 : a.offset < b.offset;
        });
        for (size_t k = begin + 1; k < end; ++k)
            if (compareRest(asciiLines_[k - 1], asciiLines_[k]) == 0)
                asciiDuplicate_[k] = 1;
    }

    // One thread's share: a group and everything below it.
    void sortGroup(Range range)
    {
        std::vector<Range> stack{range};
        while (!stack.empty()) {
            workers_.checkCancel();
            const Range r = stack.back();
            stack.pop_back();
            if (r.end - r.begin <= kSmallGroup) {
                finishSmall(r.begin, r.end);
                continue;
            }
            fill(r.begin, r.end);
            sortByWord(r.begin, r.end);
            groups(r.begin, r.end, [&](size_t b, size_t e) { stack.push_back({b, e}); });
        }
    }

    // Sorts a big range by its words with the team. Often most lines share one word (all
    // start "http://w"): those keep their order, and only the others are sorted and put
    // around them.
    void sortLevel(Range r)
    {
        AsciiLine* base = asciiLines_.data() + r.begin;
        const size_t n = r.end - r.begin;
        constexpr size_t samples = 63;
        std::vector<uint64_t> sample(samples);
        for (size_t i = 0; i < samples; ++i)
            sample[i] = base[n / samples * i].word;
        std::sort(sample.begin(), sample.end());
        const uint64_t common = sample[samples / 2];
        if (static_cast<size_t>(std::count(sample.begin(), sample.end(), common)) < samples * 3 / 4) {
            parallelSort(workers_, base, n, ByWord{}, &scratch_);
            return;
        }
        const size_t pieces = piecesFor(n >> 12);
        const auto pieceBegin = [&](size_t k) { return n / pieces * k; };
        const auto pieceEnd = [&](size_t k) { return k + 1 == pieces ? n : pieceBegin(k + 1); };
        std::vector<size_t> lessAt(pieces + 1, 0);
        std::vector<size_t> commonAt(pieces + 1, 0);
        std::vector<size_t> greaterAt(pieces + 1, 0);
        workers_.forEach(pieces, [&](size_t k, unsigned) {
            for (size_t i = pieceBegin(k); i < pieceEnd(k); ++i) {
                const uint64_t w = base[i].word;
                ++(w < common ? lessAt : w == common ? commonAt : greaterAt)[k + 1];
            }
        });
        for (size_t k = 0; k < pieces; ++k) {
            lessAt[k + 1] += lessAt[k];
            commonAt[k + 1] += commonAt[k];
            greaterAt[k + 1] += greaterAt[k];
        }
        const size_t less = lessAt[pieces];
        const size_t shared = commonAt[pieces];
        if (shared < n / 2) {
            parallelSort(workers_, base, n, ByWord{}, &scratch_);
            return;
        }
        // The others out, in order; the common ones to the front of their piece.
        Array<AsciiLine> others(n - shared);
        workers_.forEach(pieces, [&](size_t k, unsigned) {
            AsciiLine* other = others.data() + lessAt[k] + greaterAt[k];
            AsciiLine* to = base + pieceBegin(k);
            for (size_t i = pieceBegin(k); i < pieceEnd(k); ++i) {
                if (base[i].word == common)
                    *to++ = base[i];
                else
                    *other++ = base[i];
            }
        });
        // Each piece's common lines to their place after the lesser ones: those that move right
        // first, from the last, then those that move left, from the first, so that none lands on
        // lines still to move.
        const auto move = [&](size_t k) {
            std::memmove(base + less + commonAt[k], base + pieceBegin(k),
                         (commonAt[k + 1] - commonAt[k]) * sizeof(AsciiLine));
        };
        size_t right = 0;
        while (right < pieces && less + commonAt[right] > pieceBegin(right))
            ++right;
        for (size_t k = right; k-- > 0;)
            move(k);
        for (size_t k = right; k < pieces; ++k)
            move(k);
        parallelSort(workers_, others.data(), others.size(), ByWord{}, &scratch_);
        std::copy(others.data(), others.data() + less, base);
        std::copy(others.data() + less, others.data() + others.size(), base + less + shared);
    }

    void sortAscii()
    {
        const size_t n = asciiLines_.size();
        asciiDuplicate_.resize(n);
        if (n < 2) {
            if (n)
                asciiDuplicate_[0] = 0;
            return;
        }
        std::memset(asciiDuplicate_.data(), 0, n);
        // The big ranges are sorted by the whole team, one level at a time; the groups below a
        // share of the whole go to one thread each.
        const size_t big = std::max<size_t>(size_t{1} << 16, n / (2 * size_t{workers_.count()}));
        std::vector<Range> tasks;
        std::vector<Range> bigRanges{{0, n}};
        bool filled = true; // the first words came with the split
        while (!bigRanges.empty()) {
            const Range r = bigRanges.back();
            bigRanges.pop_back();
            const size_t pieces = piecesFor((r.end - r.begin) >> 12);
            const auto pieceBegin = [&](size_t k) { return r.begin + (r.end - r.begin) / pieces * k; };
            const auto pieceEnd = [&](size_t k) { return k + 1 == pieces ? r.end : pieceBegin(k + 1); };
            std::vector<uint8_t> same(pieces, 0);
            workers_.forEach(pieces, [&](size_t k, unsigned) {
                if (!filled)
                    fill(pieceBegin(k), pieceEnd(k));
                same[k] = sameWords(pieceBegin(k), pieceEnd(k)) &&
                          asciiLines_[pieceBegin(k)].word == asciiLines_[r.begin].word;
            });
            filled = false;
            if (std::find(same.begin(), same.end(), 0) != same.end())
                sortLevel(r);
            groups(r.begin, r.end, [&](size_t b, size_t e) {
                if (e - b > big)
                    bigRanges.push_back({b, e});
                else
                    tasks.push_back({b, e});
            });
        }
        scratch_.release();
        std::sort(tasks.begin(), tasks.end(),
                  [](const Range& a, const Range& b) { return a.end - a.begin > b.end - b.begin; });
        workers_.forEach(tasks.size(), [&](size_t t, unsigned) { sortGroup(tasks[t]); });
    }

    // ---- other lines

    std::string_view keyOf(const OtherLine& e) const { return {keys_.data() + e.keyOffset, e.keyLength}; }

    void sortOthers()
    {
        const size_t n = others_.size();
        if (n == 0)
            return;
        const size_t pieces = piecesFor(n >> 8);
        const auto pieceBegin = [&](size_t k) { return n / pieces * k; };
        const auto pieceEnd = [&](size_t k) { return k + 1 == pieces ? n : pieceBegin(k + 1); };
        std::vector<std::string> arenas(pieces);
        workers_.forEach(pieces, [&](size_t k, unsigned worker) {
            LineKeyer& keyer = team_.keyer(worker);
            std::string& arena = arenas[k];
            for (size_t i = pieceBegin(k); i < pieceEnd(k); ++i) {
                OtherLine& e = others_[i];
                const size_t before = arena.size();
                keyer.appendSortKey(text_.substr(e.offset, e.length), arena);
                e.keyOffset = before;
                e.keyLength = static_cast<uint32_t>(arena.size() - before);
                if ((i & 1023) == 0)
                    workers_.checkCancel();
            }
        });
        std::vector<size_t> arenaAt(pieces + 1, 0);
        for (size_t k = 0; k < pieces; ++k)
            arenaAt[k + 1] = arenaAt[k] + arenas[k].size();
        keys_.resize(arenaAt[pieces]);
        workers_.forEach(pieces, [&](size_t k, unsigned) {
            if (!arenas[k].empty())
                std::memcpy(keys_.data() + arenaAt[k], arenas[k].data(), arenas[k].size());
            std::string().swap(arenas[k]);
            for (size_t i = pieceBegin(k); i < pieceEnd(k); ++i)
                others_[i].keyOffset += arenaAt[k];
        });
        parallelSort(workers_, others_.data(), n, [&](const OtherLine& a, const OtherLine& b) {
            const int c = keyOf(a).compare(keyOf(b));
            return c != 0 ? c < 0 : a.offset < b.offset;
        });
        otherDuplicate_.resize(n);
        otherDuplicate_[0] = 0;
        workers_.forEach(pieces, [&](size_t k, unsigned) {
            for (size_t i = std::max<size_t>(pieceBegin(k), 1); i < pieceEnd(k); ++i)
                otherDuplicate_[i] = keyOf(others_[i - 1]) == keyOf(others_[i]) ? 1 : 0;
        });
    }

    // ---- the merge of both lists

    // The ASCII line's key against the other line's; never 0 when `order` is set, as equal
    // lines then order by their join position.
    int compareMixed(size_t a, size_t o, LineKeyer& keyer, bool order = true) const
    {
        const AsciiLine& x = asciiLines_[a];
        const OtherLine& y = others_[o];
        const int c =
            ascii_->compareToKey(bytes(x.offset), x.length, keyOf(y),
                                 [&](size_t count) -> const std::string& { return keyer.lowerLevelsTail(count); });
        if (c != 0 || !order)
            return c;
        return x.offset < y.offset ? -1 : 1;
    }

    // The first ASCII line in [from, limit) that sorts after other line o; limit when none.
    size_t asciiAfter(size_t from, size_t limit, size_t o, LineKeyer& keyer) const
    {
        size_t low = from;
        size_t high = from;
        size_t step = 1;
        while (high < limit && compareMixed(high, o, keyer) < 0) {
            low = high + 1;
            high = low + step;
            step *= 2;
        }
        high = std::min(high, limit);
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (compareMixed(mid, o, keyer) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // How many ASCII lines are among the first m of the merged order.
    size_t asciiAmongFirst(size_t m, LineKeyer& keyer) const
    {
        const size_t others = others_.size();
        size_t low = m > others ? m - others : 0;
        size_t high = std::min(m, asciiLines_.size());
        while (low < high) {
            const size_t a = low + (high - low) / 2;
            if (compareMixed(a, m - a - 1, keyer) < 0)
                low = a + 1;
            else
                high = a;
        }
        return low;
    }

    struct Cut {
        size_t ascii;
        size_t other;
    };

    enum class Last { None, Ascii, Other };

    // The lines of the merged order from `from` to `to` that do not repeat the line before
    // them, put into out in the sink's format; returns how many.
    int64_t gatherSlice(Cut from, Cut to, SortedSink& sink, Bytes& out, LineKeyer& keyer) const
    {
        const bool keys = sink.wantsKeys();
        Last last = Last::None;
        size_t a = from.ascii;
        size_t o = from.other;
        if (a > 0 && o > 0)
            last = compareMixed(a - 1, o - 1, keyer) < 0 ? Last::Other : Last::Ascii;
        else if (a > 0)
            last = Last::Ascii;
        else if (o > 0)
            last = Last::Other;
        int64_t kept = 0;
        const auto put = [&](std::string_view line, std::string_view key) {
            const size_t size = sink.sizeOf(line, key);
            sink.put(out.room(size), line, key);
            out.grow(size);
            ++kept;
        };
        const auto emitAscii = [&](size_t i) {
            bool duplicate = false;
            if (last == Last::Ascii)
                duplicate = asciiDuplicate_[i] != 0;
            else if (last == Last::Other)
                duplicate = compareMixed(i, o - 1, keyer, false) == 0;
            // The lines lie scattered in the text: fetch them ahead of the copy.
            constexpr size_t ahead = 16;
            if (i + ahead < to.ascii)
                __builtin_prefetch(text_.data() + asciiLines_[i + ahead].offset);
            if (!duplicate)
                put(text_.substr(asciiLines_[i].offset, asciiLines_[i].length), {});
            last = Last::Ascii;
        };
        for (; o < to.other; ++o) {
            const size_t until = asciiAfter(a, to.ascii, o, keyer);
            for (; a < until; ++a)
                emitAscii(a);
            bool duplicate = false;
            if (last == Last::Other)
                duplicate = otherDuplicate_[o] != 0;
            else if (last == Last::Ascii)
                duplicate = compareMixed(a - 1, o, keyer, false) == 0;
            if (!duplicate) {
                const OtherLine& e = others_[o];
                put(text_.substr(e.offset, e.length), keys ? keyOf(e) : std::string_view());
            }
            last = Last::Other;
        }
        for (; a < to.ascii; ++a)
            emitAscii(a);
        return kept;
    }

    // Slices of the merged order, gathered side by side and written in turn.
    int64_t emit(SortedSink& sink)
    {
        const size_t total = asciiLines_.size() + others_.size();
        if (total == 0)
            return 0;
        const size_t slices =
            std::min(total, std::max<size_t>(4 * size_t{workers_.count()}, text_.size() / blockSize_ + 1));
        std::vector<Cut> cuts(slices + 1);
        for (size_t k = 0; k <= slices; ++k) {
            const size_t m = total / slices * k + total % slices * k / slices;
            const size_t a = asciiAmongFirst(m, team_.keyer(0));
            cuts[k] = {a, m - a};
        }
        const auto buffers = std::make_unique<Bytes[]>(workers_.count());
        Turns turns(slices);
        std::atomic<int64_t> count{0};
        workers_.forEach(slices, [&](size_t k, unsigned worker) {
            try {
                Bytes& out = buffers[worker];
                out.clear();
                count += gatherSlice(cuts[k], cuts[k + 1], sink, out, team_.keyer(worker));
                workers_.checkCancel();
                if (!turns.waitFor(k))
                    return;
                if (out.size())
                    sink.write(out.view());
                report(0.55 + 0.45 * static_cast<double>(k + 1) / static_cast<double>(slices));
                turns.pass(k);
            } catch (...) {
                turns.stop();
                throw;
            }
        });
        return count;
    }

    std::string_view text_;
    SortTeam& team_;
    Workers& workers_;
    const AsciiCollation* ascii_;
    size_t blockSize_;
    const std::function<void(double)>& done_;
    Array<AsciiLine> asciiLines_;
    Array<uint8_t> asciiDuplicate_;
    Array<OtherLine> others_;
    Array<uint8_t> otherDuplicate_;
    Array<char> keys_;
    Array<AsciiLine> scratch_; // for the sorts of big ranges
};

int64_t sortDistinctLines(std::string_view text, SortTeam& team, SortedSink& sink, size_t blockSize,
                          const std::function<void(double)>& done)
{
    LineSorter sorter(text, team, blockSize, done);
    return sorter.run(sink);
}

} // namespace quembry
