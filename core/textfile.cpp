#include "core/textfile.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quembry {

TextReader::TextReader(const std::filesystem::path& path)
{
    // Cleared so that a failure which sets no errno is reported as ENOENT and not as some earlier
    // error.
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        throwTextFileErrno(errno ? errno : ENOENT);
    // A directory opens on POSIX but cannot be read.
    if (std::getc(file_) == EOF && std::ferror(file_)) {
        // Saved first, because fclose may change errno; the file is closed here since a throwing
        // constructor never reaches the destructor.
        const int err = errno;
        std::fclose(file_);
        file_ = nullptr;
        if (err == EISDIR)
            throw TextFileError(5);
        throwTextFileErrno(err);
    }
    // Returns the byte read as a probe and clears the end-of-file flag that an empty file has set.
    std::rewind(file_);
}

TextReader::~TextReader()
{
    if (file_)
        std::fclose(file_);
}

int TextReader::peek()
{
    const int c = std::getc(file_);
    if (c == EOF) {
        if (std::ferror(file_))
            throwTextFileErrno(errno);
        return EOF;
    }
    std::ungetc(c, file_);
    return c;
}

bool TextReader::eof()
{
    const int c = peek();
    return c == EOF || c == 0x1A;
}

std::string TextReader::readLine()
{
    std::string line;
    // The 0x1A stays unread, so eof() remains true and further calls keep returning an empty line.
    if (peek() == 0x1A)
        return line;
    for (;;) {
        const int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_))
                throwTextFileErrno(errno);
            return line;
        }
        if (c == '\n')
            return line;
        if (c == '\r')
            continue;
        line.push_back(static_cast<char>(c));
    }
}

int countTextLines(const std::filesystem::path& path)
{
    TextReader reader(path);
    int count = 0;
    while (!reader.eof()) {
        reader.readLine();
        ++count;
    }
    return count;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF counts as one end: "a\r\nb\r" gives "a", skips the LF, then gives "b"; start now
        // equals n, so no empty third entry follows.
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string readWholeFile(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw cannotOpenFile(path);
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, f);
        data.append(buffer, got);
        // A short read means either the end or an error, and ferror must be asked before the
        // stream is closed.
        if (got < sizeof buffer) {
            const bool failed = std::ferror(f);
            std::fclose(f);
            if (failed)
                throw streamReadError();
            return data;
        }
    }
}

std::vector<std::string> loadLines(const std::filesystem::path& path) { return splitLines(readWholeFile(path)); }

namespace {

namespace fs = std::filesystem;

fs::path temporaryBeside(const fs::path& path, unsigned attempt)
{
    auto name = path.filename();
    // "list.txt" in process 812 at attempt 0 becomes "list.txt.812.0.tmp". It stays in the
    // target's directory because rename cannot cross file systems.
    name += "." + std::to_string(static_cast<long>(::getpid())) + "." + std::to_string(attempt) + ".tmp";
    return path.parent_path() / name;
}

// The file a chain of symbolic links ends at; the path itself when it is no link.
fs::path linkTarget(const fs::path& path)
{
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // A path that does not exist is returned too, so a dangling link leads to creating the
        // file it names.
        if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec)
            return current;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec)
            return current;
        // A relative link counts from the directory holding the link, not from the working
        // directory.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    errno = ELOOP;
    return {};
}

} // namespace

FileReplacement::FileReplacement(const fs::path& path, WriteErrors errors) : path_(path), errors_(errors)
{
    target_ = linkTarget(path);
    // An empty path is how linkTarget reports more links than it follows, as in a cycle.
    if (target_.empty())
        createFailed(ELOOP);
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            createFailed(EISDIR);
        // A file without any write bit is read-only for everyone, root included, as the
        // read-only attribute is; other users' rights count for whoever is not root.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            (::geteuid() != 0 && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0))
            createFailed(EACCES);
        existing_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    }
    for (unsigned attempt = 0; attempt < 1000 && fd_ < 0; ++attempt) {
        temp_ = temporaryBeside(target_, attempt);
        // O_EXCL refuses a name already in use, so another file is never overwritten; the loop
        // then tries the next number. Failures up to here leave nothing to clean up, which matters
        // because the destructor does not run for them.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            createFailed(errno);
    }
    if (fd_ < 0)
        createFailed(EEXIST);
    if (existing_) {
        // The new file takes the old one's place: keep who owns it and who may do what. Should
        // either fail, the file is as a newly created one would be.
        if (::geteuid() == 0 && (owner_ != ::geteuid() || group_ != ::getegid())) {
            const int ignored = ::fchown(fd_, owner_, group_);
            static_cast<void>(ignored);
        }
        // Comes after fchown, which can clear the set-user-ID and set-group-ID bits; it also
        // restores bits the umask took away at open.
        static_cast<void>(::fchmod(fd_, mode_));
    }
}

FileReplacement::~FileReplacement() { discard(); }

// May run repeatedly: fd_ and temp_ are reset, so the destructor finds nothing left to do after an
// earlier failure or a commit.
void FileReplacement::discard() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !committed_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
    temp_.clear();
}

void FileReplacement::createFailed(int err) const
{
    if (errors_ == WriteErrors::Stream)
        throw cannotCreateFile(path_);
    throwTextFileErrno(err);
}

void FileReplacement::writeFailed(int err)
{
    discard();
    if (errors_ == WriteErrors::Stream)
        throw streamWriteError();
    throwTextFileErrno(err ? err : ENOSPC);
}

void FileReplacement::write(std::string_view bytes)
{
    if (fd_ < 0)
        writeFailed(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            writeFailed(errno);
        }
        if (n == 0)
            writeFailed(ENOSPC);
        // The system may accept only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
        written(static_cast<uint64_t>(n));
    }
}

void FileReplacement::written(uint64_t n)
{
    written_ += n;
#ifdef __linux__
    // Start the disk on what is written so far, so that commit() has less to wait for.
    constexpr uint64_t step = uint64_t{8} << 20;
    // Flushing starts once at least 8 MiB have gathered since the last time, and covers just the
    // range from flushed_ to written_.
    if (written_ - flushed_ >= step) {
        ::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                          SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
#endif
}

void FileReplacement::commit()
{
    if (fd_ < 0)
        writeFailed(EBADF);
    // EINVAL means the descriptor does not support syncing, which does not stop the commit.
    if (::fsync(fd_) != 0 && errno != EINVAL)
        writeFailed(errno);
    const int fd = fd_;
    // Reset before close, so that a failing close does not make discard() close the same number
    // again.
    fd_ = -1;
    if (::close(fd) != 0)
        writeFailed(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        // Kept because discard() can change errno while removing the temporary file.
        const int err = errno;
        discard();
        createFailed(err);
    }
    committed_ = true;
    temp_.clear();
}

// The probe really creates a temporary file, so it also finds a directory that takes no new files;
// its destructor removes the file.
void checkReplaceable(const fs::path& path, WriteErrors errors) { FileReplacement probe(path, errors); }

void replaceFile(const fs::path& path, std::string_view bytes, WriteErrors errors)
{
    FileReplacement file(path, errors);
    file.write(bytes);
    file.commit();
}

} // namespace quembry
