#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// Line-by-line reading (the settings file, an import's line count): a line ends at LF or
// CR LF; a CR that no LF follows ends nothing and is dropped; a byte 0x1A at the start of a
// line is the end of the file. Reading past the end gives an empty line.
class TextReader final {
public:
    // Throws TextFileError ("File not found", "File access denied", ...).
    explicit TextReader(const std::filesystem::path& path);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool eof();
    std::string readLine();

private:
    int peek();
    std::FILE* file_ = nullptr;
};

// Lines of the file by line-by-line reading. Throws TextFileError.
int countTextLines(const std::filesystem::path& path);

// Whole-file loading: a line ends at CR LF, a lone CR or a lone LF; a last line without an
// end is taken; a line end at the very end starts no further entry. 0x00 is an ordinary byte.
std::vector<std::string> splitLines(std::string_view text);
// Throws "Cannot open file %s" or "Stream read error".
std::string readWholeFile(const std::filesystem::path& path);
std::vector<std::string> loadLines(const std::filesystem::path& path);

enum class WriteErrors { TextFile, Stream };

// A new file written beside `path` that takes its place only on commit(), so a failed write
// leaves the previous file whole; without a commit the new file is removed. Through a symbolic
// link the file it points at is replaced, not the link. A replaced file keeps its permission
// bits (and, for root, its owner). An existing file without any write bit, or one this user
// may not write, is not replaced. Errors are text-file errors ("File access denied", "Disk
// full") or stream errors ("Cannot create file %s", "Stream write error").
class FileReplacement final {
public:
    FileReplacement(const std::filesystem::path& path, WriteErrors errors);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void write(std::string_view bytes);
    // Flushes to the disk and renames the new file over the old one.
    void commit();

private:
    [[noreturn]] void createFailed(int err) const;
    [[noreturn]] void writeFailed(int err);
    void written(uint64_t n);
    void discard() noexcept;

    std::filesystem::path path_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    WriteErrors errors_;
    int fd_ = -1;
    uint64_t written_ = 0;
    uint64_t flushed_ = 0;
    bool committed_ = false;
    bool existing_ = false;
    unsigned mode_ = 0;
    unsigned owner_ = 0;
    unsigned group_ = 0;
};

// Throws what FileReplacement would throw on creation, and leaves nothing behind.
void checkReplaceable(const std::filesystem::path& path, WriteErrors errors);

// A FileReplacement with these bytes, committed.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, WriteErrors errors);

} // namespace quembry
