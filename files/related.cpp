#include "files/related.h"

#include "core/codepage.h"
#include "core/collate.h"
#include "core/errors.h"
#include "core/textfile.h"

namespace quembry {
namespace {

// As a keyword line is searched: blanks and control bytes at either end do not count.
std::string trimmed(std::string_view line)
{
    size_t begin = 0, end = line.size();
    while (begin < end && static_cast<unsigned char>(line[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(line[end - 1]) <= 0x20)
        --end;
    return std::string(line.substr(begin, end - begin));
}

} // namespace

RelatedKeywordFile::RelatedKeywordFile(std::filesystem::path file) : file_(std::move(file))
{
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
        const std::string bytes = readWholeFile(file_);
        endsInLineEnd_ = bytes.empty() || bytes.back() == '\n' || bytes.back() == '\r';
        for (const std::string& line : splitLines(bytes))
            keys_.insert(TextCollator::sortKey(trimmed(line)));
    }
    out_ = std::fopen(file_.c_str(), "ab");
    if (!out_)
        throw cannotOpenFile(file_);
}

RelatedKeywordFile::~RelatedKeywordFile()
{
    if (out_)
        std::fclose(out_);
}

int RelatedKeywordFile::add(const std::vector<std::string>& suggestions)
{
    std::string bytes;
    int added = 0;
    for (const std::string& suggestion : suggestions) {
        std::string line = trimmed(ansiFromUtf8(suggestion));
        // A suggestion GBK cannot hold would come back as another keyword: it is left out.
        if (utf8FromAnsi(line) != trimmed(suggestion)) {
            if (unwritableSeen_.insert(trimmed(suggestion)).second)
                ++unwritable_;
            continue;
        }
        // One suggestion is one line, whatever breaks the page put inside it.
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        if (line.empty() || !keys_.insert(TextCollator::sortKey(line)).second)
            continue;
        // A file whose last line has no line end gets one before the first new line.
        if (!endsInLineEnd_) {
            bytes += "\r\n";
            endsInLineEnd_ = true;
        }
        bytes += line + "\r\n";
        ++added;
    }
    if (bytes.empty())
        return 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size() || std::fflush(out_) != 0)
        throw streamWriteError();
    added_ += added;
    return added;
}

} // namespace quembry
