#include "settings/options.h"

#include "core/ascii.h"
#include "core/errors.h"
#include "core/textfile.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

namespace quembry {
namespace {

enum class Key { OnBlock, BlockWait, Retries, ErrorWait, Jitter, Proxy, List, Exclude, Address, Collect, File };
constexpr size_t kKeyCount = 11;

struct KeyInfo {
    Key key;
    int group; // index into kGroups
    const char* name;
};

constexpr std::array<const char*, 4> kGroups = {"run", "proxy", "filter", "related"};
constexpr std::array<KeyInfo, kKeyCount> kKeys = {{
    {Key::OnBlock, 0, "onBlock"},
    {Key::BlockWait, 0, "blockWait"},
    {Key::Retries, 0, "retries"},
    {Key::ErrorWait, 0, "errorWait"},
    {Key::Jitter, 0, "jitter"},
    {Key::Proxy, 1, "proxy"},
    {Key::List, 1, "list"},
    {Key::Exclude, 2, "exclude"},
    {Key::Address, 2, "address"},
    {Key::Collect, 3, "collect"},
    {Key::File, 3, "file"},
}};

bool sameName(std::string_view a, std::string_view b) { return lowerAscii(a) == lowerAscii(b); }

int groupIndex(std::string_view name)
{
    for (size_t g = 0; g < kGroups.size(); ++g)
        if (sameName(name, kGroups[g]))
            return static_cast<int>(g);
    return -1;
}

const KeyInfo* keyByName(std::string_view name)
{
    for (const KeyInfo& k : kKeys)
        if (sameName(name, k.name))
            return &k;
    return nullptr;
}

const KeyInfo& info(Key key) { return kKeys[static_cast<size_t>(key)]; }

bool isValidUtf8(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

// One line of the file as the reader and the writer see it.
struct Line {
    enum class Kind { Blank, Comment, Group, Value, Other, NotUtf8 };
    std::string text; // as in the file, without its line end
    Kind kind = Kind::Other;
    int group = -1; // Group: the known group it opens; others: the known group they stand in
    bool inUnknownGroup = false;
    std::string name;  // Group: the group's name; Value: the key as written
    std::string value; // Value: trimmed
    size_t valueStart = 0;
};

struct Layout {
    std::vector<Line> lines;
    bool bom = false;
    std::string lineEnd = "\r\n";
};

Layout layoutOf(std::string_view bytes)
{
    Layout layout;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        layout.bom = true;
        bytes.remove_prefix(3);
    }
    const size_t end = bytes.find_first_of("\r\n");
    if (end != std::string_view::npos && bytes[end] == '\n')
        layout.lineEnd = "\n";

    int group = -1;
    bool unknownGroup = false;
    for (std::string& text : splitLines(bytes)) {
        Line line;
        line.text = std::move(text);
        const std::string_view t = trimBlanks(line.text);
        line.group = group;
        line.inUnknownGroup = unknownGroup;
        if (!isValidUtf8(line.text)) {
            line.kind = Line::Kind::NotUtf8;
        } else if (t.empty()) {
            line.kind = Line::Kind::Blank;
        } else if (t.front() == '#' || t.front() == ';') {
            line.kind = Line::Kind::Comment;
        } else if (t.front() == '[' && t.back() == ']') {
            line.kind = Line::Kind::Group;
            line.name = std::string(trimBlanks(t.substr(1, t.size() - 2)));
            group = line.group = groupIndex(line.name);
            unknownGroup = line.inUnknownGroup = group < 0;
        } else if (const size_t eq = t.find('=');
                   eq != std::string_view::npos && !trimBlanks(t.substr(0, eq)).empty()) {
            line.kind = Line::Kind::Value;
            line.name = std::string(trimBlanks(t.substr(0, eq)));
            line.value = std::string(trimBlanks(t.substr(eq + 1)));
            const size_t eqInText = line.text.find('=');
            line.valueStart = line.text.find_first_not_of(" \t", eqInText + 1);
            if (line.valueStart == std::string::npos)
                line.valueStart = line.text.size();
        }
        layout.lines.push_back(std::move(line));
    }
    return layout;
}

const std::string kQuote = "\xE2\x80\x9C";   // “
const std::string kUnquote = "\xE2\x80\x9D"; // ”

std::string inQuotes(std::string_view text) { return kQuote + std::string(text) + kUnquote; }

std::string keysOfGroup(int group)
{
    std::string list;
    for (const KeyInfo& k : kKeys)
        if (k.group == group)
            list += (list.empty() ? "" : "、") + std::string(k.name);
    return list;
}

std::string groupList()
{
    std::string list;
    for (const char* g : kGroups)
        list += (list.empty() ? "[" : "、[") + std::string(g) + "]";
    return list;
}

std::optional<int> wholeNumber(std::string_view text, int low, int high)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isAsciiDigit))
        return std::nullopt;
    const int value = std::stoi(std::string(text));
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Digits and an optional unit, without the 24-hour limit; nullopt when it is no duration.
std::optional<int64_t> durationSeconds(std::string_view text)
{
    int64_t unit = 1;
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
        unit = text.back() == 's' ? 1 : text.back() == 'm' ? 60 : 3600;
        text.remove_suffix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), isAsciiDigit))
        return std::nullopt;
    const size_t firstNonZero = std::min(text.find_first_not_of('0'), text.size());
    if (text.size() - firstNonZero > 12)
        return INT64_MAX; // certainly past any limit
    return std::stoll(std::string(text)) * unit;
}

