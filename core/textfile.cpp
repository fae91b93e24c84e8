#include "core/textfile.h"

#include "core/errors.h"

#include <cerrno>
#include <string>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define QUEMBRY_POSIX 1
#endif

namespace quembry {

TextReader::TextReader(const std::filesystem::path& path)
{
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        throwTextFileErrno(errno ? errno : ENOENT);
    // A directory opens on POSIX but cannot be read.
    if (std::getc(file_) == EOF && std::ferror(file_)) {
        const int err = errno;
        std::fclose(file_);
        file_ = nullptr;
        if (err == EISDIR)
            throw TextFileError(5);
        throwTextFileErrno(err);
    }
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

std::filesystem::path temporaryBeside(const std::filesystem::path& path, unsigned attempt)
{
#ifdef QUEMBRY_POSIX
    const long pid = static_cast<long>(::getpid());
#else
    const long pid = 0;
#endif
    auto name = path.filename();
    name += "." + std::to_string(pid) + "." + std::to_string(attempt) + ".tmp";
    return path.parent_path() / name;
}

} // namespace

void replaceFile(const std::filesystem::path& path, std::string_view bytes, WriteErrors errors)
{
    const auto createFailed = [&](int err) {
        if (errors == WriteErrors::Stream)
            throw cannotCreateFile(path);
        throwTextFileErrno(err);
    };
    const auto writeFailed = [&](int err) {
        if (errors == WriteErrors::Stream)
            throw streamWriteError();
        throwTextFileErrno(err);
    };

    std::filesystem::path temp;
    std::FILE* f = nullptr;
    for (unsigned attempt = 0; attempt < 1000 && !f; ++attempt) {
        temp = temporaryBeside(path, attempt);
        errno = 0;
        f = std::fopen(temp.c_str(), "wbx");
        if (!f && errno != EEXIST)
            createFailed(errno ? errno : EACCES);
    }
    if (!f)
        createFailed(EEXIST);

    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    if (ok && std::fflush(f) != 0) {
        ok = false;
        err = errno;
    }
#ifdef QUEMBRY_POSIX
    if (ok && ::fsync(::fileno(f)) != 0 && errno != EINVAL) {
        ok = false;
        err = errno;
    }
#endif
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(temp, ec);
        writeFailed(err ? err : ENOSPC);
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        createFailed(ec.value());
    }
}

} // namespace quembry
