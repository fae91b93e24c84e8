#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quembry {

// A failure the user is shown; what() is the exact message text in UTF-8.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text-file failure with the platform's error code (2 "File not found", 5 "File access denied", ...).
class TextFileError final : public Error {
public:
    explicit TextFileError(int code);
    TextFileError(int code, const std::string& message);
    int code() const { return code_; }

private:
    int code_;
};

std::string textFileMessage(int code);
// Maps a POSIX errno to the text-file error code the messages are keyed by; an errno
// without its own code keeps its number and reads "I/O error n".
int textFileCodeFromErrno(int err);
TextFileError textFileErrorFromErrno(int err);
[[noreturn]] void throwTextFileErrno(int err);

std::string pathText(const std::filesystem::path& path);
Error cannotCreateFile(const std::filesystem::path& path);
Error cannotOpenFile(const std::filesystem::path& path);
Error streamReadError();
Error streamWriteError();

// The error box adds a full stop when the message's last character sorts after '.'.
std::string errorBoxText(const std::string& utf8Message);

} // namespace quembry
