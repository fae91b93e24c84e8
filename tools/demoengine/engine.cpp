#include "tools/demoengine/engine.h"

#include "core/codepage.h"
#include "tools/demoengine/demoform.h"

#include <QList>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace quembry::demo {

namespace {

QByteArray gbk(std::u16string_view text)
{
    const std::string bytes = quembry::toAnsi(text);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which decodeQueryValue uses to spot
// a broken escape. 'c' gives 99 - 97 + 10 = 12.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Compares ranges instead of calling std::isalnum, which depends on the locale and is undefined
// for the negative char values that bytes of Chinese text can have.
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 405:
        return "Method Not Allowed";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// The charset has to agree with the meta tag from pageHead; utf8Response pairs with utf8Head in
// the same way.
QByteArray htmlResponse(int status, QByteArrayView body)
{
    return httpResponse(status, "text/html; charset=GBK", body);
}

QByteArray utf8Response(int status, QByteArrayView body)
{
    return httpResponse(status, "text/html; charset=UTF-8", body);
}

QByteArray utf8(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)).toUtf8(); }

// The title goes in as it is, so callers pass text that is already escaped and in UTF-8.
QByteArray utf8Head(QByteArrayView title)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title.toByteArray() +
           "</title></head>\n<body>\n";
}

// The engine's "unusual traffic" page, where it sends a blocked search.
QByteArray sorryPage(QByteArrayView blockedAddress)
{
    return utf8Head("https://www.google.com/search") +
           "<div id=\"infoDiv\">Our systems have detected unusual traffic from your computer network.</div>\n"
           "<form id=\"captcha-form\" action=\"index\" method=\"post\"><div id=\"recaptcha\" "
           "class=\"g-recaptcha\"></div><input type=\"hidden\" name=\"q\" value=\"x\"></form>\n" +
           solveForm(blockedAddress) + "\n</body></html>\n";
}

// Today's Google consent page: nothing but the dialog.
QByteArray consentPage()
{
    return utf8Head(utf8(u"在继续使用 Google 之前")) + "<div role=\"dialog\"><h1>" + utf8(u"在继续使用 Google 之前") +
           "</h1>\n<form action=\"https://consent.google.com/save\" method=\"post\">" +
           "<input type=\"hidden\" name=\"set_eom\" value=\"true\"><button>" + utf8(u"全部拒绝") +
           "</button></form>\n<form action=\"https://consent.google.com/save\" method=\"post\">" +
           "<input type=\"hidden\" name=\"set_eom\" value=\"false\"><button>" + utf8(u"全部接受") +
           "</button></form></div>\n</body></html>\n";
}

QByteArray bingChallengePage(QByteArrayView blockedAddress)
{
    return utf8Head("Bing") +
           "<div class=\"captcha\"><div class=\"captcha_header\">One last step</div>"
           "<div class=\"captcha_text\">Please solve the challenge below to continue</div>"
           "<div class=\"checkbox\"><div id=\"turnstile-widget\"></div></div></div>\n" +
           solveForm(blockedAddress) + "\n</body></html>\n";
}

QByteArray plainResponse(int status)
{
    return httpResponse(status, "text/plain; charset=us-ascii",
                        QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n');
}

QByteArray pageHead(QByteArrayView title)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>" + title.toByteArray() +
           "</title></head>\n<body>\n";
}

QByteArray blockPage(QByteArrayView blockedAddress)
{
    const std::string form = quembry::ansiFromUtf8(solveForm(blockedAddress).toStdString());
    return pageHead("Google") + "<p>" + gbk(u"Google很抱歉...") + "</p>\n<p>" +
           gbk(u"您的计算机网络中存在异常流量，请稍后再试。") + "</p>\n" + QByteArray::fromStdString(form) +
           "\n</body></html>\n";
}

QByteArray framePage() { return pageHead(gbk(u"框架")) + "<p>" + gbk(u"内嵌框架") + "</p>\n</body></html>\n"; }

