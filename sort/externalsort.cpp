#include "sort/externalsort.h"

#include "core/errors.h"
#include "sort/bulk.h"
#include "sort/runs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quembry {

namespace fs = std::filesystem;

namespace {

bool endsLine(char c) { return c == '\n' || c == '\r'; }

// What the sort of a chunk holds besides its text, in bytes: a line's entries in the sort's
// tables (a second copy of them while the biggest is sorted), and the collation key of a byte
// that is not ASCII.
constexpr uint64_t kLineCost = 56;
constexpr uint64_t kNonAsciiCost = 2;

// Line ends and non-ASCII bytes of a piece, eight bytes at a time.
struct PieceCounts {
    uint64_t lf = 0;
    uint64_t cr = 0;
    uint64_t high = 0;
};

PieceCounts countPiece(const char* p, size_t n)
{
    PieceCounts c;
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t pairs = 0x00FF00FF00FF00FFull;
    // 1 in each byte of x that is zero.
    const auto zeros = [](uint64_t x) { return (~(((x & lows) + lows) | x) >> 7) & ones; };
    // The sum of the eight byte counters, each at most 255.
    const auto sum = [](uint64_t x) { return (((x & pairs) + ((x >> 8) & pairs)) * 0x0001000100010001ull) >> 48; };
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t lf = 0;
        uint64_t cr = 0;
        uint64_t high = 0;
        for (int k = 0; k < 255 && i + 8 <= n; ++k, i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            lf += zeros(w ^ (ones * '\n'));
            cr += zeros(w ^ (ones * '\r'));
            high += (w >> 7) & ones;
        }
        c.lf += sum(lf);
        c.cr += sum(cr);
        c.high += sum(high);
    }
    for (; i < n; ++i) {
        c.lf += p[i] == '\n';
        c.cr += p[i] == '\r';
        c.high += (static_cast<unsigned char>(p[i]) & 0x80) != 0;
    }
    return c;
}

// The end of the line that holds text[at], its line end included (CR LF as one); the text's
// end when no line end follows.
size_t endOfLineAt(std::string_view text, size_t at)
{
    while (at < text.size() && !endsLine(text[at]))
        ++at;
    if (at >= text.size())
        return text.size();
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
        ++at;
    return at + 1;
}

