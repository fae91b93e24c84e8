#include "sort/runs.h"

#include "sort/linekeyer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quembry {

namespace fs = std::filesystem;

Error workFolderError(const fs::path& folder, int err)
{
    bool full = err == ENOSPC || err == EFBIG;
#ifdef EDQUOT
    full = full || err == EDQUOT;
#endif
    if (full)
        return Error("临时文件夹所在的磁盘已满：" + pathText(folder));
    return Error("临时文件夹无法写入：" + pathText(folder));
}

WorkFolder::WorkFolder(const fs::path& parent)
{
    const fs::path base = parent.empty() ? fs::path(".") : parent;
    for (unsigned attempt = 0;; ++attempt) {
        path_ =
            base / (".quembry-merge-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(attempt));
        if (::mkdir(path_.c_str(), 0700) == 0)
            return;
        if (errno != EEXIST || attempt >= 1000) {
            const int err = errno;
            const fs::path failed = path_;
            path_.clear();
            throw workFolderError(failed, err);
        }
    }
}

WorkFolder::~WorkFolder()
{
    if (path_.empty())
        return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

RunFile::RunFile(const WorkFolder& folder, const std::string& name) : folder_(folder.path()), path_(folder_ / name)
{
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw workFolderError(folder_, errno);
}

RunFile::~RunFile() { remove(); }

void RunFile::remove() noexcept
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

void RunFile::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw workFolderError(folder_, n < 0 ? errno : ENOSPC);
        bytes.remove_prefix(static_cast<size_t>(n));
        size_ += static_cast<uint64_t>(n);
    }
}

size_t RunFile::read(char* to, size_t n, uint64_t offset) const
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, to + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw workFolderError(folder_, errno);
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

namespace {

constexpr size_t kHeader = 8;

} // namespace

size_t RunWriter::sizeOf(std::string_view line, std::string_view key) const
{
    return kHeader + line.size() + key.size();
}

void RunWriter::write(std::string_view block)
{
    const uint64_t at = file_.size();
    for (size_t pos = 0; pos + kHeader <= block.size();) {
        if (lines_++ % kIndexStep == 0)
            index_.push_back(at + pos);
        uint32_t lineLength = 0;
        uint32_t keyLength = 0;
        std::memcpy(&lineLength, block.data() + pos, 4);
        std::memcpy(&keyLength, block.data() + pos + 4, 4);
        pos += kHeader + lineLength + keyLength;
    }
    file_.append(block);
}

void RunWriter::put(char* to, std::string_view line, std::string_view key) const
{
    const auto lineLength = static_cast<uint32_t>(line.size());
    const auto keyLength = static_cast<uint32_t>(key.size());
    std::memcpy(to, &lineLength, 4);
    std::memcpy(to + 4, &keyLength, 4);
    // An empty view may have no address at all, which memcpy must not be given.
    if (!line.empty())
        std::memcpy(to + kHeader, line.data(), line.size());
    if (!key.empty())
        std::memcpy(to + kHeader + line.size(), key.data(), key.size());
}

namespace {

// Reads one run record by record through a buffer.
class RunReader {
public:
    RunReader(const RunFile& file, uint64_t begin, uint64_t end, size_t bufferSize)
        : file_(file), next_(begin), end_(end), capacity_(std::max<size_t>(bufferSize, kHeader)),
          buffer_(std::make_unique_for_overwrite<char[]>(capacity_))
    {
    }

    // Loads the next record into line and key; false at the end of the run.
    bool next()
    {
        if (!ensure(kHeader)) {
            if (start_ != filled_)
                throw workFolderError(file_.folder(), EIO);
            return false;
        }
        uint32_t lineLength = 0;
        uint32_t keyLength = 0;
        std::memcpy(&lineLength, buffer_.get() + start_, 4);
        std::memcpy(&keyLength, buffer_.get() + start_ + 4, 4);
        const size_t size = kHeader + lineLength + keyLength;
        if (!ensure(size))
            throw workFolderError(file_.folder(), EIO);
        const char* p = buffer_.get() + start_ + kHeader;
        at = next_ - (filled_ - start_);
        line = {p, lineLength};
        key = {p + lineLength, keyLength};
        start_ += size;
        recordSize = size;
        return true;
    }

    std::string_view line;
    std::string_view key;
    size_t recordSize = 0;
    uint64_t at = 0; // where the record starts in the file

private:
    // At least n bytes from start_ in the buffer, unless the run ends first.
    bool ensure(size_t n)
    {
        if (filled_ - start_ >= n)
            return true;
        std::memmove(buffer_.get(), buffer_.get() + start_, filled_ - start_);
        filled_ -= start_;
        start_ = 0;
        if (n > capacity_) {
            size_t bigger = capacity_;
            while (bigger < n)
                bigger *= 2;
            auto grown = std::make_unique_for_overwrite<char[]>(bigger);
            std::memcpy(grown.get(), buffer_.get(), filled_);
            buffer_ = std::move(grown);
            capacity_ = bigger;
        }
        while (filled_ < n && next_ < end_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_ - filled_, end_ - next_));
            const size_t got = file_.read(buffer_.get() + filled_, want, next_);
            if (got == 0)
                throw workFolderError(file_.folder(), EIO);
            filled_ += got;
            next_ += got;
        }
        return filled_ >= n;
    }

    const RunFile& file_;
    uint64_t next_;
    uint64_t end_;
    size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    size_t start_ = 0;
    size_t filled_ = 0;
};

} // namespace