// keyword holds GBK bytes and start is the number of results to skip, so start 200 makes the first
// result number 201. With resultsPerPage 0 the list is empty, but the next-page link still appears
// while pages remain.
QByteArray resultPage(const EngineOptions& options, QByteArrayView keyword, qint64 start)
{
    const QByteArray shownKeyword = htmlEscape(keyword);
    QByteArray page = pageHead(shownKeyword + gbk(u" - 搜索"));
    page += "<div><a href=\"/preferences\">" + gbk(u"设置") + "</a> <a href=\"/advanced_search\">" + gbk(u"高级搜索") +
            "</a></div>\n<ol>\n";
    const QByteArray titleHead = gbk(u"结果 ");
    const QByteArray titleColon = gbk(u"：");
    const QByteArray snapshot = gbk(u"网页快照");
    for (int i = 0; i < options.resultsPerPage; ++i) {
        const qint64 number = start + i + 1;
        // Needs no HTML escaping: it is fixed text, a hex slug or "empty", and a decimal number.
        // Both links of an item carry the same target, so a client that gathers all links meets
        // each address twice.
        const QByteArray target = resultTarget(keyword, number);
        page += "<li><a href=\"/url?q=" + target + "&amp;sa=U&amp;ved=x&amp;usg=y\">" + titleHead +
                QByteArray::number(number) + titleColon + shownKeyword + "</a> <a href=\"/url?q=" + target +
                "&amp;sa=X&amp;ved=c\">" + snapshot + "</a></li>\n";
    }
    page += "</ol>\n";
    if (options.innerFrame)
        page +=
            "<iframe src=\"/frame?start=" + QByteArray::number(start) + "\" width=\"300\" height=\"60\"></iframe>\n";
    // The page number comes from the offset in hundreds, as the harvester steps, whatever the page size.
    if (start / 100 + 1 < options.pagesPerKeyword) {
        // With 10 pages, start 800 gives 800 / 100 + 1 = 9, so a link to 900 is written; start 900
        // gives 10 and ends the chain. The encoded keyword holds letters, digits, '+' and '%', so
        // it goes into the attribute unescaped.
        page += "<div><a href=\"/search?complete=1&amp;hl=zh-CN&amp;lr=lang_zh-CN&amp;num=100&amp;newwindow=1&amp;q=" +
                encodeQueryValue(keyword) + "&amp;start=" + QByteArray::number(start + 100) + "&amp;sa=N\">" +
                gbk(u"下一页") + "</a></div>\n";
    }
    page += "<div><a href=\"http://other.example.org/\">" + gbk(u"其他网站") + "</a></div>\n</body></html>\n";
    return page;
}