std::optional<bool> yesNo(std::string_view text)
{
    const std::string t = lowerAscii(text);
    if (t == "true" || t == "1" || t == "yes")
        return true;
    if (t == "false" || t == "0" || t == "no")
        return false;
    return std::nullopt;
}

// Puts the value into the options; a problem's text (after the line prefix) when it is bad.
std::optional<std::string> apply(Key key, const std::string& value, Options& o)
{
    const std::string name = info(key).name;
    const std::string lower = lowerAscii(value);
    auto duration = [&](std::chrono::seconds& target) -> std::optional<std::string> {
        const auto seconds = durationSeconds(value);
        if (!seconds)
            return name + " 的值" + inQuotes(value) + "不是时长（例如 90、30s、5m、1h）";
        if (*seconds > kMaxDuration.count())
            return name + " 的值" + inQuotes(value) + "超过 24 小时";
        target = std::chrono::seconds(*seconds);
        return std::nullopt;
    };
    switch (key) {
    case Key::OnBlock:
        if (lower != "end" && lower != "wait")
            return name + " 的值" + inQuotes(value) + "不是 end 或 wait";
        o.run.onBlock = lower == "end" ? OnBlock::End : OnBlock::Wait;
        return std::nullopt;
    case Key::BlockWait:
        return duration(o.run.blockWait);
    case Key::ErrorWait:
        return duration(o.run.errorWait);
    case Key::Retries:
        if (const auto n = wholeNumber(value, 0, 100)) {
            o.run.retries = *n;
            return std::nullopt;
        }
        return name + " 的值" + inQuotes(value) + "不是 0 到 100 的整数";
    case Key::Jitter: {
        const std::string_view digits =
            value.ends_with('%') ? std::string_view(value).substr(0, value.size() - 1) : std::string_view(value);
        if (const auto n = wholeNumber(digits, 0, 100)) {
            o.run.jitter = *n;
            return std::nullopt;
        }
        return name + " 的值" + inQuotes(value) + "不是 0 到 100 的整数（百分比）";
    }
    case Key::Proxy:
        if (value.empty()) {
            o.proxy.proxy.reset();
            return std::nullopt;
        }
        try {
            o.proxy.proxy = parseProxyAddress(value, ProxyPassword::Refused);
        } catch (const Error& e) {
            // The reason never repeats the value, which may hold a password.
            return name + " 的值不能使用：" + e.what();
        }
        return std::nullopt;
    case Key::List:
        o.proxy.list = value;
        return std::nullopt;
    case Key::Exclude:
        o.filter.exclude = value;
        return std::nullopt;
    case Key::Address:
        if (lower == "full")
            o.filter.address = AddressOption::Full;
        else if (lower == "origin")
            o.filter.address = AddressOption::Origin;
        else if (lower == "host")
            o.filter.address = AddressOption::Host;
        else
            return name + " 的值" + inQuotes(value) + "不是 full、origin 或 host";
        return std::nullopt;
    case Key::Collect:
        if (const auto b = yesNo(value)) {
            o.related.collect = *b;
            return std::nullopt;
        }
        return name + " 的值" + inQuotes(value) + "不是 true 或 false";
    case Key::File:
        o.related.file = value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string formatted(Key key, const Options& o)
{
    switch (key) {
    case Key::OnBlock:
        return o.run.onBlock == OnBlock::End ? "end" : "wait";
    case Key::BlockWait:
        return formatDuration(o.run.blockWait);
    case Key::Retries:
        return std::to_string(o.run.retries);
    case Key::ErrorWait:
        return formatDuration(o.run.errorWait);
    case Key::Jitter:
        return std::to_string(o.run.jitter);
    case Key::Proxy:
        return o.proxy.proxy ? proxyAddressText(*o.proxy.proxy) : "";
    case Key::List:
        return o.proxy.list;
    case Key::Exclude:
        return o.filter.exclude;
    case Key::Address:
        return o.filter.address == AddressOption::Full     ? "full"
               : o.filter.address == AddressOption::Origin ? "origin"
                                                           : "host";
    case Key::Collect:
        return o.related.collect ? "true" : "false";
    case Key::File:
        return o.related.file;
    }
    return {};
}

} // namespace

std::optional<std::chrono::seconds> parseDuration(std::string_view text)
{
    const auto seconds = durationSeconds(text);
    if (!seconds || *seconds > kMaxDuration.count())
        return std::nullopt;
    return std::chrono::seconds(*seconds);
}

std::string formatDuration(std::chrono::seconds duration)
{
    const int64_t s = duration.count();
    if (s == 0)
        return "0";
    if (s % 3600 == 0)
        return std::to_string(s / 3600) + "h";
    if (s % 60 == 0)
        return std::to_string(s / 60) + "m";
    return std::to_string(s) + "s";
}

OptionsRead parseOptions(std::string_view bytes)
{
    OptionsRead read;
    const Layout layout = layoutOf(bytes);
    std::array<int, kKeyCount> firstLine{};
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        const Line& line = layout.lines[i];
        const int number = static_cast<int>(i + 1);
        auto problem = [&](const std::string& key, const std::string& what) {
            read.problems.push_back(
                {number, key, std::string(kOptionsFileName) + " 第 " + std::to_string(number) + " 行：" + what});
        };
        switch (line.kind) {
        case Line::Kind::Blank:
        case Line::Kind::Comment:
            break;
        case Line::Kind::NotUtf8:
            problem("", "这一行不是 UTF-8 文本");
            break;
        case Line::Kind::Other:
            // Not repeated: a broken line may hold a password.
            problem("", "无法理解这一行（应为 [组]、键=值，或以 # 或 ; 开头的注释）");
            break;
        case Line::Kind::Group:
            if (line.group < 0)
                problem(line.name, "未知的组" + inQuotes("[" + line.name + "]") + "（可用的组：" + groupList() + "）");
            break;
        case Line::Kind::Value: {
            if (line.inUnknownGroup)
                break; // its group was named already
            const KeyInfo* key = keyByName(line.name);
            const std::string belongs =
                key ? "（它属于 [" + std::string(kGroups[static_cast<size_t>(key->group)]) + "] 组）" : "";
            if (line.group < 0) {
                problem(line.name, "键" + inQuotes(line.name) + "不在任何组中" + belongs);
                break;
            }
            if (!key || key->group != line.group) {
                problem(line.name, "[" + std::string(kGroups[static_cast<size_t>(line.group)]) + "] 组中没有键" +
                                       inQuotes(line.name) +
                                       (key ? belongs : "（可用的键：" + keysOfGroup(line.group) + "）"));
                break;
            }
            int& first = firstLine[static_cast<size_t>(key->key)];
            if (first != 0) {
                problem(key->name,
                        std::string(key->name) + " 已在第 " + std::to_string(first) + " 行给出，这一行不起作用");
                break;
            }
            first = number;
            if (const auto what = apply(key->key, line.value, read.options))
                problem(key->name, *what);
            break;
        }
        }
    }
    return read;
}