// Whole lines of the source, as many at a time as the sort may hold by the budget.
class ChunkReader {
public:
    ChunkReader(ByteSource& source, uint64_t limit, uint64_t expected, Workers& workers,
                std::function<void(uint64_t)> onRead)
        : source_(source), limit_(std::max<uint64_t>(limit, 1)),
          piece_(static_cast<size_t>(std::clamp<uint64_t>(limit_ / 16, 64, uint64_t{1} << 20))), workers_(workers),
          onRead_(std::move(onRead))
    {
        buffer_.reserve(static_cast<size_t>(std::min(limit_, expected)) + piece_);
        prefault_ = workers.count() >= 2 && buffer_.capacity() >= (size_t{64} << 20);
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Loads the next chunk: the lines after the last chunk, at least one whole line, however
    // long. True when it holds the rest of the source.
    bool next()
    {
        if (!prefault_)
            return load();
        // Fresh pages cost the kernel time to clear: while one thread reads, the others make
        // the buffer's pages ready ahead of it. Later chunks reuse them.
        prefault_ = false;
        constexpr size_t step = size_t{8} << 20;
        char* const data = buffer_.data();
        const size_t size = buffer_.capacity();
        const size_t steps = (size + step - 1) / step;
        bool ended = false;
        workers_.forEach(1 + steps, [&](size_t i, unsigned) {
            if (i == 0) {
                try {
                    ended = load();
                } catch (...) {
                    stopPrefaulting();
                    throw;
                }
                stopPrefaulting();
                return;
            }
            const size_t at = (i - 1) * step;
            started_.wait(0);
            ++prefaulting_;
            // Pages the reads have passed are ready already; so are those of an ended chunk, and
            // those past the text the chunk will hold by the budget.
            if (!stopPrefault_ && at + step > readTo_ && at < prefaultEnd_)
                bulk::prefault(data + at, std::min(step, size - at));
            --prefaulting_;
        });
        return ended;
    }

    std::string_view chunk() const { return buffer_.view().substr(0, cut_); }
    // What sorting the buffer costs by the estimate the reader fills it by.
    uint64_t cost() const { return buffer_.size() + kLineCost * std::max(lf_, cr_) + kNonAsciiCost * high_; }
    // The share of a sort piece that a chunk part needs.
    uint64_t chunkCost() const { return cut_ + kLineCost * std::max(lf_, cr_) + kNonAsciiCost * high_; }
    void release() { buffer_.release(); }

    std::exception_ptr failure; // the source's failure, after which it counts as ended
    uint64_t bytesRead = 0;

private:
    bool load()
    {
        const size_t rest = buffer_.size() - cut_;
        std::memmove(buffer_.data(), buffer_.data() + cut_, rest);
        buffer_.resize(rest);
        cut_ = 0;
        size_t scanned = 0;
        lf_ = 0;
        cr_ = 0;
        high_ = 0;
        const auto account = [&](size_t from) {
            const PieceCounts c = countPiece(buffer_.data() + from, buffer_.size() - from);
            lf_ += c.lf;
            cr_ += c.cr;
            high_ += c.high;
            findCut(from);
        };
        account(0);
        scanned = buffer_.size();
        while (!ended_ && (cut_ == 0 || cost() < limit_)) {
            workers_.checkCancel();
            // A bigger buffer replaces this one: the helpers must be done with it.
            if (buffer_.capacity() - buffer_.size() < piece_)
                stopPrefaulting();
            char* room = buffer_.room(piece_);
            size_t got = 0;
            try {
                got = source_.read(room, piece_);
            } catch (const Error&) {
                failure = std::current_exception();
            }
            if (got == 0) {
                ended_ = true;
                break;
            }
            buffer_.grow(got);
            bytesRead += got;
            readTo_ = buffer_.size();
            account(scanned);
            scanned = buffer_.size();
            // The text the chunk will hold when its cost reaches the limit, as far as its lines
            // so far tell, and a little more.
            prefaultEnd_ = static_cast<size_t>(std::min<double>(
                static_cast<double>(buffer_.capacity()),
                static_cast<double>(limit_) * static_cast<double>(buffer_.size()) / static_cast<double>(cost()) +
                    static_cast<double>(size_t{16} << 20)));
            if (!started_) {
                started_ = 1;
                started_.notify_all();
            }
            if (bytesRead - reported_ >= (uint64_t{16} << 20)) {
                reported_ = bytesRead;
                onRead_(bytesRead);
            }
        }
        if (ended_)
            cut_ = buffer_.size();
        return ended_;
    }

    // The end of the last line end from `from` on, but a CR at the very end: an LF may follow.
    void findCut(size_t from)
    {
        const char* d = buffer_.data();
        size_t i = buffer_.size();
        if (i > 0 && d[i - 1] == '\r')
            --i;
        const size_t stop = from > 0 ? from - 1 : 0;
        while (i > stop && !endsLine(d[i - 1]))
            --i;
        if (i > stop)
            cut_ = i;
    }

    // No helper starts on the buffer after this, and none is still on it.
    void stopPrefaulting()
    {
        stopPrefault_ = true;
        started_ = 1;
        started_.notify_all();
        while (prefaulting_ > 0)
            std::this_thread::yield();
    }

    ByteSource& source_;
    uint64_t limit_;
    size_t piece_;
    Workers& workers_;
    std::function<void(uint64_t)> onRead_;
    bulk::Bytes buffer_;
    size_t cut_ = 0;
    bool ended_ = false;
    uint64_t lf_ = 0;
    uint64_t cr_ = 0;
    uint64_t high_ = 0;
    uint64_t reported_ = 0;
    bool prefault_ = false;
    std::atomic<size_t> readTo_{0}; // of the buffer, as the helpers know it
    std::atomic<size_t> prefaultEnd_{0};
    std::atomic<int> started_{0}; // the first read is in, or the reads stopped
    std::atomic<bool> stopPrefault_{false};
    std::atomic<int> prefaulting_{0};
};

} // namespace