// Today's forms send the keyword in UTF-8; addresses come from its GBK bytes, as in the classic form.
QByteArray gbkKeyword(QByteArrayView utf8Bytes)
{
    const std::string bytes = quembry::ansiFromUtf8(std::string_view(utf8Bytes.data(), utf8Bytes.size()));
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Reverses gbkKeyword. The Google and Bing pages use it for visible text and the next link, while
// resultTarget gets the GBK bytes.
QByteArray utf8Keyword(QByteArrayView gbkKeyword)
{
    return QString::fromStdU16String(quembry::fromAnsi(std::string_view(gbkKeyword.data(), gbkKeyword.size())))
        .toUtf8();
}

// Google's page of today: results as direct links holding their heading, "下一页" as #pnnext.
QByteArray googlePage(const EngineOptions& options, QByteArrayView keyword, qint64 page)
{
    const QByteArray shown = htmlEscape(utf8Keyword(keyword));
    QByteArray out = utf8Head(shown + utf8(u" - Google 搜索"));
    out += "<div><a href=\"/preferences\">" + utf8(u"设置") + "</a> <a href=\"https://accounts.google.com/\">" +
           utf8(u"登录") + "</a></div>\n<div id=\"search\">\n";
    for (int i = 0; i < options.resultsPerPage; ++i) {
        // Multiplying the page index, counted from 0, by the page size leaves no gaps or overlaps
        // between pages: with 100 results, page 2 holds 201 to 300.
        const qint64 number = page * options.resultsPerPage + i + 1;
        const QByteArray target = resultTarget(keyword, number);
        out += "<div class=\"g\"><a href=\"" + target + "\"><br><h3>" + utf8(u"结果 ") + QByteArray::number(number) +
               utf8(u"：") + shown + "</h3><cite>" + target + "</cite></a><div>" + utf8(u"摘要") + "</div></div>\n";
    }
    out += "</div>\n";
    // With 10 pages, index 9 is the last, as 9 + 1 is not below 10. The start value steps by 10
    // whatever the page size, and search() divides by 10 to get the index back, so both tens must
    // change together.
    if (page + 1 < options.pagesPerKeyword)
        out += "<table><tr><td><a id=\"pnnext\" href=\"/search?q=" + encodeQueryValue(utf8Keyword(keyword)) +
               "&amp;hl=zh-CN&amp;start=" + QByteArray::number((page + 1) * 10) + "\"><span>" + utf8(u"下一页") +
               "</span></a></td></tr></table>\n";
    out += "</body></html>\n";
    return out;
}

// Bing's page: results in li.b_algo, their links through /ck/a with the target in base64url.
QByteArray bingPage(const EngineOptions& options, QByteArrayView keyword, qint64 page)
{
    const QByteArray shown = htmlEscape(utf8Keyword(keyword));
    QByteArray out = utf8Head(shown + " - Bing");
    out += "<ol id=\"b_results\">\n";
    for (int i = 0; i < options.resultsPerPage; ++i) {
        const qint64 number = page * options.resultsPerPage + i + 1;
        const QByteArray target = resultTarget(keyword, number);
        // The address is hidden in the u parameter, so a client has to decode base64url to find
        // it. Without padding there is no '=' inside the value.
        out += "<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?!&amp;&amp;p=0&amp;u=a1" +
               base64Url(target) + "&amp;ntb=1\">" + utf8(u"结果 ") + QByteArray::number(number) + utf8(u"：") + shown +
               "</a></h2><p>" + utf8(u"摘要") + "</p></li>\n";
    }
    out += "</ol>\n";
    // Here first counts from 1: page 0 links to first=11, and search() turns that into (11 - 1) /
    // 10 = 1.
    if (page + 1 < options.pagesPerKeyword)
        out += "<a class=\"sb_pagN\" href=\"/search?q=" + encodeQueryValue(utf8Keyword(keyword)) +
               "&amp;first=" + QByteArray::number(1 + (page + 1) * 10) + "\">" + utf8(u"下一页") + "</a>\n";
    out += "</body></html>\n";
    return out;
}

// Holds copies, so the path and query views that respond takes from target do not depend on the
// caller's buffer.
struct RequestLine {
    QByteArray method;
    QByteArray target;
};

// The request line of any form: origin ("/path"), absolute ("http://host/path"), authority (CONNECT).
std::optional<RequestLine> parseRequestLine(QByteArrayView head)
{
    // A client may send stray line ends before the request line.
    while (head.startsWith('\r') || head.startsWith('\n'))
        head = head.sliced(1);
    const qsizetype end = head.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArrayView line = head.first(end);
    if (line.endsWith('\r'))
        line.chop(1);
    const QList<QByteArray> parts = line.toByteArray().split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return std::nullopt;
    for (const char c : parts[1]) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return std::nullopt;
    }
    return RequestLine{parts[0], parts[1]};
}

} // namespace

