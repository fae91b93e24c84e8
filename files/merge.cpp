#include "files/merge.h"

#include "core/errors.h"
#include "core/textfile.h"
#include "sort/bulk.h"
#include "sort/linekeyer.h"
#include "sort/linesort.h"
#include "sort/runs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quembry {

namespace fs = std::filesystem;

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

void checkMergeInputs(const std::vector<fs::path>& inputs)
{
    for (const auto& input : inputs) {
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            throw cannotOpenFile(input);
        // A pipe's bytes are read once: only a regular file is opened and tried ahead.
        if (!S_ISREG(st.st_mode)) {
            if (::access(input.c_str(), R_OK) != 0)
                throw cannotOpenFile(input);
            continue;
        }
        const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw cannotOpenFile(input);
        char byte = 0;
        const bool readable = ::pread(fd, &byte, 1, 0) >= 0;
        ::close(fd);
        if (!readable)
            throw cannotOpenFile(input);
    }
}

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

bool endsLine(char c) { return c == '\n' || c == '\r'; }

// The bytes of every input in order, read piece by piece. A last line without a line end gets
// an LF when another input's bytes follow, so the two lines stay apart.
class JoinedInput {
public:
    explicit JoinedInput(const std::vector<fs::path>& inputs) : inputs_(inputs) {}
    ~JoinedInput() { close(); }
    JoinedInput(const JoinedInput&) = delete;
    JoinedInput& operator=(const JoinedInput&) = delete;

    // Up to n (at least 2) bytes; 0 at the end of the last input. Throws "Cannot open file %s"
    // or "Stream read error".
    size_t read(char* to, size_t n)
    {
        for (;;) {
            if (fd_ < 0) {
                if (next_ == inputs_.size())
                    return 0;
                open(inputs_[next_++]);
                starting_ = true;
            }
            const bool mend = starting_ && any_ && !endsLine(last_);
            char* at = mend ? to + 1 : to;
            const ssize_t got = ::read(fd_, at, mend ? n - 1 : n);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                close();
                throw streamReadError();
            }
            if (got == 0) {
                close();
                continue;
            }
            if (mend)
                *to = '\n';
            starting_ = false;
            any_ = true;
            last_ = at[got - 1];
            return static_cast<size_t>(got) + (mend ? 1 : 0);
        }
    }

private:
    void open(const fs::path& input)
    {
        fd_ = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw cannotOpenFile(input);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
            close();
            throw cannotOpenFile(input);
        }
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    const std::vector<fs::path>& inputs_;
    size_t next_ = 0;
    int fd_ = -1;
    bool starting_ = false; // no byte of the open input read yet
    bool any_ = false;
    char last_ = '\n';
};

// What the sort of a chunk holds besides its text, in bytes: a line's entries in the sort's
// tables, and the collation key of a byte that is not ASCII.
constexpr uint64_t kLineCost = 48;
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

// Whole lines of the joined input, as many at a time as the sort may hold by the budget.
class ChunkReader {
public:
    ChunkReader(JoinedInput& input, uint64_t limit, uint64_t expected)
        : input_(input), limit_(std::max<uint64_t>(limit, 1)),
          piece_(static_cast<size_t>(std::clamp<uint64_t>(limit_ / 16, 64, uint64_t{1} << 20)))
    {
        buffer_.reserve(static_cast<size_t>(std::min(limit_, expected)) + piece_);
        // Fresh pages cost the kernel time to clear: the other core makes them ready a little
        // ahead of the reads, never so far that it readies pages the chunk will not take.
        if (bulk::workerCount() >= 2 && buffer_.capacity() >= (size_t{64} << 20))
            prefaulter_ = std::thread([this, data = buffer_.data(), size = buffer_.capacity()] {
                constexpr size_t step = size_t{8} << 20;
                std::unique_lock lock(prefaultMutex_);
                for (size_t at = 0; at < size; at += step) {
                    prefaultWake_.wait(lock, [&] { return stopPrefault_ || at < filled_ + 2 * step; });
                    if (stopPrefault_)
                        return;
                    lock.unlock();
                    bulk::prefault(data + at, std::min(step, size - at));
                    lock.lock();
                }
            });
    }
    ~ChunkReader() { stopPrefaulting(); }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Loads the next chunk: the lines after the last chunk, at least one whole line, however
    // long. True when it holds the rest of the input.
    bool next()
    {
        const size_t rest = buffer_.size() - cut_;
        std::memmove(buffer_.data(), buffer_.data() + cut_, rest);
        buffer_.resize(rest);
        cut_ = 0;
        size_t scanned = 0;
        lf_ = 0;
        cr_ = 0;
        high_ = 0;
        uint64_t& lf = lf_;
        uint64_t& cr = cr_;
        uint64_t& high = high_;
        const auto account = [&](size_t from) {
            const PieceCounts c = countPiece(buffer_.data() + from, buffer_.size() - from);
            lf += c.lf;
            cr += c.cr;
            high += c.high;
            findCut(from);
        };
        account(0);
        scanned = buffer_.size();
        while (!ended_ &&
               (cut_ == 0 || buffer_.size() + kLineCost * std::max(lf, cr) + kNonAsciiCost * high < limit_)) {
            // A bigger buffer replaces this one: the helper must be done with it.
            if (buffer_.capacity() - buffer_.size() < piece_)
                stopPrefaulting();
            char* room = buffer_.room(piece_);
            size_t got = 0;
            try {
                got = input_.read(room, piece_);
            } catch (const Error&) {
                failure = std::current_exception();
            }
            if (got == 0) {
                ended_ = true;
                break;
            }
            buffer_.grow(got);
            bytesRead += got;
            if (prefaulter_.joinable()) {
                std::lock_guard lock(prefaultMutex_);
                filled_ = buffer_.size();
                prefaultWake_.notify_one();
            }
            account(scanned);
            scanned = buffer_.size();
        }
        if (ended_)
            cut_ = buffer_.size();
        stopPrefaulting();
        return ended_;
    }

