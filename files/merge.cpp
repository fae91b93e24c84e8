#include "files/merge.h"

#include "core/errors.h"
#include "core/textfile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sys/stat.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quembry {

namespace fs = std::filesystem;

// ASCII bytes in a locale where each is either ignorable or one collation element with a
// common secondary weight, no contractions and no primary compression: a line's key is then
// its bytes' primary weights in a row plus a secondary part that depends only on how many
// weights there are, and lines compare by the rank of those weights.
class AsciiCollation {
public:
    static std::shared_ptr<const AsciiCollation> build(TextCollator::Keyer& keyer);

    int compare(const unsigned char* a, size_t na, const unsigned char* b, size_t nb) const;
    // Appends the primary weights of an ASCII line; returns how many there are.
    size_t appendPrimaries(std::string_view line, std::string& out) const;
    // Compares the line's key with `key` without making it: the weights first, then
    // tail(count), the secondary part for that many weights, only when all weights agree.
    template <class Tail>
    int compareToKey(const unsigned char* line, size_t n, std::string_view key, Tail&& tail) const;

    uint8_t rank[256] = {}; // 0: ignorable; weights rank from 1 in collation order
    uint8_t weightLength[256] = {};
    unsigned char weight[128][4] = {};
    char reference = 'a'; // a byte whose repeats give the secondary part of any count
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

namespace {

constexpr char kLevelSeparator = '\x01';

bool isAscii(const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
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

unsigned workerCount() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

// Runs a on this thread and b on another when two cores are there; rethrows the first failure.
template <class A, class B> void inParallel(A&& a, B&& b)
{
    if (workerCount() < 2) {
        a();
        b();
        return;
    }
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            b();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        a();
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failure)
        std::rethrow_exception(failure);
}

template <class T, class Less> void parallelSort(T* first, T* last, Less less)
{
    const size_t n = static_cast<size_t>(last - first);
    if (n < (size_t{1} << 15) || workerCount() < 2) {
        std::sort(first, last, less);
        return;
    }
    T* mid = first + n / 2;
    inParallel([&] { std::sort(first, mid, less); }, [&] { std::sort(mid, last, less); });
    std::inplace_merge(first, mid, last, less);
}

// Big tables come straight from the kernel: untouched pages cost no memory, and huge pages
// save most page faults while the tables fill.
constexpr size_t kLargeBlock = size_t{4} << 20;

void* allocateBlock(size_t bytes)
{
#ifdef __linux__
    if (bytes >= kLargeBlock) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE);
        return p;
    }
#endif
    return ::operator new(bytes);
}

void freeBlock(void* p, size_t bytes)
{
#ifdef __linux__
    if (bytes >= kLargeBlock) {
        ::munmap(p, bytes);
        return;
    }
#endif
    ::operator delete(p);
}

template <class T> struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U> BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocateBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freeBlock(p, n * sizeof(T)); }
    template <class U> bool operator==(const BlockAllocator<U>&) const noexcept { return true; }
};

template <class T> using Table = std::vector<T, BlockAllocator<T>>;

