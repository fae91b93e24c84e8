/*
 * Turns failed file operations into exceptions whose text the user reads. An errno with a matching
 * text-file code takes that code and its wording from textFileMessage, and TextFileError carries
 * both; the stream-style errors carry only a text. The builders return the exception for the
 * caller to throw, while throwTextFileErrno throws it itself.
 */
#include "core/errors.h"

#include <cerrno>

namespace quembry {

TextFileError::TextFileError(int code) : Error(textFileMessage(code)), code_(code) {}
TextFileError::TextFileError(int code, const std::string& message) : Error(message), code_(code) {}

std::string textFileMessage(int code)
{
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

int textFileCodeFromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return 2;
    case ENAMETOOLONG:
    case EINVAL:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
        return 5;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return 101;
    default:
        return err;
    }
}

TextFileError textFileErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENAMETOOLONG:
    case EINVAL:
    case EMFILE:
    case ENFILE:
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return TextFileError(textFileCodeFromErrno(err));
    default:
        // The message is built from the number here, because textFileMessage could mistake a raw
        // errno for one of its own codes: on Linux EIO is 5, which it words as "File access
        // denied".
        return TextFileError(err, "I/O error " + std::to_string(err));
    }
}

void throwTextFileErrno(int err) { throw textFileErrorFromErrno(err); }

std::string pathText(const std::filesystem::path& path)
{
    // In C++20 u8string() yields char8_t, so the bytes are copied into a plain string.
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

Error cannotCreateFile(const std::filesystem::path& path) { return Error("Cannot create file " + pathText(path)); }
Error cannotOpenFile(const std::filesystem::path& path) { return Error("Cannot open file " + pathText(path)); }
Error streamReadError() { return Error("Stream read error"); }
Error streamWriteError() { return Error("Stream write error"); }

std::string errorBoxText(const std::string& utf8Message)
{
    if (utf8Message.empty())
        return utf8Message;
    // Any multi-byte UTF-8 character lies above '.', as do letters and digits.
    const auto last = static_cast<unsigned char>(utf8Message.back());
    // "Disk full" ends in 'l' and becomes "Disk full.", while a text ending in '.' or '!' stays as
    // it is.
    if (last > '.')
        return utf8Message + ".";
    return utf8Message;
}

} // namespace quembry