    std::string_view chunk() const { return buffer_.view().substr(0, cut_); }
    // At least the number of lines in the chunk.
    size_t lineBound() const { return static_cast<size_t>(lf_ + cr_ + 1); }
    // What sorting the chunk costs by the estimate the reader fills it by.
    uint64_t cost() const { return cut_ + kLineCost * std::max(lf_, cr_) + kNonAsciiCost * high_; }
    void release()
    {
        stopPrefaulting();
        buffer_.release();
    }

    std::exception_ptr failure; // the input's failure, after which it counts as ended
    uint64_t bytesRead = 0;

private:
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

    void stopPrefaulting()
    {
        if (!prefaulter_.joinable())
            return;
        {
            std::lock_guard lock(prefaultMutex_);
            stopPrefault_ = true;
        }
        prefaultWake_.notify_one();
        prefaulter_.join();
    }

    JoinedInput& input_;
    uint64_t limit_;
    size_t piece_;
    bulk::Bytes buffer_;
    size_t cut_ = 0;
    bool ended_ = false;
    uint64_t lf_ = 0;
    uint64_t cr_ = 0;
    uint64_t high_ = 0;
    std::mutex prefaultMutex_;
    std::condition_variable prefaultWake_;
    size_t filled_ = 0; // of the buffer, as the helper knows it
    bool stopPrefault_ = false;
    std::thread prefaulter_;
};

