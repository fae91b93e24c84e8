/*
 * Tests the demo search engine on two levels. Most cases hand a raw request head to
 * DemoEngine::respond and compare the bytes that come back; the others start the built program
 * through EngineProcess or runEngine and look at its socket, log, output and exit code. Classic
 * pages are GBK, so expected text is either written in UTF-8 and passed through gbk() or spelled
 * as raw bytes. The count of searches belongs to one engine, so cases make their own, and the
 * order of requests matters once a block limit is set. EngineProcess::port() stays 0 after a
 * failed start.
 */
#include "tools/demoengine/engine.h"

#include "testutil.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using quembry::demo::DemoEngine;
using quembry::demo::EngineOptions;

// Test sources are UTF-8; the engine's pages are GBK.
QByteArray gbk(const char* utf8)
{
    const std::string bytes = quembry::test::gbk(utf8);
    // The size is passed along, so the copy does not depend on a terminating zero.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Spelled as GBK bytes, so searching a page for a marker does not depend on the conversion in
// gbk().
const QByteArray nextPageMarker("\xCF\xC2\xD2\xBB\xD2\xB3");       // 下一页
const QByteArray blockMarker("Google\xBA\xDC\xB1\xA7\xC7\xB8..."); // Google很抱歉...
// Ends at q= so that a test can append an encoded keyword, then start and the rest.
const QByteArray queryHead("/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=");

QByteArray getHead(const QByteArray& target)
{
    // The target goes in unchanged, broken escapes included, so a test decides the exact bytes the
    // engine parses and logs.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

QByteArray statusLine(const QByteArray& response) { return response.left(response.indexOf("\r\n")); }

QByteArray bodyOf(const QByteArray& response)
{
    // The head ends at the first empty line. Adding 4 skips its CR LF CR LF; without such a line
    // the body is empty.
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

QByteArray htmlHeaders(int status, const QByteArray& reason, qsizetype length)
{
    // Whole responses are compared byte by byte, so the order of these headers is part of what the
    // tests demand. The length must be that of the GBK body: 下一页 takes 6 bytes there but 9 in
    // UTF-8.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/html; charset=GBK\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

QByteArray expectedBlockResponse()
{
    // The block page names no keyword, so the same bytes fit whichever search was blocked.
    const QByteArray body = gbk("<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>Google</title></head>\n"
                                "<body>\n<p>Google很抱歉...</p>\n<p>您的计算机网络中存在异常流量，请稍后再试。</p>\n"
                                "</body></html>\n");
    return htmlHeaders(503, "Service Unavailable", body.size()) + body;
}

// --- keyword slugs and targets -------------------------------------------------------------

struct SlugCase {
    const char* name;
    // Still percent-encoded, as it stands after q= in a request.
    QByteArray queryValue;
    // Two lower-case hex digits per decoded byte, or the word "empty" for a keyword without bytes.
    QByteArray slug;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SlugCase. Failures then show the case's name instead of a dump of the object's bytes.
void PrintTo(const SlugCase& c, std::ostream* os) { *os << c.name; }

class SlugTest : public testing::TestWithParam<SlugCase> {};

TEST_P(SlugTest, TargetCarriesHexOfDecodedKeyword)
{
    const SlugCase& c = GetParam();
    // Decoding comes first because the slug is made from the keyword's bytes, not from the query
    // text. That is why %B1 and %b1 lead to the same address.
    const QByteArray keyword = quembry::demo::decodeQueryValue(c.queryValue);
    EXPECT_EQ(quembry::demo::keywordSlug(keyword), c.slug);
    EXPECT_EQ(quembry::demo::resultTarget(keyword, 907), "http://www." + c.slug + "-907.example.com/");
}

// A plus decodes to a space (20), while %2B stays a plus (2b). %G1%4 holds no valid escape, so its
// five characters are kept and give 25 47 31 25 34.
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
    QByteArray head;
    QByteArray statusLine;
    // What searchRequests() must report after this one request.
    int searchRequests;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, StatusAndCount)
{
    const RequestCase& c = GetParam();
    // A new engine per case starts counting at zero, so the expected count is 0 or 1.
    DemoEngine engine(EngineOptions{});
    EXPECT_EQ(statusLine(engine.respond(c.head)), c.statusLine);
    EXPECT_EQ(engine.searchRequests(), c.searchRequests);
}

// A valid GET counts when its path is exactly /search, even if start is then refused: start=abc
// gives 400 and a count of 1. /searchx, a POST and a malformed request line give 0. Bare line
// feeds and an empty line before the request are accepted, but a request line without a line end
// is a 400.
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
    // Offset sent in the request; the classic form takes start / 100 as the page index.
    int start;
    int nextStart; // -1: no next-page link
};

void PrintTo(const NextPageCase& c, std::ostream* os) { *os << c.name; }

class NextPageTest : public testing::TestWithParam<NextPageCase> {};

TEST_P(NextPageTest, LinkOnEveryPageButTheLast)
{
    const NextPageCase& c = GetParam();
    EngineOptions options;
    // One result keeps the page short. The offsets still move by 100, because that step does not
    // depend on resultsPerPage.
    options.resultsPerPage = 1;
    options.pagesPerKeyword = c.pages;
    DemoEngine engine(options);
    const QByteArray body =
        bodyOf(engine.respond(getHead(queryHead + "mp3+player&start=" + QByteArray::number(c.start) + "&sa=N")));
    // Without a link, neither its text nor the end of its address may be on the page.
    if (c.nextStart < 0) {
        EXPECT_EQ(body.count(nextPageMarker), 0);
        EXPECT_FALSE(body.contains("&amp;sa=N\">"));
    } else {
        EXPECT_EQ(body.count(nextPageMarker), 1);
        // The link repeats the request's parameters in their order with a new start, and its
        // ampersands are escaped for HTML.
        EXPECT_TRUE(body.contains("\n<div><a href=\"/search?complete=1&amp;hl=zh-CN&amp;lr=lang_zh-CN&amp;num=100"
                                  "&amp;newwindow=1&amp;q=mp3+player&amp;start=" +
                                  QByteArray::number(c.nextStart) + "&amp;sa=N\">" + nextPageMarker + "</a></div>\n"))
            << body.toStdString();
    }
}

// The page index is start / 100 rounded down, and a link follows while a further page exists. With
// 3 pages, start=150 is index 1, so the link goes to 150 + 100 = 250; start=250 is index 2, the
// last page, and has no link. An offset past the end, such as 1000 with ten pages, has none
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
    // The defaults themselves are under test, so no option is set.
    DemoEngine engine(EngineOptions{});
    const QByteArray ninth = bodyOf(engine.respond(getHead(queryHead + "x&start=800&sa=N")));
    const QByteArray tenth = bodyOf(engine.respond(getHead(queryHead + "x&start=900&sa=N")));
    EXPECT_EQ(ninth.count(nextPageMarker), 1);
    EXPECT_EQ(tenth.count(nextPageMarker), 0);
    // 78 is the hex of x. Results are numbered from start + 1, so start=900 gives 901 to 1000. The
    // li in the pattern leaves out the second link of an entry, which would double the count.
    EXPECT_EQ(tenth.count("<li><a href=\"/url?q=http://www.78-"), 100);
    EXPECT_TRUE(tenth.contains("<li><a href=\"/url?q=http://www.78-901.example.com/&amp;sa=U"));
    EXPECT_TRUE(tenth.contains("<li><a href=\"/url?q=http://www.78-1000.example.com/&amp;sa=U"));
    EXPECT_FALSE(tenth.contains("-1001.example.com/"));
}

TEST(DemoEngine, KeywordIsEscapedInTitlesAndReencodedInNextLink)
{
    EngineOptions options;
    options.resultsPerPage = 1;
    DemoEngine engine(options);
    // The keyword needs three encodings: HTML escapes in the title and link text, hex of the
    // decoded bytes in the host name, and percent escapes in the next-page query. The & is
    // therefore &amp; in the title, 26 in the host and %26 in the link.
    const QByteArray body = bodyOf(engine.respond(getHead(queryHead + "a%26b%3Cc%22+%B1%B1&start=0&cl=3")));
    EXPECT_TRUE(body.contains("<title>a&amp;b&lt;c&quot; \xB1\xB1 - \xCB\xD1\xCB\xF7</title>"));
    // The literal is split after \xBA because a hex escape runs on through following hex digits
    // and would swallow the a.
    EXPECT_TRUE(body.contains("<li><a href=\"/url?q=http://www.6126623c632220b1b1-1.example.com/&amp;sa=U&amp;ved=x"
                              "&amp;usg=y\">\xBD\xE1\xB9\xFB 1\xA3\xBA"
                              "a&amp;b&lt;c&quot; \xB1\xB1</a>"));
    EXPECT_TRUE(body.contains("&amp;q=a%26b%3Cc%22+%B1%B1&amp;start=100&amp;sa=N\">"));
}

// --- the program over HTTP --------------------------------------------------------------------

// The built program, started and stopped around one test.
class EngineProcess {
public:
    // Blocks until the first output line is complete or a wait fails. A program that ends early or
    // prints something else leaves port_ at 0, which a test can check before it sends a request.
    explicit EngineProcess(const QStringList& arguments)
    {
        process_.setProgram(QString::fromUtf8(QUEMBRY_DEMO_ENGINE));
        process_.setArguments(arguments);
        process_.start();
        process_.waitForStarted(10000);
        // Output may arrive in pieces, so reading goes on until the line is whole.
        // waitForReadyRead returns false on a timeout or when the program has ended, which stops
        // the loop.
        while (!firstLine_.endsWith('\n') && process_.waitForReadyRead(10000))
            firstLine_ += process_.readAllStandardOutput();
        const QByteArray prefix = "listening on 127.0.0.1:";
        // The line end is required as well, since a cut line could hold just the first digits of
        // the port. toUShort gives 0 for text that is not a 16-bit number.
        if (firstLine_.startsWith(prefix) && firstLine_.endsWith('\n'))
            port_ = firstLine_.mid(prefix.size()).trimmed().toUShort();
    }
    ~EngineProcess()
    {
        // After the kill, the wait lets the process go before objects declared earlier in the
        // test, such as its log directory, are destroyed.
        process_.kill();
        process_.waitForFinished(10000);
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const QByteArray& firstLine() const { return firstLine_; }
    quint16 port() const { return port_; }

    // Sends raw request bytes and reads until the engine closes the connection.
    QByteArray exchange(const QByteArray& request) const
    {
        // Each exchange opens a connection of its own, because the engine answers with Connection:
        // close.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        // This text is no HTTP response, so a failed connection shows up in the comparison that
        // follows.
        if (!socket.waitForConnected(10000))
            return "no connection";
        socket.write(request);
        socket.waitForBytesWritten(10000);
        QByteArray response;
        // Ends when the engine closes the connection, or after ten seconds without data.
        while (socket.waitForReadyRead(10000))
            response += socket.readAll();
        // Picks up bytes that are still buffered when the loop ends.
        return response + socket.readAll();
    }
    QByteArray get(const QByteArray& target) const { return exchange(getHead(target)); }

private:
    QProcess process_;
    QByteArray firstLine_;
    quint16 port_ = 0;
};

TEST(DemoEngineProgram, FirstPageIsExact)
{
    EngineProcess engine({QStringLiteral("--results"), QStringLiteral("2")});
    // Stops after a failed start and shows what the program printed, since requests to port 0
    // would say nothing about the cause.
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    const QByteArray response = engine.get(queryHead + "mp3+player&start=0&cl=3");

    // Both links of an entry lead to the same target: the title with sa=U, the cached copy with
    // sa=X.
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
    EXPECT_EQ(response, htmlHeaders(200, "OK", body.size()) + body);
    // These two checks look for raw bytes, so they also hold the output of gbk() against known
    // GBK.
    EXPECT_EQ(response.count(nextPageMarker), 1);
    EXPECT_TRUE(response.contains("\">\xBD\xE1\xB9\xFB 2\xA3\xBAmp3 player</a>"));
}

TEST(DemoEngineProgram, LastPageOfAGbkKeywordHasNoNextPage)
{
    // With two pages, start=100 asks for the last one.
    EngineProcess engine(
        {QStringLiteral("--results"), QStringLiteral("3"), QStringLiteral("--pages"), QStringLiteral("2")});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    const QByteArray response = engine.get(queryHead + "%B1%B1%BE%A9&start=100&sa=N");

    EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
    const QByteArray body = bodyOf(response);
    EXPECT_EQ(body.count(nextPageMarker), 0);
    // Three results with two links each.
    EXPECT_EQ(body.count("<a href=\"/url?q="), 6);
    // Numbers follow the offset, not the results shown so far: page two begins at 101 although
    // page one ended at 3.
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
    // Declared before the engine and so destroyed after it: the program has gone when its log
    // directory is removed.
    quembry::test::TempDir dir;
    const std::filesystem::path logPath = dir / "requests.log";
    EngineProcess engine({QStringLiteral("--block-after"), QStringLiteral("2"), QStringLiteral("--results"),
                          QStringLiteral("1"), QStringLiteral("--iframe"), QStringLiteral("--log"),
                          QString::fromStdString(logPath.string())});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();

    const QByteArray first = queryHead + "mp3+player&start=0&cl=3";
    // Mixed-case escapes and a lone % show that the log keeps the target as it was sent, not
    // decoded and encoded again.
    const QByteArray odd = "/search?q=%b1%B1+x%&start=100&sa=N";
    const QByteArray nextKeyword = queryHead + "%B1%B1%BE%A9&start=0&sa=N";

    const QByteArray page = engine.get(first);
    EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
    EXPECT_TRUE(page.contains("\n</ol>\n<iframe src=\"/frame?start=0\" width=\"300\" height=\"60\"></iframe>\n"));
    // Neither the browser's icon request nor the inner frame counts or is logged.
    EXPECT_EQ(statusLine(engine.get("/favicon.ico")), "HTTP/1.1 404 Not Found");
    const QByteArray frame = engine.get("/frame?start=0");
    // Compares the head up to the length, which leaves the size of the frame page open.
    EXPECT_EQ(frame.left(frame.indexOf("Content-Length")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\n");
    EXPECT_FALSE(frame.contains("<a "));
    // The second counted search, and so the last one within the limit of 2.
    EXPECT_EQ(statusLine(engine.get(odd)), "HTTP/1.1 200 OK");

    // The third search is blocked although its keyword is new, and the block stays: the first
    // query now gets the same page.
    const QByteArray blocked = engine.get(nextKeyword);
    EXPECT_EQ(blocked, expectedBlockResponse());
    EXPECT_TRUE(blocked.contains("\n<p>" + blockMarker + "</p>\n"));
    EXPECT_FALSE(blocked.contains(nextPageMarker));
    EXPECT_FALSE(blocked.contains("<a "));
    EXPECT_EQ(engine.get(first), expectedBlockResponse());

    // Blocked searches are logged too, which makes four lines. The program is still running here,
    // so a line must have reached the file by the time its response has been received.
    EXPECT_EQ(quembry::test::readBytes(logPath),
              (first + '\n' + odd + '\n' + nextKeyword + '\n' + first + '\n').toStdString());
}

TEST(DemoEngineProgram, OtherPathsAndBrokenRequests)
{
    EngineProcess engine(QStringList{});
    ASSERT_NE(engine.port(), 0) << engine.firstLine().toStdString();
    // The length includes the line feed: "404 Not Found" has 13 characters and gives 14, "400 Bad
    // Request" has 15 and gives 16.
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
    // Port 0 lets the system pick a free port. The probe is closed before the engine starts,
    // because the engine has to bind the same port.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    EngineProcess engine({QStringLiteral("--port"), QString::number(port)});
    EXPECT_EQ(engine.firstLine(), "listening on 127.0.0.1:" + QByteArray::number(port) + '\n');
    EXPECT_EQ(statusLine(engine.get("/search?q=a")), "HTTP/1.1 200 OK");
}

struct Finished {
    // -1 also marks a program that did not exit normally, so a crash cannot pass for exit code 0
    // or 2.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// For runs that end by themselves, such as --help; a program that goes on to listen belongs in
// EngineProcess.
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
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, QByteArray());
    // The blank line before the usage text shows that a message was printed ahead of it.
    EXPECT_TRUE(run.err.contains("\n\nUsage: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("--block-after <K>"));
}

// Values out of range are refused, not adjusted: 65536 is one above the highest 16-bit port, and
// zero pages or a negative limit end the program as well.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadArgumentsTest,
    testing::Values(BadArgumentsCase{"UnknownOption", {QStringLiteral("--bogus")}},
                    BadArgumentsCase{"ResultsNotANumber", {QStringLiteral("--results"), QStringLiteral("x")}},
                    BadArgumentsCase{"NoPages", {QStringLiteral("--pages"), QStringLiteral("0")}},
                    BadArgumentsCase{"PortTooHigh", {QStringLiteral("--port"), QStringLiteral("65536")}},
                    BadArgumentsCase{"NegativeBlock", {QStringLiteral("--block-after=-1")}},
                    BadArgumentsCase{"MissingValue", {QStringLiteral("--log")}},
                    BadArgumentsCase{"Positional", {QStringLiteral("extra")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoEngineProgram, HelpListsTheOptions)
{
    // Help that was asked for goes to standard output with exit code 0, unlike the usage text
    // after a bad argument.
    const Finished run = runEngine({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option :
         {"--port <N>", "--results <N>", "--pages <P>", "--block-after <K>", "--iframe", "--log <FILE>"})
        EXPECT_TRUE(run.out.contains(option)) << option;
}

// Today's forms: the same keyword gives the same addresses as in the classic form.
TEST(DemoEngineForms, GoogleAndBingPagesCarryTheTargetsOfTheirKeyword)
{
    EngineOptions google;
    google.form = quembry::demo::PageForm::Google;
    google.resultsPerPage = 2;
    google.pagesPerKeyword = 2;
    DemoEngine googleEngine(google);
    const QByteArray first = bodyOf(googleEngine.respond(getHead("/search?q=%E5%8C%97&hl=zh-CN&start=0")));
    // The query carries the keyword in UTF-8, yet the address is made from its GBK bytes, hence
    // gbk() here.
    const QByteArray target = quembry::demo::resultTarget(gbk("北"), 1);
    EXPECT_TRUE(first.contains("<a href=\"" + target + "\"><br><h3>")) << first.toStdString();
    EXPECT_TRUE(first.contains("id=\"pnnext\" href=\"/search?q=%E5%8C%97&amp;hl=zh-CN&amp;start=10\""));
    // In this form start moves by 10 per page, whatever the number of results. start=10 is page
    // index 1, and with 2 results per page it holds numbers 3 and 4.
    const QByteArray last = bodyOf(googleEngine.respond(getHead("/search?q=%E5%8C%97&hl=zh-CN&start=10")));
    EXPECT_TRUE(last.contains(quembry::demo::resultTarget(gbk("北"), 4)));
    EXPECT_FALSE(last.contains("pnnext"));

    EngineOptions bing;
    bing.form = quembry::demo::PageForm::Bing;
    bing.resultsPerPage = 1;
    DemoEngine bingEngine(bing);
    // first=11 is the second page, so with one result per page it shows number 2, and the next
    // link goes on to 21. The target stands in the link as base64url after the prefix a1, not as
    // plain text.
    const QByteArray page = bodyOf(bingEngine.respond(getHead("/search?q=a&first=11")));
    EXPECT_TRUE(page.contains("<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?!&amp;&amp;p=0&amp;u=a1" +
                              quembry::demo::base64Url(quembry::demo::resultTarget("a", 2)) + "&amp;ntb=1\">"))
        << page.toStdString();
    EXPECT_TRUE(page.contains("class=\"sb_pagN\" href=\"/search?q=a&amp;first=21\""));
}

struct BlockCase {
    const char* name;
    quembry::demo::PageForm form;
    // Asks for the redirect to /sorry/index; the classic form is tested with both values.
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
    options.blockAfter = 1;
    DemoEngine engine(options);
    // Uses up the limit of one search, so the response is dropped and the next one is examined.
    engine.respond(getHead("/search?q=a&start=0"));
    const QByteArray second = engine.respond(getHead("/search?q=b&start=0"));
    EXPECT_EQ(statusLine(second), GetParam().statusLine);
    EXPECT_TRUE(second.contains(GetParam().marker)) << second.toStdString();
}

// The redirect carries the blocked target percent-encoded, so /search?q=b&start=0 becomes
// %2Fsearch%3Fq%3Db%26start%3D0. The bing form blocks with status 200, so its marker has to be
// looked for in the body.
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
    // Makes a new engine per scenario. lastDelivery() is read after respond() because it describes
    // the latest answer: how its bytes are to be sent, which the bytes alone do not tell.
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
    // Pointing back at the requested address is what makes the loop.
    EXPECT_TRUE(loop.contains("\r\nLocation: /search?q=a&start=0\r\n"));
    const auto [links, d3] = answer(quembry::demo::Scenario::Links);
    EXPECT_EQ(links.count("<a href=\"/url?q="), 100000);
    const auto [huge, d4] = answer(quembry::demo::Scenario::Huge);
    EXPECT_GT(huge.size(), 50 * 1024 * 1024);
    const auto [endless, d5] = answer(quembry::demo::Scenario::Endless);
    // A chunked body needs no length in the head, so it can go on without end.
    EXPECT_TRUE(endless.contains("\r\nTransfer-Encoding: chunked\r\n"));
    EXPECT_EQ(d5, DemoEngine::Delivery::Endless);
    const auto [hang, d6] = answer(quembry::demo::Scenario::Hang);
    EXPECT_TRUE(hang.isEmpty());
    EXPECT_EQ(d6, DemoEngine::Delivery::Never);
    EXPECT_EQ(d1, DemoEngine::Delivery::Whole);
}

} // namespace