namespace {

// A line of a run with its key, read from where an index points.
struct Sample {
    std::string line;
    std::string key;
};

// Where each part of the merge begins in each run.
using Cuts = std::vector<std::vector<uint64_t>>; // [part][run]

// The first record of each run not before the pivots, which ascend.
Cuts cutRuns(const RunFile& file, const std::vector<Run>& runs, const std::vector<std::vector<Sample>>& samples,
             const std::vector<const Sample*>& pivots, SortTeam& team)
{
    Cuts cuts(pivots.size() + 2, std::vector<uint64_t>(runs.size()));
    for (size_t r = 0; r < runs.size(); ++r) {
        cuts.front()[r] = runs[r].begin;
        cuts.back()[r] = runs[r].end;
    }
    team.workers().forEach(pivots.size(), [&](size_t j, unsigned worker) {
        LineKeyer& keyer = team.keyer(worker);
        const Sample& pivot = *pivots[j];
        const auto beforePivot = [&](std::string_view line, std::string_view key) {
            return keyer.compareWithKeys(line, key, pivot.line, pivot.key) < 0;
        };
        for (size_t r = 0; r < runs.size(); ++r) {
            const Run& run = runs[r];
            // The last indexed line before the pivot, then line by line from there.
            const auto& own = samples[r];
            const auto after = std::partition_point(own.begin(), own.end(),
                                                    [&](const Sample& s) { return beforePivot(s.line, s.key); });
            uint64_t cut = run.begin;
            if (after != own.begin()) {
                const uint64_t from = run.index[static_cast<size_t>(after - own.begin()) - 1];
                RunReader reader(file, from, run.end, 64 << 10);
                cut = run.end;
                while (reader.next())
                    if (!beforePivot(reader.line, reader.key)) {
                        cut = reader.at;
                        break;
                    }
            }
            cuts[j + 1][r] = cut;
        }
        team.workers().checkCancel();
    });
    return cuts;
}

// Writes the parts in order: the part whose turn it is writes as it goes, the others gather
// their lines until their turn comes.
class PartTurns {
public:
    PartTurns(size_t parts, SortedSink& sink, const std::function<void(uint64_t)>& progress)
        : turns_(parts), sink_(sink), progress_(progress)
    {
    }

    bool isTurnOf(size_t part) const { return turns_.isTurnOf(part); }
    // Only the part whose turn it is.
    void write(std::string_view block, uint64_t readInPart)
    {
        if (!block.empty())
            sink_.write(block);
        progress_(done_ + readInPart);
    }
    // False when another part failed: the one that failed reports it.
    bool waitFor(size_t part) { return turns_.waitFor(part); }
    void pass(size_t part, uint64_t partBytes)
    {
        done_ += partBytes;
        turns_.pass(part);
    }
    void stop() { turns_.stop(); }

private:
    Turns turns_;
    SortedSink& sink_;
    const std::function<void(uint64_t)>& progress_;
    uint64_t done_ = 0; // bytes of the parts written, as the part whose turn it is knows it
};

// The k-way merge of one part: [from[r], to[r]) of each run.
int64_t mergePart(const RunFile& file, const std::vector<uint64_t>& from, const std::vector<uint64_t>& to, size_t part,
                  LineKeyer& keyer, SortedSink& sink, size_t bufferSize, size_t blockSize, bulk::Bytes& out,
                  PartTurns& turns, const Workers& workers)
{
    const size_t runs = from.size();
    std::vector<std::unique_ptr<RunReader>> readers;
    std::vector<uint8_t> live(runs, 0);
    uint64_t partBytes = 0;
    for (size_t r = 0; r < runs; ++r) {
        partBytes += to[r] - from[r];
        readers.push_back(std::make_unique<RunReader>(file, from[r], to[r], bufferSize));
        live[r] = readers.back()->next() ? 1 : 0;
    }
    // A run that has ended loses to every other; ties go to the earlier run, whose lines came
    // first in the join.
    const auto less = [&](size_t a, size_t b) {
        if (!live[a] || !live[b])
            return live[a] > live[b] || (live[a] == live[b] && a < b);
        const RunReader& x = *readers[a];
        const RunReader& y = *readers[b];
        const int c = keyer.compareWithKeys(x.line, x.key, y.line, y.key);
        return c != 0 ? c < 0 : a < b;
    };
    // A tournament of losers: node 0 holds the winner, nodes 1..runs-1 the loser of their
    // match; run i plays from leaf runs + i. A new line of the winner replays one path only.
    std::vector<size_t> tree(std::max<size_t>(runs, 1));
    const auto play = [&](auto&& self, size_t node) -> size_t {
        if (node >= runs)
            return node - runs;
        const size_t a = self(self, 2 * node);
        const size_t b = self(self, 2 * node + 1);
        const bool first = less(a, b);
        tree[node] = first ? b : a;
        return first ? a : b;
    };
    tree[0] = runs > 1 ? play(play, 1) : 0;

    out.clear();
    int64_t count = 0;
    std::string lastLine;
    std::string lastKey;
    size_t lastRun = SIZE_MAX;
    uint64_t read = 0;
    while (runs > 0 && live[tree[0]]) {
        const size_t top = tree[0];
        RunReader& r = *readers[top];
        // A run holds no two equal lines, so only a line of another run can repeat the last.
        const bool repeat =
            lastRun != SIZE_MAX && lastRun != top && keyer.compareWithKeys(r.line, r.key, lastLine, lastKey) == 0;
        if (!repeat) {
            const size_t size = sink.sizeOf(r.line, r.key);
            sink.put(out.room(size), r.line, r.key);
            out.grow(size);
            lastLine.assign(r.line);
            lastKey.assign(r.key);
            lastRun = top;
            ++count;
        }
        read += r.recordSize;
        if (out.size() >= blockSize) {
            workers.checkCancel();
            if (turns.isTurnOf(part)) {
                turns.write(out.view(), read);
                out.clear();
            }
        }
        live[top] = r.next() ? 1 : 0;
        size_t winner = top;
        for (size_t node = (top + runs) / 2; node > 0; node /= 2)
            if (less(tree[node], winner))
                std::swap(tree[node], winner);
        tree[0] = winner;
    }
    workers.checkCancel();
    if (!turns.waitFor(part))
        return count;
    turns.write(out.view(), read);
    out.clear();
    turns.pass(part, partBytes);
    return count;
}

} // namespace

