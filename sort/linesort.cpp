#include "sort/linesort.h"

#include "sort/linekeyer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quembry {

using namespace bulk;

namespace {

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace

// The sort of the joined lines: pure-ASCII lines by the ranks of their weights, eight at a time
// (a radix sort over words of eight ranks, which passes long common starts such as
// "http://www." cheaply), the other lines by their ICU keys; then both lists are merged.
// Ties go to the earlier line, so the first of equal lines is the one kept.
class MergeSorter {
public:
    MergeSorter(std::string_view text, LineKeyer& keyer, size_t lineBound)
        : text_(text), keyer_(keyer), ascii_(keyer.ascii_.get()), lineBound_(lineBound)
    {
    }

    // Hands the distinct lines over in order; returns their number.
    int64_t run(SortedSink& sink)
    {
        split();
        inParallel([&] { sortAscii(); }, [&] { sortOthers(); });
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

    const unsigned char* bytes(uint64_t offset) const { return bytesOf(text_) + offset; }

    void split()
    {
        const size_t n = text_.size();
        size_t middle = n;
        if (workerCount() >= 2 && n >= (size_t{1} << 20)) {
            const size_t lf = text_.find('\n', n / 2);
            middle = lf == std::string_view::npos ? n : lf + 1;
        }
        // Reserving the line counts up front keeps the line tables from being copied as they grow;
        // the room costs memory only where it is filled.
        const auto estimate = [&](size_t from, size_t to) {
            return static_cast<size_t>(std::count(text_.begin() + static_cast<ptrdiff_t>(from),
                                                  text_.begin() + static_cast<ptrdiff_t>(to), '\n')) +
                   1;
        };
        size_t firstCount = lineBound_;
        size_t secondCount = lineBound_;
        if (lineBound_ == 0)
            inParallel([&] { firstCount = estimate(0, middle); }, [&] { secondCount = estimate(middle, n); });
        Table<AsciiLine> secondAscii;
        Table<OtherLine> secondOthers;
        if (ascii_) {
            asciiLines_.reserve(firstCount + secondCount);
            secondAscii.reserve(secondCount);
        } else {
            others_.reserve(firstCount + secondCount);
            secondOthers.reserve(secondCount);
        }
        inParallel([&] { splitRange(0, middle, asciiLines_, others_); },
                   [&] { splitRange(middle, n, secondAscii, secondOthers); });
        asciiLines_.insert(asciiLines_.end(), secondAscii.begin(), secondAscii.end());
        others_.insert(others_.end(), secondOthers.begin(), secondOthers.end());
    }

    // Whole-text line rules: CR LF, lone CR or lone LF ends a line; a line end at the very end
    // starts no further line. `from` is the start of a line.
    void splitRange(size_t from, size_t to, Table<AsciiLine>& ascii, Table<OtherLine>& others) const
    {
        const unsigned char* p = bytesOf(text_);
        size_t start = from;
        const auto add = [&](size_t end, uint64_t high) {
            const size_t length = end - start;
            if (length > UINT32_MAX)
                throw std::length_error("line too long");
            if (ascii_ && !(high & 0x8080808080808080ull))
                ascii.push_back({0, start, static_cast<uint32_t>(length), 0});
            else
                others.push_back({start, 0, static_cast<uint32_t>(length), 0});
        };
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
            add(i, high);
            if (!ended)
                return;
            start = i + ((p[i] == '\r' && i + 1 < to && p[i + 1] == '\n') ? 2 : 1);
        }
    }

    // ---- pure-ASCII lines

