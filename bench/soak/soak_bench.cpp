// A long soak: ten demo-engine scenarios of 20 keywords x 10 pages (2,000 result pages at one a
// second), run once through the real window in this process and once through `quembry harvest`
// child processes. Every row listed or written is checked against the pages the engine served,
// every request against the query URLs the profile asks, in order, and resident memory is
// followed from start to end.
//   quembry_soak_bench window|cli [--work DIR] [--only NAME,...] [--keywords N] [--pages N] [--interval S]
// Each mode writes report.txt, samples.csv and one folder per scenario (keywords, request log,
// rows) under DIR (default /tmp/quembry-soak/MODE). Run one mode at a time.
#include "app/resultlistmodel.h"
#include "app/tform1.h"
#include "core/codepage.h"
#include "files/journal.h"
#include "tools/demoengine/engine.h"
#include "ui/application.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace quembry;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The scenarios.

enum class Form { Classic, Google, Bing };
// Chooses the harvest child's output options and how runCli checks the file: Csv is compared on
// all five Row fields, Titles on address and title alone.
enum class CliFormat { Titles, Csv };

// One engine setup with the search profile and keywords that go with it. The results field must
// agree with --results in engineOptions, because expectedRows derives the expected rows from the
// field while the engine is given the option.
struct Scenario {
    std::string name;
    std::string what;
    QStringList engineOptions; // besides --pages and --log
    QString profile;           // classic, google, bing
    Form form;
    int results;
    // Must hold at least as many entries as Soak::keywords, which main limits to 20:
    // prepareScenario, expectedRows and expectedRequests index it without a bounds check.
    std::vector<std::string> keywords; // UTF-8 here, GBK in the keyword file
    CliFormat cliFormat;
};

std::vector<std::string> longKeywords()
{
    // Windows of one long text, 30 to 49 characters after "第NN组 ": up to 105 GBK bytes, so the
    // longest address (29 bytes + two hex digits a byte) stays under the classic form's 255-byte cut.
    const std::u16string text = u"中华人民共和国各省市自治区主要城市的工业农业服务业及进出口贸易企业名录与联系方式"
                                u"大全最新版本免费下载查询平台官方网站入口以及相关行业资讯新闻动态价格行情";
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) {
        // The last slice, i = 19, takes 49 characters from index 19, so the text must keep at
        // least 68 characters. A shorter text would not fail here: substr would just cut the late
        // slices short, or throw once the start lies past the end.
        const std::u16string slice = text.substr(static_cast<size_t>(i), static_cast<size_t>(30 + i));
        // Pads to two digits so the prefix has the same length in all twenty keywords: i = 8 gives
        // "09", i = 9 gives "10".
        const std::string number = (i < 9 ? "0" : "") + std::to_string(i + 1);
        // The slice goes from UTF-16 through the ANSI code page to UTF-8, the form
        // Scenario::keywords expects; gbk() turns it back into CP936 when the keyword file and the
        // expected rows are made.
        out.push_back("第" + number + "组 " + utf8FromAnsi(toAnsi(slice)));
    }
    return out;
}

// Builds the table afresh on each call. Its order is the order of the runs, and memoryVerdict
// takes the second selected scenario as the baseline for heap growth, so reordering it moves that
// baseline.
std::vector<Scenario> allScenarios()
{
    const QString results = QStringLiteral("--results");
    const QString form = QStringLiteral("--form");
    const QString scenario = QStringLiteral("--scenario");
    std::vector<Scenario> s;
    s.push_back({"classic-100",
                 "classic form, 100 results a page, ASCII keywords",
                 {results, QStringLiteral("100")},
                 QStringLiteral("classic"),
                 Form::Classic,
                 100,
                 {"used cars",     "cheap flights", "garden tools",  "yoga mats",       "coffee beans",
                  "laptop repair", "dog food",      "solar panels",  "wedding dresses", "running shoes",
                  "bike parts",    "tea sets",      "piano lessons", "car rental",      "hotel deals",
                  "ski boots",     "camera lenses", "fishing rods",  "office chairs",   "water filters"},
                 CliFormat::Titles});
    s.push_back({"classic-iframe",
                 "classic form with an inner frame on every page, 100 results, keywords with HTML and URL "
                 "specials",
                 {results, QStringLiteral("100"), QStringLiteral("--iframe")},
                 QStringLiteral("classic"),
                 Form::Classic,
                 100,
                 {"C++ tutorial", "a&b company", "100% cotton", "\"quoted\" words", "x<y>z",
                  "mail@example", "price: $5",   "50/50 split", "what's new",       "semi;colon",
                  "comma, list",  "tab-less",    "under_score", "dots.and.more",    "hash#tag",
                  "plus+minus",   "equals=sign", "question?",   "tilde~wave",       "caret^up"},
                 CliFormat::Csv});
    s.push_back(
        {"gbk-100",
         "classic form, 100 results, Chinese (GBK) keywords",
         {results, QStringLiteral("100")},
         QStringLiteral("classic"),
         Form::Classic,
         100,
         {"北京 机械", "上海 服装批发", "深圳 电子元件", "广州 茶叶",   "杭州 丝绸", "成都 火锅底料", "武汉 钢材",
          "西安 旅游", "南京 盐水鸭",   "重庆 摩托车",   "天津 自行车", "苏州 刺绣", "青岛 啤酒",     "厦门 海鲜",
          "长沙 湘绣", "郑州 面粉",     "沈阳 机床",     "大连 船舶",   "昆明 鲜花", "哈尔滨 冰雕"},
         CliFormat::Csv});
    s.push_back({"google-10",
                 "google form with the google profile, 10 results a page",
                 {form, QStringLiteral("google"), results, QStringLiteral("10")},
                 QStringLiteral("google"),
                 Form::Google,
                 10,
                 {"machine learning", "open source", "rust compiler", "home brewing", "bird watching",
                  "chess openings",   "sourdough",   "kite surfing",  "tax forms",    "moving boxes",
                  "paint colors",     "dentist",     "pizza oven",    "road atlas",   "sea kayak",
                  "typewriter",       "violin",      "web hosting",   "xylophone",    "zip codes"},
                 CliFormat::Titles});
    s.push_back({"google-popups",
                 "google form and profile (page scripts on), every page opens 20 windows and script boxes",
                 {form, QStringLiteral("google"), scenario, QStringLiteral("popups"), results, QStringLiteral("10")},
                 QStringLiteral("google"),
                 Form::Google,
                 10,
                 {"数码相机 价格", "笔记本电脑", "手机壳 批发", "运动鞋 男", "婴儿奶粉", "中药材",   "太阳能热水器",
                  "办公家具",      "不锈钢管",   "化妆品 代理", "汽车配件",  "建筑材料", "有机蔬菜", "宠物用品",
                  "陶瓷 景德镇",   "红木家具",   "LED 灯具",    "3D 打印",   "二手 房",  "装修 设计"},
                 CliFormat::Csv});
    s.push_back(
        {"google-permissions",
         "google form and profile, every page asks for location, camera and notifications",
         {form, QStringLiteral("google"), scenario, QStringLiteral("permissions"), results, QStringLiteral("10")},
         QStringLiteral("google"),
         Form::Google,
         10,
         {"iPhone 15 价格", "Java 教程", "Python 入门", "Qt 6 下载", "Linux 命令", "MySQL 优化", "Excel 公式",
          "PS 抠图",        "CAD 制图",  "Word 排版",   "4K 电视",   "5G 套餐",    "USB 接口",   "WiFi 路由器",
          "GPS 导航",       "VR 眼镜",   "NBA 直播",    "MBA 学费",  "PM2.5 口罩", "T恤 定制"},
         CliFormat::Titles});
    // Keeps the page size and the address offsets apart: page 2 is asked with num=100 and
    // start=100, and its ten rows are expected to be results 101 to 110, not 11 to 20.
    s.push_back({"classic-10",
                 "classic form, 10 results a page (offsets still step by 100)",
                 {results, QStringLiteral("10")},
                 QStringLiteral("classic"),
                 Form::Classic,
                 10,
                 {"alpha", "bravo", "charlie", "delta",    "echo",  "foxtrot", "golf",   "hotel", "india",  "juliett",
                  "kilo",  "lima",  "mike",    "november", "oscar", "papa",    "quebec", "romeo", "sierra", "tango"},
                 CliFormat::Titles});
    s.push_back({"bing-10",
                 "bing form with the bing profile, 10 results a page, base64url redirects",
                 {form, QStringLiteral("bing"), results, QStringLiteral("10")},
                 QStringLiteral("bing"),
                 Form::Bing,
                 10,
                 {"weather radar", "train times", "stock prices",  "recipe ideas", "movie reviews",
                  "job search",    "news today",  "maps",          "translate",    "calculator",
                  "currency",      "time zones",  "flight status", "lottery",      "horoscope",
                  "crossword",     "sudoku",      "football",      "basketball",   "tennis"},
                 CliFormat::Csv});
    s.push_back({"bing-50",
                 "bing form and profile, 50 results a page, Chinese keywords",
                 {form, QStringLiteral("bing"), results, QStringLiteral("50")},
                 QStringLiteral("bing"),
                 Form::Bing,
                 50,
                 {"英语 培训", "钢琴 老师", "驾校 报名", "会计 考试", "考研 资料", "公务员 面试", "雅思 口语",
                  "日语 学习", "编程 入门", "摄影 技巧", "瑜伽 教练", "烘焙 课程", "书法 字帖",   "围棋 入门",
                  "游泳 培训", "舞蹈 学校", "美术 考级", "小学 数学", "高考 志愿", "留学 中介"},
                 CliFormat::Titles});
    s.push_back({"long-100",
                 "classic form, 100 results, long keywords (71 to 105 GBK bytes, addresses up to 239 bytes)",
                 {results, QStringLiteral("100")},
                 QStringLiteral("classic"),
                 Form::Classic,
                 100,
                 longKeywords(),
                 CliFormat::Csv});
    return s;
}