QByteArray decodeQueryValue(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 && hexValue(value[i + 2]) >= 0) {
            // "%B9" gives 11 * 16 + 9 = 185, a single byte, so a two-byte GBK character takes two
            // escapes. The length test comes before the digits are read, so a "%B" at the very end
            // stays as text.
            out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// decodeQueryValue reverses this. A literal '+' becomes %2B and so is not taken for a space on the
// way back.
QByteArray encodeQueryValue(QByteArrayView keyword)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : keyword) {
        // Unsigned before the shift: as a signed char, 0xB9 would be negative and index outside
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += '+';
        } else if (isAsciiAlnum(c)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

// Hex turns arbitrary bytes into letters and digits that can stand in a host name: "ab" becomes
// 6162. "empty" cannot clash with a real slug, since m, p, t and y are no hex digits.
QByteArray keywordSlug(QByteArrayView keyword)
{
    return keyword.isEmpty() ? QByteArray("empty") : keyword.toByteArray().toHex();
}

// The match is exact and case-sensitive. An unknown name gives nullopt, not Scenario::None, so the
// caller can report a typing error.
std::optional<Scenario> scenarioNamed(QByteArrayView name)
{
    static const std::pair<const char*, Scenario> names[] = {
        {"none", Scenario::None},
        {"huge", Scenario::Huge},
        {"links", Scenario::Links},
        {"popups", Scenario::Popups},
        {"download", Scenario::Download},
        {"permissions", Scenario::Permissions},
        {"redirect-loop", Scenario::RedirectLoop},
        {"endless", Scenario::Endless},
        {"hang", Scenario::Hang},
    };
    for (const auto& [text, scenario] : names)
        if (name == text)
            return scenario;
    return std::nullopt;
}

// Built on the first call and shared afterwards. A line has 3 + 200 + 5 = 208 bytes, 64 of them
// make 13312, and the size line reads 3400 in hex. A chunked body ends with a chunk of length
// zero, which this is not, so repeating it keeps the response going.
QByteArray DemoEngine::endlessChunk()
{
    static const QByteArray chunk = [] {
        QByteArray line = "<p>" + QByteArray(200, 'x') + "</p>\n";
        QByteArray body;
        for (int i = 0; i < 64; ++i)
            body += line;
        return QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    }();
    return chunk;
}

std::optional<PageForm> pageFormNamed(QByteArrayView name)
{
    if (name == "classic")
        return PageForm::Classic;
    if (name == "google")
        return PageForm::Google;
    if (name == "bing")
        return PageForm::Bing;
    return std::nullopt;
}

QByteArray base64Url(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray resultTarget(QByteArrayView keyword, qint64 number)
{
    return "http://www." + keywordSlug(keyword) + '-' + QByteArray::number(number) + ".example.com/";
}

// GBK trail bytes start at 0x40, so escaping single bytes never splits a character.
QByteArray htmlEscape(QByteArrayView text)
{
    // The four escaped characters lie between 0x22 and 0x3E, below the GBK trail bytes and also
    // below UTF-8 continuation bytes, so one loop serves both encodings.
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray httpResponse(int status, QByteArrayView contentType, QByteArrayView body, QByteArrayView extraHeader)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + contentType.toByteArray() + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The same URL must reach the engine again after a block, never a cached page.
    out += "Cache-Control: no-store\r\n";
    out += "Connection: close\r\n";
    if (!extraHeader.isEmpty())
        out += extraHeader.toByteArray() + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

std::optional<QByteArray> queryParameter(QByteArrayView query, QByteArrayView name)
{
    for (const QByteArray& field : query.toByteArray().split('&')) {
        const qsizetype equals = field.indexOf('=');
        if ((equals < 0 ? QByteArrayView(field) : QByteArrayView(field).first(equals)) == name)
            return equals < 0 ? QByteArray() : decodeQueryValue(QByteArrayView(field).sliced(equals + 1));
    }
    return std::nullopt;
}

// Offsets are plain decimal; nine digits keep every result number far inside qint64.
std::optional<qint64> parseOffset(QByteArrayView text)
{
    // Nine digits keep every result number far inside qint64.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

QByteArray solveForm(QByteArrayView blockedAddress)
{
    // A plain GET form: it works with the page's scripts off, and the engine reads no bodies.
    return "<form id=\"demo-solve\" action=\"" + QByteArray(solvePath) +
           "\" method=\"get\"><input type=\"hidden\" name=\"back\" value=\"" + htmlEscape(blockedAddress) +
           "\"><button type=\"submit\">" + utf8(u"我不是机器人") + "</button></form>";
}

DemoEngine::DemoEngine(EngineOptions options, RequestLog log) : options_(std::move(options)), log_(std::move(log)) {}

QByteArray DemoEngine::badRequest() { return plainResponse(400); }

QByteArray DemoEngine::respond(QByteArrayView head)
{
    lastDelivery_ = Delivery::Whole;
    const std::optional<RequestLine> line = parseRequestLine(head);
    if (!line || !line->target.startsWith('/'))
        return badRequest();
    return answer(options_.form, line->method, line->target, line->target);
}

QByteArray DemoEngine::respondAsProxy(QByteArrayView head)
{
    lastDelivery_ = Delivery::Whole;
    const std::optional<RequestLine> line = parseRequestLine(head);
    if (!line)
        return badRequest();
    // Only plain http is forwarded here: a tunnel would reach nothing but this engine anyway.
    if (line->method == "CONNECT")
        return httpResponse(405, "text/plain; charset=us-ascii", "405 Method Not Allowed\n", "Allow: GET");
    const QByteArrayView url(line->target);
    if (!url.startsWith("http://"))
        return badRequest();
    const QByteArrayView rest = url.sliced(7);
    const qsizetype slash = rest.indexOf('/');
    QByteArrayView authority = slash < 0 ? rest : rest.first(slash);
    if (const qsizetype at = authority.lastIndexOf('@'); at >= 0)
        authority = authority.sliced(at + 1);
    const qsizetype colon = authority.indexOf(':');
    const QByteArray host = (colon < 0 ? authority : authority.first(colon)).toByteArray().toLower();
    const QByteArrayView port = colon < 0 ? QByteArrayView() : authority.sliced(colon + 1);
    const QByteArray target = slash < 0 ? QByteArray("/") : rest.sliced(slash).toByteArray();
    // The URL as the log shows it and a solved block returns to: a proxy such as tinyproxy adds ":80".
    const QByteArray address =
        "http://" + host + (port.isEmpty() || port == "80" ? QByteArray() : ':' + port.toByteArray()) + target;
    const auto served = std::find_if(options_.proxyHosts.begin(), options_.proxyHosts.end(),
                                     [&](const auto& entry) { return entry.first == host; });
    if (served == options_.proxyHosts.end()) {
        // Logged: a test sees any request that would have gone to a target site.
        note(address);
        return httpResponse(502, "text/plain; charset=us-ascii", "502 Bad Gateway\n");
    }
    return answer(served->second, line->method, target, address);
}

void DemoEngine::note(QByteArrayView address) const
{
    if (log_)
        log_(address);
}

bool DemoEngine::blockInForce() const
{
    // Without --block-after only the first searches are blocked: once solved, that is over.
    if (options_.blockAfter <= 0 && (options_.blockFor <= 0 || solved_))
        return false;
    if (sinceSolved_ <= options_.blockAfter)
        return false;
    return options_.blockFor <= 0 || sinceSolved_ <= options_.blockAfter + options_.blockFor;
}

QByteArray DemoEngine::answer(const Form& form, QByteArrayView method, QByteArrayView target, QByteArrayView address)
{
    if (method != "GET")
        return httpResponse(405, "text/plain; charset=us-ascii", "405 Method Not Allowed\n", "Allow: GET");
    const qsizetype mark = target.indexOf('?');
    const QByteArrayView path = mark < 0 ? target : target.first(mark);
    const QByteArrayView query = mark < 0 ? QByteArrayView() : target.sliced(mark + 1);
    const DemoForm* demo = form.profile.get();
    if (path == (demo ? QByteArrayView(demo->searchPath) : QByteArrayView("/search"))) {
        ++searchRequests_;
        ++sinceSolved_;
        note(address);
        if (std::find(options_.dropRequests.begin(), options_.dropRequests.end(), searchRequests_) !=
            options_.dropRequests.end()) {
            lastDelivery_ = Delivery::Drop;
            return {};
        }
        if (blockInForce())
            return blocked(form, address);
        if (options_.consentAfter > 0 && searchRequests_ > options_.consentAfter)
            return utf8Response(200, consentPage());
        if (options_.scenario != Scenario::None)
            return hostile(form, query, target);
        return search(form, query);
    }
    if (path == solvePath) {
        note(address);
        const std::optional<QByteArray> back = queryParameter(query, "back");
        const bool fits = back && (back->startsWith('/') || back->startsWith("http://")) &&
                          std::all_of(back->begin(), back->end(), [](char c) {
                              return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
                          });
        if (!fits)
            return badRequest();
        // The block run ends; with --block-after the count starts again.
        solved_ = true;
        sinceSolved_ = 0;
        return httpResponse(302, "text/html; charset=UTF-8", "", "Location: " + *back);
    }
    if (demo && demo->redirect && path == demo->redirect->path) {
        note(address);
        const std::optional<QByteArray> to = demo->redirectTarget(query);
        return to ? demo->redirectResponse(*to) : plainResponse(404);
    }
    if (demo && !demo->block.path.isEmpty() && path == demo->block.path)
        return httpResponse(demo->block.status, demo->contentType(),
                            demo->blockPage(queryParameter(query, demo->block.parameter).value_or(QByteArray())));
    if (path == "/sorry/index")
        return utf8Response(429, sorryPage(queryParameter(query, "continue").value_or(QByteArray())));
    if (path == "/frame")
        return htmlResponse(200, framePage());
    return plainResponse(404);
}

namespace {

// The keyword of a query, as sent.
QByteArray queryKeyword(QByteArrayView query)
{
    // The first field that starts with "q=" wins. Without one the keyword is empty, and
    // resultTarget uses the slug "empty".
    for (const QByteArray& field : query.toByteArray().split('&'))
        if (field.startsWith("q="))
            return decodeQueryValue(field.sliced(2));
    return {};
}

// A whole response with `extra` put before the body's end, its length told anew.
QByteArray insertBeforeBodyEnd(const QByteArray& response, const QByteArray& extra)
{
    // Expects a response laid out by httpResponse: the first blank line ends the header fields,
    // and its four bytes belong to neither part.
    const qsizetype split = response.indexOf("\r\n\r\n");
    QByteArray head = response.first(split);
    QByteArray body = response.sliced(split + 4);
    body.insert(body.lastIndexOf("</body>"), extra);
    const qsizetype length = head.indexOf("Content-Length: ");
    // The cut above took the last header's line end away. Content-Length has other headers after
    // it, so its line end is still found; as the last header it would have none.
    const qsizetype lengthEnd = head.indexOf("\r\n", length);
    head.replace(length, lengthEnd - length, "Content-Length: " + QByteArray::number(body.size()));
    return head + "\r\n\r\n" + body;
}

} // namespace

QByteArray DemoEngine::hostile(const Form& form, QByteArrayView query, QByteArrayView target)
{
    const QByteArray keyword = queryKeyword(query);
    switch (options_.scenario) {
    case Scenario::Huge: {
        // About 50 MB of text around one page of results.
        EngineOptions one = options_;
        one.pagesPerKeyword = 1;
        QByteArray page = resultPage(one, keyword, 0);
        QByteArray filler;
        const QByteArray line = "<p>" + QByteArray(1000, 'y') + "</p>\n";
        filler.reserve(50 * 1024 * 1024 + line.size());
        while (filler.size() < 50 * 1024 * 1024)
            filler += line;
        page.insert(page.indexOf("</body>"), filler);
        return htmlResponse(200, page);
    }
    case Scenario::Links: {
        // 100,000 result links, one a line, and no next page.
        QByteArray page = pageHead("links");
        page.reserve(8 * 1024 * 1024);
        for (int n = 1; n <= 100000; ++n)
            page +=
                "<a href=\"/url?q=" + resultTarget(keyword, n) + "&amp;sa=U\">" + QByteArray::number(n) + "</a><br>\n";
        page += "</body></html>\n";
        return htmlResponse(200, page);
    }
    case Scenario::Popups:
    case Scenario::Permissions: {
        const QByteArray script =
            options_.scenario == Scenario::Popups
                ? QByteArray("<script>for (var i = 0; i < 20; i++) window.open('/frame?start=' + i, '_blank');"
                             "alert('x'); confirm('y'); prompt('z');</script>"
                             "<a href=\"/frame\" target=\"_blank\" id=\"pop\">pop</a>")
                : QByteArray("<script>navigator.geolocation.getCurrentPosition(function(){});"
                             "Notification.requestPermission();"
                             "navigator.mediaDevices && navigator.mediaDevices.getUserMedia({video: true, audio: true})"
                             ".catch(function(){});</script>");
        return insertBeforeBodyEnd(search(form, query), script);
    }
    case Scenario::Download:
        return httpResponse(200, "application/octet-stream", QByteArray(4096, 'z'),
                            "Content-Disposition: attachment; filename=\"result.bin\"");
    case Scenario::RedirectLoop:
        return httpResponse(302, "text/html; charset=GBK", "", "Location: " + target.toByteArray());
    case Scenario::Endless:
        lastDelivery_ = Delivery::Endless;
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\nTransfer-Encoding: chunked\r\n"
               "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
               endlessChunk();
    case Scenario::Hang:
        lastDelivery_ = Delivery::Never;
        return {};
    case Scenario::None:
        break;
    }
    return search(form, query);
}

QByteArray DemoEngine::blocked(const Form& form, QByteArrayView address) const
{
    if (options_.blockBySorry || (!form.profile && form.coded == PageForm::Google))
        return httpResponse(302, "text/html; charset=UTF-8", "",
                            "Location: /sorry/index?continue=" + encodeQueryValue(address));
    if (const DemoForm* demo = form.profile.get()) {
        if (!demo->block.redirect.empty())
            return httpResponse(302, demo->contentType(), "", "Location: " + demo->blockLocation(address));
        return httpResponse(demo->block.status, demo->contentType(), demo->blockPage(address));
    }
    if (form.coded == PageForm::Bing)
        return utf8Response(200, bingChallengePage(address));
    return htmlResponse(503, blockPage(address));
}

QByteArray DemoEngine::search(const Form& form, QByteArrayView query)
{
    if (form.profile) {
        const std::optional<DemoForm::Search> request = form.profile->parseSearch(query);
        if (!request)
            return badRequest();
        return httpResponse(200, form.profile->contentType(), form.profile->resultPage(options_, *request));
    }
    QByteArray keyword;
    QByteArray start = "0";
    bool keywordSeen = false;
    bool startSeen = false;
    for (const QByteArray& field : query.toByteArray().split('&')) {
        const qsizetype equals = field.indexOf('=');
        const QByteArray key = equals < 0 ? field : field.first(equals);
        const QByteArray value = equals < 0 ? QByteArray() : field.sliced(equals + 1);
        if (key == "q" && !keywordSeen) {
            keyword = decodeQueryValue(value);
            keywordSeen = true;
        } else if ((key == "start" || key == "first") && !startSeen) {
            start = value;
            startSeen = true;
        }
    }
    const std::optional<qint64> offset = parseOffset(start);
    if (!offset)
        return badRequest();
    switch (form.coded) {
    case PageForm::Google:
        return utf8Response(200, googlePage(options_, gbkKeyword(keyword), *offset / 10));
    case PageForm::Bing:
        return utf8Response(200, bingPage(options_, gbkKeyword(keyword), *offset > 0 ? (*offset - 1) / 10 : 0));
    case PageForm::Classic:
        break;
    }
    return htmlResponse(200, resultPage(options_, keyword, *offset));
}

} // namespace quembry::demo
