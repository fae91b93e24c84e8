#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A stand-in for the search engines: the harvester's query URLs in, result pages in the form of
// the engine it plays out (GBK in the classic form).
namespace quembry::demo {

// A hostile answer for every search: a page too big, too many links, a page that tries to open
// windows or get permissions, a download, a redirect loop, an endless body, no answer at all.
enum class Scenario { None, Huge, Links, Popups, Download, Permissions, RedirectLoop, Endless, Hang };
std::optional<Scenario> scenarioNamed(QByteArrayView name);

// The page forms coded here: the harvester's classic form, and today's Google and Bing.
enum class PageForm { Classic, Google, Bing };

struct DemoForm; // a form read from a profile's demo section (demoform.h)

// The form that answers an engine's requests: a coded one, or a profile's demo section.
struct Form {
    Form(PageForm coded = PageForm::Classic) : coded(coded) {} // implicit: a coded form is a form
    explicit Form(std::shared_ptr<const DemoForm> profile) : profile(std::move(profile)) {}

    PageForm coded = PageForm::Classic;
    std::shared_ptr<const DemoForm> profile; // set: this one answers, not `coded`
};

struct EngineOptions {
    int resultsPerPage = 100;
    int pagesPerKeyword = 10;
    int blockAfter = 0;            // 0: never block, unless blockFor is set
    int blockFor = 0;              // 0: a block lasts until it is solved; else it lasts this many searches
    bool blockBySorry = false;     // block by a redirect to "/sorry/index" instead of the form's block page
    int consentAfter = 0;          // 0: never; else answer later searches with the consent page
    int bareRedirects = 0;         // 0: never; else every K-th result has only the engine's redirect link
    std::vector<int> dropRequests; // search requests (counted from 1) whose connection closes unanswered
    bool innerFrame = false;
    Form form;
    // Requests in proxy form go to the form of their host; a host not here is answered 502.
    std::vector<std::pair<QByteArray, Form>> proxyHosts;
    Scenario scenario = Scenario::None;
};

// "classic", "google", "bing".
std::optional<PageForm> pageFormNamed(QByteArrayView name);

// Where every block page's form sends its answer: "back" holds the blocked address.
inline constexpr char solvePath[] = "/demo/solve";
// The form on every block page that clears the block; UTF-8 markup.
QByteArray solveForm(QByteArrayView blockedAddress);
// A whole HTTP/1.1 response; the connection closes after it.
QByteArray httpResponse(int status, QByteArrayView contentType, QByteArrayView body, QByteArrayView extraHeader = {});
// &, <, > and " as entities; other bytes stay (GBK trail bytes are never ASCII specials).
QByteArray htmlEscape(QByteArrayView text);
// The value of a query's first `name` field, decoded; nullopt when there is none.
std::optional<QByteArray> queryParameter(QByteArrayView query, QByteArrayView name);
// A result offset: plain decimal digits; nullopt for anything else.
std::optional<qint64> parseOffset(QByteArrayView text);

// A q value as the harvester sends it: '+' is a space, %XX one byte; a broken escape stays as it is.
QByteArray decodeQueryValue(QByteArrayView value);
// The harvester's own encoding: letters and digits stay, space is '+', every other byte %XX.
QByteArray encodeQueryValue(QByteArrayView keyword);
// Lower-case hex of the keyword's bytes, "empty" for an empty keyword.
QByteArray keywordSlug(QByteArrayView keyword);
// The address behind result number `number` (counted from 1) of a keyword (GBK bytes, whatever
// the form's code page: the same keyword gives the same addresses in every form).
QByteArray resultTarget(QByteArrayView keyword, qint64 number);
// Base64url without padding, as Bing's redirects carry their targets.
QByteArray base64Url(QByteArrayView bytes);

// Answers one request at a time. Counts the search requests to know when to block and
// hands each search, redirect and solve request to the log.
class DemoEngine final {
public:
    using RequestLog = std::function<void(QByteArrayView requestTarget)>;

    explicit DemoEngine(EngineOptions options, RequestLog log = {});

    // How the last response goes out: whole, whole and then endless body chunks, never (the
    // connection stays open), or not at all (the connection is closed at once).
    enum class Delivery { Whole, Endless, Never, Drop };

    // The whole response to a request head (request line and header fields) on the engine's port.
    QByteArray respond(QByteArrayView head);
    // The same for a request in proxy form ("GET http://HOST/path HTTP/1.1"), answered by the
    // form of its host.
    QByteArray respondAsProxy(QByteArrayView head);
    Delivery lastDelivery() const { return lastDelivery_; }
    // The next piece of an endless body.
    static QByteArray endlessChunk();
    // The response to a request that cannot be parsed.
    static QByteArray badRequest();

    int searchRequests() const { return searchRequests_; }

private:
    // `target` is the path and query; `address` is what the log shows and where a solved block
    // returns: the target itself, or the absolute URL of a proxy request.
    QByteArray answer(const Form& form, QByteArrayView method, QByteArrayView target, QByteArrayView address);
    QByteArray search(const Form& form, QByteArrayView query);
    QByteArray blocked(const Form& form, QByteArrayView address) const;
    QByteArray hostile(const Form& form, QByteArrayView query, QByteArrayView target);
    bool blockInForce() const;
    void note(QByteArrayView address) const;

    EngineOptions options_;
    RequestLog log_;
    int searchRequests_ = 0;
    int sinceSolved_ = 0; // search requests since the start or the last solved block
    bool solved_ = false;
    Delivery lastDelivery_ = Delivery::Whole;
};

} // namespace quembry::demo