// A byte array that is not zero-filled: pages are touched only when written, which keeps the
// resident size near what is really used.
class Bytes {
public:
    Bytes() = default;
    ~Bytes() { release(); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    void reserve(size_t capacity)
    {
        if (capacity <= capacity_)
            return;
        char* bigger = static_cast<char*>(allocateBlock(capacity));
        if (size_)
            std::memcpy(bigger, data_, size_);
        if (data_)
            freeBlock(data_, capacity_);
        data_ = bigger;
        capacity_ = capacity;
    }
    // Room for at least `want` more bytes, growing geometrically.
    char* room(size_t want)
    {
        if (capacity_ - size_ < want)
            reserve(std::max(size_ + want, capacity_ + capacity_ / 2));
        return data_ + size_;
    }
    void grow(size_t n) { size_ += n; }
    void push(char c)
    {
        *room(1) = c;
        ++size_;
    }
    void pop() { --size_; }
    void append(const char* p, size_t n)
    {
        if (n)
            std::memcpy(room(n), p, n);
        size_ += n;
    }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::string_view view() const { return {data_, size_}; }
    void release()
    {
        if (data_)
            freeBlock(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace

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
        const std::string key = keyOf(std::string(1, ch));
        const size_t sep = key.find(kLevelSeparator);
        if (sep == std::string::npos)
            return nullptr;
        if (sep == 0) {
            if (key != emptyKey)
                return nullptr;
            continue;
        }
        const std::string p = key.substr(0, sep);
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
    for (;;) {
        uint8_t ra = 0;
        uint8_t rb = 0;
        while (i < na && (ra = rank[a[i]]) == 0)
            ++i;
        while (j < nb && (rb = rank[b[j]]) == 0)
            ++j;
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

LineKeyer::LineKeyer() : ascii_(AsciiCollation::build(keyer_)) {}
LineKeyer::~LineKeyer() = default;

const std::string& LineKeyer::secondaryTail(size_t weights)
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
        out += secondaryTail(weights);
        return;
    }
    keyer_.appendSortKey(line, out);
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

bool outputIsAmongInputs(const std::vector<fs::path>& inputs, const fs::path& output)
{
    std::error_code ec;
    const bool outputExists = fs::exists(output, ec);
    const fs::path outputNormal = fs::absolute(output, ec).lexically_normal();
    for (const auto& input : inputs) {
        if (outputExists && fs::exists(input, ec)) {
            if (fs::equivalent(input, output, ec) && !ec)
                return true;
            continue;
        }
        if (fs::absolute(input, ec).lexically_normal() == outputNormal)
            return true;
    }
    return false;
}

// The sort of the joined lines: pure-ASCII lines by the ranks of their weights, eight at a time
// (a radix sort over words of eight ranks, which passes long common starts such as
// "http://www." cheaply), the other lines by their ICU keys; then both lists are merged.
// Ties go to the earlier line, so the first of equal lines is the one kept.
class MergeSorter {
public:
    MergeSorter(std::string_view text, LineKeyer& keyer) : text_(text), keyer_(keyer), ascii_(keyer.ascii_.get()) {}

    // Writes the distinct lines in order, CR LF after each; returns their number.
    int64_t run(Bytes& out)
    {
        split();
        inParallel([&] { sortAscii(); }, [&] { sortOthers(); });
        return emit(out);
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
        // Reserving the line counts up front keeps the line tables from being copied as they grow.
        const auto estimate = [&](size_t from, size_t to) {
            return static_cast<size_t>(std::count(text_.begin() + static_cast<ptrdiff_t>(from),
                                                  text_.begin() + static_cast<ptrdiff_t>(to), '\n')) +
                   1;
        };
        size_t firstCount = 0;
        size_t secondCount = 0;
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
                                 [&](size_t count) -> const std::string& { return keyer_.secondaryTail(count); });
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
        uint64_t length;
    };

    // Picks the first of each run of equal lines in the merged order, then copies them out.
    int64_t emit(Bytes& out)
    {
        Table<Kept> kept;
        kept.reserve(asciiLines_.size() + others_.size());
        enum class Last { None, Ascii, Other } last = Last::None;
        size_t lastOther = 0;
        const auto emitAscii = [&](size_t i) {
            bool duplicate = false;
            if (last == Last::Ascii)
                duplicate = asciiDuplicate_[i] != 0;
            else if (last == Last::Other)
                duplicate = compareMixed(i, lastOther, false) == 0;
            if (!duplicate)
                kept.push_back({asciiLines_[i].offset, asciiLines_[i].length});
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
                kept.push_back({others_[o].offset, others_[o].length});
            last = Last::Other;
            lastOther = o;
        }
        for (; a < asciiLines_.size(); ++a)
            emitAscii(a);
        // Free the sort's tables before the output takes their room.
        Table<AsciiLine>().swap(asciiLines_);
        std::vector<uint8_t>().swap(asciiDuplicate_);
        Table<OtherLine>().swap(others_);
        std::vector<uint8_t>().swap(otherDuplicate_);
        std::string().swap(keys_);

        size_t total = 0;
        for (const auto& k : kept)
            total += k.length + 2;
        out.reserve(total);
        // The lines lie scattered in the joined text: two cores copy, each its half, and
        // fetch the lines ahead of the copy.
        const size_t n = kept.size();
        const size_t middle = n / 2;
        size_t middleAt = 0;
        for (size_t i = 0; i < middle; ++i)
            middleAt += kept[i].length + 2;
        const auto copy = [&](size_t from, size_t to, char* dst) {
            constexpr size_t ahead = 16;
            for (size_t i = from; i < to; ++i) {
                if (i + ahead < to)
                    __builtin_prefetch(text_.data() + kept[i + ahead].offset);
                std::memcpy(dst, text_.data() + kept[i].offset, kept[i].length);
                dst += kept[i].length;
                *dst++ = '\r';
                *dst++ = '\n';
            }
        };
        char* base = out.room(total);
        inParallel([&] { copy(0, middle, base); }, [&] { copy(middle, n, base + middleAt); });
        out.grow(total);
        return static_cast<int64_t>(n);
    }

    std::string_view text_;
    LineKeyer& keyer_;
    const AsciiCollation* ascii_;
    Table<AsciiLine> asciiLines_;
    std::vector<uint8_t> asciiDuplicate_;
    Table<OtherLine> others_;
    std::vector<uint8_t> otherDuplicate_;
    std::string keys_;
};

namespace {

class BusyGuard {
public:
    explicit BusyGuard(MergeProgress& progress) : progress_(progress) { progress_.setBusy(true); }
    ~BusyGuard() { progress_.setBusy(false); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    MergeProgress& progress_;
};

// The output is written later through a new file beside it; find out now whether that can be
// made, before any input is read.
void checkCreatable(const fs::path& output)
{
    std::error_code ec;
    if (fs::is_directory(output, ec))
        throw cannotCreateFile(output);
#if defined(__unix__) || defined(__APPLE__)
    const long pid = static_cast<long>(::getpid());
#else
    const long pid = 0;
#endif
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        auto name = output.filename();
        name += ".probe." + std::to_string(pid) + "." + std::to_string(attempt) + ".tmp";
        const fs::path probe = output.parent_path() / name;
        errno = 0;
        if (std::FILE* f = std::fopen(probe.c_str(), "wbx")) {
            std::fclose(f);
            fs::remove(probe, ec);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw cannotCreateFile(output);
}

bool endsLine(char c) { return c == '\n' || c == '\r'; }

// Appends every byte of each input in order. A last line without a line end gets an LF when
// another input's bytes follow, so the two lines stay apart.
void joinInputs(const std::vector<fs::path>& inputs, Bytes& text)
{
    size_t expected = inputs.size();
    for (const auto& input : inputs) {
        std::error_code ec;
        const auto size = fs::file_size(input, ec);
        if (!ec)
            expected += static_cast<size_t>(size);
    }
    text.reserve(expected);

    for (const auto& input : inputs) {
        std::FILE* f = std::fopen(input.c_str(), "rb");
        if (!f)
            throw cannotOpenFile(input);
        struct stat st {};
        if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
            std::fclose(f);
            throw cannotOpenFile(input);
        }
        const bool mend = text.size() > 0 && !endsLine(text.data()[text.size() - 1]);
        if (mend)
            text.push('\n');
        const size_t before = text.size();
        bool failed = false;
        for (;;) {
            // Read straight into the joined text. Past the expected size (a file that grew)
            // read through a small piece, so reaching the end costs no reallocation.
            size_t want = text.capacity() - text.size();
            size_t got = 0;
            if (want > 0) {
                got = std::fread(text.room(want), 1, want, f);
                text.grow(got);
            } else {
                char piece[1 << 16];
                want = sizeof piece;
                got = std::fread(piece, 1, want, f);
                text.append(piece, got);
            }
            if (got < want) {
                failed = std::ferror(f) != 0;
                break;
            }
        }
        std::fclose(f);
        if (mend && text.size() == before)
            text.pop();
        if (failed)
            throw streamReadError();
    }
}

} // namespace

int64_t mergeFiles(const std::vector<fs::path>& inputs, const fs::path& output, MergeProgress& progress)
{
    if (inputs.empty())
        return 0;
    if (outputIsAmongInputs(inputs, output))
        throw Error("合并后的数据文件不能是待合并的数据文件之一：" + pathText(output));

    BusyGuard busy(progress);
    progress.setStatus("数据正处理中...");
    checkCreatable(output);

    Bytes text;
    std::exception_ptr joinFailure;
    try {
        joinInputs(inputs, text);
    } catch (const Error&) {
        joinFailure = std::current_exception();
    }

    Bytes sorted;
    int64_t count = 0;
    {
        LineKeyer keyer;
        MergeSorter sorter(text.view(), keyer);
        count = sorter.run(sorted);
    }
    text.release();
    replaceFile(output, sorted.view(), WriteErrors::Stream);
    progress.setStatus("文件合并整理完毕！共计：" + std::to_string(count));
    if (joinFailure)
        std::rethrow_exception(joinFailure);
    return count;
}

} // namespace quembry