// ---------------------------------------------------------------------------------------------
// What the engine's pages held and what the profile asks, derived from the engine's own rules.

struct Row {
    // Strings stay in CP936 so that expected and collected rows compare byte for byte; readers of
    // UTF-8 sources convert with gbk() first.
    std::string target, title, keyword; // CP936
    // Both count from 1. A source that doesn't carry them, such as the journal, is compared with 0
    // in these fields on both sides, since equality covers all five.
    int page = 0, rank = 0;
    bool operator==(const Row&) const = default;
};

std::string gbk(const std::string& utf8) { return ansiFromUtf8(utf8); }

// Serves two ends in compare: the text of the first difference in the report, and the key under
// which rows are counted as lost or extra. Leaving out a field would make rows that differ in it
// cancel out in those counts.
std::string show(const Row& r)
{
    return r.target + " | " + utf8FromAnsi(r.title) + " | " + utf8FromAnsi(r.keyword) + " | " + std::to_string(r.page) +
           " | " + std::to_string(r.rank);
}

// Produces the rows in the order a run should list them: by keyword, then page, then place on the
// page. compare checks the order too, so the nesting of these loops matters.
std::vector<Row> expectedRows(const Scenario& s, int keywords, int pages)
{
    std::vector<Row> rows;
    for (int k = 0; k < keywords; ++k) {
        const std::string keyword = gbk(s.keywords[static_cast<size_t>(k)]);
        const QByteArray bytes = QByteArray::fromStdString(keyword);
        for (int p = 0; p < pages; ++p) {
            // The place on the page restarts at 1 while the result number n runs on. For page 2 (p
            // = 1) and i = 0, classic-100 gives n = 101, google-10 gives 11 and bing-50 gives 51.
            for (int i = 0; i < s.results; ++i) {
                // The classic form's page p starts at result p*100 whatever the page size.
                const qint64 n = (s.form == Form::Classic ? p * 100 : p * s.results) + i + 1;
                // The address and the title both depend on the keyword and n, so a page listed
                // twice or under the wrong keyword shows up as a difference even where page and
                // rank are not compared.
                rows.push_back({demo::resultTarget(bytes, n).toStdString(),
                                gbk("结果 ") + std::to_string(n) + gbk("：") + keyword, keyword, p + 1, i + 1});
            }
        }
    }
    return rows;
}

// Gives the request lines in the order and spelling expected in the engine's log. They are
// compared as whole strings, so parameter order and escaping count as much as the values.
std::vector<std::string> expectedRequests(const Scenario& s, int keywords, int pages)
{
    std::vector<std::string> out;
    // Set for the whole scenario, not per keyword: in the classic form the very first request ends
    // in &cl=3 and all later ones, including page 1 of the second keyword, end in &sa=N.
    bool first = true;
    for (int k = 0; k < keywords; ++k) {
        const std::string utf8 = s.keywords[static_cast<size_t>(k)];
        // The classic form escapes the keyword's CP936 bytes, the google and bing forms its UTF-8
        // bytes. A Chinese character thus becomes two escaped bytes in the first case and usually
        // three in the others.
        const std::string q =
            demo::encodeQueryValue(QByteArray::fromStdString(s.form == Form::Classic ? gbk(utf8) : utf8)).toStdString();
        for (int p = 0; p < pages; ++p) {
            switch (s.form) {
            case Form::Classic:
                out.push_back("/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=" + q +
                              "&start=" + std::to_string(p * 100) + (first ? "&cl=3" : "&sa=N"));
                break;
            case Form::Google:
                // The offset counts from 0 in tens, so pages 1, 2 and 3 ask for start=0, 10 and
                // 20.
                out.push_back("/search?q=" + q + "&hl=zh-CN&start=" + std::to_string(p * 10));
                break;
            case Form::Bing:
                // The offset counts from 1 in tens whatever the page size: bing-50 also asks for
                // first=1, 11, 21, while expectedRows numbers its results from 1, 51 and 101.
                out.push_back("/search?q=" + q + "&first=" + std::to_string(1 + p * 10));
                break;
            }
            first = false;
        }
    }
    return out;
}

// A listed sequence against the expected one: lost and extra entries, and the first place where
// the order differs.
struct Comparison {
    // lost and extra ignore order and are filled by compare; a sequence with the right entries in
    // the wrong order has 0 for both and still fails through firstDifference.
    size_t expected = 0, got = 0, lost = 0, extra = 0;
    std::optional<size_t> firstDifference;
    std::string wanted, found; // at the first difference
    // A default-constructed Comparison is also ok, with 0 of 0. The checked flags in
    // ScenarioResult are what tell "passed" from "not compared yet".
    bool ok() const { return !firstDifference && expected == got; }
    std::string text() const
    {
        std::string t = std::to_string(got) + " of " + std::to_string(expected);
        if (ok())
            return t + ", all in order";
        t += ", lost " + std::to_string(lost) + ", extra " + std::to_string(extra);
        // The stored index counts from 0 and is printed from 1, so an index of 100 reads as #101.
        if (firstDifference)
            t += "; first difference at #" + std::to_string(*firstDifference + 1) + ": expected [" + wanted +
                 "], got [" + found + "]";
        return t;
    }
};

