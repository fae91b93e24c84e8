#include "files/merge.h"

#include "core/errors.h"
#include "core/textfile.h"
#include "files/bulk.h"
#include "files/linekeyer.h"
#include "files/mergesort.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include <sys/stat.h>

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

// Appends every byte of each input in order. A last line without a line end gets an LF when
// another input's bytes follow, so the two lines stay apart.
void joinInputs(const std::vector<fs::path>& inputs, bulk::Bytes& text)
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
    // The output is written through a new file beside it: find out now whether that can be
    // made, before any input is read.
    checkReplaceable(output, WriteErrors::Stream);

    bulk::Bytes text;
    std::exception_ptr joinFailure;
    try {
        joinInputs(inputs, text);
    } catch (const Error&) {
        joinFailure = std::current_exception();
    }

    bulk::Bytes sorted;
    int64_t count = 0;
    {
        LineKeyer keyer;
        count = sortDistinctLines(text.view(), keyer, sorted);
    }
    text.release();
    replaceFile(output, sorted.view(), WriteErrors::Stream);
    progress.setStatus("文件合并整理完毕！共计：" + std::to_string(count));
    if (joinFailure)
        std::rethrow_exception(joinFailure);
    return count;
}

} // namespace quembry
