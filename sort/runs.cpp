#include "sort/runs.h"

#include "sort/linekeyer.h"

#include <algorithm>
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

SplitRuns splitRuns(const RunFile& file, const std::vector<Run>& runs, LineKeyer& keyer)
{
    // The lines the indexes point at, run by run.
    struct Sample {
        std::string line;
        std::string key;
    };
    std::vector<std::vector<Sample>> samples(runs.size());
    std::vector<const Sample*> all;
    for (size_t r = 0; r < runs.size(); ++r) {
        for (const uint64_t at : runs[r].index) {
            RunReader reader(file, at, runs[r].end, 4096);
            if (!reader.next())
                throw workFolderError(file.folder(), EIO);
            samples[r].push_back({std::string(reader.line), std::string(reader.key)});
        }
        for (const Sample& sample : samples[r])
            all.push_back(&sample);
    }
    SplitRuns split;
    if (all.empty()) {
        split.first = runs;
        return split;
    }
    const auto less = [&](const Sample* a, const Sample* b) {
        return keyer.compareWithKeys(a->line, a->key, b->line, b->key) < 0;
    };
    const auto middle = all.begin() + static_cast<ptrdiff_t>(all.size() / 2);
    std::nth_element(all.begin(), middle, all.end(), less);
    const Sample pivot = **middle;
    const auto beforePivot = [&](std::string_view line, std::string_view key) {
        return keyer.compareWithKeys(line, key, pivot.line, pivot.key) < 0;
    };

    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        // The last indexed line before the pivot, then line by line from there.
        const auto& own = samples[r];
        const auto after =
            std::partition_point(own.begin(), own.end(), [&](const Sample& s) { return beforePivot(s.line, s.key); });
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
        split.first.push_back({run.begin, cut, {}});
        split.second.push_back({cut, run.end, {}});
    }
    return split;
}

int64_t mergeRuns(const RunFile& file, const std::vector<Run>& runs, LineKeyer& keyer, SortedSink& sink,
                  size_t bufferSize, const std::function<void(uint64_t)>& progress)
{
    std::vector<std::unique_ptr<RunReader>> readers;
    std::vector<size_t> heap;
    for (const Run& run : runs) {
        readers.push_back(std::make_unique<RunReader>(file, run.begin, run.end, bufferSize));
        if (readers.back()->next())
            heap.push_back(readers.size() - 1);
    }
    // Ties go to the earlier run, whose lines came first in the join.
    const auto less = [&](size_t a, size_t b) {
        const RunReader& x = *readers[a];
        const RunReader& y = *readers[b];
        const int c = keyer.compareWithKeys(x.line, x.key, y.line, y.key);
        return c != 0 ? c < 0 : a < b;
    };
    const auto siftDown = [&](size_t i) {
        const size_t n = heap.size();
        const size_t item = heap[i];
        for (;;) {
            size_t child = 2 * i + 1;
            if (child >= n)
                break;
            if (child + 1 < n && less(heap[child + 1], heap[child]))
                ++child;
            if (!less(heap[child], item))
                break;
            heap[i] = heap[child];
            i = child;
        }
        heap[i] = item;
    };
    for (size_t i = heap.size() / 2; i-- > 0;)
        siftDown(i);

    bulk::BlockWriter out([&sink](std::string_view block) { sink.write(block); });
    int64_t count = 0;
    std::string lastLine;
    std::string lastKey;
    size_t lastRun = SIZE_MAX;
    uint64_t read = 0;
    uint64_t reported = 0;
    while (!heap.empty()) {
        const size_t top = heap.front();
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
        if (read - reported >= (size_t{16} << 20)) {
            progress(read);
            reported = read;
        }
        if (!r.next()) {
            heap.front() = heap.back();
            heap.pop_back();
        }
        if (!heap.empty())
            siftDown(0);
    }
    out.finish();
    progress(read);
    return count;
}

} // namespace quembry