SortResult externalSort(ByteSource& source, uint64_t expectedBytes, const fs::path& runsParent,
                        const SortOptions& options, const std::function<SortedSink&()>& openSink,
                        const SortProgress& progress)
{
    const uint64_t budget = std::max<uint64_t>(options.memoryBudget, 1);
    const uint64_t piece = std::max<uint64_t>(options.sortPiece, 1);
    SortTeam team(options.threads, options.cancel);
    const unsigned threads = team.count();
    // Each thread gathers one block of sorted lines at a time; all of them together take a
    // sixteenth of the budget.
    const auto blockSize = static_cast<size_t>(std::clamp<uint64_t>(budget / 16 / threads, 4 << 10, 4 << 20));

    uint64_t sorted = 0; // bytes of the text sorted so far
    uint64_t readSoFar = 0;
    const auto sorting = [&](uint64_t done) {
        progress(SortStage::Sorting, done, 2 * std::max(expectedBytes, readSoFar));
    };
    // The rest of the budget holds the blocks being written.
    ChunkReader reader(source, budget / 8 * 7, expectedBytes + 1, team.workers(), [&](uint64_t read) {
        readSoFar = read;
        sorting(read + sorted);
    });
    SortResult result;

    sorting(0);
    if (reader.next()) {
        // Everything fits: sort in memory straight into the sink.
        readSoFar = reader.bytesRead;
        expectedBytes = readSoFar;
        const auto size = static_cast<double>(readSoFar);
        SortedSink& sink = openSink();
        result.lines = sortDistinctLines(reader.chunk(), team, sink, blockSize, [&](double share) {
            sorting(readSoFar + std::min(readSoFar, static_cast<uint64_t>(share * size)));
        });
        reader.release();
        sorting(2 * readSoFar);
        result.sourceFailure = reader.failure;
        return result;
    }

    WorkFolder folder(runsParent);
    auto runs = std::make_unique<RunFile>(folder, "runs0");
    std::vector<Run> sortedRuns;
    for (bool last = false;;) {
        readSoFar = reader.bytesRead;
        // Smaller sorts are quicker: a chunk bigger than a sort piece is sorted in parts.
        const std::string_view chunk = reader.chunk();
        const size_t parts = static_cast<size_t>(
            std::min<uint64_t>((reader.chunkCost() + piece - 1) / piece, std::max<size_t>(chunk.size(), 1)));
        for (size_t from = 0, part = 0; from < chunk.size(); ++part) {
            const size_t to = part + 1 >= parts
                                  ? chunk.size()
                                  : endOfLineAt(chunk, std::max(from + 1, chunk.size() / parts * (part + 1)));
            const std::string_view text = chunk.substr(from, to - from);
            RunWriter writer(*runs);
            const auto size = static_cast<double>(text.size());
            sortDistinctLines(text, team, writer, blockSize, [&](double share) {
                sorting(readSoFar + sorted + std::min<uint64_t>(text.size(), static_cast<uint64_t>(share * size)));
            });
            sortedRuns.push_back(writer.run());
            sorted += text.size();
            from = to;
        }
        if (last)
            break;
        last = reader.next();
    }
    reader.release();
    readSoFar = reader.bytesRead;
    sorting(2 * readSoFar);

    // Few enough runs to read side by side, each through a buffer of a share of the budget.
    const size_t fanIn = static_cast<size_t>(std::clamp<uint64_t>(budget / (uint64_t{256} << 10), 2, 512));
    uint64_t passes = 1;
    for (size_t n = sortedRuns.size(); n > fanIn; n = (n + fanIn - 1) / fanIn)
        ++passes;
    const uint64_t mergeTotal = runs->size() * passes;
    uint64_t mergeDone = 0;
    const auto merging = [&](uint64_t read) {
        progress(SortStage::Merging, std::min(mergeDone + read, mergeTotal), mergeTotal);
    };
    for (unsigned pass = 1; sortedRuns.size() > fanIn; ++pass) {
        auto next = std::make_unique<RunFile>(folder, "runs" + std::to_string(pass));
        std::vector<Run> merged;
        for (size_t i = 0; i < sortedRuns.size(); i += fanIn) {
            const std::vector<Run> group(sortedRuns.begin() + static_cast<ptrdiff_t>(i),
                                         sortedRuns.begin() +
                                             static_cast<ptrdiff_t>(std::min(i + fanIn, sortedRuns.size())));
            RunWriter writer(*next);
            mergeRuns(*runs, group, team, writer, budget / 2, merging);
            merged.push_back(writer.run());
            mergeDone += group.back().end - group.front().begin;
        }
        runs = std::move(next);
        sortedRuns = std::move(merged);
    }
    SortedSink& sink = openSink();
    result.lines = mergeRuns(*runs, sortedRuns, team, sink, budget / 2, merging);
    progress(SortStage::Merging, mergeTotal, mergeTotal);
    result.sourceFailure = reader.failure;
    return result;
}

} // namespace quembry
