#include "files/merge.h"

#include "core/errors.h"
#include "core/textfile.h"
#include "sort/externalsort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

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
class JoinedInput final : public ByteSource {
public:
    explicit JoinedInput(const std::vector<fs::path>& inputs) : inputs_(inputs) {}
    ~JoinedInput() override { close(); }
    JoinedInput(const JoinedInput&) = delete;
    JoinedInput& operator=(const JoinedInput&) = delete;

    // Up to n (at least 2) bytes; 0 at the end of the last input. Throws "Cannot open file %s"
    // or "Stream read error".
    size_t read(char* to, size_t n) override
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

// The distinct lines as the output's bytes, CR LF after each.
class OutputSink final : public SortedSink {
public:
    explicit OutputSink(FileReplacement& out) : out_(out) {}
    size_t sizeOf(std::string_view line, std::string_view) const override { return line.size() + 2; }
    void put(char* to, std::string_view line, std::string_view) const override
    {
        std::memcpy(to, line.data(), line.size());
        to[line.size()] = '\r';
        to[line.size() + 1] = '\n';
    }
    void write(std::string_view block) override { out_.write(block); }

private:
    FileReplacement& out_;
};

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

    JoinedInput joined(inputs);
    std::optional<FileReplacement> out;
    std::optional<OutputSink> sink;
    const SortResult sorted = externalSort(
        joined, inputBytes(inputs) + inputs.size(), output.parent_path(),
        SortOptions{options.memoryBudget, options.sortPiece, options.threads, options.cancel},
        [&]() -> SortedSink& {
            out.emplace(output, WriteErrors::Stream);
            return sink.emplace(*out);
        },
        [&](SortStage stage, uint64_t done, uint64_t total) {
            progress.setProgress(stage == SortStage::Sorting ? MergeStage::Sorting : MergeStage::Merging, done, total);
        });
    out->commit();
    const int64_t count = sorted.lines;
    progress.setStatus("文件合并整理完毕！共计：" + std::to_string(count));
    if (sorted.sourceFailure)
        std::rethrow_exception(sorted.sourceFailure);
    return count;
}

} // namespace quembry
