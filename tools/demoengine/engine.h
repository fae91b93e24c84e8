#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// A stand-in for the search engine: the harvester's query URLs in, GBK result pages out.
namespace quembry::demo {

struct EngineOptions {
    int resultsPerPage = 100;
    int pagesPerKeyword = 10;
    int blockAfter = 0; // 0: never block
    bool innerFrame = false;
};

// A q value as the harvester sends it: '+' is a space, %XX one byte; a broken escape stays as it is.
QByteArray decodeQueryValue(QByteArrayView value);
// The harvester's own encoding: letters and digits stay, space is '+', every other byte %XX.
QByteArray encodeQueryValue(QByteArrayView keyword);
// Lower-case hex of the keyword's bytes, "empty" for an empty keyword.
QByteArray keywordSlug(QByteArrayView keyword);
// The address behind result number `number` (counted from 1) of a keyword.
QByteArray resultTarget(QByteArrayView keyword, qint64 number);

// Answers one request at a time. Counts the /search requests to know when to block and
// hands the request-target of each one to the log.
class DemoEngine final {
public:
    using RequestLog = std::function<void(QByteArrayView requestTarget)>;

    explicit DemoEngine(EngineOptions options, RequestLog log = {});

    // The whole response to a request head (request line and header fields).
    QByteArray respond(QByteArrayView head);
    // The response to a request that cannot be parsed.
    static QByteArray badRequest();

    int searchRequests() const { return searchRequests_; }

private:
    QByteArray search(QByteArrayView query);

    EngineOptions options_;
    RequestLog log_;
    int searchRequests_ = 0;
};

} // namespace quembry::demo