int64_t mergeRuns(const RunFile& file, const std::vector<Run>& runs, SortTeam& team, SortedSink& sink, uint64_t memory,
                  const std::function<void(uint64_t)>& progress)
{
    Workers& workers = team.workers();
    const size_t threads = workers.count();
    uint64_t total = 0;
    for (const Run& run : runs)
        total += run.end - run.begin;
    // Half the memory reads, half gathers: a part in the making for each thread.
    const uint64_t half = std::max<uint64_t>(memory / 2, 1);
    const auto bufferSize =
        static_cast<size_t>(std::clamp<uint64_t>(half / threads / std::max<size_t>(runs.size(), 1), 4 << 10, 4 << 20));
    const uint64_t partBytes = std::max<uint64_t>(half / threads, 1);
    const auto blockSize = static_cast<size_t>(std::clamp<uint64_t>(partBytes / 4, 4 << 10, 4 << 20));

    // The lines the indexes point at, run by run.
    std::vector<std::vector<Sample>> samples(runs.size());
    workers.forEach(runs.size(), [&](size_t r, unsigned) {
        for (const uint64_t at : runs[r].index) {
            RunReader reader(file, at, runs[r].end, 4096);
            if (!reader.next())
                throw workFolderError(file.folder(), EIO);
            samples[r].push_back({std::string(reader.line), std::string(reader.key)});
        }
        workers.checkCancel();
    });
    std::vector<const Sample*> all;
    for (const auto& own : samples)
        for (const Sample& sample : own)
            all.push_back(&sample);
    LineKeyer& keyer = team.keyer(0);
    const auto less = [&](const Sample* a, const Sample* b) {
        return keyer.compareWithKeys(a->line, a->key, b->line, b->key) < 0;
    };
    std::sort(all.begin(), all.end(), less);
    const uint64_t wanted = std::max<uint64_t>(threads > 1 ? 4 * threads : 1, (total + partBytes - 1) / partBytes);
    const size_t parts = static_cast<size_t>(std::min<uint64_t>(wanted, all.size() + 1));
    std::vector<const Sample*> pivots;
    for (size_t j = 1; j < parts; ++j) {
        const Sample* p = all[j * all.size() / parts];
        if (pivots.empty() || less(pivots.back(), p))
            pivots.push_back(p);
    }
    const Cuts cuts = cutRuns(file, runs, samples, pivots, team);

    PartTurns turns(cuts.size() - 1, sink, progress);
    const auto buffers = std::make_unique<bulk::Bytes[]>(threads);
    std::atomic<int64_t> count{0};
    workers.forEach(cuts.size() - 1, [&](size_t part, unsigned worker) {
        try {
            count += mergePart(file, cuts[part], cuts[part + 1], part, team.keyer(worker), sink, bufferSize, blockSize,
                               buffers[worker], turns, workers);
        } catch (...) {
            turns.stop();
            throw;
        }
    });
    return count;
}

} // namespace quembry