// Works in two independent passes: the first stops at the first place where the sequences differ,
// the second counts entries regardless of place. With A B C wanted and A C found, the difference
// is at #2 (B against C), one entry is lost and none is extra.
template <class T, class Show> Comparison compare(const std::vector<T>& want, const std::vector<T>& got, Show shown)
{
    Comparison c;
    c.expected = want.size();
    c.got = got.size();
    // Runs to the longer length so that a missing or surplus tail counts as a difference; the side
    // that has ended is then shown as "(nothing)".
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        if (i < want.size() && i < got.size() && want[i] == got[i])
            continue;
        c.firstDifference = i;
        c.wanted = i < want.size() ? shown(want[i]) : "(nothing)";
        c.found = i < got.size() ? shown(got[i]) : "(nothing)";
        break;
    }
    // A signed balance per shown text: wanted entries add one, found entries take one away.
    // Duplicates therefore count properly: three wanted and two found leave +1, one lost; one
    // wanted and three found leave -2, two extra.
    std::map<std::string, long> count;
    for (const T& w : want)
        ++count[shown(w)];
    for (const T& g : got)
        --count[shown(g)];
    // A balance of zero falls into the second branch and adds nothing there.
    for (const auto& [key, n] : count) {
        if (n > 0)
            c.lost += static_cast<size_t>(n);
        else
            c.extra += static_cast<size_t>(-n);
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Files.

std::string readBytes(const fs::path& path)
{
    // A file that can't be opened gives an empty string, not an error. descendantsOf relies on
    // this, since a process may end between the listing of /proc and the read.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // Copies the stream to its end without asking for a size first, which matters for files under
    // /proc: they report a size of 0 although they have content.
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole file. Binary mode keeps CR LF and CP936 bytes as they are; the folder must
// already exist.
void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits at a separator that must not be empty, because an empty one would be found at the same
// place for ever. Also used with "," to split the value of --only.
std::vector<std::string> splitLines(const std::string& bytes, const std::string& end)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = bytes.find(end, start)) != std::string::npos; start = at + end.size())
        out.push_back(bytes.substr(start, at - start));
    // Keeps an unterminated last piece but adds no empty one after a final separator: "a\nb\n" and
    // "a\nb" both give a and b, while "a\n\nb" keeps its empty middle line.
    if (start < bytes.size())
        out.push_back(bytes.substr(start));
    return out;
}

// RFC 4180 records; the byte-order mark and the header line are dropped.
std::vector<std::vector<std::string>> readCsv(const std::string& bytes)
{
    std::vector<std::vector<std::string>> records;
    size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::vector<std::string> record;
    std::string field;
    // quoted says that commas and line ends are text for now; any says that the current record has
    // begun. Without any, a file ending in CR LF would yield one more, empty record.
    bool quoted = false, any = false;
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote and both characters are
            // used up: "a""b" in quotes reads as a"b. This test has to come before the one for a
            // closing quote.
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // Moving from a string leaves its content unspecified, so the field is cleared
            // explicitly before it is filled again.
            field.clear();
            // A comma promises another field, so a file that ends right after one still gets its
            // last record, with an empty last field.
            any = true;
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            // Only CR LF outside quotes ends a record. A lone CR or LF is taken into the field as
            // an ordinary character and would show up as a difference in the comparison.
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            any = false;
            ++i;
        } else {
            field += c;
            any = true;
        }
    }
    // Closes a last record that has no CR LF after it.
    if (any) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    // The first record goes whatever it says. A file with just a header, or an empty one, gives no
    // rows, which compare then reports as all rows lost.
    if (!records.empty())
        records.erase(records.begin());
    return records;
}

// Reads the CSV as UTF-8 and converts its text to CP936, the form in which expectedRows holds it.
std::vector<Row> rowsFromCsv(const std::string& bytes)
{
    std::vector<Row> rows;
    for (const auto& r : readCsv(bytes)) {
        if (r.size() < 5) {
            // A placeholder keeps the record's place in the sequence, so the comparison points at
            // this record and the ones after it stay aligned.
            rows.push_back({"(short record)", {}, {}, 0, 0});
            continue;
        }
        // Text that is not a number becomes 0, which can't match an expected page or rank since
        // both start at 1.
        rows.push_back({gbk(r[0]), gbk(r[1]), gbk(r[2]), std::atoi(r[3].c_str()), std::atoi(r[4].c_str())});
    }
    return rows;
}

// The window's rows, one a line, fields apart by TAB; a backslash escapes TAB, LF and itself.
std::string listedLine(const Row& r)
{
    std::string line;
    for (const std::string& field : {r.target, r.title, r.keyword, std::to_string(r.page), std::to_string(r.rank)}) {
        if (!line.empty())
            line += '\t';
        // Escaping leaves TAB and LF free to be separators. A title holding a TAB between x and y
        // is written as x, backslash, t, y, and a backslash as two; readListed undoes exactly
        // this.
        for (const char c : field) {
            if (c == '\t' || c == '\n' || c == '\\')
                line += '\\';
            line += c == '\t' ? 't' : c == '\n' ? 'n' : c;
        }
    }
    return line + '\n';
}

// The inverse of listedLine. Splitting at raw LF and TAB is correct because the writer has escaped
// those inside fields.
std::vector<Row> readListed(const fs::path& file)
{
    std::vector<Row> rows;
    for (const std::string& line : splitLines(readBytes(file), "\n")) {
        std::vector<std::string> fields(1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') {
                fields.emplace_back();
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                // Takes the character after the backslash in the same step, so the second
                // backslash of an escaped pair isn't read as the start of another escape.
                const char c = line[++i];
                fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
            } else {
                fields.back() += line[i];
            }
        }
        if (fields.size() != 5) {
            // The line stays in the sequence as a row that matches nothing, with its text in the
            // target field so that the report can show it.
            rows.push_back({"(broken line) " + line, {}, {}, 0, 0});
            continue;
        }
        rows.push_back({fields[0], fields[1], fields[2], std::atoi(fields[3].c_str()), std::atoi(fields[4].c_str())});
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Memory of a process and of the browser engine's processes below it.

struct Status {
    // All in kB; -1 means that no value was read, for example because the process has ended.
    long rssKb = -1, anonKb = -1, fileKb = -1, shmemKb = -1;
};

// Gives the values as they stand at this moment. If the process is gone the file doesn't open, the
// loop doesn't run and all four fields stay -1.
Status statusOf(long pid)
{
    Status s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    std::string line;
    while (std::getline(in, line)) {
        // Each line is parsed as a name and a number. Lines whose value isn't a number, such as
        // the process name, fail here and are skipped.
        std::istringstream fields(line);
        if (!(fields >> key >> value))
            continue;
        if (key == "VmRSS:")
            s.rssKb = value;
        else if (key == "RssAnon:")
            s.anonKb = value;
        else if (key == "RssFile:")
            s.fileKb = value;
        else if (key == "RssShmem:")
            s.shmemKb = value;
    }
    return s;
}

// Sums of resident memory over all processes below a root, which is itself left out because
// Sample::self holds it. Pages shared between processes count once for each of them, so the sums
// overstate the physical memory used.
struct Tree {
    long rendererKb = 0; // every renderer below the root
    long othersKb = 0;   // the zygotes and any other helper
    int renderers = 0, processes = 0;
};

// Chromium's helpers are children of the program; its renderers are forked by a zygote and keep
// the zygote's command line, so a renderer is told by its parent.
Tree descendantsOf(long root)
{
    // Built in one pass over /proc before any ancestry is worked out, so a process can be traced
    // to the root whatever the order of the listing.
    std::map<long, long> parent;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readBytes(entry.path() / "stat");
        // The process name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one. From "123 (a b) c) S 77" this leaves "S 77", the
        // state and the parent.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid)
            parent[std::stol(name)] = ppid;
    }
    const auto isZygote = [](long pid) {
        return readBytes("/proc/" + std::to_string(pid) + "/cmdline").find("--type=zygote") != std::string::npos;
    };
    Tree tree;
    for (const auto& [pid, ppid] : parent) {
        // Climbs from parent to parent until it meets the root, process 1 or a pid missing from
        // the snapshot. The limit of 16 steps also ends the climb if pids reused during the
        // listing should form a loop.
        long up = ppid;
        for (int depth = 0; depth < 16 && up > 1 && up != root; ++depth) {
            const auto it = parent.find(up);
            up = it == parent.end() ? 0 : it->second;
        }
        if (up != root || pid == root)
            continue;
        const std::string command = readBytes("/proc/" + std::to_string(pid) + "/cmdline");
        // A process that ended since the listing reads as -1 and counts as 0 kB instead of
        // lowering the sum.
        const long kb = std::max(0L, statusOf(pid).rssKb);
        ++tree.processes;
        // A process counts as a renderer if its command line says so or if its parent is a zygote.
        // The zygote started by the root has the root as parent, so it goes to the helpers.
        if (command.find("--type=renderer") != std::string::npos || (ppid != root && isZygote(ppid))) {
            tree.rendererKb += kb;
            ++tree.renderers;
        } else {
            tree.othersKb += kb;
        }
    }
    return tree;
}

