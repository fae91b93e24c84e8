#include "files/exclusions.h"

#include "core/ascii.h"
#include "core/codepage.h"
#include "core/textfile.h"
#include "files/addressform.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace quembry {
namespace {

bool isValidUtf8(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

std::string caseFolded(std::string_view utf8)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return lowerAscii(utf8);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
        .foldCase(U_FOLD_CASE_DEFAULT)
        .toUTF8String(out);
    return out;
}

// "192.168.0.1", "[::1]": an address, which only ever matches itself; no top-level domain is
// a number.
bool isIpHost(std::string_view host)
{
    if (host.starts_with('['))
        return true;
    const std::string_view last = host.substr(host.rfind('.') + 1);
    return !last.empty() && std::all_of(last.begin(), last.end(), isAsciiDigit);
}

std::string withoutTrailingDot(std::string host)
{
    if (host.ends_with('.'))
        host.pop_back();
    return host;
}

// "title:" or "title：" (a full-width colon, as Chinese input gives it) in any letter case.
std::optional<std::string_view> titleWord(std::string_view line)
{
    if (line.size() < 6 || lowerAscii(line.substr(0, 5)) != "title")
        return std::nullopt;
    const std::string_view rest = line.substr(5);
    if (rest.starts_with(':'))
        return trimBlanks(rest.substr(1));
    if (rest.starts_with("\xEF\xBC\x9A"))
        return trimBlanks(rest.substr(3));
    return std::nullopt;
}

// The host a domain line names, or "" with the reason it cannot be used.
std::string hostOfLine(std::string_view line, std::string& reason)
{
    std::string_view rest = line;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        const std::string name = lowerAscii(rest.substr(0, scheme));
        if (name != "http" && name != "https") {
            reason = "不是域名";
            return {};
        }
        rest.remove_prefix(scheme + 3);
    }
    const std::string_view hostPart = rest.substr(0, rest.find_first_of("/?#"));
    const std::string_view tail = rest.substr(hostPart.size());
    if (!tail.empty() && tail != "/") {
        reason = "只写域名，不能带路径、查询或片段";
        return {};
    }
    std::string_view name = hostPart;
    if (name.starts_with("*."))
        name.remove_prefix(2);
    else if (name.starts_with('.'))
        name.remove_prefix(1);
    std::string host;
    if (!name.empty() && name.find_first_of("@ \t") == std::string_view::npos)
        host = withoutTrailingDot(urlHost("http://" + std::string(name) + "/"));
    if (host.empty())
        reason = "不是域名";
    return host;
}

} // namespace

ExclusionsRead Exclusions::parse(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    const std::string text = isValidUtf8(bytes) ? std::string(bytes) : utf8FromAnsi(bytes);
    ExclusionsRead read;
    Exclusions& list = read.exclusions;
    const std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimBlanks(lines[i]);
        if (line.empty() || line.starts_with('#'))
            continue;
        std::string reason;
        if (const auto word = titleWord(line)) {
            if (word->empty())
                reason = "title: 后面缺少词语";
            else
                list.addWord(caseFolded(*word));
        } else if (const std::string host = hostOfLine(line, reason); !host.empty()) {
            list.hosts_.insert(host);
        }
        if (!reason.empty())
            read.problems.push_back({static_cast<int>(i + 1), "排除文件第 " + std::to_string(i + 1) +
                                                                  " 行无法使用：\xE2\x80\x9C" + std::string(line) +
                                                                  "\xE2\x80\x9D（" + reason + "）"});
    }
    list.buildMatcher();
    return read;
}

ExclusionsRead Exclusions::read(const std::filesystem::path& path) { return parse(readWholeFile(path)); }

bool Exclusions::excluded(std::string_view targetUtf8, std::string_view titleUtf8) const
{
    if (!hosts_.empty()) {
        const std::string host = withoutTrailingDot(urlHost(targetUtf8));
        if (!host.empty()) {
            if (hosts_.contains(host))
                return true;
            if (!isIpHost(host))
                for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
                    if (hosts_.contains(host.substr(dot + 1)))
                        return true;
        }
    }
    return !words_.empty() && titleHoldsWord(titleUtf8);
}

void Exclusions::addWord(const std::string& folded)
{
    if (nodes_.empty())
        nodes_.emplace_back();
    words_.push_back(folded);
    int32_t state = 0;
    for (const char c : folded) {
        const auto byte = static_cast<unsigned char>(c);
        auto& next = nodes_[static_cast<size_t>(state)].next;
        const auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(byte, int32_t{0}),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (it != next.end() && it->first == byte) {
            state = it->second;
        } else {
            const auto created = static_cast<int32_t>(nodes_.size());
            next.insert(it, {byte, created});
            nodes_.emplace_back(); // may move `next`; not used after this
            state = created;
        }
    }
    nodes_[static_cast<size_t>(state)].match = true;
}

int32_t Exclusions::step(int32_t state, unsigned char byte) const
{
    for (;;) {
        const auto& next = nodes_[static_cast<size_t>(state)].next;
        const auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(byte, int32_t{0}),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (it != next.end() && it->first == byte)
            return it->second;
        if (state == 0)
            return 0;
        state = nodes_[static_cast<size_t>(state)].fail;
    }
}

void Exclusions::buildMatcher()
{
    // Breadth first, so each node's failure target is finished before the node is.
    std::deque<int32_t> queue;
    if (nodes_.empty())
        return;
    for (const auto& [byte, child] : nodes_[0].next) {
        nodes_[static_cast<size_t>(child)].fail = 0;
        queue.push_back(child);
    }
    while (!queue.empty()) {
        const int32_t node = queue.front();
        queue.pop_front();
        for (const auto& [byte, child] : nodes_[static_cast<size_t>(node)].next) {
            const int32_t fail = step(nodes_[static_cast<size_t>(node)].fail, byte);
            Node& c = nodes_[static_cast<size_t>(child)];
            c.fail = fail;
            c.match = c.match || nodes_[static_cast<size_t>(fail)].match;
            queue.push_back(child);
        }
    }
}

bool Exclusions::titleHoldsWord(std::string_view titleUtf8) const
{
    // Bytes of UTF-8 text: a word's bytes can only match at a character's start.
    int32_t state = 0;
    for (const char c : caseFolded(titleUtf8)) {
        state = step(state, static_cast<unsigned char>(c));
        if (nodes_[static_cast<size_t>(state)].match)
            return true;
    }
    return false;
}

} // namespace quembry