    void fill(size_t begin, size_t end)
    {
        const uint8_t* rank = ascii_->rank;
        for (size_t k = begin; k < end; ++k) {
            AsciiLine& e = asciiLines_[k];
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
    }

    struct ByWord {
        bool operator()(const AsciiLine& a, const AsciiLine& b) const
        {
            return a.word != b.word ? a.word < b.word : a.offset < b.offset;
        }
    };

    // Sorts a range whose lines agree so far by their next word. Lines of one group are always
    // in join order, so a range whose words are all equal needs no sort.
    void sortByWord(size_t begin, size_t end, bool parallel)
    {
        AsciiLine* first = asciiLines_.data() + begin;
        AsciiLine* last = asciiLines_.data() + end;
        const uint64_t w = first->word;
        if (std::all_of(first, last, [w](const AsciiLine& e) { return e.word == w; }))
            return;
        if (parallel)
            parallelSort(first, last, ByWord{});
        else
            std::sort(first, last, ByWord{});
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
                    std::fill(asciiDuplicate_.begin() + static_cast<ptrdiff_t>(g + 1),
                              asciiDuplicate_.begin() + static_cast<ptrdiff_t>(k), 1);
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
        std::sort(first, last, [&](const AsciiLine& a, const AsciiLine& b) {
            const int c = compareRest(a, b);
            return c != 0 ? c < 0 : a.offset < b.offset;
        });
        for (size_t k = begin + 1; k < end; ++k)
            if (compareRest(asciiLines_[k - 1], asciiLines_[k]) == 0)
                asciiDuplicate_[k] = 1;
    }

    void sortGroup(Range range)
    {
        std::vector<Range> stack{range};
        while (!stack.empty()) {
            const Range r = stack.back();
            stack.pop_back();
            if (r.end - r.begin <= kSmallGroup) {
                finishSmall(r.begin, r.end);
                continue;
            }
            fill(r.begin, r.end);
            sortByWord(r.begin, r.end, false);
            groups(r.begin, r.end, [&](size_t b, size_t e) { stack.push_back({b, e}); });
        }
    }

    // Both cores share the big ranges; the groups below a share of the whole go to one core each.
    void parallelLevels(Range range, std::vector<Range>& tasks)
    {
        const size_t big = std::max<size_t>(size_t{1} << 16, asciiLines_.size() / 8);
        std::vector<Range> bigRanges{range};
        while (!bigRanges.empty()) {
            const Range r = bigRanges.back();
            bigRanges.pop_back();
            const size_t middle = r.begin + (r.end - r.begin) / 2;
            inParallel([&] { fill(r.begin, middle); }, [&] { fill(middle, r.end); });
            sortByWord(r.begin, r.end, true);
            groups(r.begin, r.end, [&](size_t b, size_t e) {
                if (e - b > big)
                    bigRanges.push_back({b, e});
                else
                    tasks.push_back({b, e});
            });
        }
    }

    void sortAscii()
    {
        const size_t n = asciiLines_.size();
        asciiDuplicate_.assign(n, 0);
        if (n < 2)
            return;
        std::vector<Range> tasks;
        if (n <= kSmallGroup)
            tasks.push_back({0, n});
        else
            parallelLevels({0, n}, tasks);
        std::sort(tasks.begin(), tasks.end(),
                  [](const Range& a, const Range& b) { return a.end - a.begin > b.end - b.begin; });
        std::atomic<size_t> next{0};
        const auto worker = [&] {
            for (size_t t = next++; t < tasks.size(); t = next++)
                sortGroup(tasks[t]);
        };
        inParallel(worker, worker);
    }

    // ---- other lines

    std::string_view keyOf(const OtherLine& e) const { return {keys_.data() + e.keyOffset, e.keyLength}; }

    void computeKeys(size_t begin, size_t end, std::string& arena)
    {
        if (begin == end)
            return;
        TextCollator::Keyer keyer;
        for (size_t k = begin; k < end; ++k) {
            OtherLine& e = others_[k];
            const size_t before = arena.size();
            keyer.appendSortKey(text_.substr(e.offset, e.length), arena);
            e.keyOffset = before;
            e.keyLength = static_cast<uint32_t>(arena.size() - before);
        }
    }

    void sortOthers()
    {
        const size_t n = others_.size();
        const size_t middle = n / 2;
        std::string second;
        inParallel([&] { computeKeys(0, middle, keys_); }, [&] { computeKeys(middle, n, second); });
        const size_t shift = keys_.size();
        keys_ += second;
        second = std::string();
        for (size_t k = middle; k < n; ++k)
            others_[k].keyOffset += shift;
        parallelSort(others_.data(), others_.data() + n, [&](const OtherLine& a, const OtherLine& b) {
            const int c = keyOf(a).compare(keyOf(b));
            return c != 0 ? c < 0 : a.offset < b.offset;
        });
        otherDuplicate_.assign(n, 0);
        for (size_t k = 1; k < n; ++k)
            if (keyOf(others_[k - 1]) == keyOf(others_[k]))
                otherDuplicate_[k] = 1;
    }

    // ---- the merge of both lists

    std::string_view lineOf(const AsciiLine& e) const { return text_.substr(e.offset, e.length); }

    // The ASCII line's key against the other line's; never 0 when `order` is set, as equal
    // lines then order by their join position.
    int compareMixed(size_t a, size_t o, bool order = true)
    {
        const AsciiLine& x = asciiLines_[a];
        const OtherLine& y = others_[o];
        const int c =
            ascii_->compareToKey(bytes(x.offset), x.length, keyOf(y),
                                 [&](size_t count) -> const std::string& { return keyer_.lowerLevelsTail(count); });
        if (c != 0 || !order)
            return c;
        return x.offset < y.offset ? -1 : 1;
    }

    // The first ASCII line at or after `from` that sorts after other line o.
    size_t asciiAfter(size_t from, size_t o)
    {
        const size_t n = asciiLines_.size();
        size_t low = from;
        size_t high = from;
        size_t step = 1;
        while (high < n && compareMixed(high, o) < 0) {
            low = high + 1;
            high = low + step;
            step *= 2;
        }
        high = std::min(high, n);
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (compareMixed(mid, o) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    struct Kept {
        uint64_t offset;
        uint32_t length;
        uint32_t other; // 1 + the index among the other lines; 0 for an ASCII line
    };

    // Picks the first of each run of equal lines in the merged order, then hands them over.
    int64_t emit(SortedSink& sink)
    {
        Table<Kept> kept;
        kept.reserve(asciiLines_.size() + others_.size());
        if (others_.size() >= UINT32_MAX)
            throw std::length_error("too many lines");
        enum class Last { None, Ascii, Other } last = Last::None;
        size_t lastOther = 0;
        const auto emitAscii = [&](size_t i) {
            bool duplicate = false;
            if (last == Last::Ascii)
                duplicate = asciiDuplicate_[i] != 0;
            else if (last == Last::Other)
                duplicate = compareMixed(i, lastOther, false) == 0;
            if (!duplicate)
                kept.push_back({asciiLines_[i].offset, asciiLines_[i].length, 0});
            last = Last::Ascii;
        };
        size_t a = 0;
        for (size_t o = 0; o < others_.size(); ++o) {
            const size_t until = asciiAfter(a, o);
            for (; a < until; ++a)
                emitAscii(a);
            bool duplicate = false;
            if (last == Last::Other)
                duplicate = otherDuplicate_[o] != 0;
            else if (last == Last::Ascii)
                duplicate = compareMixed(a - 1, o, false) == 0;
            if (!duplicate)
                kept.push_back({others_[o].offset, others_[o].length, static_cast<uint32_t>(o + 1)});
            last = Last::Other;
            lastOther = o;
        }
        for (; a < asciiLines_.size(); ++a)
            emitAscii(a);
        // Free the sort's tables before the sink takes their room; the other lines' keys stay
        // for a sink that wants them.
        Table<AsciiLine>().swap(asciiLines_);
        std::vector<uint8_t>().swap(asciiDuplicate_);
        std::vector<uint8_t>().swap(otherDuplicate_);
        const bool keys = sink.wantsKeys();
        if (!keys) {
            Table<OtherLine>().swap(others_);
            std::string().swap(keys_);
        }

        const size_t n = kept.size();
        const auto lineOf = [&](const Kept& k) { return text_.substr(k.offset, k.length); };
        const auto keyFor = [&](const Kept& k) {
            return keys && k.other ? keyOf(others_[k.other - 1]) : std::string_view();
        };
        // Blocks of a few megabytes: two cores gather them in turn and write them in order.
        constexpr size_t kBlock = size_t{4} << 20;
        std::vector<size_t> starts;
        std::vector<size_t> sizes;
        for (size_t i = 0, size = 0; i < n; ++i) {
            const size_t bytes = sink.sizeOf(lineOf(kept[i]), keyFor(kept[i]));
            if (i == 0 || size + bytes > kBlock) {
                starts.push_back(i);
                sizes.push_back(0);
                size = 0;
            }
            size += bytes;
            sizes.back() = size;
        }
        starts.push_back(n);

        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable turnChanged;
        size_t turn = 0;
        std::exception_ptr failure;
        const auto worker = [&] {
            std::unique_ptr<char[]> buffer;
            size_t capacity = 0;
            for (size_t b = next++; b < sizes.size(); b = next++) {
                if (sizes[b] > capacity) {
                    buffer = std::make_unique_for_overwrite<char[]>(sizes[b]);
                    capacity = sizes[b];
                }
                // The lines lie scattered in the text: fetch them ahead of the copy.
                constexpr size_t ahead = 16;
                char* to = buffer.get();
                for (size_t i = starts[b]; i < starts[b + 1]; ++i) {
                    if (i + ahead < n)
                        __builtin_prefetch(text_.data() + kept[i + ahead].offset);
                    const std::string_view line = lineOf(kept[i]);
                    const std::string_view key = keyFor(kept[i]);
                    sink.put(to, line, key);
                    to += sink.sizeOf(line, key);
                }
                std::unique_lock lock(mutex);
                turnChanged.wait(lock, [&] { return turn == b || failure; });
                if (failure)
                    return;
                lock.unlock();
                try {
                    sink.write({buffer.get(), sizes[b]});
                } catch (...) {
                    lock.lock();
                    failure = std::current_exception();
                    turnChanged.notify_all();
                    return;
                }
                lock.lock();
                turn = b + 1;
                turnChanged.notify_all();
            }
        };
        inParallel(worker, worker);
        if (failure)
            std::rethrow_exception(failure);
        return static_cast<int64_t>(n);
    }

    std::string_view text_;
    LineKeyer& keyer_;
    const AsciiCollation* ascii_;
    size_t lineBound_;
    Table<AsciiLine> asciiLines_;
    std::vector<uint8_t> asciiDuplicate_;
    Table<OtherLine> others_;
    std::vector<uint8_t> otherDuplicate_;
    std::string keys_;
};

int64_t sortDistinctLines(std::string_view text, LineKeyer& keyer, SortedSink& sink, size_t lineBound)
{
    MergeSorter sorter(text, keyer, lineBound);
    return sorter.run(sink);
}

} // namespace quembry