OptionsRead readOptionsFile(const std::filesystem::path& appDir)
{
    const auto path = appDir / kOptionsFileName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return {};
    return parseOptions(readWholeFile(path));
}

std::string optionsFileBytes(std::string_view previousBytes, const Options& options)
{
    Layout layout = layoutOf(previousBytes);
    const Options defaults;
    std::array<bool, kKeyCount> present{};
    // Where each known group's keys go when the file lacks them: after the last key line of the
    // group's last section, else after its group line.
    std::array<int, kGroups.size()> insertAfter;
    insertAfter.fill(-1);
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        Line& line = layout.lines[i];
        if (line.kind == Line::Kind::Group && line.group >= 0)
            insertAfter[static_cast<size_t>(line.group)] = static_cast<int>(i);
        if (line.kind != Line::Kind::Value || line.group < 0 || line.inUnknownGroup)
            continue;
        insertAfter[static_cast<size_t>(line.group)] = static_cast<int>(i);
        const KeyInfo* key = keyByName(line.name);
        if (!key || key->group != line.group || present[static_cast<size_t>(key->key)])
            continue;
        present[static_cast<size_t>(key->key)] = true;
        line.text = line.text.substr(0, line.valueStart) + formatted(key->key, options);
    }

    std::map<int, std::vector<std::string>> added; // by the index of the line they follow
    std::array<std::vector<std::string>, kGroups.size()> newGroups;
    for (const KeyInfo& k : kKeys) {
        const std::string value = formatted(k.key, options);
        if (present[static_cast<size_t>(k.key)] || value == formatted(k.key, defaults))
            continue;
        const std::string text = std::string(k.name) + "=" + value;
        const int after = insertAfter[static_cast<size_t>(k.group)];
        if (after >= 0)
            added[after].push_back(text);
        else
            newGroups[static_cast<size_t>(k.group)].push_back(text);
    }

    std::vector<std::string> lines;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        lines.push_back(std::move(layout.lines[i].text));
        if (const auto a = added.find(static_cast<int>(i)); a != added.end())
            lines.insert(lines.end(), a->second.begin(), a->second.end());
    }
    for (size_t g = 0; g < kGroups.size(); ++g) {
        if (newGroups[g].empty())
            continue;
        if (!lines.empty() && !trimBlanks(lines.back()).empty())
            lines.emplace_back();
        lines.push_back("[" + std::string(kGroups[g]) + "]");
        lines.insert(lines.end(), newGroups[g].begin(), newGroups[g].end());
    }
    std::string out = layout.bom ? "\xEF\xBB\xBF" : "";
    for (const std::string& line : lines)
        out += line + layout.lineEnd;
    return out;
}

void writeOptionsFile(const std::filesystem::path& appDir, const Options& options)
{
    const auto path = appDir / kOptionsFileName;
    std::error_code ec;
    const std::string previous = std::filesystem::exists(path, ec) ? readWholeFile(path) : std::string();
    replaceFile(path, optionsFileBytes(previous, options), WriteErrors::Stream);
}

} // namespace quembry
