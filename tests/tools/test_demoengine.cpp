/*
 * Checks a demo search engine at two levels. In-process tests hand raw request bytes to
 * DemoEngine::respond() and inspect the returned bytes and the count of searches, while the
 * DemoEngineProgram tests start the built program and talk to it over sockets, through its
 * standard output and through its log file. Small helpers build request heads and take answers
 * apart, and per-form regular expressions turn a results page into Item values so that one set of
 * parameterized tests can run over several page forms. State such as the search count, the block
 * and the log belongs to one engine, so tests build their own engine and the order of requests
 * within a test matters.
 */
#include "tools/demoengine/engine.h"

#include "core/errors.h"
#include "search/pageprofile.h"
#include "testutil.h"
#include "tools/demoengine/demoform.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quembry::demo::DemoEngine;
using quembry::demo::EngineOptions;

// Test sources are UTF-8; the engine's pages are GBK.
QByteArray gbk(std::string_view utf8)
{
    // The named string keeps the converted bytes alive while QByteArray copies them. Passing the
    // size explicitly means the copy doesn't stop at a zero byte.
    const std::string bytes = quembry::test::gbk(utf8);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Spelled as GBK bytes, not through gbk(), so a check with this marker doesn't depend on the
// conversion helper that builds other expected pages.
const QByteArray nextPageMarker("\xCF\xC2\xD2\xBB\xD2\xB3");       // 下一页
const QByteArray blockMarker("Google\xBA\xDC\xB1\xA7\xC7\xB8..."); // Google很抱歉...
// Ends right after "q=", so a test appends the encoded keyword and then the offset. The parameter
// order matters: the expected next-page link repeats these parameters in the same order, with "&"
// written as "&amp;".
const QByteArray queryHead("/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=");

// Takes a request target that is already percent-encoded and puts it into the request line
// unchanged, so the engine and its log see exactly these bytes. The empty line at the end
// completes the request head.
QByteArray getHead(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// An answer without a CRLF makes indexOf() return -1, and left() then gives an empty array. A
// closed or failed connection therefore fails a status comparison instead of passing part of the
// text off as a status line.
QByteArray statusLine(const QByteArray& response) { return response.left(response.indexOf("\r\n")); }

QByteArray bodyOf(const QByteArray& response)
{
    // The first empty line ends the head. The 4 added below skips its two CRLF pairs, and an
    // answer without an empty line counts as having no body.
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

// Spells out the head byte for byte, header order included, because the callers compare whole
// responses. The length must be the size of the encoded body in bytes, not its number of
// characters.
QByteArray htmlHeaders(int status, const QByteArray& reason, qsizetype length)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=GBK\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

// The classic block page; its form sends the blocked request-target back.
QByteArray expectedBlockResponse(const QByteArray& blockedTarget)
{
    // The target stands inside an HTML attribute, so "&start=0" has to appear as "&amp;start=0".
    // Only the ampersand is handled, which is enough for the targets passed here: they hold no
    // quotes and no angle brackets.
    QByteArray back = blockedTarget;
    back.replace("&", "&amp;");
    // The text is joined as UTF-8 first and converted once. The target in the middle is plain
    // ASCII with %XX escapes, which GBK leaves as it is.
    const QByteArray body = gbk("<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>Google</title></head>\n"
                                "<body>\n<p>Google很抱歉...</p>\n<p>您的计算机网络中存在异常流量，请稍后再试。</p>\n"
                                "<form id=\"demo-solve\" action=\"/demo/solve\" method=\"get\"><input type=\"hidden\" "
                                "name=\"back\" value=\"" +
                                back.toStdString() +
                                "\"><button type=\"submit\">我不是机器人</button></form>\n"
                                "</body></html>\n");
    // The size is taken after the conversion: a Chinese character here has two bytes in GBK but
    // three in UTF-8, so the length of the source text would give a wrong Content-Length.
    return htmlHeaders(503, "Service Unavailable", body.size()) + body;
}

// --- keyword slugs and targets -------------------------------------------------------------

struct SlugCase {
    const char* name;
    // The value as it stands in a URL, with "+" and %XX still in it. The test decodes it before
    // asking for the slug.
    QByteArray queryValue;
    QByteArray slug;
};

// GoogleTest finds this overload by the argument's type and uses it when it prints a parameter.
// Without it, a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const SlugCase& c, std::ostream* os) { *os << c.name; }

class SlugTest : public testing::TestWithParam<SlugCase> {};

TEST_P(SlugTest, TargetCarriesHexOfDecodedKeyword)
{
    const SlugCase& c = GetParam();
    // Decoding comes first, because the slug is the hex of the decoded bytes: "mp3+player" becomes
    // "mp3 player", and its space shows up as 20 between 6d7033 and 706c61796572. Working on the
    // raw value would give 2b there instead.
    const QByteArray keyword = quembry::demo::decodeQueryValue(c.queryValue);
    EXPECT_EQ(quembry::demo::keywordSlug(keyword), c.slug);
    EXPECT_EQ(quembry::demo::resultTarget(keyword, 907), "http://www." + c.slug + "-907.example.com/");
}

// The odd inputs fix the edge rules. An empty keyword gives the word "empty", so the host name
// still has something before the number. Escapes that aren't two hex digits stay as text: "%G1%4"
// keeps its five bytes and becomes 25 47 31 25 34. Upper-case and lower-case escapes give the same
// slug.
INSTANTIATE_TEST_SUITE_P(Keywords, SlugTest,
                         testing::Values(SlugCase{"AsciiWithSpace", "mp3+player", "6d703320706c61796572"},
                                         SlugCase{"Gbk", "%B1%B1%BE%A9", "b1b1bea9"},
                                         SlugCase{"LowerCaseEscapes", "%b1%b1%be%a9", "b1b1bea9"},
                                         SlugCase{"Empty", "", "empty"}, SlugCase{"OnlySpace", "+", "20"},
                                         SlugCase{"EscapedPunctuation", "a%26b%3Dc", "6126623d63"},
                                         SlugCase{"PercentSign", "100%25", "31303025"},
                                         SlugCase{"EscapedPlus", "%2B", "2b"},
                                         SlugCase{"BrokenEscapesStay", "%G1%4", "2547312534"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- request lines ----------------------------------------------------------------------------

struct RequestCase {
    const char* name;
    // The raw bytes of the request, so that cases can leave out the version, use bare line feeds
    // or send nothing at all.
    QByteArray head;
    QByteArray statusLine;
    // The engine's count after this one request. It's 1 even for a search refused because of its
    // offset, and 0 when the request line is malformed or the path isn't a search.
    int searchRequests;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, StatusAndCount)
{
    const RequestCase& c = GetParam();
    // A new engine for each case starts its count at zero, so the number checked below comes from
    // this request alone.
    DemoEngine engine(EngineOptions{});
    EXPECT_EQ(statusLine(engine.respond(c.head)), c.statusLine);
    EXPECT_EQ(engine.searchRequests(), c.searchRequests);
}

// Two kinds of 400 appear here. A broken request line, such as one with two spaces or without a
// version, is refused before it counts as a search. A bad "start" is found only once the request
// is known to be a search, so the count is 1. The offset 1000000000 shows that ten digits are too
// many even though they are all digits.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    testing::Values(
        RequestCase{"FirstOfRun", getHead(queryHead + "mp3+player&start=0&cl=3"), "HTTP/1.1 200 OK", 1},
        RequestCase{"Http10", "GET /search?q=a HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", 1},
        RequestCase{"BareLineFeeds", "GET /search?q=a&start=100&sa=N HTTP/1.1\n\n", "HTTP/1.1 200 OK", 1},
        RequestCase{"LeadingEmptyLine", "\r\nGET /search HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", 1},
        RequestCase{"Frame", getHead("/frame?start=0"), "HTTP/1.1 200 OK", 0},
        RequestCase{"Favicon", getHead("/favicon.ico"), "HTTP/1.1 404 Not Found", 0},
        RequestCase{"RedirectPath", getHead("/url?q=http://a/&sa=U"), "HTTP/1.1 404 Not Found", 0},
        RequestCase{"LongerPath", getHead("/searchx?q=a"), "HTTP/1.1 404 Not Found", 0},
        RequestCase{"Root", getHead("/"), "HTTP/1.1 404 Not Found", 0},
        RequestCase{"Post", "POST /search?q=a HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", 0},
        RequestCase{"NoVersion", "GET /search?q=a\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
        RequestCase{"Http2", "GET /search?q=a HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
        RequestCase{"DoubleSpace", "GET  /search?q=a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
        RequestCase{"AbsoluteTarget", "GET http://h/search HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", 0},
        RequestCase{"NoLineEnd", "GET /search?q=a HTTP/1.1", "HTTP/1.1 400 Bad Request", 0},
        RequestCase{"Empty", "", "HTTP/1.1 400 Bad Request", 0},
        RequestCase{"StartNotANumber", getHead("/search?q=a&start=abc"), "HTTP/1.1 400 Bad Request", 1},
        RequestCase{"NegativeStart", getHead("/search?q=a&start=-100"), "HTTP/1.1 400 Bad Request", 1},
        RequestCase{"TenDigitStart", getHead("/search?q=a&start=1000000000"), "HTTP/1.1 400 Bad Request", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- next-page link ---------------------------------------------------------------------------

struct NextPageCase {
    const char* name;
    int pages;
    // The offset in the request, counted in results. It need not be a multiple of 100.
    int start;
    int nextStart; // -1: no next-page link
};

void PrintTo(const NextPageCase& c, std::ostream* os) { *os << c.name; }

class NextPageTest : public testing::TestWithParam<NextPageCase> {};

TEST_P(NextPageTest, LinkOnEveryPageButTheLast)
{
    const NextPageCase& c = GetParam();
    EngineOptions options;
    // One result keeps the page small and also shows that the link's step doesn't follow this
    // setting: the first page holds one result, yet its link goes from 0 to 100.
    options.resultsPerPage = 1;
    options.pagesPerKeyword = c.pages;
    DemoEngine engine(options);
    const QByteArray body =
        bodyOf(engine.respond(getHead(queryHead + "mp3+player&start=" + QByteArray::number(c.start) + "&sa=N")));
    // With no next page, both the link's text and the end of its address must be missing, so a
    // link under some other text would fail too.
    if (c.nextStart < 0) {
        EXPECT_EQ(body.count(nextPageMarker), 0);
        EXPECT_FALSE(body.contains("&amp;sa=N\">"));
    } else {
        EXPECT_EQ(body.count(nextPageMarker), 1);
        // The line breaks on both sides pin the link to a line of its own. The keyword must come
        // back encoded as "mp3+player", and the separators must be escaped for HTML.
        EXPECT_TRUE(body.contains("\n<div><a href=\"/search?complete=1&amp;hl=zh-CN&amp;lr=lang_zh-CN&amp;num=100"
                                  "&amp;newwindow=1&amp;q=mp3+player&amp;start=" +
                                  QByteArray::number(c.nextStart) + "&amp;sa=N\">" + nextPageMarker + "</a></div>\n"))
            << body.toStdString();
    }
}

// The odd offsets show how the page is found. With 150, division by 100 gives index 1, the second
// of three pages, so there is a link, and it goes to 150 + 100 = 250 and not to the rounded 200.
// With 250 the index is 2, the last page, so there is none. An offset past the end has no link
// either.
INSTANTIATE_TEST_SUITE_P(
    Pages, NextPageTest,
    testing::Values(NextPageCase{"FirstOfTen", 10, 0, 100}, NextPageCase{"NinthOfTen", 10, 800, 900},
                    NextPageCase{"TenthOfTen", 10, 900, -1}, NextPageCase{"BeyondTheLast", 10, 1000, -1},
                    NextPageCase{"SecondOfTwo", 2, 100, -1}, NextPageCase{"OnlyPage", 1, 0, -1},
                    NextPageCase{"TenthOfTwelve", 12, 900, 1000}, NextPageCase{"OddOffsetOnPageTwo", 3, 150, 250},
                    NextPageCase{"OddOffsetOnPageThree", 3, 250, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoEngine, DefaultsAreTenPagesOfAHundredResults)
{
    DemoEngine engine(EngineOptions{});
    const QByteArray ninth = bodyOf(engine.respond(getHead(queryHead + "x&start=800&sa=N")));
    const QByteArray tenth = bodyOf(engine.respond(getHead(queryHead + "x&start=900&sa=N")));
    EXPECT_EQ(ninth.count(nextPageMarker), 1);
    EXPECT_EQ(tenth.count(nextPageMarker), 0);
    // The keyword "x" is the byte 78 in hex, hence the host. Including "<li>" in the search text
    // counts the title link alone, as an item has a second link to the same address.
    EXPECT_EQ(tenth.count("<li><a href=\"/url?q=http://www.78-"), 100);
    // Results are numbered from the offset plus one, so the tenth page at offset 900 runs from 901
    // to 1000. The check below for 1001 closes the upper end.
    EXPECT_TRUE(tenth.contains("<li><a href=\"/url?q=http://www.78-901.example.com/&amp;sa=U"));
    EXPECT_TRUE(tenth.contains("<li><a href=\"/url?q=http://www.78-1000.example.com/&amp;sa=U"));
    EXPECT_FALSE(tenth.contains("-1001.example.com/"));
}

TEST(DemoEngine, KeywordIsEscapedInTitlesAndReencodedInNextLink)
{
    EngineOptions options;
    options.resultsPerPage = 1;
    DemoEngine engine(options);
    // The value decodes to a&b<c" followed by a space and two GBK characters. It covers the
    // characters HTML must escape and bytes outside ASCII in one request.
    const QByteArray body = bodyOf(engine.respond(getHead(queryHead + "a%26b%3Cc%22+%B1%B1&start=0&cl=3")));
    // In text, the markup characters become entities while the GBK bytes pass through untouched.
    EXPECT_TRUE(body.contains("<title>a&amp;b&lt;c&quot; \xB1\xB1 - \xCB\xD1\xCB\xF7</title>"));
    // The host holds the same keyword as hex, so no markup character can reach it. The literal is
    // split after \xBA on purpose: the next character is "a", a hex digit, and would otherwise be
    // read as part of the escape.
    EXPECT_TRUE(body.contains("<li><a href=\"/url?q=http://www.6126623c632220b1b1-1.example.com/&amp;sa=U&amp;ved=x"
                              "&amp;usg=y\">\xBD\xE1\xB9\xFB 1\xA3\xBA"
                              "a&amp;b&lt;c&quot; \xB1\xB1</a>"));
    // In the link, the keyword is percent-encoded again and not entity-escaped: the quote returns
    // as %22, "&" as %26 and the space as "+".
    EXPECT_TRUE(body.contains("&amp;q=a%26b%3Cc%22+%B1%B1&amp;start=100&amp;sa=N\">"));
}

// --- the program over HTTP --------------------------------------------------------------------

// The built program, started and stopped around one test.
class EngineProcess {
public:
    // Starts the program and waits until it has told its ports, so a test can connect as soon as
    // the object exists. If the program doesn't start or prints something else, the ports stay 0.
    // That's why the tests assert on a port before they send requests through it.
    explicit EngineProcess(const QStringList& arguments)
    {
        process_.setProgram(QString::fromUtf8(QUEMBRY_DEMO_ENGINE));
        process_.setArguments(arguments);
        process_.start();
        process_.waitForStarted(10000);
        // With --proxy-port a second line tells the proxy port.
        const int lines = arguments.contains(QStringLiteral("--proxy-port")) ? 2 : 1;
        // Output may arrive in pieces, so it's collected until enough line ends are there. The
        // count is checked before waiting, so nothing waits once the last line is in. A wait that
        // fails, through a timeout or the program's end, leaves the loop with what there is.
        QByteArray out;
        while (out.count('\n') < lines && process_.waitForReadyRead(10000))
            out += process_.readAllStandardOutput();
        // Without a line end, indexOf() gives -1 and the first line is empty, so an unfinished
        // line isn't parsed as a port.
        firstLine_ = out.left(out.indexOf('\n') + 1);
        secondLine_ = out.mid(firstLine_.size());
        const QByteArray prefix = "listening on 127.0.0.1:";
        if (firstLine_.startsWith(prefix) && firstLine_.endsWith('\n'))
            port_ = firstLine_.mid(prefix.size()).trimmed().toUShort();
        const QByteArray proxyPrefix = "proxy listening on 127.0.0.1:";
        if (secondLine_.startsWith(proxyPrefix) && secondLine_.endsWith('\n'))
            proxyPort_ = secondLine_.mid(proxyPrefix.size()).trimmed().toUShort();
    }
    // Kills the program and waits for it to be gone. Tests that log declare their temporary
    // directory before the engine, so the program ends first and no longer holds the log file when
    // the directory object is destroyed.
    ~EngineProcess()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }
    // The object owns a running program and ends it, so a copy would have no program of its own to
    // stand for.
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const QByteArray& firstLine() const { return firstLine_; }
    const QByteArray& secondLine() const { return secondLine_; }
    quint16 port() const { return port_; }
    quint16 proxyPort() const { return proxyPort_; }

    // Sends raw request bytes and reads until the engine closes the connection.
    QByteArray exchange(const QByteArray& request) const { return exchangeOn(port_, request); }
    // Opens a new connection for every request, matching the engine's "Connection: close", and
    // takes the closing as the end of the answer. This works for normal answers and for dropped
    // requests, which give an empty array.
    QByteArray exchangeOn(quint16 port, const QByteArray& request) const
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // This text differs from the empty array that a dropped request gives, so a test expecting
        // no answer doesn't pass merely because nothing was listening.
        if (!socket.waitForConnected(10000))
            return "no connection";
        socket.write(request);
        socket.waitForBytesWritten(10000);
        QByteArray response;
        // waitForReadyRead() returns false when the engine closes the connection or when nothing
        // comes for ten seconds. Bytes that arrived together with the closing may still be
        // buffered, so the return statement reads once more.
        while (socket.waitForReadyRead(10000))
            response += socket.readAll();
        return response + socket.readAll();
    }
    QByteArray get(const QByteArray& target) const { return exchange(getHead(target)); }

private:
    QProcess process_;
    QByteArray firstLine_;
    QByteArray secondLine_;
    // 0 means the program told no such port. It can't be mistaken for a real one, as no program
    // listens on port 0.
    quint16 port_ = 0;
    quint16 proxyPort_ = 0;
};

TEST(DemoEngineProgram, FirstPageIsExact)
{
    // Two results are enough to show how items are repeated and numbered while the expected page
    // stays short enough to write out.
    EngineProcess engine({QStringLiteral("--results"), QStringLiteral("2")});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    const QByteArray response = engine.get(queryHead + "mp3+player&start=0&cl=3");

    const QByteArray body =
        gbk("<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>mp3 player - 搜索</title></head>\n<body>\n"
            "<div><a href=\"/preferences\">设置</a> <a href=\"/advanced_search\">高级搜索</a></div>\n<ol>\n"
            "<li><a href=\"/url?q=http://www.6d703320706c61796572-1.example.com/&amp;sa=U&amp;ved=x&amp;usg=y\">"
            "结果 1：mp3 player</a> "
            "<a href=\"/url?q=http://www.6d703320706c61796572-1.example.com/&amp;sa=X&amp;ved=c\">网页快照</a></li>\n"
            "<li><a href=\"/url?q=http://www.6d703320706c61796572-2.example.com/&amp;sa=U&amp;ved=x&amp;usg=y\">"
            "结果 2：mp3 player</a> "
            "<a href=\"/url?q=http://www.6d703320706c61796572-2.example.com/&amp;sa=X&amp;ved=c\">网页快照</a></li>\n"
            "</ol>\n"
            "<div><a href=\"/search?complete=1&amp;hl=zh-CN&amp;lr=lang_zh-CN&amp;num=100&amp;newwindow=1"
            "&amp;q=mp3+player&amp;start=100&amp;sa=N\">下一页</a></div>\n"
            "<div><a href=\"http://other.example.org/\">其他网站</a></div>\n</body></html>\n");
    // Head and body are compared in one step, so a changed header order, a wrong length or a stray
    // byte fails as well.
    EXPECT_EQ(response, htmlHeaders(200, "OK", body.size()) + body);
    // The expected body went through gbk(), so this check and the next use bytes written by hand.
    // A fault common to the helper and the engine would show here.
    EXPECT_EQ(response.count(nextPageMarker), 1);
    EXPECT_TRUE(response.contains("\">\xBD\xE1\xB9\xFB 2\xA3\xBAmp3 player</a>"));
}

TEST(DemoEngineProgram, LastPageOfAGbkKeywordHasNoNextPage)
{
    EngineProcess engine(
        {QStringLiteral("--results"), QStringLiteral("3"), QStringLiteral("--pages"), QStringLiteral("2")});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    const QByteArray response = engine.get(queryHead + "%B1%B1%BE%A9&start=100&sa=N");

    EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
    const QByteArray body = bodyOf(response);
    EXPECT_EQ(body.count(nextPageMarker), 0);
    // Three results with two links each, the title and the cached copy, both going through
    // "/url?q=".
    EXPECT_EQ(body.count("<a href=\"/url?q="), 6);
    // The numbers follow the offset, not the count of results shown before: with three results per
    // page, the page at offset 100 still starts at 101. The checks after the loop make sure that
    // the neighbours 100 and 104 are missing.
    for (const char* number : {"101", "102", "103"}) {
        const QByteArray target = "http://www.b1b1bea9-" + QByteArray(number) + ".example.com/";
        EXPECT_TRUE(body.contains("<li><a href=\"/url?q=" + target +
                                  "&amp;sa=U&amp;ved=x&amp;usg=y\">\xBD\xE1\xB9\xFB " + QByteArray(number) +
                                  "\xA3\xBA\xB1\xB1\xBE\xA9</a> <a href=\"/url?q=" + target +
                                  "&amp;sa=X&amp;ved=c\">\xCD\xF8\xD2\xB3\xBF\xEC\xD5\xD5</a></li>\n"))
            << number;
    }
    EXPECT_FALSE(body.contains("-100.example.com/"));
    EXPECT_FALSE(body.contains("-104.example.com/"));
}

TEST(DemoEngineProgram, BlocksAfterKSearchRequestsAndLogsEachOne)
{
    quembry::test::TempDir dir;
    const std::filesystem::path logPath = dir / "requests.log";
    // With --block-after 2, two searches get results and the third is blocked. Only searches
    // count, so the icon and frame requests between them must not bring the block forward.
    EngineProcess engine({QStringLiteral("--block-after"), QStringLiteral("2"), QStringLiteral("--results"),
                          QStringLiteral("1"), QStringLiteral("--iframe"), QStringLiteral("--log"),
                          QString::fromStdString(logPath.string())});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();

    const QByteArray first = queryHead + "mp3+player&start=0&cl=3";
    // Mixed-case escapes and a lone "%" at the end of the keyword. Decoding and encoding again
    // would change these bytes, so this target shows that the log holds what was sent.
    const QByteArray odd = "/search?q=%b1%B1+x%&start=100&sa=N";
    const QByteArray nextKeyword = queryHead + "%B1%B1%BE%A9&start=0&sa=N";

    const QByteArray page = engine.get(first);
    EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
    EXPECT_TRUE(page.contains("\n</ol>\n<iframe src=\"/frame?start=0\" width=\"300\" height=\"60\"></iframe>\n"));
    // Neither the browser's icon request nor the inner frame counts or is logged.
    EXPECT_EQ(statusLine(engine.get("/favicon.ico")), "HTTP/1.1 404 Not Found");
    const QByteArray frame = engine.get("/frame?start=0");
    // The head is cut before Content-Length, because the frame's length isn't fixed by this test.
    // That it holds no link is checked next, so a harvester finds nothing in it.
    EXPECT_EQ(frame.left(frame.indexOf("Content-Length")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\n");
    EXPECT_FALSE(frame.contains("<a "));
    EXPECT_EQ(statusLine(engine.get(odd)), "HTTP/1.1 200 OK");

    // This is the third search, with another keyword. The block depends on the number of searches
    // and not on what is searched.
    const QByteArray blocked = engine.get(nextKeyword);
    EXPECT_EQ(blocked, expectedBlockResponse(nextKeyword));
    EXPECT_TRUE(blocked.contains("\n<p>" + blockMarker + "</p>\n"));
    EXPECT_FALSE(blocked.contains(nextPageMarker));
    EXPECT_FALSE(blocked.contains("<a "));
    // The block stays for later searches, and its hidden field follows the request that was just
    // blocked, not the first one.
    EXPECT_EQ(engine.get(first), expectedBlockResponse(first));

    // Blocked searches are logged like answered ones, in the order they came, one raw target to a
    // line. The icon and the frame are missing.
    EXPECT_EQ(quembry::test::readBytes(logPath),
              (first + '\n' + odd + '\n' + nextKeyword + '\n' + first + '\n').toStdString());
}

TEST(DemoEngineProgram, OtherPathsAndBrokenRequests)
{
    EngineProcess engine(QStringList{});
    // The short plain-text answers are compared whole. Their lengths include the final line feed:
    // "404 Not Found" has 13 characters, so 14, and "400 Bad Request" has 15, so 16.
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    EXPECT_EQ(engine.get("/favicon.ico"), "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                                          "Content-Length: 14\r\nCache-Control: no-store\r\nConnection: close\r\n"
                                          "\r\n404 Not Found\n");
    EXPECT_EQ(engine.exchange("BROKEN\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=us-ascii\r\n"
              "Content-Length: 16\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n400 Bad Request\n");
}

TEST(DemoEngineProgram, ListensOnTheGivenPort)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 lets the system pick a free port. The probe must be closed before the
    // program starts, since two listeners can't hold the same port, and the number is therefore
    // saved first.
    const quint16 port = probe.serverPort();
    probe.close();
    EngineProcess engine({QStringLiteral("--port"), QString::number(port)});
    EXPECT_EQ(engine.firstLine(), "listening on 127.0.0.1:" + QByteArray::number(port) + '\n');
    EXPECT_EQ(statusLine(engine.get("/search?q=a")), "HTTP/1.1 200 OK");
}

struct Finished {
    // -1 stands for a run that didn't end normally, so a crash can't pass for one of the program's
    // own exit codes.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// For arguments with which the program ends by itself, such as --help or a mistake. Standard
// output and standard error are kept apart because the tests check which of the two was used.
Finished runEngine(const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromUtf8(QUEMBRY_DEMO_ENGINE), arguments);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

struct BadArgumentsCase {
    const char* name;
    QStringList arguments;
};

void PrintTo(const BadArgumentsCase& c, std::ostream* os) { *os << c.name; }

class BadArgumentsTest : public testing::TestWithParam<BadArgumentsCase> {};

TEST_P(BadArgumentsTest, UsageOnStandardErrorAndExitTwo)
{
    const Finished run = runEngine(GetParam().arguments);
    // Standard output must stay empty, as that is where a caller looks for the listening line. The
    // error output must hold a message, an empty line and then the usage text.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, QByteArray());
    EXPECT_TRUE(run.err.contains("\n\nUsage: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("--block-after <K>"));
}

// Numbers are tested just past their limits: 65536 is one above the highest port, and zero pages
// is too few. --drop-request refuses 0 because searches are numbered from 1. A negative value is
// refused although it reads as a whole number.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadArgumentsTest,
    testing::Values(BadArgumentsCase{"UnknownOption", {QStringLiteral("--bogus")}},
                    BadArgumentsCase{"ResultsNotANumber", {QStringLiteral("--results"), QStringLiteral("x")}},
                    BadArgumentsCase{"NoPages", {QStringLiteral("--pages"), QStringLiteral("0")}},
                    BadArgumentsCase{"PortTooHigh", {QStringLiteral("--port"), QStringLiteral("65536")}},
                    BadArgumentsCase{"NegativeBlock", {QStringLiteral("--block-after=-1")}},
                    BadArgumentsCase{"MissingValue", {QStringLiteral("--log")}},
                    BadArgumentsCase{"Positional", {QStringLiteral("extra")}},
                    BadArgumentsCase{"UnknownForm", {QStringLiteral("--form"), QStringLiteral("yahoo")}},
                    BadArgumentsCase{"DropZero", {QStringLiteral("--drop-request"), QStringLiteral("0")}},
                    BadArgumentsCase{"NegativeBlockFor", {QStringLiteral("--block-for=-2")}},
                    BadArgumentsCase{"BareNotANumber", {QStringLiteral("--bare-redirects"), QStringLiteral("x")}},
                    BadArgumentsCase{"ProxyPortTooHigh", {QStringLiteral("--proxy-port"), QStringLiteral("70000")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoEngineProgram, HelpListsTheOptions)
{
    const Finished run = runEngine({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option :
         {"--port <N>", "--results <N>", "--pages <P>", "--block-after <K>", "--iframe", "--log <FILE>",
          "--block-for <N>", "--bare-redirects <K>", "--drop-request <N>", "--proxy-port <P>"})
        EXPECT_TRUE(run.out.contains(option)) << option;
    // The forms from the profiles are listed with their labels.
    const QByteArray text = run.out.simplified();
    // The help text is laid out in columns and may break lines, so runs of white space were
    // reduced to single spaces before looking for a name with its label.
    for (const char* form : {"baidu (百度)", "bingcn (必应中国)", "so360 (360搜索)", "sogou (搜狗)"})
        EXPECT_TRUE(text.contains(form)) << form << "\n" << run.out.toStdString();
}

// Today's forms: the same keyword gives the same addresses as in the classic form.
TEST(DemoEngineForms, GoogleAndBingPagesCarryTheTargetsOfTheirKeyword)
{
    EngineOptions google;
    google.form = quembry::demo::PageForm::Google;
    google.resultsPerPage = 2;
    google.pagesPerKeyword = 2;
    DemoEngine googleEngine(google);
    // The request has the keyword in UTF-8, while resultTarget() takes GBK bytes. Equal addresses
    // therefore show that the engine converts the keyword before it makes the slug.
    const QByteArray first = bodyOf(googleEngine.respond(getHead("/search?q=%E5%8C%97&hl=zh-CN&start=0")));
    const QByteArray target = quembry::demo::resultTarget(gbk("北"), 1);
    EXPECT_TRUE(first.contains("<a href=\"" + target + "\"><br><h3>")) << first.toStdString();
    EXPECT_TRUE(first.contains("id=\"pnnext\" href=\"/search?q=%E5%8C%97&amp;hl=zh-CN&amp;start=10\""));
    // This form moves by 10 per page, so start=10 is the second of two pages. With two results per
    // page it holds results 3 and 4: here the numbers follow page index times results per page,
    // unlike the classic form, where they follow the offset itself.
    const QByteArray last = bodyOf(googleEngine.respond(getHead("/search?q=%E5%8C%97&hl=zh-CN&start=10")));
    EXPECT_TRUE(last.contains(quembry::demo::resultTarget(gbk("北"), 4)));
    EXPECT_FALSE(last.contains("pnnext"));

    EngineOptions bing;
    bing.form = quembry::demo::PageForm::Bing;
    bing.resultsPerPage = 1;
    DemoEngine bingEngine(bing);
    // This form counts its offset from 1 in steps of 10, so first=11 is the second page. With one
    // result per page that is result 2, and the next link goes to 21. The address is carried
    // inside the link, as "a1" followed by its base64url form.
    const QByteArray page = bodyOf(bingEngine.respond(getHead("/search?q=a&first=11")));
    EXPECT_TRUE(page.contains("<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?!&amp;&amp;p=0&amp;u=a1" +
                              quembry::demo::base64Url(quembry::demo::resultTarget("a", 2)) + "&amp;ntb=1\">"))
        << page.toStdString();
    EXPECT_TRUE(page.contains("class=\"sb_pagN\" href=\"/search?q=a&amp;first=21\""));
}

struct BlockCase {
    const char* name;
    quembry::demo::PageForm form;
    // Asks for a block by redirect instead of a block page. The classic form is tried both ways;
    // the google form redirects even with false.
    bool bySorry;
    QByteArray statusLine;
    QByteArray marker; // in the head or the body
};

class DemoEngineBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(DemoEngineBlocks, EachFormBlocksItsOwnWay)
{
    EngineOptions options;
    options.form = GetParam().form;
    options.blockBySorry = GetParam().bySorry;
    // One search gets results and the next is blocked, so the first answer below only uses up the
    // count and is ignored.
    options.blockAfter = 1;
    DemoEngine engine(options);
    engine.respond(getHead("/search?q=a&start=0"));
    const QByteArray second = engine.respond(getHead("/search?q=b&start=0"));
    EXPECT_EQ(statusLine(second), GetParam().statusLine);
    EXPECT_TRUE(second.contains(GetParam().marker)) << second.toStdString();
}

// In the redirect, the blocked address is one value of another query, so its own "/", "?", "=" and
// "&" must be percent-encoded. Otherwise its "&start=0" would be read as a parameter of the block
// page. The bing form blocks with status 200, so there only the body tells.
INSTANTIATE_TEST_SUITE_P(
    Forms, DemoEngineBlocks,
    testing::Values(BlockCase{"classicPage", quembry::demo::PageForm::Classic, false,
                              "HTTP/1.1 503 Service Unavailable", blockMarker},
                    BlockCase{"classicSorry", quembry::demo::PageForm::Classic, true, "HTTP/1.1 302 Found",
                              "\r\nLocation: /sorry/index?continue=%2Fsearch%3Fq%3Db%26start%3D0\r\n"},
                    BlockCase{"google", quembry::demo::PageForm::Google, false, "HTTP/1.1 302 Found",
                              "\r\nLocation: /sorry/index?continue="},
                    BlockCase{"bing", quembry::demo::PageForm::Bing, false, "HTTP/1.1 200 OK",
                              "<div id=\"turnstile-widget\"></div>"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(DemoEngineScenarios, HostileAnswersAreWhatTheyClaim)
{
    // lastDelivery() speaks of the latest respond(), so it's read after it and from the same
    // engine. Both values are returned by copy because the engine ends with the call.
    const auto answer = [](quembry::demo::Scenario scenario) {
        EngineOptions options;
        options.scenario = scenario;
        DemoEngine engine(options);
        const QByteArray response = engine.respond(getHead("/search?q=a&start=0"));
        return std::make_pair(response, engine.lastDelivery());
    };
    const auto [download, d1] = answer(quembry::demo::Scenario::Download);
    EXPECT_TRUE(download.contains("\r\nContent-Disposition: attachment; filename=\"result.bin\"\r\n"));
    const auto [loop, d2] = answer(quembry::demo::Scenario::RedirectLoop);
    // The target is the very address that was asked for, so a client that follows it comes back
    // here.
    EXPECT_TRUE(loop.contains("\r\nLocation: /search?q=a&start=0\r\n"));
    const auto [links, d3] = answer(quembry::demo::Scenario::Links);
    EXPECT_EQ(links.count("<a href=\"/url?q="), 100000);
    const auto [huge, d4] = answer(quembry::demo::Scenario::Huge);
    EXPECT_GT(huge.size(), 50 * 1024 * 1024);
    const auto [endless, d5] = answer(quembry::demo::Scenario::Endless);
    EXPECT_TRUE(endless.contains("\r\nTransfer-Encoding: chunked\r\n"));
    // An answer without an end can't be held in one array, so respond() returns a finite part and
    // the delivery value says how it is meant to be sent. Hang needs it too: its empty bytes alone
    // would not tell waiting forever from a plain empty answer.
    EXPECT_EQ(d5, DemoEngine::Delivery::Endless);
    const auto [hang, d6] = answer(quembry::demo::Scenario::Hang);
    EXPECT_TRUE(hang.isEmpty());
    EXPECT_EQ(d6, DemoEngine::Delivery::Never);
    EXPECT_EQ(d1, DemoEngine::Delivery::Whole);
}

// --- forms from the profiles' demo sections ---------------------------------------------------

using quembry::demo::NamedForm;

// Looks up a form by its exact name, or returns null. The list is static, so it's built once and
// the pointer stays valid after the call. It must not be changed later, as that could move the
// elements the pointers refer to.
const NamedForm* builtinForm(const std::string& name)
{
    static const std::vector<NamedForm> forms = quembry::demo::builtinForms();
    for (const NamedForm& f : forms)
        if (f.name == name)
            return &f;
    return nullptr;
}

// An unknown name leaves the default form in place; the sizes are set either way. Results and
// pages are kept small by the callers so that expected result numbers are easy to work out.
EngineOptions formOptions(const std::string& name, int results, int pages)
{
    EngineOptions options;
    if (const NamedForm* f = builtinForm(name))
        options.form = f->form;
    options.resultsPerPage = results;
    options.pagesPerKeyword = pages;
    return options;
}

// The harvester's encoding of a query value: letters and digits stay, space is '+', all else %XX.
QByteArray percent(QByteArrayView bytes)
{
    // Works on bytes, not characters. The ranges are plain ASCII, so each byte of a multi-byte
    // character is escaped: a space becomes "+", "&" becomes %26 and 北 in UTF-8 becomes %E5%8C%97.
    // The hex is made upper-case because targets are compared byte for byte with the engine's
    // links and log.
    QByteArray out;
    for (const char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c == ' ')
            out += '+';
        else
            out += '%' + QByteArray(1, c).toHex().toUpper();
    }
    return out;
}

QByteArray unescapeHtml(QByteArray html)
{
    // "&amp;" has to be last. If it came first, "&amp;lt;" would turn into "&lt;" and then into
    // "<", one level too far.
    return html.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
}

// The decoded value of a parameter in a URL's query, "+" as space; "(none)" when it is not there.
QByteArray parameterOf(const QByteArray& url, const QByteArray& name)
{
    const qsizetype mark = url.indexOf('?');
    // A text that no test expects as a value, so a missing parameter can be told from one that is
    // present but empty.
    if (mark < 0)
        return "(none)";
    for (const QByteArray& field : url.mid(mark + 1).split('&')) {
        // Comparing with "name=" keeps a longer name with the same beginning from matching, and
        // the first field found wins. "+" is turned into a space before the escapes are decoded,
        // so that a real plus sent as %2B survives.
        if (field.startsWith(name + '='))
            return QByteArray::fromPercentEncoding(field.mid(name.size() + 1).replace('+', ' '));
    }
    return "(none)";
}

// Meant for addresses with a query. Without a "?" the result is empty, because left() takes the -1
// as no characters.
QByteArray pathOf(const QByteArray& url) { return url.left(url.indexOf('?')); }

QByteArray headerOf(const QByteArray& response, const QByteArray& name)
{
    // The 2 added keeps the line end of the last header, so each header's value ends at a CRLF and
    // the search below finds it.
    const QByteArray head = response.left(response.indexOf("\r\n\r\n") + 2);
    // The leading CRLF ties the name to the start of a line, so it can't match inside another
    // header's value. Upper and lower case must be as the engine writes them.
    const qsizetype at = head.indexOf("\r\n" + name + ": ");
    if (at < 0)
        return "(none)";
    // The 4 covers the CRLF before the name and the colon and space after it.
    const qsizetype start = at + 4 + name.size();
    return head.mid(start, head.indexOf("\r\n", start) - start);
}

// The address behind result n of a keyword (its GBK bytes), as the demo engine defines it.
QByteArray realAddress(const QByteArray& gbkKeyword, int n)
{
    return "http://www." + gbkKeyword.toHex() + '-' + QByteArray::number(n) + ".example.com/";
}

QString capture(const QRegularExpressionMatch& m, const char* name) { return m.captured(QString::fromLatin1(name)); }

// One result item as a page shows it: the link, the title, the real address when the page has it.
struct Item {
    QByteArray href;
    QByteArray title;
    // Empty when the item shows only its redirect, which is how the tests recognize a bare result.
    QByteArray real;
};

// Each form's result markup read the way a harvester reads it. An item's markup is one line.
std::vector<Item> matchItems(const QByteArray& body, const char* itemPattern, const char* realPattern)
{
    // The item pattern must name three groups. "href" and "title" are taken as they are, while
    // "real" is the stretch of markup in which the second pattern then looks for the address in
    // its first group. Two steps let the address stand before, inside or after the link, as the
    // form has it.
    std::vector<Item> out;
    const QRegularExpression item(QString::fromUtf8(itemPattern));
    const QRegularExpression real(QString::fromUtf8(realPattern));
    // Going line by line keeps a pattern with ".*" from starting in one item and ending in the
    // next. At most one item is taken from a line.
    for (const QByteArray& line : body.split('\n')) {
        const QString text = QString::fromUtf8(line);
        const QRegularExpressionMatch m = item.match(text);
        if (!m.hasMatch())
            continue;
        Item i{unescapeHtml(capture(m, "href").toUtf8()), capture(m, "title").toUtf8(), {}};
        // A result without a real address is still kept, with an empty value. Dropping it would
        // hide bare results from the tests that count them.
        const QRegularExpressionMatch r = real.match(capture(m, "real"));
        if (r.hasMatch())
            i.real = unescapeHtml(r.captured(1).toUtf8());
        out.push_back(i);
    }
    return out;
}

// The address is in the container's own attributes, so "real" is what follows the class. A
// container of class "result-op" doesn't match, as the pattern wants a space after "result".
std::vector<Item> baiduItems(const QByteArray& body)
{
    return matchItems(
        body,
        R"re(<div class="result c-container[^"]*"(?<real>[^>]*)>.*?<h3[^>]*>\s*<a [^>]*?href="(?<href>[^"]*)"[^>]*>(?<title>[^<]*)</a>)re",
        R"re(\bmu="([^"]*)")re");
}

// Here the address stands after the heading, so "real" takes the rest of the line up to its end.
std::vector<Item> sogouItems(const QByteArray& body)
{
    return matchItems(
        body,
        R"re(<div class="vrwrap"[^>]*>\s*<h3 class="vr-title"[^>]*>\s*<a [^>]*?href="(?<href>[^"]*)"[^>]*>(?<title>[^<]*)</a>\s*</h3>(?<real>.*)$)re",
        R"re(<div class="r-sech[^"]*"[^>]*\bdata-url="([^"]*)")re");
}

// The address is an attribute of the link itself, before or after href, so the "real" group
// encloses the "href" group.
std::vector<Item> so360Items(const QByteArray& body)
{
    return matchItems(
        body,
        R"re(<li class="res-list"[^>]*>\s*<h3 class="res-title[^"]*"[^>]*>\s*<a (?<real>[^>]*?href="(?<href>[^"]*)"[^>]*)>(?<title>[^<]*)</a>)re",
        R"re(\bdata-mdurl="([^"]*)")re");
}

// Bing's address is in the link itself: u=a1 and the target in base64url.
std::vector<Item> bingcnItems(const QByteArray& body)
{
    // The second pattern asks for the start of the text after an "x" and so can't match. The real
    // address stays empty in this step and is filled in by the loop below.
    std::vector<Item> out = matchItems(
        body,
        R"re(<li class="b_algo"[^>]*>\s*<h2>\s*<a (?<real>[^>]*?href="(?<href>[^"]*)"[^>]*)>(?<title>[^<]*)</a>)re",
        R"re(x^)re");
    for (Item& i : out) {
        const QByteArray u = parameterOf(i.href, "u");
        // The two characters "a1" come before the encoded address and aren't part of it. Base64url
        // uses "-" and "_" instead of "+" and "/", so replacing "+" by a space when the parameter
        // was read did no harm.
        if (u.startsWith("a1"))
            i.real = QByteArray::fromBase64(u.mid(2), QByteArray::Base64UrlEncoding);
    }
    return out;
}

// The results among the items: their titles are "结果 n：keyword"; cards, ads and the like are not.
std::vector<Item> resultsOf(const std::vector<Item>& items)
{
    // Markup alone isn't enough to tell: some other items use the same containers as results, so
    // the title decides.
    std::vector<Item> out;
    for (const Item& i : items)
        if (i.title.startsWith("结果 "))
            out.push_back(i);
    return out;
}

struct FormCase {
    const char* name;
    QByteArray path;
    QByteArray keywordParameter;
    QByteArray offsetParameter;
    // The offset of the first page; offsetStep is the distance to the next. Baidu has 0 and 50, so
    // page index 2 asks for 100, and bingcn has 1 and 10, so page index 1 asks for 11.
    int offsetFirst;
    int offsetStep;
    QByteArray tail; // what the harvester sends after the offset
    // The reader for this form's markup. All readers share one signature so that a test can stay
    // the same for all forms.
    std::vector<Item> (*items)(const QByteArray& body);
    QByteArray redirectPrefix;
    const char* nextLink; // captures the next link's href
    // True when a page past the end shows the last page again and still has a next link.
    bool repeatsPastLast;

    // Takes the keyword as UTF-8 and the page counted from 0. Tests compare this target byte for
    // byte with the log and with redirects, so the order of its parameters is part of the result.
    QByteArray query(const QByteArray& keyword, int pageIndex) const
    {
        return path + '?' + keywordParameter + '=' + percent(keyword) + '&' + offsetParameter + '=' +
               QByteArray::number(offsetFirst + pageIndex * offsetStep) + tail;
    }
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// The values are matched to the fields by position, so a new field in the struct must be added at
// the same place in each of these cases. The name also selects the built-in form in formOptions().
// "&gt;" stands in the next-link pattern because it's matched against the page before entities are
// undone.
const FormCase baiduCase{"baidu",
                         "/s",
                         "wd",
                         "pn",
                         0,
                         50,
                         "&rn=50&ie=utf-8",
                         baiduItems,
                         "/link?url=",
                         R"re(<div id="page"[^>]*>.*<a class="n" href="([^"]*)">下一页 &gt;</a>)re",
                         true};
const FormCase sogouCase{
    "sogou", "/web",     "query",    "page",       1,
    1,       "&ie=utf8", sogouItems, "/link?url=", R"re(<a id="sogou_next" href="([^"]*)"[^>]*>下一页</a>)re",
    false};
const FormCase so360Case{"so360", "/s", "q",        "pn",       1,
                         1,       "",   so360Items, "/link?m=", R"re(<a id="snext" href="([^"]*)"[^>]*>下一页</a>)re",
                         false};
// Its redirect prefix is a path on the same host, unlike the full address in the links of the
// plain bing form.
const FormCase bingcnCase{
    "bingcn", "/search",     "q",         "first",  1,
    10,       "&ensearch=0", bingcnItems, "/ck/a?", R"re(<a class="sb_pagN[^"]*"[^>]*href="([^"]*)")re",
    false};

// The pattern sees the page as it was sent, so the captured address still has "&amp;" in it and
// must be unescaped before its parameters can be read. An empty result means there's no next link.
QByteArray nextHref(const FormCase& c, const QByteArray& body)
{
    const QRegularExpressionMatch m = QRegularExpression(QString::fromUtf8(c.nextLink)).match(QString::fromUtf8(body));
    return m.hasMatch() ? unescapeHtml(m.captured(1).toUtf8()) : QByteArray();
}

class DemoFormPages : public testing::TestWithParam<FormCase> {};

const QByteArray formKeyword("北京 mp3");
// The same text as formKeyword in GBK. The two must be changed together: requests and titles use
// the UTF-8 one, and addresses are made from this one.
const QByteArray formKeywordGbk("\xB1\xB1\xBE\xA9 mp3");

TEST_P(DemoFormPages, ResultsInTheFormsMarkupWithTheirRealAddresses)
{
    const FormCase& c = GetParam();
    // Three results on three pages. Page index 1 is requested, so the page must hold results 4, 5
    // and 6.
    DemoEngine engine(formOptions(c.name, 3, 3));
    const QByteArray response = engine.respond(getHead(c.query(formKeyword, 1)));
    ASSERT_EQ(statusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/html; charset=UTF-8");
    const std::vector<Item> results = resultsOf(c.items(bodyOf(response)));
    // This stops the test on a wrong count, as the loop below indexes the results directly.
    ASSERT_EQ(results.size(), 3u) << bodyOf(response).toStdString();
    for (int i = 0; i < 3; ++i) {
        const int n = 4 + i;
        EXPECT_EQ(results[i].title, "结果 " + QByteArray::number(n) + "：" + formKeyword) << n;
        EXPECT_EQ(results[i].real, realAddress(formKeywordGbk, n)) << n;
        EXPECT_TRUE(results[i].href.startsWith(c.redirectPrefix)) << results[i].href.toStdString();
    }
    EXPECT_EQ(engine.searchRequests(), 1);
}

TEST_P(DemoFormPages, NextPageLinkUntilTheLastPage)
{
    const FormCase& c = GetParam();
    DemoEngine engine(formOptions(c.name, 3, 3));
    // The first two of three pages link onward. From index 1 the link must lead to index 2, which
    // is offset 100 for Baidu, 21 for bingcn and 3 for the forms that count pages.
    for (const int pageIndex : {0, 1}) {
        const QByteArray href = nextHref(c, bodyOf(engine.respond(getHead(c.query(formKeyword, pageIndex)))));
        EXPECT_EQ(pathOf(href), c.path) << pageIndex;
        EXPECT_EQ(parameterOf(href, c.keywordParameter), formKeyword) << href.toStdString();
        EXPECT_EQ(parameterOf(href, c.offsetParameter),
                  QByteArray::number(c.offsetFirst + (pageIndex + 1) * c.offsetStep));
    }
    const QByteArray last = bodyOf(engine.respond(getHead(c.query(formKeyword, 2))));
    EXPECT_EQ(resultsOf(c.items(last)).size(), 3u);
    // On the last page only a form that repeats past its end still has a link.
    EXPECT_EQ(nextHref(c, last).isEmpty(), !c.repeatsPastLast) << last.toStdString();
}

// Baidu serves its last page again past the end, next link and all; the others end at the last.
TEST_P(DemoFormPages, PagesPastTheLast)
{
    const FormCase& c = GetParam();
    DemoEngine engine(formOptions(c.name, 2, 2));
    // With two pages, index 2 is the first one past the end and 5 is well beyond it.
    for (const int pageIndex : {2, 5}) {
        const QByteArray body = bodyOf(engine.respond(getHead(c.query(formKeyword, pageIndex))));
        const std::vector<Item> results = resultsOf(c.items(body));
        ASSERT_EQ(results.size(), 2u) << pageIndex;
        if (c.repeatsPastLast) {
            // The repeated page is the last real one, with results 3 and 4. Its next link still
            // counts from the requested page: index 2 leads to offset 150 in Baidu's form, so a
            // harvester that only follows links would not come to an end.
            EXPECT_EQ(results[0].real, realAddress(formKeywordGbk, 3));
            EXPECT_EQ(results[1].real, realAddress(formKeywordGbk, 4));
            EXPECT_EQ(parameterOf(nextHref(c, body), c.offsetParameter),
                      QByteArray::number(c.offsetFirst + (pageIndex + 1) * c.offsetStep));
        } else {
            EXPECT_EQ(nextHref(c, body), QByteArray()) << pageIndex;
        }
    }
}

TEST_P(DemoFormPages, BadOffsetIsABadRequest)
{
    const FormCase& c = GetParam();
    DemoEngine engine(formOptions(c.name, 1, 3));
    const QByteArray head = c.path + '?' + c.keywordParameter + "=a&" + c.offsetParameter + '=';
    EXPECT_EQ(statusLine(engine.respond(getHead(head + "x1"))), "HTTP/1.1 400 Bad Request");
    // A form that counts from 1 has no page at offset 0. Where the first offset is 0, that value
    // is the first page and not an error, so the check is left out.
    if (c.offsetFirst > 0) {
        EXPECT_EQ(statusLine(engine.respond(getHead(head + "0"))), "HTTP/1.1 400 Bad Request");
    }
    // Without an offset the search is of the first page.
    const std::vector<Item> first =
        resultsOf(c.items(bodyOf(engine.respond(getHead(c.path + '?' + c.keywordParameter + "=a")))));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].real, realAddress("a", 1));
}

INSTANTIATE_TEST_SUITE_P(Forms, DemoFormPages, testing::Values(baiduCase, sogouCase, so360Case, bingcnCase),
                         [](const auto& info) { return std::string(info.param.name); });

// What a harvester must not list, on each form's page.
struct NoiseCase {
    const char* name;
    FormCase form;
    // A count of one also catches an item that is placed on the page twice, which a mere search
    // would let pass.
    std::vector<const char*> patterns; // each must match the page once
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class DemoFormNoise : public testing::TestWithParam<NoiseCase> {};

TEST_P(DemoFormNoise, PagesHoldItemsThatAreNotResults)
{
    const NoiseCase& c = GetParam();
    DemoEngine engine(formOptions(c.name, 5, 3));
    const QString body = QString::fromUtf8(bodyOf(engine.respond(getHead(c.form.query(formKeyword, 0)))));
    for (const char* pattern : c.patterns) {
        const QRegularExpression re(QString::fromUtf8(pattern));
        // An invalid expression matches nothing and would look like missing markup, so its syntax
        // is checked first.
        ASSERT_TRUE(re.isValid()) << pattern;
        qsizetype count = 0;
        // Counts matches that don't overlap. The whole page is searched here, not single lines.
        for (auto it = re.globalMatch(body); it.hasNext(); it.next())
            ++count;
        EXPECT_EQ(count, 1) << pattern << "\n" << body.toStdString();
    }
    // Only the five results have result titles; every other item is something else.
    EXPECT_EQ(resultsOf(c.form.items(body.toUtf8())).size(), 5u);
}

// 北京 mp3 价格, 北京 mp3 厂家
#define KW_PRICE "%E5%8C%97%E4%BA%AC\\+mp3\\+%E4%BB%B7%E6%A0%BC"
// Macros rather than constants, because the compiler joins neighbouring string literals and the
// keyword has to stand in the middle of a pattern. The plus is escaped, since the expression must
// match a literal "+" in the address.
#define KW_MAKER "%E5%8C%97%E4%BA%AC\\+mp3\\+%E5%8E%82%E5%AE%B6"

// Literals without a comma between them form one pattern; a comma starts the next. This is why
// some entries run over several lines with KW_PRICE or KW_MAKER in between. Where both are in one
// pattern, the order of the two related searches is checked as well.
INSTANTIATE_TEST_SUITE_P(
    Forms, DemoFormNoise,
    testing::Values(
        NoiseCase{
            "baidu",
            baiduCase,
            {// an AI answer card with a link
             R"re(<div class="result-op c-container[^"]*"[^>]*tpl="new_baikan_index"[^>]*>.*?<a href="/link\?url=)re",
             // 大家还在搜 and the bottom 相关搜索, both with the related searches
             R"re(大家还在搜</div><div[^>]*><a [^>]*href="/s\?wd=)re" KW_PRICE
             R"re([&"][^>]*>北京 mp3 价格</a><a [^>]*href="/s\?wd=)re" KW_MAKER,
             R"re(相关搜索</div><div[^>]*><a [^>]*href="/s\?wd=)re" KW_PRICE,
             // an organic result on Baidu's own site
             R"re(<div class="result c-container[^"]*"[^>]*mu="https://baijiahao\.baidu\.com/s\?id=\d+")re",
             // an ad
             R"re(<div class="EC_result[^>]*>.*?<a href="https://www\.baidu\.com/baidu\.php\?[^"]*"[^>]*>北京 mp3_[^<]*</a>.*?广告)re"}},
        NoiseCase{
            "sogou",
            sogouCase,
            {R"re(相关推荐</div><div[^>]*><a href="/web\?query=)re" KW_PRICE
             R"re(&amp;[^"]*">北京 mp3 价格</a><a href="/web\?query=)re" KW_MAKER,
             R"re(<div class="sponsored"[^>]*>.*?<a href="https://www\.sogou\.com/bill_cpc\?[^"]*"[^>]*>北京 mp3_[^<]*</a>.*?广告)re"}},
        NoiseCase{
            "so360",
            so360Case,
            {R"re(<h3>相关搜索</h3><table class="rs-table"><tr><th><a href="/s\?q=)re" KW_PRICE
             R"re(&amp;[^"]*">北京 mp3 价格</a></th><th><a href="/s\?q=)re" KW_MAKER,
             R"re(<li class="res-list"><h3 class="res-title"><a href="https://ai\.so\.com/search\?q=%E5%8C%97%E4%BA%AC\+mp3&amp;src=srp")re",
             R"re(<li class="res-list-ad"[^>]*>.*?<a href="https://e\.so\.com/[^"]*"[^>]*>北京 mp3_[^<]*</a>.*?广告)re"}},
        NoiseCase{"bingcn",
                  bingcnCase,
                  {R"re(相关搜索</h2><ul class="b_vList"><li><a href="/search\?q=)re" KW_PRICE,
                   R"re(<li class="b_ad[^"]*">.*?<a href="/aclick\?[^"]*"[^>]*>北京 mp3_[^<]*</a>.*?广告)re"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- bare redirects ----------------------------------------------------------------------------

enum class RedirectAnswer { Location, Refresh, RefreshAndScript };

struct BareCase {
    const char* name;
    FormCase form;
    // How the form answers its redirect address: by a Location header, by a page with a refresh,
    // or by a page that has both a refresh and a script.
    RedirectAnswer answer;
};

void PrintTo(const BareCase& c, std::ostream* os) { *os << c.name; }

class DemoFormBareRedirects : public testing::TestWithParam<BareCase> {};

TEST_P(DemoFormBareRedirects, EveryKthResultHasOnlyTheRedirectWhichTheEngineAnswers)
{
    const BareCase& c = GetParam();
    // Four results on the page at index 1 give the numbers 5 to 8. With every second one bare, 6
    // and 8 have no address while 5 and 7 do, so both kinds are on one page.
    EngineOptions options = formOptions(c.name, 4, 3);
    options.bareRedirects = 2;
    std::vector<QByteArray> log;
    // The callback gets a view that doesn't own its bytes, so the entry is copied before it's
    // kept. The list is declared before the engine and so outlives it, as the callback refers to
    // it.
    DemoEngine engine(options, [&log](QByteArrayView target) { log.push_back(target.toByteArray()); });
    const QByteArray search = c.form.query("a", 1);
    const QByteArray body = bodyOf(engine.respond(getHead(search)));
    const std::vector<Item> results = resultsOf(c.form.items(body));
    ASSERT_EQ(results.size(), 4u) << body.toStdString();
    for (int i = 0; i < 4; ++i) {
        const int n = 5 + i;
        const QByteArray target = realAddress("a", n);
        // The rule goes by the number over all pages, not by the place on this page: the first
        // item here is 5, and it isn't bare.
        const bool bare = n % 2 == 0;
        EXPECT_EQ(results[i].real, bare ? QByteArray() : target) << n;
        // A bare result's address is nowhere on the page, not even in the link.
        EXPECT_EQ(body.contains(target), !bare) << n;
        ASSERT_TRUE(results[i].href.startsWith(c.form.redirectPrefix));
        // The redirect is followed for the results with a known address too, so a link works the
        // same whether or not the page gives the address away.
        const QByteArray answer = engine.respond(getHead(results[i].href));
        switch (c.answer) {
        case RedirectAnswer::Location:
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 302 Found");
            EXPECT_EQ(headerOf(answer, "Location"), target);
            break;
        // The script's address is checked first, and then the case goes on to the refresh, which
        // this kind of answer must hold as well.
        case RedirectAnswer::RefreshAndScript:
            EXPECT_TRUE(bodyOf(answer).contains("window.location.replace(\"" + target + "\")")) << answer.toStdString();
            [[fallthrough]];
        case RedirectAnswer::Refresh: {
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
            // Quotes around the address and the space before "url" are optional in the pattern, so
            // forms may differ in how they write them.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral(R"re(<meta http-equiv="refresh" content="0;\s*url='?([^'"]*)'?">)re"),
                                   QRegularExpression::CaseInsensitiveOption)
                    .match(QString::fromUtf8(bodyOf(answer)));
            EXPECT_EQ(m.captured(1).toUtf8(), target) << answer.toStdString();
            break;
        }
        }
    }
    // Redirects are no searches, but the log has them.
    EXPECT_EQ(engine.searchRequests(), 1);
    // One search and four redirects, in the order in which they were sent. The request after these
    // checks comes too late to be part of the count.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], search);
    EXPECT_EQ(log[4], results[3].href);
    // A broken token leads nowhere.
    EXPECT_EQ(statusLine(engine.respond(getHead(c.form.redirectPrefix + "%%%"))), "HTTP/1.1 404 Not Found");
}

// The bingcn form isn't in this list: its links hold the target, so it has no bare results. The
// next test covers it.
INSTANTIATE_TEST_SUITE_P(Forms, DemoFormBareRedirects,
                         testing::Values(BareCase{"baidu", baiduCase, RedirectAnswer::Location},
                                         BareCase{"sogou", sogouCase, RedirectAnswer::RefreshAndScript},
                                         BareCase{"so360", so360Case, RedirectAnswer::Refresh}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoFormRedirects, BingcnLinksCarryTheTargetAndItsRedirectAnswers)
{
    EngineOptions options = formOptions("bingcn", 2, 3);
    options.bareRedirects = 1; // Bing's links always carry the target: nothing to leave out
    DemoEngine engine(options);
    const std::vector<Item> results = resultsOf(bingcnItems(bodyOf(engine.respond(getHead(bingcnCase.query("a", 0))))));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].real, realAddress("a", 2));
    // The link can be read without asking the engine, but the engine still answers it with the
    // same address.
    const QByteArray answer = engine.respond(getHead(results[1].href));
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 302 Found");
    EXPECT_EQ(headerOf(answer, "Location"), realAddress("a", 2));
}

// --- blocks and the form that clears them --------------------------------------------------------

struct BlockPageCase {
    const char* name;
    QByteArray search;               // a search request of the form
    QByteArray status;               // the blocked search's answer
    QByteArray location;             // "": no redirect; else the Location's path
    QByteArray locationParameter;    // holding the blocked address
    QByteArray pageStatus;           // of the block page
    std::vector<QByteArray> markers; // on the block page (GBK for classic)
    // The markers are written in UTF-8 in the cases below. When this is set, they are converted
    // before they're looked for, because the page holds GBK bytes.
    bool gbkPage = false;
};

void PrintTo(const BlockPageCase& c, std::ostream* os) { *os << c.name; }

class DemoBlockPages : public testing::TestWithParam<BlockPageCase> {};

TEST_P(DemoBlockPages, BlockPageAndItsFormThatClearsTheBlock)
{
    const BlockPageCase& c = GetParam();
    EngineOptions options = formOptions(c.name, 1, 3);
    options.blockAfter = 1;
    std::vector<QByteArray> log;
    DemoEngine engine(options, [&log](QByteArrayView target) { log.push_back(target.toByteArray()); });
    // Kept as the reference answer: after the block is cleared, the same search must give exactly
    // these bytes again.
    const QByteArray results = engine.respond(getHead(c.search));
    ASSERT_EQ(statusLine(results), "HTTP/1.1 200 OK");

    const QByteArray blocked = engine.respond(getHead(c.search));
    EXPECT_EQ(statusLine(blocked), c.status);
    EXPECT_NE(blocked, results);
    // Holds the answer that shows the block page. For a form that blocks directly it's the blocked
    // answer itself; for a form that redirects it's replaced below by the page behind the
    // redirect.
    QByteArray answer = blocked;
    if (!c.location.isEmpty()) {
        const QByteArray location = headerOf(answer, "Location");
        EXPECT_EQ(pathOf(location), c.location) << location.toStdString();
        // The comparison is with the decoded value, so it holds only if the blocked address came
        // through as one parameter, with its own "&" escaped.
        EXPECT_EQ(parameterOf(location, c.locationParameter), c.search);
        answer = engine.respond(getHead(location));
        EXPECT_EQ(statusLine(answer), c.pageStatus);
    }
    const QByteArray page = bodyOf(answer);
    for (const QByteArray& marker : c.markers)
        EXPECT_TRUE(page.contains(c.gbkPage ? gbk(marker.toStdString()) : marker)) << marker.toStdString();

    // A plain form, no script needed: its hidden field holds the blocked address.
    const QRegularExpressionMatch form =
        QRegularExpression(QStringLiteral(R"re(<form [^>]*action="([^"]+)" method="get">(.*?)</form>)re"))
            .match(QString::fromLatin1(page));
    ASSERT_TRUE(form.hasMatch()) << page.toStdString();
    // Searched only inside the form found above, so a field elsewhere on the page doesn't count.
    // The page was read as Latin-1, which maps each byte to one character: the same patterns work
    // for GBK and UTF-8 pages, and toLatin1() gives back the original bytes.
    const QRegularExpressionMatch back =
        QRegularExpression(QStringLiteral(R"re(<input type="hidden" name="back" value="([^"]*)">)re"))
            .match(form.captured(2));
    ASSERT_TRUE(back.hasMatch());
    EXPECT_EQ(unescapeHtml(back.captured(1).toLatin1()), c.search);
    EXPECT_TRUE(page.contains("<button type=\"submit\">" +
                              (c.gbkPage ? gbk("我不是机器人") : QByteArray("我不是机器人")) + "</button></form>"));

    // Does what a browser does on submit: the form's action, then the field's value with its
    // entities undone and percent-encoded as a query value.
    const QByteArray solve =
        form.captured(1).toLatin1() + "?back=" + percent(unescapeHtml(back.captured(1).toLatin1()));
    const QByteArray solved = engine.respond(getHead(solve));
    EXPECT_EQ(statusLine(solved), "HTTP/1.1 302 Found");
    EXPECT_EQ(headerOf(solved, "Location"), c.search);
    // The count starts again: one search with results, then the block.
    EXPECT_EQ(engine.respond(getHead(c.search)), results);
    // With the block after one search, clearing it restarts the count, and the solve request
    // itself isn't counted. So this search is the second one again and meets the same block.
    EXPECT_EQ(engine.respond(getHead(c.search)), blocked);
    // Searches and the solve are logged; the block page itself is not.
    EXPECT_EQ(log, (std::vector<QByteArray>{c.search, c.search, solve, c.search, c.search}));
}

// Without --block-after, --block-for blocks the first N searches; then the results come back.
TEST_P(DemoBlockPages, BlockForThenResultsAgain)
{
    const BlockPageCase& c = GetParam();
    EngineOptions options = formOptions(c.name, 1, 3);
    // A separate engine without a block supplies the expected results page, since the engine under
    // test starts out blocked. It has already answered by the time blockFor is changed.
    DemoEngine unblocked(options);
    const QByteArray results = unblocked.respond(getHead(c.search));
    options.blockFor = 2;
    DemoEngine engine(options);
    const QByteArray blocked = engine.respond(getHead(c.search));
    EXPECT_EQ(statusLine(blocked), c.status);
    EXPECT_NE(blocked, results);
    // The first two searches are blocked. The third and fourth get results, so the block doesn't
    // come back.
    EXPECT_EQ(engine.respond(getHead(c.search)), blocked);
    EXPECT_EQ(engine.respond(getHead(c.search)), results);
    EXPECT_EQ(engine.respond(getHead(c.search)), results);
}

// An empty location means that the blocked search is answered with the block page at once, and
// then the fields for the redirect and the page's status aren't used. The google form answers 302
// to the search and 429 on the page behind it, so the two statuses are kept apart.
INSTANTIATE_TEST_SUITE_P(
    Forms, DemoBlockPages,
    testing::Values(
        BlockPageCase{"classic",
                      queryHead + "a&start=0&cl=3",
                      "HTTP/1.1 503 Service Unavailable",
                      {},
                      {},
                      {},
                      {"Google很抱歉...", "您的计算机网络中存在异常流量，请稍后再试。"},
                      true},
        BlockPageCase{"google",
                      "/search?q=a&hl=zh-CN&start=0",
                      "HTTP/1.1 302 Found",
                      "/sorry/index",
                      "continue",
                      "HTTP/1.1 429 Too Many Requests",
                      {"<form id=\"captcha-form\""}},
        BlockPageCase{"bing", "/search?q=a&first=1", "HTTP/1.1 200 OK", {}, {}, {}, {"<div id=\"turnstile-widget\">"}},
        BlockPageCase{"baidu",
                      "/s?wd=a&pn=0&rn=50&ie=utf-8",
                      "HTTP/1.1 302 Found",
                      "/static/captcha/tuxing.html",
                      "backurl",
                      "HTTP/1.1 200 OK",
                      {"<title>百度安全验证</title>", "请完成下方验证后继续操作"}},
        BlockPageCase{
            "sogou",
            "/web?query=a&page=1&ie=utf8",
            "HTTP/1.1 302 Found",
            "/antispider/",
            "from",
            "HTTP/1.1 200 OK",
            {"id=\"seccodeForm\"", "此验证码用于确认这些请求是您的正常行为而不是自动程序发出的，需要您协助验证。"}},
        BlockPageCase{"so360",
                      "/s?q=a&pn=1",
                      "HTTP/1.1 200 OK",
                      {},
                      {},
                      {},
                      {"<title>访问异常页面</title>", "请输入验证码以便正常访问", "id=\"qcaptcha\""}},
        BlockPageCase{"bingcn",
                      "/search?q=a&first=1&ensearch=0",
                      "HTTP/1.1 200 OK",
                      {},
                      {},
                      {},
                      {"<div id=\"turnstile-widget\">", "Please solve the challenge below to continue"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoBlocks, SolveNeedsAnAddressToGoBackTo)
{
    DemoEngine engine(EngineOptions{});
    // A missing address is refused, and so is one with another scheme such as "javascript:". The
    // check after these uses an address whose %0D%0A would decode to a line break inside the
    // Location header.
    EXPECT_EQ(statusLine(engine.respond(getHead("/demo/solve"))), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(statusLine(engine.respond(getHead("/demo/solve?back=javascript:x"))), "HTTP/1.1 400 Bad Request");
    // No header can be smuggled in through the address.
    EXPECT_EQ(statusLine(engine.respond(getHead("/demo/solve?back=/a%0D%0AX:%20y"))), "HTTP/1.1 400 Bad Request");
    // A full http address is accepted as well as a path, and it goes into the Location header
    // decoded.
    const QByteArray back = engine.respond(getHead("/demo/solve?back=http%3A%2F%2Fwww.baidu.com%2Fs%3Fwd%3Da"));
    EXPECT_EQ(headerOf(back, "Location"), "http://www.baidu.com/s?wd=a");
}

// r: results, b: the block page, s: the block page's form sent.
struct BlockRunCase {
    const char* name;
    // The number of searches that get results before the block starts. With 0 there's no such
    // block, and blockFor alone decides.
    int blockAfter;
    // The number of searches a block lasts. With 0 a block started by blockAfter stays until the
    // form is sent.
    int blockFor;
    // Both the script and the expected outcome: 's' sends the form, any other letter sends a
    // search, and the letters seen must spell the same string.
    const char* steps;
};

void PrintTo(const BlockRunCase& c, std::ostream* os) { *os << c.name; }

class DemoBlockRuns : public testing::TestWithParam<BlockRunCase> {};

TEST_P(DemoBlockRuns, BlockLastsAsLongAsAsked)
{
    const BlockRunCase& c = GetParam();
    EngineOptions options;
    options.resultsPerPage = 1;
    options.blockAfter = c.blockAfter;
    options.blockFor = c.blockFor;
    DemoEngine engine(options);
    std::string seen;
    for (const char* step = c.steps; *step != '\0'; ++step) {
        if (*step == 's') {
            EXPECT_EQ(statusLine(engine.respond(getHead("/demo/solve?back=%2Fsearch%3Fq%3Da"))), "HTTP/1.1 302 Found");
            seen += 's';
        } else {
            const QByteArray status = statusLine(engine.respond(getHead("/search?q=a&start=0")));
            // A status that is neither results nor the block page is noted as '?'. No script
            // contains it, so the comparison at the end fails and shows at which step it happened.
            seen += status == "HTTP/1.1 200 OK" ? 'r' : status == "HTTP/1.1 503 Service Unavailable" ? 'b' : '?';
        }
    }
    EXPECT_EQ(seen, c.steps);
}

// In "rbsrbbrr", one search passes, the next is blocked, and the form clears the block early. The
// count then starts anew: one result, a full block of two, and results from then on. In "bsrrr"
// the block was there from the start, and clearing it ends it for good, because no count can bring
// it back. In "rrbbbsrrbb" the block has no length and lasts until solved.
INSTANTIATE_TEST_SUITE_P(
    Runs, DemoBlockRuns,
    testing::Values(BlockRunCase{"Never", 0, 0, "rrrr"}, BlockRunCase{"AfterTwoUntilSolved", 2, 0, "rrbbbsrrbb"},
                    BlockRunCase{"FirstTwo", 0, 2, "bbrrrr"}, BlockRunCase{"FirstTwoSolvedEarly", 0, 2, "bsrrr"},
                    BlockRunCase{"TwoAfterOne", 1, 2, "rbbrrr"}, BlockRunCase{"TwoAfterOneSolved", 1, 2, "rbsrbbrr"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the form reader ---------------------------------------------------------------------------

TEST(DemoFormReader, EveryBuiltInProfileWithADemoSectionIsAForm)
{
    std::vector<std::string> names;
    for (const NamedForm& f : quembry::demo::builtinForms()) {
        names.push_back(f.name);
        // These three forms have no profile behind them; the other forms must have one.
        EXPECT_EQ(f.form.profile == nullptr, f.name == "classic" || f.name == "google" || f.name == "bing") << f.name;
    }
    // The order is part of the check: classic comes first and the rest follow by name.
    EXPECT_EQ(names, (std::vector<std::string>{"classic", "baidu", "bing", "bingcn", "google", "so360", "sogou"}));
    EXPECT_EQ(builtinForm("baidu")->host, "www.baidu.com");
    EXPECT_EQ(builtinForm("so360")->host, "www.so.com");
}

// A valid profile around the given demo text, so an error can come only from that text. The name
// "x" is where "x.json" in the expected messages comes from. Pages are counted from 0 in steps of
// 1, so o=1 asks for the second page.
quembry::PageProfile testProfile(const std::string& demo)
{
    quembry::PageProfile p;
    p.name = "x";
    p.query.urlTemplate = "{scheme}://{host}/find?k={keyword}&o={offset}&z=1";
    p.query.keywordUtf8 = true;
    p.query.offsetFirst = 0;
    p.query.offsetStep = 1;
    p.demo = demo;
    return p;
}

// The smallest demo section, with `extra` fields added to it.
std::string demoSection(const std::string& extra)
{
    // The extra text goes in right before the closing brace, so it must be empty or begin with a
    // comma, as in ', "colour": 1'.
    return R"re({"page": "{results}", "result": "<a href=\"{target}\">{title}</a>",)re"
           R"re( "next": {"url": "/find?o={offset}", "html": "<a href=\"{url}\">next</a>"},)re"
           R"re( "block": {"page": "{solveForm}"})re" +
           extra + "}";
}

std::string readError(const std::string& demo)
{
    // Turns the outcome into a text, so that a section which is read without error can stand in
    // the same table as the faulty ones. Exceptions of other types aren't caught here and fail the
    // test.
    try {
        quembry::demo::readDemoForm(testProfile(demo));
    } catch (const quembry::Error& e) {
        return e.what();
    }
    return "(read)";
}

struct ReaderErrorCase {
    const char* name;
    std::string demo;
    std::string error;
};

void PrintTo(const ReaderErrorCase& c, std::ostream* os) { *os << c.name; }

class DemoFormReaderErrors : public testing::TestWithParam<ReaderErrorCase> {};

TEST_P(DemoFormReaderErrors, NameTheField) { EXPECT_EQ(readError(GetParam().demo), GetParam().error); }

// Some samples lack more than one field and so show the order of the checks. "PageWithoutResults"
// has neither result nor next nor block, yet the message is about the page, and "NoNext" also
// lacks the block but names next. A check moved to another place in the reader would change these
// messages. The path in a message leads to the exact spot, such as page[1] or noise[0].after.
INSTANTIATE_TEST_SUITE_P(
    Sections, DemoFormReaderErrors,
    testing::Values(
        ReaderErrorCase{"Smallest", demoSection(""), "(read)"},
        ReaderErrorCase{"NotAnObject", "[]", "x.json: demo: must be a JSON object"},
        ReaderErrorCase{"UnknownField", demoSection(R"re(, "colour": 1)re"),
                        "x.json: demo.colour: is not a field of a demo section"},
        ReaderErrorCase{"UnknownPlaceholder", R"re({"page": "{results}{kw}"})re",
                        "x.json: demo.page: holds {kw}, which is none of {keyword} {page} {results} {next} "
                        "{previous} {related}"},
        ReaderErrorCase{"PageWithoutResults", R"re({"page": ["<p>", "</p>"]})re",
                        "x.json: demo.page: must hold {results}"},
        ReaderErrorCase{"PageLineNotAText", R"re({"page": ["{results}", 1]})re",
                        "x.json: demo.page[1]: must be a text"},
        ReaderErrorCase{"NoNext", R"re({"page": "{results}", "result": "{target}{title}"})re",
                        "x.json: demo.next: is missing"},
        ReaderErrorCase{
            "NoBlock",
            R"re({"page": "{results}", "result": "{target}{title}", "next": {"url": "/f?o={offset}", "html": "{url}"}})re",
            "x.json: demo.block: is missing"},
        ReaderErrorCase{
            "BlockWithoutSolveForm",
            R"re({"page": "{results}", "result": "{target}{title}", "next": {"url": "/f?o={offset}", "html": "{url}"}, "block": {"page": "no form"}})re",
            "x.json: demo.block.page: must hold {solveForm}"},
        ReaderErrorCase{"ResultWithoutAddress", R"re({"page": "{results}", "result": "{title}"})re",
                        "x.json: demo.result: must hold {target} or {redirect}"},
        ReaderErrorCase{"RedirectWithoutSection", R"re({"page": "{results}", "result": "{redirect}{title}"})re",
                        "x.json: demo.result: holds {redirect}, but the demo section has no redirect"},
        ReaderErrorCase{"RedirectWithoutToken", demoSection(R"re(, "redirect": {"link": "/l?u=1"})re"),
                        "x.json: demo.redirect.link: must hold {token}"},
        ReaderErrorCase{"TokenInThePath", demoSection(R"re(, "redirect": {"link": "/l/{token}"})re"),
                        "x.json: demo.redirect.link: must be a path whose query has {token} at the end of a value"},
        ReaderErrorCase{"RedirectAnswer", demoSection(R"re(, "redirect": {"link": "/l?u={token}", "answer": "js"})re"),
                        "x.json: demo.redirect.answer: must be location or page"},
        ReaderErrorCase{"BareResultWithTarget", demoSection(R"re(, "bareResult": "{target}{title}")re"),
                        "x.json: demo.bareResult: holds {target}, which is none of {number} {title} {redirect} "
                        "{keyword} {page}"},
        ReaderErrorCase{"Charset", demoSection(R"re(, "charset": "latin1")re"),
                        "x.json: demo.charset: must be UTF-8 or GBK"},
        ReaderErrorCase{"PastLastPage", demoSection(R"re(, "pastLastPage": "loop")re"),
                        "x.json: demo.pastLastPage: must be end or repeat"},
        ReaderErrorCase{"NoiseWithoutTarget", demoSection(R"re(, "noise": [{"html": "<a href=\"{target}\">x</a>"}])re"),
                        "x.json: demo.noise[0].html: holds {target} or {redirect}, but the item has no target"},
        ReaderErrorCase{"NoiseAfter", demoSection(R"re(, "noise": [{"after": -1, "html": "x"}])re"),
                        "x.json: demo.noise[0].after: must be a whole number from 0 to 1000000"},
        ReaderErrorCase{"RelatedText",
                        demoSection(R"re(, "related": {"texts": ["{text}"], "url": "/f?q={text}", "html": ""})re"),
                        "x.json: demo.related.texts[0]: may hold only {keyword}"},
        ReaderErrorCase{
            "BlockRedirect",
            R"re({"page": "{results}", "result": "{target}{title}", "next": {"url": "/f?o={offset}", "html": "{url}"}, "block": {"redirect": "/v?from=x{blocked}", "page": "{solveForm}"}})re",
            "x.json: demo.block.redirect: must be a path whose query has {blocked} as a whole value"},
        ReaderErrorCase{
            "BlockStatus",
            R"re({"page": "{results}", "result": "{target}{title}", "next": {"url": "/f?o={offset}", "html": "{url}"}, "block": {"status": 99, "page": "{solveForm}"}})re",
            "x.json: demo.block.status: must be a whole number from 200 to 599"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoFormReader, QueryNeedsKeywordAndOffsetAsParameters)
{
    quembry::PageProfile p = testProfile(demoSection(""));
    // The keyword is a part of the path here, so it can't be found again as a parameter's value
    // when a request comes in.
    p.query.urlTemplate = "{scheme}://{host}/find/{keyword}?o={offset}";
    try {
        quembry::demo::readDemoForm(p);
        // Reached only when no exception was thrown; without it the test would pass silently in
        // that case.
        ADD_FAILURE() << "read";
    } catch (const quembry::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "x.json: demo: the query's url must have a path, and {keyword} and {offset} as "
                  "whole parameter values");
    }
}

// A form of the reader's own: GBK pages and keywords, braces that are no placeholders, noise at
// the page's end, a search of the template's path and parameters.
TEST(DemoFormReader, GbkFormFromItsSection)
{
    // Three things are tried at once: "{color:red}" must stay as it is because it's no
    // placeholder, the noise item is due after result 9 though a page has only two, and the next
    // link has its own template without the "z" parameter.
    quembry::PageProfile p = testProfile(
        R"re({"charset": "GBK", "page": "<style>p{color:red}</style><h1>{keyword} {page}</h1>{results}<i>{related}</i>{next}",)re"
        R"re( "result": "<p data-n=\"{number}\"><a href=\"{target}\">{title}</a></p>",)re"
        R"re( "next": {"url": "/find?k={keyword}&o={offset}", "html": "<a href=\"{url}\">下一页</a>"},)re"
        R"re( "related": {"texts": ["{keyword} 价格"], "url": "/find?k={text}", "html": "<b href=\"{url}\">{text}</b>"},)re"
        R"re( "noise": [{"after": 9, "html": "<u>{keyword}</u>"}], "block": {"page": "{solveForm}"}})re");
    // The keyword in the request is now read as GBK bytes, and the links must encode it the same
    // way.
    p.query.keywordUtf8 = false;
    const auto form = std::make_shared<const quembry::demo::DemoForm>(quembry::demo::readDemoForm(p));
    EngineOptions options;
    options.form = quembry::demo::Form(form);
    options.resultsPerPage = 2;
    options.pagesPerKeyword = 5;
    DemoEngine engine(options);
    // Offset 1 is the second page, so {page} shows 2 and two results per page give the numbers 3
    // and 4. With five pages there is a next link, to offset 2.
    const QByteArray response = engine.respond(getHead("/find?k=%B1%B1%BE%A9&o=1&z=1"));
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/html; charset=GBK");
    // The noise meant for after result 9 comes behind the last result. The related search is
    // encoded as one value, with "+" for its space, and the "&" in the next link is escaped for
    // HTML.
    EXPECT_EQ(bodyOf(response),
              gbk("<style>p{color:red}</style><h1>北京 2</h1>"
                  "<p data-n=\"3\"><a href=\"http://www.b1b1bea9-3.example.com/\">结果 3：北京</a></p>"
                  "<p data-n=\"4\"><a href=\"http://www.b1b1bea9-4.example.com/\">结果 4：北京</a></p>"
                  "<u>北京</u><i><b href=\"/find?k=%B1%B1%BE%A9+%BC%DB%B8%F1\">北京 价格</b></i>"
                  "<a href=\"/find?k=%B1%B1%BE%A9&amp;o=2\">下一页</a>"));
    // Only the template's path is a search.
    EXPECT_EQ(statusLine(engine.respond(getHead("/search?q=a"))), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(engine.searchRequests(), 1);
}

TEST(DemoFormReader, ProfileKeepsItsDemoSectionAsText)
{
    // Left without its closing brace, so each check below can add a demo field, or just the brace,
    // and get a complete profile.
    const std::string head =
        R"re({"name": "p", "query": {"url": "https://{host}/s?q={keyword}&o={offset}", "host": "h"},)re"
        R"re( "results": {"links": [{"select": "a"}]}, "nextPage": {"selectors": ["a.n"]})re";
    const quembry::PageProfile p =
        quembry::parseProfile(head + R"re(, "demo": {"page": "{results}", "x": [1, "二"]}})re", "p.json");
    // Both sides are parsed before they're compared, because the kept text may differ in spacing
    // or key order from what was written.
    EXPECT_EQ(nlohmann::json::parse(p.demo), nlohmann::json::parse(R"re({"page": "{results}", "x": [1, "二"]})re"));
    // A profile without the section has an empty text, not an error.
    EXPECT_EQ(quembry::parseProfile(head + "}", "p.json").demo, "");
    try {
        quembry::parseProfile(head + R"re(, "demo": "page"})re", "p.json");
        ADD_FAILURE() << "read";
    } catch (const quembry::Error& e) {
        EXPECT_EQ(std::string(e.what()), "p.json: demo: must be a JSON object");
    }
}

// --- the program: dropped requests, the proxy, the log ---------------------------------------------

TEST(DemoEngineProgram, DroppedRequestsCloseWithoutAnAnswer)
{
    quembry::test::TempDir dir;
    const std::filesystem::path logPath = dir / "requests.log";
    // The option can be given more than once, and its numbers count searches from 1. Here the
    // second and third are dropped.
    EngineProcess engine({QStringLiteral("--drop-request"), QStringLiteral("2"), QStringLiteral("--drop-request"),
                          QStringLiteral("3"), QStringLiteral("--results"), QStringLiteral("1"),
                          QStringLiteral("--log"), QString::fromStdString(logPath.string())});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    EXPECT_EQ(statusLine(engine.get("/search?q=a&start=0")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(engine.get("/favicon.ico")), "HTTP/1.1 404 Not Found"); // no search: not counted
    // The connection is closed without a single byte. This is the second search, as the icon
    // request before it wasn't counted.
    EXPECT_EQ(engine.get("/search?q=b&start=0"), QByteArray());
    EXPECT_EQ(engine.get("/search?q=c&start=0"), QByteArray());
    EXPECT_EQ(statusLine(engine.get("/search?q=d&start=0")), "HTTP/1.1 200 OK");
    // Dropped searches are in the log too, so the log tells what was asked and not what was
    // answered.
    EXPECT_EQ(quembry::test::readBytes(logPath),
              "/search?q=a&start=0\n/search?q=b&start=0\n/search?q=c&start=0\n/search?q=d&start=0\n");
}

// A proxy gets the full address in the request line. The Host header is "x" on purpose: it belongs
// to no form, so the right page shows that the host was taken from the address.
QByteArray proxyHead(const QByteArray& url) { return "GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

TEST(DemoEngineProgram, ProxyAnswersEachHostInItsForm)
{
    quembry::test::TempDir dir;
    const std::filesystem::path logPath = dir / "requests.log";
    // Port 0 lets the system choose, and the program tells the choice in its second line. With
    // --bare-redirects 1 every result is bare, which gives the redirect that is followed further
    // down.
    EngineProcess engine({QStringLiteral("--form"), QStringLiteral("classic"), QStringLiteral("--proxy-port"),
                          QStringLiteral("0"), QStringLiteral("--results"), QStringLiteral("1"),
                          QStringLiteral("--bare-redirects"), QStringLiteral("1"), QStringLiteral("--log"),
                          QString::fromStdString(logPath.string())});
    ASSERT_NE(engine.proxyPort(), 0) << engine.secondLine().toStdString();
    EXPECT_NE(engine.proxyPort(), engine.port());
    EXPECT_EQ(engine.secondLine(), "proxy listening on 127.0.0.1:" + QByteArray::number(engine.proxyPort()) + '\n');
    const auto viaProxy = [&](const QByteArray& url) { return engine.exchangeOn(engine.proxyPort(), proxyHead(url)); };

    const struct {
        QByteArray url;
        QByteArray marker;
        QByteArray logged = {}; // when not the URL itself
    } searches[] = {
        {"http://www.baidu.com/s?wd=a&pn=0&rn=50&ie=utf-8", "<title>a_百度搜索</title>"},
        {"http://www.sogou.com/web?query=a&page=1&ie=utf8", "<title>a - 搜狗搜索</title>"},
        {"http://www.so.com/s?q=a&pn=1", "<title>a_360搜索</title>"},
        {"http://cn.bing.com/search?q=a&first=1&ensearch=0", "<title>a - 搜索</title>"},
        {"http://www.bing.com/search?q=a&first=1", "<title>a - Bing</title>"},
        {"http://www.google.com/search?q=a&start=0", "<meta charset=\"gbk\">"}, // the --form given
        {"http://WWW.Baidu.COM:80/s?wd=a&pn=0", "<title>a_百度搜索</title>", "http://www.baidu.com/s?wd=a&pn=0"},
        {"http://www.so.com:8080/s?q=b", "<title>b_360搜索</title>"},
    };
    for (const auto& s : searches) {
        const QByteArray response = viaProxy(s.url);
        EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK") << s.url.toStdString();
        EXPECT_TRUE(response.contains(s.marker)) << s.url.toStdString();
    }
    // The redirect of a bare result, and where it leads: no target site is ever asked.
    const std::vector<Item> results = resultsOf(baiduItems(bodyOf(viaProxy(searches[0].url))));
    ASSERT_EQ(results.size(), 1u);
    // The link on the page is only a path, so the host has to be put in front of it before it can
    // go through the proxy.
    const QByteArray redirect = "http://www.baidu.com" + results[0].href;
    const QByteArray location = headerOf(viaProxy(redirect), "Location");
    EXPECT_EQ(location, realAddress("a", 1));
    // The target belongs to no form's host. The proxy answers 502 by itself and doesn't connect to
    // anything, so the tests need no network.
    EXPECT_EQ(viaProxy(location), "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                                  "Content-Length: 16\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
                                  "502 Bad Gateway\n");
    // CONNECT, which a client would use for https, is refused as a method. A request with only a
    // path is refused after it, because on the proxy port nothing would say which host is meant.
    EXPECT_EQ(statusLine(engine.exchangeOn(engine.proxyPort(), "CONNECT www.baidu.com:443 HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(statusLine(engine.exchangeOn(engine.proxyPort(), getHead("/s?wd=a"))), "HTTP/1.1 400 Bad Request");
    // The engine's own port still takes its --form's requests.
    EXPECT_TRUE(engine.get(queryHead + "a&start=0&cl=3").contains("<meta charset=\"gbk\">"));

    // The log follows the order of the requests on both ports: the searches, then the first one
    // again because its page was fetched a second time, then the redirect, the unreachable target
    // and the direct search. The refused CONNECT and the request with only a path aren't in it.
    QByteArray expected;
    for (const auto& s : searches)
        expected += (s.logged.isEmpty() ? s.url : s.logged) + '\n';
    expected += searches[0].url + '\n' + redirect + '\n' + location + '\n' + queryHead + "a&start=0&cl=3\n";
    EXPECT_EQ(quembry::test::readBytes(logPath), expected.toStdString());
}

TEST(DemoEngineProgram, ProxyGivesTheGoogleHostToGoogleUnlessClassicIsTheForm)
{
    // The form given here is for the engine's own port. Since it isn't classic, the proxy gives
    // the Google host its own form, whereas the test above gets the classic page for the same
    // host.
    EngineProcess engine({QStringLiteral("--form"), QStringLiteral("baidu"), QStringLiteral("--proxy-port"),
                          QStringLiteral("0"), QStringLiteral("--results"), QStringLiteral("1")});
    ASSERT_NE(engine.proxyPort(), 0) << engine.secondLine().toStdString();
    const QByteArray response =
        engine.exchangeOn(engine.proxyPort(), proxyHead("http://www.google.com/search?q=a&hl=zh-CN&start=0"));
    EXPECT_TRUE(response.contains("<title>a - Google 搜索</title>")) << response.toStdString();
    EXPECT_TRUE(engine.get("/s?wd=a&pn=0").contains("<title>a_百度搜索</title>"));
}

TEST(DemoEngineProgram, LogsSearchesRedirectsAndSolvesButNotTheBlockPage)
{
    quembry::test::TempDir dir;
    const std::filesystem::path logPath = dir / "requests.log";
    EngineProcess engine({QStringLiteral("--form"), QStringLiteral("sogou"), QStringLiteral("--results"),
                          QStringLiteral("1"), QStringLiteral("--bare-redirects"), QStringLiteral("1"),
                          QStringLiteral("--block-after"), QStringLiteral("1"), QStringLiteral("--log"),
                          QString::fromStdString(logPath.string())});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    const QByteArray search = "/web?query=a&page=1&ie=utf8";
    const std::vector<Item> results = resultsOf(sogouItems(bodyOf(engine.get(search))));
    ASSERT_EQ(results.size(), 1u);
    // With --bare-redirects 1 even the first result shows no address, so its redirect has to be
    // followed.
    EXPECT_EQ(results[0].real, QByteArray());
    // Following the redirect doesn't use up the one search allowed before the block, but it is
    // logged. This form answers it with a page, hence 200 and not 302.
    EXPECT_EQ(statusLine(engine.get(results[0].href)), "HTTP/1.1 200 OK");
    // The second search, and so the blocked one. Its Location holds the whole search address as a
    // single encoded value.
    const QByteArray location = headerOf(engine.get(search), "Location");
    EXPECT_EQ(location, "/antispider/?from=%2Fweb%3Fquery%3Da%26page%3D1%26ie%3Dutf8");
    // The block page is fetched but leaves no line in the log.
    EXPECT_EQ(statusLine(engine.get(location)), "HTTP/1.1 200 OK");
    const QByteArray solve = "/demo/solve?back=%2Fweb%3Fquery%3Da%26page%3D1%26ie%3Dutf8";
    EXPECT_EQ(headerOf(engine.get(solve), "Location"), search);
    EXPECT_EQ(statusLine(engine.get(search)), "HTTP/1.1 200 OK");
    // Five lines in the order sent: the search, its redirect, the blocked search, the solve and
    // the search that works again.
    EXPECT_EQ(quembry::test::readBytes(logPath),
              (search + '\n' + results[0].href + '\n' + search + '\n' + solve + '\n' + search + '\n').toStdString());
}

} // namespace