// The distinct lines as the output's bytes, CR LF after each.
class OutputSink final : public SortedSink {
public:
    explicit OutputSink(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
    size_t sizeOf(std::string_view line, std::string_view) const override { return line.size() + 2; }
    void put(char* to, std::string_view line, std::string_view) const override
    {
        std::memcpy(to, line.data(), line.size());
        to[line.size()] = '\r';
        to[line.size() + 1] = '\n';
    }
    void write(std::string_view block) override { write_(block); }

private:
    std::function<void(std::string_view)> write_;
};

// Below this many bytes of runs one merge is quicker than cutting them in two.
constexpr uint64_t kSplitMerge = uint64_t{1} << 20;

uint64_t inputBytes(const std::vector<fs::path>& inputs)
{
    uint64_t total = 0;
    for (const auto& input : inputs) {
        struct stat st {};
        if (::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

} // namespace

void MergeProgress::setProgress(MergeStage, uint64_t, uint64_t) {}

uint64_t defaultMergeBudget()
{
    constexpr uint64_t most = uint64_t{4} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t{1} << 30;
    return std::min(most, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4);
}

std::optional<uint64_t> parseMemorySize(std::string_view text)
{
    uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K':
            unit = uint64_t{1} << 10;
            break;
        case 'm':
        case 'M':
            unit = uint64_t{1} << 20;
            break;
        case 'g':
        case 'G':
            unit = uint64_t{1} << 30;
            break;
        default:
            break;
        }
        if (unit != 1)
            text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > UINT64_MAX / unit)
        return std::nullopt;
    return value * unit;
}

int64_t mergeFiles(const std::vector<fs::path>& inputs, const fs::path& output, MergeProgress& progress,
                   const MergeOptions& options)
{
    if (inputs.empty())
        return 0;
    if (outputIsAmongInputs(inputs, output))
        throw Error("合并后的数据文件不能是待合并的数据文件之一：" + pathText(output));

    BusyGuard busy(progress);
    progress.setStatus("数据正处理中...");
    // The output is written through a new file beside it: find out now whether that can be
    // made, before any input is read.
    checkReplaceable(output, WriteErrors::Stream);

    const uint64_t budget = std::max<uint64_t>(options.memoryBudget, 1);
    const uint64_t piece = std::max<uint64_t>(options.sortPiece, 1);
    const uint64_t total = inputBytes(inputs);
    JoinedInput joined(inputs);
    // The rest of the budget holds the blocks being written and the comparison's tables.
    ChunkReader reader(joined, budget / 8 * 7, total + inputs.size());
    LineKeyer keyer;
    int64_t count = 0;

    progress.setProgress(MergeStage::Sorting, 0, total);
    if (reader.next()) {
        // Everything fits: sort in memory straight into the output.
        FileReplacement out(output, WriteErrors::Stream);
        OutputSink sink([&out](std::string_view block) { out.write(block); });
        count = sortDistinctLines(reader.chunk(), keyer, sink, reader.lineBound());
        reader.release();
        out.commit();
        progress.setProgress(MergeStage::Sorting, total, total);
    } else {
        WorkFolder folder(output.parent_path());
        auto runs = std::make_unique<RunFile>(folder, "runs0");
        std::vector<Run> sorted;
        for (bool last = false;;) {
            progress.setProgress(MergeStage::Sorting, reader.bytesRead, std::max(total, reader.bytesRead));
            // Smaller sorts are quicker: a chunk bigger than a sort piece is sorted in parts.
            const std::string_view chunk = reader.chunk();
            const size_t parts = static_cast<size_t>(
                std::min<uint64_t>((reader.cost() + piece - 1) / piece, std::max<size_t>(chunk.size(), 1)));
            for (size_t from = 0, part = 0; from < chunk.size(); ++part) {
                const size_t to = part + 1 >= parts
                                      ? chunk.size()
                                      : endOfLineAt(chunk, std::max(from + 1, chunk.size() / parts * (part + 1)));
                const std::string_view text = chunk.substr(from, to - from);
                const PieceCounts counts = countPiece(text.data(), text.size());
                RunWriter writer(*runs);
                sortDistinctLines(text, keyer, writer, static_cast<size_t>(counts.lf + counts.cr + 1));
                sorted.push_back(writer.run());
                from = to;
            }
            if (last)
                break;
            last = reader.next();
        }
        reader.release();
        progress.setProgress(MergeStage::Sorting, reader.bytesRead, reader.bytesRead);

        // Few enough runs to read side by side, each through a buffer of a share of the budget.
        const size_t fanIn = static_cast<size_t>(std::clamp<uint64_t>(budget / (uint64_t{256} << 10), 2, 512));
        const auto bufferFor = [&](size_t ways) {
            return static_cast<size_t>(std::clamp<uint64_t>(budget / 4 / ways, 4 << 10, 4 << 20));
        };
        uint64_t passes = 1;
        for (size_t n = sorted.size(); n > fanIn; n = (n + fanIn - 1) / fanIn)
            ++passes;
        const uint64_t mergeTotal = runs->size() * passes;
        uint64_t mergeDone = 0;
        const auto merging = [&](uint64_t read) {
            progress.setProgress(MergeStage::Merging, std::min(mergeDone + read, mergeTotal), mergeTotal);
        };
        for (unsigned pass = 1; sorted.size() > fanIn; ++pass) {
            auto next = std::make_unique<RunFile>(folder, "runs" + std::to_string(pass));
            std::vector<Run> merged;
            for (size_t i = 0; i < sorted.size(); i += fanIn) {
                const std::vector<Run> group(sorted.begin() + static_cast<ptrdiff_t>(i),
                                             sorted.begin() +
                                                 static_cast<ptrdiff_t>(std::min(i + fanIn, sorted.size())));
                RunWriter writer(*next);
                mergeRuns(*runs, group, keyer, writer, bufferFor(group.size()), merging);
                merged.push_back(writer.run());
                mergeDone += group.back().end - group.front().begin;
            }
            runs = std::move(next);
            sorted = std::move(merged);
        }
        FileReplacement out(output, WriteErrors::Stream);
        OutputSink sink([&out](std::string_view block) { out.write(block); });
        if (bulk::workerCount() < 2 || runs->size() < kSplitMerge) {
            count = mergeRuns(*runs, sorted, keyer, sink, bufferFor(sorted.size()), merging);
        } else {
            // Both cores merge, each one side of a line that cuts every run; the second side
            // goes to a file of its own and then after the first.
            const SplitRuns split = splitRuns(*runs, sorted, keyer);
            RunFile tail(folder, "tail");
            std::atomic<uint64_t> secondRead{0};
            int64_t firstCount = 0;
            int64_t secondCount = 0;
            bulk::inParallel(
                [&] {
                    firstCount = mergeRuns(*runs, split.first, keyer, sink, bufferFor(sorted.size()),
                                           [&](uint64_t read) { merging(read + secondRead); });
                },
                [&] {
                    LineKeyer own;
                    OutputSink tailSink([&tail](std::string_view block) { tail.append(block); });
                    secondCount = mergeRuns(*runs, split.second, own, tailSink, bufferFor(sorted.size()),
                                            [&](uint64_t read) { secondRead = read; });
                });
            out.copyFrom(tail.fd(), tail.size());
            count = firstCount + secondCount;
        }
        out.commit();
        progress.setProgress(MergeStage::Merging, mergeTotal, mergeTotal);
    }
    progress.setStatus("文件合并整理完毕！共计：" + std::to_string(count));
    if (reader.failure)
        std::rethrow_exception(reader.failure);
    return count;
}

} // namespace quembry