// ---------------------------------------------------------------------------------------------
// Run records and the report.

struct Sample {
    // One measurement at one moment. A page count here covers the whole soak, not the current
    // scenario.
    int pages = 0;
    double seconds = 0;
    std::string scenario;
    Status self;              // the window's process, or the harvest child
    long heapInUseKb = -1;    // glibc's allocated bytes (window only)
    long pageRendererKb = -1; // the page's own renderer, by renderProcessPid (window only)
    Tree web;
    int listRows = -1;   // rows in the window's list
    long listBytes = -1; // their estimated size
    // Doubles as a lookup key: memoryVerdict finds samples by exact text such as "window up",
    // "last page of NAME" or "list emptied", so wording changes must be made in both places.
    // Milestone samples have an empty note.
    std::string note;
};

// What one scenario yielded. In window mode it is stored and reported before its comparisons are
// made; in cli mode they are filled in first.
struct ScenarioResult {
    std::string name, what;
    int pages = 0;
    double seconds = 0;
    Comparison rows, requests, journal, saved;
    bool checked = false; // the window's rows are checked after the last sample
    bool journalChecked = false, savedChecked = false;
    std::string end; // how the run ended
    // Anything recorded here makes report mark the scenario as FAULT, even when all rows and
    // requests match.
    std::vector<std::string> messages;
    // The command line's child process.
    long firstRssKb = -1, warmRssKb = -1, lastRssKb = -1, peakRssKb = -1, lastRendererKb = -1;
};

// The command line's child has warmed up after this many pages: every kind of request and page
// of its run has been through it.
constexpr int kWarmUpPages = 10;

// The state of one whole soak, shared by the runners and the report. results grows in step with
// scenarios, so results[i] belongs to scenarios[i], and equal sizes mean that all scenarios have
// run.
struct Soak {
    std::string mode;
    fs::path work;
    int keywords = 20, pages = 10, interval = 1;
    std::vector<Scenario> scenarios;
    std::vector<ScenarioResult> results;
    std::vector<Sample> samples;
    QElapsedTimer clock;
    // Counts pages of finished scenarios; the runners add the current scenario's pages themselves
    // and raise this once its run is over.
    int pagesDone = 0;
    int nextMilestone = 1;

    // Samples at page 1, 10 and every 100 pages.
    bool milestoneDue(int pages) const { return pages >= nextMilestone; }
    void passMilestone(int pages)
    {
        // Steps past all milestones reached, so a jump of many pages gives one sample, not
        // several. From 10, a count of 250 moves through 100 and 200 to 300.
        while (nextMilestone <= pages)
            nextMilestone = nextMilestone < 10 ? 10 : nextMilestone < 100 ? 100 : nextMilestone + 100;
    }
};

std::string kbExact(long value) { return value < 0 ? std::string("-") : std::to_string(value) + " kB"; }

std::string sampleLine(const Sample& s)
{
    char buffer[512];
    // A value of -1 in the line means "not measured", as for the heap and the rows of a harvest
    // child. The estimated row bytes need their own test because -1 / 1024 would show as 0.
    std::snprintf(buffer, sizeof buffer,
                  "%5d pages %7.1f s  RSS %7ld kB (anon %7ld, file %6ld, shmem %5ld)  heap %6ld kB  "
                  "renderers %7ld kB (%d; the page's %ld)  helpers %6ld kB  rows %6d (~%ld kB)  %s %s",
                  s.pages, s.seconds, s.self.rssKb, s.self.anonKb, s.self.fileKb, s.self.shmemKb, s.heapInUseKb,
                  s.web.rendererKb, s.web.renderers, s.pageRendererKb, s.web.othersKb, s.listRows,
                  s.listBytes < 0 ? -1 : s.listBytes / 1024, s.scenario.c_str(), s.note.c_str());
    return buffer;
}

void writeSamples(const Soak& soak)
{
    std::ofstream out(soak.work / "samples.csv", std::ios::trunc);
    // The names here and the values in the loop below are matched by position alone, so a new
    // column has to go into both at the same place. The file is rewritten in full from memory each
    // time.
    out << "pages,seconds,scenario,rss_kb,anon_kb,file_kb,shmem_kb,heap_kb,page_renderer_kb,renderers_kb,"
           "renderers,web_others_kb,list_rows,list_bytes,note\n";
    for (const Sample& s : soak.samples)
        out << s.pages << ',' << s.seconds << ',' << s.scenario << ',' << s.self.rssKb << ',' << s.self.anonKb << ','
            << s.self.fileKb << ',' << s.self.shmemKb << ',' << s.heapInUseKb << ',' << s.pageRendererKb << ','
            << s.web.rendererKb << ',' << s.web.renderers << ',' << s.web.othersKb << ',' << s.listRows << ','
            << s.listBytes << ',' << s.note << '\n';
}

// Looks for an exact page count and note. The default empty note picks the milestone sample even
// if a "last page of" sample has the same count. The pointer is into soak.samples and is good
// until another sample is added.
const Sample* sampleAt(const Soak& soak, int pages, const char* note = "")
{
    for (const Sample& s : soak.samples)
        if (s.pages == pages && s.note == note)
            return &s;
    return nullptr;
}

// Returns the first match, so a note looked up here has to be unique within the soak; the scenario
// name in notes such as "start of NAME" sees to that.
const Sample* sampleNoted(const Soak& soak, const std::string& note)
{
    for (const Sample& s : soak.samples)
        if (s.note == note)
            return &s;
    return nullptr;
}

// What the window's process may hold beyond its start is its listed rows; the command line keeps
// no rows at all. A leak of a few kB a page, 2,000 pages long, stays above these.
constexpr long kAllowedGrowthKb = 4096;      // RSS net of the rows, from page 500 to the last page
// Counted from the start of the second run so that what the first run allocates once and keeps
// isn't taken for growth. At full size that spans 1,800 pages, which makes the limit a little over
// 1 kB a page.
constexpr long kAllowedHeapGrowthKb = 2048;  // heap in use with the list empty, second run to the end
// Applied to each child by itself, since a new process starts with every scenario and growth can't
// add up from one to the next.
constexpr long kAllowedChildGrowthKb = 4096; // a harvest child, from its warm-up to its last page

struct MemoryVerdict {
    std::string text;
    bool growth = false;
};

// Takes the estimated rows off the resident memory: 300,000 kB with 20,480,000 bytes of rows
// leaves 280,000 kB. A sample without a row estimate counts as having no rows.
long netOfRows(const Sample& s) { return s.self.rssKb - std::max(0L, s.listBytes) / 1024; }

