#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// A stand-in for the search engine: the harvester's query URLs in, GBK result pages out.
namespace quembry::demo {

// A hostile answer for every search: a page too big, too many links, a page that tries to open
// windows or get permissions, a download, a redirect loop, an endless body, no answer at all.
enum class Scenario { None, Huge, Links, Popups, Download, Permissions, RedirectLoop, Endless, Hang };
std::optional<Scenario> scenarioNamed(QByteArrayView name);

// The page form the engine answers in: the harvester's classic form, or today's Google or Bing.
enum class PageForm { Classic, Google, Bing };

struct EngineOptions {
    int resultsPerPage = 100;
    int pagesPerKeyword = 10;
    int blockAfter = 0;        // 0: never block
    bool blockBySorry = false; // block by a redirect to "/sorry/index" instead of the form's block page
    int consentAfter = 0;      // 0: never; else answer later searches with the consent page
    bool innerFrame = false;
    PageForm form = PageForm::Classic;
    Scenario scenario = Scenario::None;
};

// "classic", "google", "bing".
std::optional<PageForm> pageFormNamed(QByteArrayView name);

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

// Answers one request at a time. Counts the /search requests to know when to block and
// hands the request-target of each one to the log.
class DemoEngine final {
public:
    using RequestLog = std::function<void(QByteArrayView requestTarget)>;

    explicit DemoEngine(EngineOptions options, RequestLog log = {});

    // How the last response goes out: whole, whole and then endless body chunks, or never.
    enum class Delivery { Whole, Endless, Never };

    // The whole response to a request head (request line and header fields).
    QByteArray respond(QByteArrayView head);
    Delivery lastDelivery() const { return lastDelivery_; }
    // The next piece of an endless body.
    static QByteArray endlessChunk();
    // The response to a request that cannot be parsed.
    static QByteArray badRequest();

    int searchRequests() const { return searchRequests_; }

private:
    QByteArray search(QByteArrayView query);
    QByteArray blocked(QByteArrayView target) const;
    QByteArray hostile(QByteArrayView keyword, QByteArrayView target);

    EngineOptions options_;
    RequestLog log_;
    int searchRequests_ = 0;
    Delivery lastDelivery_ = Delivery::Whole;
};

} // namespace quembry::demo