// Called after each scenario as well as at the end, so any sample may still be absent: its line
// then shows "-" and the check that needs it is passed over. A check can set growth but none
// clears it again.
MemoryVerdict memoryVerdict(const Soak& soak)
{
    MemoryVerdict v;
    std::ostringstream out;
    // Picks the layout by what the sample holds: none at all, one without a heap count as from a
    // harvest child, or a full one from the window.
    const auto line = [&](const char* label, const Sample* s) {
        char text[320];
        if (!s)
            std::snprintf(text, sizeof text, "  %-26s -\n", label);
        else if (s->heapInUseKb < 0) // a harvest child: no heap count, no rows
            std::snprintf(text, sizeof text, "  %-26s page %4d  RSS %7ld kB  renderers %7ld kB  helpers %7ld kB\n",
                          label, s->pages, s->self.rssKb, s->web.rendererKb, s->web.othersKb);
        else
            std::snprintf(text, sizeof text,
                          "  %-26s page %4d  RSS %7ld kB  heap %6ld kB  rows %6d (~%6ld kB)  RSS net of rows %7ld kB  "
                          "renderers %7ld kB  helpers %7ld kB\n",
                          label, s->pages, s->self.rssKb, s->heapInUseKb, std::max(0, s->listRows),
                          std::max(0L, s->listBytes) / 1024, netOfRows(*s), s->web.rendererKb, s->web.othersKb);
        out << text;
    };
    // Absent in a soak of fewer than 500 pages, which then gets no check of the window's resident
    // memory. The milestones at every hundred pages are what put a sample at exactly 500.
    const Sample* at500 = sampleAt(soak, 500);
    if (soak.mode == "window") {
        // Both ends are pages within a run, before its rows are saved: a save needs room for a
        // copy of the rows, which the allocator keeps for the next save.
        const bool done = soak.results.size() == soak.scenarios.size();
        const Sample* saved = done ? sampleNoted(soak, "end of " + soak.scenarios.back().name) : nullptr;
        const Sample* end = done ? sampleNoted(soak, "last page of " + soak.scenarios.back().name) : nullptr;
        out << "Memory of the window's process (rows: the list's rows and their estimated bytes):\n";
        line("at start (window up)", sampleNoted(soak, "window up"));
        line("after 500 pages", at500);
        line("at the end (last page)", end);
        line("the last rows saved", saved);
        line("list emptied", sampleNoted(soak, "list emptied"));
        line("list emptied, heap trimmed", sampleNoted(soak, "list emptied, heap trimmed"));
        if (at500 && end) {
            // Both ends are taken net of their rows, since the list may hold a different number at
            // each. With 400,000 kB and 52,000 kB of rows at page 500, and 410,000 kB and 60,000
            // kB at the end, the growth is 350,000 - 348,000 = 2,000 kB, within the limit.
            const long growth = netOfRows(*end) - netOfRows(*at500);
            out << "  RSS net of rows, page 500 to the last page: " << (growth >= 0 ? "+" : "") << growth
                << " kB (allowed " << kAllowedGrowthKb << ")\n";
            v.growth = v.growth || growth > kAllowedGrowthKb;
        }
        // Each run empties the list before its first request: the heap then holds no rows.
        out << "  heap in use with the list empty, at the start of each run:";
        // Stays null when a single scenario is selected, and the heap check is then left out.
        const Sample* second = nullptr;
        for (size_t i = 0; i < soak.scenarios.size(); ++i) {
            if (const Sample* s = sampleNoted(soak, "start of " + soak.scenarios[i].name)) {
                out << " " << s->heapInUseKb;
                if (i == 1)
                    second = s;
            }
        }
        out << " kB\n";
        const Sample* emptied = sampleNoted(soak, "list emptied");
        if (second && emptied) {
            // The heap count excludes memory that was freed but kept by the allocator, so with the
            // list empty at both ends it can be held to a tighter limit than resident memory.
            const long growth = emptied->heapInUseKb - second->heapInUseKb;
            out << "  heap in use with the list empty, second run to the end: " << (growth >= 0 ? "+" : "") << growth
                << " kB (allowed " << kAllowedHeapGrowthKb << ")\n";
            v.growth = v.growth || growth > kAllowedHeapGrowthKb;
        }
    } else {
        const Sample* end = soak.results.size() == soak.scenarios.size()
                                ? sampleNoted(soak, "last page of " + soak.scenarios.back().name)
                                : nullptr;
        out << "Memory of quembry harvest, one child a scenario (it writes each row out and keeps none):\n";
        line("at start (page 1)", soak.samples.empty() ? nullptr : &soak.samples.front());
        line("after 500 pages", at500);
        line("at the end", end);
        for (const ScenarioResult& r : soak.results) {
            // A child that analysed fewer than kWarmUpPages pages has no warm-up value and isn't
            // judged.
            if (r.warmRssKb < 0 || r.lastRssKb < 0)
                continue;
            const long growth = r.lastRssKb - r.warmRssKb;
            char text[160];
            std::snprintf(text, sizeof text, "  %-19s page %d to its last: %+ld kB (allowed %ld)\n", r.name.c_str(),
                          kWarmUpPages, growth, kAllowedChildGrowthKb);
            out << text;
            v.growth = v.growth || growth > kAllowedChildGrowthKb;
        }
    }
    v.text = out.str();
    return v;
}

// After each scenario to the file, at the end also to standard output. True when every check
// has been made and passed.
bool report(const Soak& soak, bool toStdout = false)
{
    std::ostringstream out;
    out << "Soak (" << soak.mode << "): " << soak.scenarios.size() << " scenarios x " << soak.keywords << " keywords x "
        << soak.pages << " pages, interval " << soak.interval << " s\n\n";
    int pages = 0;
    size_t rows = 0;
    bool allGood = true;
    for (const ScenarioResult& r : soak.results) {
        pages += r.pages;
        rows += r.rows.got;
        // A comparison counts only once its flag is set. In window mode the reports between
        // scenarios can therefore say "ok" on the strength of the messages alone, with the row
        // checks still to come.
        const bool good = (!r.checked || (r.rows.ok() && r.requests.ok())) && (!r.journalChecked || r.journal.ok()) &&
                          (!r.savedChecked || r.saved.ok()) && r.messages.empty();
        allGood = allGood && good;
        char head[256];
        std::snprintf(head, sizeof head, "%-19s %4d pages %7.1f s  %s  %s\n", r.name.c_str(), r.pages, r.seconds,
                      good ? "ok" : "FAULT", r.end.c_str());
        out << head << "    " << r.what << "\n";
        if (r.checked) {
            out << (soak.mode == "cli" ? "    rows written:  " : "    rows listed:   ") << r.rows.text() << "\n";
            if (r.journalChecked)
                out << "    journal:       " << r.journal.text() << "\n";
            if (r.savedChecked)
                out << "    saved CSV:     " << r.saved.text() << "\n";
            out << "    requests:      " << r.requests.text() << "\n";
        } else {
            out << "    rows and requests: checked after the last scenario\n";
        }
        if (r.firstRssKb >= 0)
            out << "    child RSS:     page 1 " << kbExact(r.firstRssKb) << ", page " << kWarmUpPages << " "
                << kbExact(r.warmRssKb) << ", last page " << kbExact(r.lastRssKb) << ", peak " << kbExact(r.peakRssKb)
                << "; renderers at the last page " << kbExact(r.lastRendererKb) << "\n";
        for (const std::string& m : r.messages)
            out << "    message: " << m << "\n";
    }
    // Kept apart from allGood so that a report written halfway says "checks pending" and doesn't
    // claim that rows and requests were as served.
    const bool checked =
        std::all_of(soak.results.begin(), soak.results.end(), [](const ScenarioResult& r) { return r.checked; });
    const MemoryVerdict memory = memoryVerdict(soak);
    out << "\nTotal: " << pages << " pages, " << rows << " rows, "
        << (!allGood  ? "FAULTS"
            : checked ? "rows and requests as served"
                      : "checks pending")
        << "\n\n";
    out << memory.text
        << (memory.growth ? "Memory: GROWTH beyond the rows\n\n" : "Memory: no growth beyond the rows\n\n");
    out << "Memory and time:\n";
    for (const Sample& s : soak.samples)
        out << "  " << sampleLine(s) << "\n";
    out << "\nTime per 500 pages:";
    // Holds the time of the last 500-page mark found, so the figure in brackets is the time for
    // that stretch: marks at 520 s and 1,045 s print +520.0 and +525.0.
    double last = 0;
    for (int at = 500; at <= pages; at += 500) {
        if (const Sample* s = sampleAt(soak, at)) {
            char t[64];
            std::snprintf(t, sizeof t, "  %d: %.1f s (+%.1f s)", at, s->seconds, s->seconds - last);
            out << t;
            last = s->seconds;
        }
    }
    if (!soak.samples.empty()) {
        char t[64];
        std::snprintf(t, sizeof t, "\nIn all: %.1f s\n", soak.samples.back().seconds);
        out << t;
    }
    if (toStdout) {
        std::fputs(out.str().c_str(), stdout);
        std::fflush(stdout);
    }
    writeBytes(soak.work / "report.txt", out.str());
    writeSamples(soak);
    // Pending checks and memory growth also give false, which the runners turn into exit status 1.
    return allGood && checked && !memory.growth;
}

// ---------------------------------------------------------------------------------------------
// The demo engine, one process per scenario.

class Engine {
public:
    // Starts the engine and blocks until it has printed its port. A requested port of 0 leaves the
    // choice to the engine, which is why the number is read back from its output. After 50 failed
    // attempts port() stays 0, and the callers must test for that.
    Engine(const Scenario& s, int pages, const fs::path& log, int port)
    {
        QStringList options = s.engineOptions;
        options << QStringLiteral("--pages") << QString::number(pages) << QStringLiteral("--log")
                << qStringFromPath(log) << QStringLiteral("--port") << QString::number(port);
        // The window keeps its search host: a new engine takes the port of the one before,
        // which may take a moment to come free.
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            process_.start(QStringLiteral(QUEMBRY_DEMO_ENGINE), options);
            process_.waitForStarted(10000);
            QString said;
            // Waits up to about ten seconds, in steps of 100 ms, but stops as soon as the process
            // ends. Output is gathered in said because the line may arrive in several pieces.
            for (int i = 0; i < 100 && port_ == 0 && process_.state() == QProcess::Running; ++i) {
                process_.waitForReadyRead(100);
                said += QString::fromUtf8(process_.readAllStandardOutput());
                const auto m = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)")).match(said);
                if (m.hasMatch())
                    port_ = m.captured(1).toInt();
            }
            if (port_ == 0) {
                // The process must be fully gone before the next attempt, as a QProcess can't be
                // started while it is still running. The pause then gives the port time to come
                // free.
                process_.kill();
                process_.waitForFinished(5000);
                QThread::msleep(200);
            }
        }
    }
    // Returns after the engine has ended, or after both waits of five seconds have run out.
    // Callers depend on it to finish the request log and to release the port for the next engine.
    ~Engine()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

fs::path prepareScenario(const Soak& soak, const Scenario& s)
{
    const fs::path dir = soak.work / s.name;
    // Deletes whatever an earlier soak left for this scenario, so an old request log or row file
    // can't be mistaken for this run's.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string file;
    for (int k = 0; k < soak.keywords; ++k)
        file += gbk(s.keywords[static_cast<size_t>(k)]) + "\r\n";
    // The file holds one CP936 keyword a line with CR LF, cut to the number of keywords chosen on
    // the command line.
    writeBytes(dir / "keywords.txt", file);
    return dir;
}

// Call it after the engine has been ended, so that the log is complete. A missing log reads as no
// requests, and all the expected ones count as lost.
std::vector<std::string> loggedRequests(const fs::path& dir)
{
    return splitLines(readBytes(dir / "requests.log"), "\n");
}

// ---------------------------------------------------------------------------------------------
// The window, in this process.

size_t chunk(size_t bytes) { return std::max<size_t>(32, (bytes + 8 + 15) & ~size_t{15}); }
// With libstdc++, up to 15 characters live inside the string object and cost no heap. Longer ones
// need a block with room for the closing zero: 16 characters ask for 17 bytes and take 32.
size_t stringHeap(const std::string& s) { return s.size() > 15 ? chunk(s.size() + 1) : 0; }

// The rows' own bytes: the model's row (a ResultRow) in a vector that grows by doubling, the
// heap blocks of its three strings, and the tree view's item per row.
long listBytes(const ResultListModel& model)
{
    const size_t rows = static_cast<size_t>(model.rowCount());
    if (rows == 0)
        return 0;
    // Follows the doubling of the vector, whose spare room is memory too: 5 rows count as 8
    // places, 20,000 rows as 32,768.
    size_t capacity = 1;
    while (capacity < rows)
        capacity *= 2;
    constexpr size_t kViewItem = 40; // QTreeViewItem: an index, its parent, its level and flags
    // The row size is charged for the full capacity, the view's item for the rows that exist.
    // Strings short enough to live inside the row are already covered by sizeof.
    size_t bytes = capacity * sizeof(ResultRow) + rows * kViewItem;
    for (size_t i = 0; i < rows; ++i) {
        const ResultRow& r = model.row(static_cast<int>(i));
        bytes += stringHeap(r.target) + stringHeap(r.title) + stringHeap(r.keyword);
    }
    return static_cast<long>(bytes);
}

long heapInUseKb()
{
    const struct mallinfo2 m = mallinfo2();
    // Adds the blocks in use inside the heap to those mapped on their own, which glibc counts
    // apart. Without the second figure a large vector of rows would be missing from the sum.
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// Drives one window through all scenarios so that anything it fails to release adds up over the
// soak. The rows are written to files after each run and compared after the last memory sample.
int runWindow(Soak& soak, int argc, char** argv)
{
    // Lets the soak run without a display but respects a platform chosen by the caller. It has to
    // be set before the application object exists, as do the web engine's environment and the
    // shared OpenGL contexts below.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareWebEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Application app(argc, argv);
    app.setUpLook();

    const fs::path appDir = soak.work / "app";
    fs::create_directories(appDir);

    std::vector<std::string> messages;
    // Answers every box at once, so no dialog can stop the soak. Inputs get "0", confirmations get
    // No, and the text of any other box is recorded, which turns the scenario into a FAULT.
    boxes::setAnswerer([&](const boxes::Request& r) -> QVariant {
        if (r.kind == boxes::Kind::Input)
            return QStringLiteral("0");
        if (r.kind == boxes::Kind::Confirmation)
            return static_cast<int>(boxes::Confirm::No);
        messages.push_back(r.text.toStdString());
        return {};
    });
    fs::path keywordFile, saveFile;
    // Captures the two paths by reference, so the answer follows whatever the current scenario has
    // set. They must be assigned before a button that opens a file dialog is clicked.
    filedialogs::setAnswerer([&](const filedialogs::Options& o) -> QStringList {
        if (o.mode == filedialogs::Mode::Save) {
            // The chosen filter makes this a save as CSV; the rows are later read back from
            // saved.csv with rowsFromCsv.
            if (o.selectedFilter)
                *o.selectedFilter = QStringLiteral("CSV 文件 (*.csv)");
            return {qStringFromPath(saveFile)};
        }
        return {qStringFromPath(keywordFile)};
    });

    // Declared before the window, whose signals reach them until it goes.
    int port = 0;
    int requestsThisRun = 0;
    // Time of the latest request on soak.clock, the basis for deciding that a run hangs.
    qint64 lastRequestMs = 0;
    std::string current;
    // Created in the first turn of the loop, once the engine's port is known, and kept for all
    // scenarios.
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Engine> engine;

    const auto sample = [&](int pages, const std::string& note) {
        Sample s;
        s.pages = pages;
        // The clock starts when the window is up; the samples before that are stamped 0.
        s.seconds = soak.clock.isValid() ? soak.clock.elapsed() / 1000.0 : 0;
        s.scenario = current;
        s.self = statusOf(::getpid());
        s.heapInUseKb = heapInUseKb();
        s.web = descendantsOf(::getpid());
        // The first sample is taken before the window exists; its list and renderer fields keep
        // their -1.
        if (form) {
            const qint64 pid = form->browser().page()->renderProcessPid();
            s.pageRendererKb = pid > 0 ? statusOf(pid).rssKb : -1;
            s.listRows = form->results().rowCount();
            s.listBytes = listBytes(form->results());
        }
        s.note = note;
        soak.samples.push_back(s);
        std::fprintf(stderr, "%s\n", sampleLine(s).c_str());
    };
    // May be called with any page count and takes a sample only when a milestone is due, stamped
    // with the count given.
    const auto pagesAnalysed = [&](int pages) {
        if (!soak.milestoneDue(pages))
            return;
        soak.passMilestone(pages);
        sample(pages, "");
    };

    sample(0, "process start");
    for (const Scenario& s : soak.scenarios) {
        current = s.name;
        const fs::path dir = prepareScenario(soak, s);
        // The port is 0 for the first engine and the first engine's port from then on, because the
        // window is told its search host just once, at creation.
        engine = std::make_unique<Engine>(s, soak.pages, dir / "requests.log", port);
        if (engine->port() == 0) {
            std::fprintf(stderr, "%s: the demo engine did not start\n", s.name.c_str());
            return 1;
        }
        port = engine->port();
        if (!form) {
            form = std::make_unique<TForm1>(appDir / "", TForm1::Options{"127.0.0.1:" + std::to_string(port)});
            form->show();
            form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(soak.interval);
            // Connected once for the window's lifetime, so it counts for whichever scenario is
            // running. For request 101 of a run that began after 200 pages, it reports 200 + 101 -
            // 1 = 300 pages as analysed.
            QObject::connect(&form->browser(), &WebEngineBrowser::navigateCalled, [&] {
                ++requestsThisRun;
                lastRequestMs = soak.clock.elapsed();
                if (requestsThisRun == 1)
                    sample(soak.pagesDone, "start of " + current);
                // A request goes out once the page before it has been analysed.
                pagesAnalysed(soak.pagesDone + requestsThisRun - 1);
            });
            // Gives the window time to lay itself out and load, so that the "window up" sample
            // shows its memory at rest and start-up isn't counted in the times.
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            sample(0, "window up");
            soak.clock.start();
        }
        // The controls are found by object name and the profile by its item data, so these strings
        // have to match those the form uses.
        auto* engineBox = form->findChild<QComboBox*>(QStringLiteral("EngineBox"));
        engineBox->setCurrentIndex(engineBox->findData(s.profile));

        ScenarioResult result;
        result.name = s.name;
        result.what = s.what;
        messages.clear();
        keywordFile = dir / "keywords.txt";
        saveFile = dir / "saved.csv";
        // Reset before the search button is clicked, since the first request may go out within the
        // click itself.
        requestsThisRun = 0;
        const double started = soak.clock.elapsed() / 1000.0;
        form->findChild<QToolButton*>(QStringLiteral("SpeedButton4"))->click(); // 导入
        form->findChild<QToolButton*>(QStringLiteral("SpeedButton2"))->click(); // 搜索
        // Gives the run a full 150 s from here, so time spent between scenarios isn't held against
        // it.
        lastRequestMs = soak.clock.elapsed();
        bool hung = false;
        // The run advances through events in this thread, so the loop has to keep processing them
        // until the run reports its end.
        while (form->run().running()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // The program's own limit for a page is 60 s; well beyond that the run hangs.
            if (!hung && soak.clock.elapsed() - lastRequestMs > 150000) {
                hung = true;
                messages.push_back("no request for 150 s: 终止 pressed");
                form->findChild<QToolButton*>(QStringLiteral("SpeedButton3"))->click();
            }
            // lastRequestMs isn't reset by the stop, so 300 s since the last request means that
            // the run has had about 150 s to end. After that the loop is left, and the message
            // marks the scenario as faulty.
            if (hung && soak.clock.elapsed() - lastRequestMs > 300000) {
                messages.push_back("the run did not end after 终止");
                break;
            }
        }
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        result.pages = requestsThisRun;
        result.seconds = soak.clock.elapsed() / 1000.0 - started;
        // Raised before the next two calls. No request follows the last page, so the signal
        // handler gets no further than 199 in a run of 200 pages, and the milestone at 200 is
        // caught here.
        soak.pagesDone += requestsThisRun;
        pagesAnalysed(soak.pagesDone);
        // Taken before the rows are written out or saved; memoryVerdict uses the last scenario's
        // sample as the end point for resident memory.
        sample(soak.pagesDone, "last page of " + s.name);
        switch (form->run().lastEnd()) {
        case RunEnd::KeywordsUsedUp:
            result.end = "all keywords searched";
            break;
        default:
            result.end = "ended early (" + std::to_string(static_cast<int>(form->run().lastEnd())) + ")";
            // Recording the early end as a message makes the scenario fail even if the rows listed
            // so far are right.
            messages.push_back(result.end);
        }

        // The rows go to files one at a time and are checked after the last sample: copies of
        // 20,000 rows in this process would hide what the window itself keeps.
        {
            std::ofstream out(dir / "listed.txt", std::ios::binary | std::ios::trunc);
            const ResultListModel& model = form->results();
            for (int i = 0; i < model.rowCount(); ++i) {
                const ResultRow& r = model.row(i);
                out << listedLine({gbk(r.target), gbk(r.title), gbk(r.keyword), r.page, r.rank});
            }
        }
        std::error_code ec;
        // All scenarios share one app folder, so the journal is copied into the scenario's own
        // folder before the next run starts. Errors go to ec and don't end the soak.
        fs::copy_file(appDir / kJournalFileName, dir / "journal.txt", fs::copy_options::overwrite_existing, ec);
        // Follows the "last page of" sample on purpose: saving takes memory of its own, which
        // shows up in the "end of" sample instead.
        form->findChild<QToolButton*>(QStringLiteral("SpeedButton5"))->click(); // 保存, as CSV
        // Ends the old engine before the next is made. Assigning a new one directly would
        // construct it while the old one still held the port.
        engine.reset();
        // Copied after the save, so that a box raised by saving is included.
        result.messages = messages;
        sample(soak.pagesDone, "end of " + s.name);
        soak.results.push_back(result);
        std::fprintf(stderr, "%s: %d pages, %s\n", s.name.c_str(), result.pages, result.end.c_str());
        // Rewritten after each scenario, so a soak that is broken off still leaves a report and
        // samples up to that point.
        report(soak);
    }

    // What stays when the list lets its rows go, as the next import or run does.
    if (form) {
        form->clearResults();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        sample(soak.pagesDone, "list emptied");
        // Hands free heap pages back to the system. The drop in resident memory between the two
        // samples shows how much was merely held by the allocator and not in use.
        malloc_trim(0);
        sample(soak.pagesDone, "list emptied, heap trimmed");
    }
    // Rebuilds all expectations from the scenario and reads the collected rows from the files, one
    // scenario at a time; by now the memory this takes can't disturb a sample.
    for (size_t i = 0; i < soak.results.size(); ++i) {
        const Scenario& s = soak.scenarios[i];
        ScenarioResult& result = soak.results[i];
        const fs::path dir = soak.work / s.name;
        const std::vector<Row> want = expectedRows(s, soak.keywords, soak.pages);
        result.rows = compare(want, readListed(dir / "listed.txt"), show);
        // Only the address and title are taken from the journal, so keyword, page and rank are
        // left blank here and in wantJournal. The result number in the title still shows lost,
        // doubled or misplaced rows.
        std::vector<Row> journaled;
        for (const ResultRow& j : RunJournal::read(dir / "journal.txt"))
            journaled.push_back({gbk(j.target), gbk(j.title), {}, 0, 0});
        std::vector<Row> wantJournal;
        for (const Row& r : want)
            wantJournal.push_back({r.target, r.title, {}, 0, 0});
        result.journal = compare(wantJournal, journaled, show);
        result.saved = compare(want, rowsFromCsv(readBytes(dir / "saved.csv")), show);
        result.requests = compare(expectedRequests(s, soak.keywords, soak.pages), loggedRequests(dir),
                                  [](const std::string& t) { return t; });
        result.journalChecked = result.savedChecked = result.checked = true;
    }
    const bool passed = report(soak, true);
    // The window goes while the answerers are still in place and the application still exists, so
    // a box raised on closing is answered too.
    form.reset();
    boxes::setAnswerer(nullptr);
    filedialogs::setAnswerer(nullptr);
    return passed ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The command line: `quembry harvest` as a child process per scenario.

int runCli(Soak& soak, int argc, char** argv)
{
    // No window is needed here, but the event loop, the timer and the child's signals need an
    // application object.
    QCoreApplication app(argc, argv);
    const fs::path appDir = soak.work / "app";
    fs::create_directories(appDir);
    std::string current;
    soak.clock.start();

    for (const Scenario& s : soak.scenarios) {
        current = s.name;
        const fs::path dir = prepareScenario(soak, s);
        // Port 0 will do for each engine, since every child is told its search host on the command
        // line.
        auto engine = std::make_unique<Engine>(s, soak.pages, dir / "requests.log", 0);
        if (engine->port() == 0) {
            std::fprintf(stderr, "%s: the demo engine did not start\n", s.name.c_str());
            return 1;
        }
        ScenarioResult result;
        result.name = s.name;
        result.what = s.what;
        const fs::path out = dir / (s.cliFormat == CliFormat::Csv ? "rows.csv" : "rows.txt");
        QStringList args{QStringLiteral("harvest"),       qStringFromPath(dir / "keywords.txt"),
                         QStringLiteral("--out"),         qStringFromPath(out),
                         QStringLiteral("--interval"),    QString::number(soak.interval),
                         QStringLiteral("--engine"),      s.profile,
                         QStringLiteral("--search-host"), QStringLiteral("127.0.0.1:%1").arg(engine->port()),
                         QStringLiteral("--app-dir"),     qStringFromPath(appDir),
                         QStringLiteral("--from"),        QStringLiteral("0")};
        if (s.cliFormat == CliFormat::Csv)
            args << QStringLiteral("--format") << QStringLiteral("csv");
        else
            args << QStringLiteral("--titles");

        QProcess child;
        // errors collects the finished lines for stderr.txt; pending holds the start of a line
        // whose end hasn't arrived yet.
        std::string errors, pending;
        int pagesThisRun = 0;
        qint64 lastProgressMs = soak.clock.elapsed();
        const double started = soak.clock.elapsed() / 1000.0;
        // Reads the child from outside through /proc, so it is useful only while the child lives.
        // Heap and row fields stay -1, which is also how memoryVerdict recognises such a sample.
        const auto sample = [&](int pages, const std::string& note) {
            Sample x;
            x.pages = pages;
            x.seconds = soak.clock.elapsed() / 1000.0;
            x.scenario = current;
            x.self = statusOf(child.processId());
            x.web = descendantsOf(child.processId());
            x.note = note;
            soak.samples.push_back(x);
            std::fprintf(stderr, "%s\n", sampleLine(x).c_str());
            return x;
        };
        QObject::connect(&child, &QProcess::readyReadStandardError, [&] {
            pending += child.readAllStandardError().toStdString();
            // A read may end in the middle of a line, or even of a character, so lines are cut at
            // LF and the rest waits for the next read. A progress line that arrives in two parts
            // is thus counted once.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                errors += line + "\n";
                // One progress line per analysed page.
                if (!line.starts_with("关键字 "))
                    continue;
                ++pagesThisRun;
                lastProgressMs = soak.clock.elapsed();
                const Status now = statusOf(child.processId());
                if (pagesThisRun == 1)
                    result.firstRssKb = now.rssKb;
                if (pagesThisRun == kWarmUpPages)
                    result.warmRssKb = now.rssKb;
                // Overwritten with each page, so after the run it holds the value at the last
                // page, while the child was still alive. The first and warm-up values are set
                // once.
                result.lastRssKb = now.rssKb;
                result.peakRssKb = std::max(result.peakRssKb, now.rssKb);
                const int pages = soak.pagesDone + pagesThisRun;
                // Taken inside the progress handler because the child's memory can't be read after
                // it exits. A run that falls short of its pages gets no such sample.
                if (pagesThisRun == soak.keywords * soak.pages)
                    result.lastRendererKb = sample(pages, "last page of " + s.name).web.rendererKb;
                if (soak.milestoneDue(pages)) {
                    soak.passMilestone(pages);
                    sample(pages, "");
                }
            }
        });
        // Looks once a second, to catch peaks between pages and to notice a child that has stopped
        // making progress.
        QTimer peak;
        QObject::connect(&peak, &QTimer::timeout, [&] {
            result.peakRssKb = std::max(result.peakRssKb, statusOf(child.processId()).rssKb);
            if (soak.clock.elapsed() - lastProgressMs > 150000 && child.state() == QProcess::Running) {
                result.messages.push_back("no page for 150 s: the child was killed");
                // The kill makes the child finish, which ends the event loop below; the run then
                // gets status -1 and a second message.
                child.kill();
            }
        });
        QEventLoop loop;
        QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
        child.start(QStringLiteral(QUEMBRY_PROGRAM), args);
        if (!child.waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start %s\n", QUEMBRY_PROGRAM);
            return 1;
        }
        peak.start(1000);
        loop.exec();
        peak.stop();
        child.waitForFinished(1000);
        errors += child.readAllStandardError().toStdString();
        writeBytes(dir / "stderr.txt", errors);

        result.pages = pagesThisRun;
        result.seconds = soak.clock.elapsed() / 1000.0 - started;
        soak.pagesDone += pagesThisRun;
        // A child that crashed or was killed has no meaningful exit code and is given -1, so it
        // also counts as failed below.
        const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        result.end = "exit status " + std::to_string(status);
        if (status != 0)
            result.messages.push_back(result.end + "; standard error in " + (dir / "stderr.txt").string());

        const std::vector<Row> want = expectedRows(s, soak.keywords, soak.pages);
        // Both outputs are compared as CP936, but the CSV is converted from UTF-8 by rowsFromCsv
        // while the text lines are taken byte for byte.
        if (s.cliFormat == CliFormat::Csv) {
            result.rows = compare(want, rowsFromCsv(readBytes(out)), show);
        } else {
            // Address TAB title: the file holds no keyword, page or place.
            std::vector<Row> written, wanted;
            for (const std::string& line : splitLines(readBytes(out), "\r\n")) {
                const size_t tab = line.find('\t');
                // A line without a TAB becomes an address with an empty title; it stays in its
                // place in the sequence and shows up as a difference.
                written.push_back(
                    {line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1), {}, 0, 0});
            }
            for (const Row& r : want)
                wanted.push_back({r.target, r.title, {}, 0, 0});
            result.rows = compare(wanted, written, show);
        }
        // The engine has to end before its log is read, so that the last requests are in the file.
        engine.reset();
        result.requests = compare(expectedRequests(s, soak.keywords, soak.pages), loggedRequests(dir),
                                  [](const std::string& t) { return t; });
        result.checked = true;
        soak.results.push_back(result);
        std::fprintf(stderr, "%s: %d pages, rows %s, requests %s\n", s.name.c_str(), result.pages,
                     result.rows.text().c_str(), result.requests.text().c_str());
        report(soak);
    }
    // Writes the same report once more, now to standard output as well, and takes the verdict for
    // the exit status.
    return report(soak, true) ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: quembry_soak_bench window|cli [--work DIR] [--only NAME,...] [--keywords N] "
                         "[--pages N] [--interval S]\nscenarios:");
    for (const Scenario& s : allScenarios())
        std::fprintf(stderr, " %s", s.name.c_str());
    std::fprintf(stderr, "\n");
    // Distinct from 1, which means that the soak couldn't start or that a check failed.
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "window") != 0 && std::strcmp(argv[1], "cli") != 0))
        return usage();
    Soak soak;
    soak.mode = argv[1];
    soak.work = fs::path("/tmp/quembry-soak") / soak.mode;
    std::vector<std::string> only;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option takes a value, so arguments come in pairs and a last one without a partner
        // is refused before anything is read past the end.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--work")
            soak.work = value;
        else if (option == "--only")
            only = splitLines(value, ",");
        else if (option == "--keywords")
            soak.keywords = std::clamp(std::atoi(value.c_str()), 1, 20);
        else if (option == "--pages")
            soak.pages = std::clamp(std::atoi(value.c_str()), 1, 10);
        else if (option == "--interval")
            soak.interval = std::max(1, std::atoi(value.c_str()));
        else
            return usage();
    }
    // The selected scenarios run in table order, not in the order given to --only. An unknown name
    // is passed over, and if none is left the usage is shown.
    for (const Scenario& s : allScenarios())
        if (only.empty() || std::find(only.begin(), only.end(), s.name) != only.end())
            soak.scenarios.push_back(s);
    if (soak.scenarios.empty())
        return usage();
    fs::create_directories(soak.work);
    // Qt gets to see the program name alone, so it doesn't try to interpret the bench's own
    // options.
    int qtArgc = 1;
    return soak.mode == "window" ? runWindow(soak, qtArgc, argv) : runCli(soak, qtArgc, argv);
}
