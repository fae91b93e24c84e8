#pragma once

#include "tools/demoengine/engine.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>
#include <vector>

namespace quembry {
struct PageProfile;
}

namespace quembry::demo {

// A search engine's pages as the demo engine serves them, read from the `demo` object of the
// engine's profile. The search itself (path, keyword and offset parameters, offsetFirst and
// offsetStep, the keyword's encoding, the host) comes from the profile's `query`.
//
// Templates are texts, or lists of texts that are their lines, with {name} placeholders; a "{"
// not followed by letters and "}" is plain text. In an html template every value is HTML-escaped, in a url template
// percent-encoded (UTF-8 or GBK, as the profile's query sends its keyword).
//   charset       "UTF-8" (default) or "GBK": the pages' bytes (templates are UTF-8 JSON text).
//   page          html: the result page. {keyword} {page} (1, 2, ...) {results} (required: the
//                 results and noise items in order) {next} {previous} {related}.
//   result        html: one result. {number} (counted from 1 over the keyword's pages) {target}
//                 (the real address) {title} ("结果 n：keyword") {redirect} (the engine's redirect
//                 link to the target) {keyword} {page}; it must hold {target} or {redirect}.
//   bareResult    html: a result with only the redirect link (--bare-redirects); no {target}.
//   next          {"url": url template ({keyword} {offset}), "html": html ({url} {keyword} {page})}:
//                 the next-page link, left out on the last page.
//   previous      the same for the previous page, on every page but the first.
//   pastLastPage  "end" (default): the last page has no next link, later pages number on;
//                 "repeat": every page beyond the last repeats the last page's results, and
//                 every page has a next link.
//   related       {"texts": [plain text templates, {keyword}], "url": url template ({text}
//                 {keyword}), "html": html ({text} {url})}: the related searches, as {related}.
//   noise         [{"after": results before it on the page, "target": url template ({keyword}
//                 {page}), "html": html ({keyword} {page} {related} {target} {redirect})}]: items
//                 among the results that a harvester must not list (cards, ads, own sites).
//   redirect      {"link": url template with {token} in one parameter's value, "token": "opaque"
//                 or "base64url", "answer": "location" (302) or "page" (200 with "page", html:
//                 {target} {targetScript}, the address as a JavaScript string's content)}.
//   block         {"redirect": url template with {blocked} in one parameter's value (a blocked
//                 search is sent there, and that path answers the page; without it the search
//                 answers the page itself), "status": the page's HTTP status (default 200),
//                 "page": html ({blocked} {solveForm}, required: the form that clears the block)}.
struct DemoForm {
    struct Link {
        std::string url;
        std::string html;
    };
    struct Related {
        std::vector<std::string> texts;
        std::string url;
        std::string html;
    };
    struct Noise {
        size_t after = 0;
        std::string target;
        std::string html;
    };
    struct Redirect {
        std::string link;
        QByteArray path;
        QByteArray parameter;
        QByteArray valuePrefix; // what stands before {token} in the parameter's value
        bool base64url = false; // the target as base64url text; else the engine's own opaque token
        bool location = true;   // a 302 to the target; else a 200 page
        std::string page;
    };
    struct Block {
        std::string redirect;
        QByteArray path;      // of the redirect
        QByteArray parameter; // of the redirect, holding the blocked address
        int status = 200;
        std::string page;
    };

    std::string name;
    std::string label;
    QByteArray host;
    QByteArray searchPath;
    QByteArray keywordParameter;
    QByteArray offsetParameter;
    bool keywordUtf8 = true;
    int offsetFirst = 0;
    int offsetStep = 10;

    bool gbk = false;
    std::string page;
    std::string result;
    std::string bareResult;
    Link next;
    std::optional<Link> previous;
    bool repeatPastLast = false;
    Related related;
    std::vector<Noise> noise;
    std::optional<Redirect> redirect;
    Block block;

    QByteArray contentType() const;

    // A search's keyword (bytes as sent, in the query's encoding) and page index; nullopt for an
    // offset that is not a number or lies before the first page.
    struct Search {
        QByteArray keyword;
        qint64 page = 0;
    };
    std::optional<Search> parseSearch(QByteArrayView query) const;
    QByteArray resultPage(const EngineOptions& options, const Search& search) const;

    // The target behind a redirect request's query; nullopt when its token is missing or broken.
    std::optional<QByteArray> redirectTarget(QByteArrayView query) const;
    // The whole response to a redirect to `target`.
    QByteArray redirectResponse(QByteArrayView target) const;

    // Where a blocked search is sent (the redirect with the address in it).
    QByteArray blockLocation(QByteArrayView blockedAddress) const;
    QByteArray blockPage(QByteArrayView blockedAddress) const;
};

// Reads the profile's `demo` object; throws Error "NAME.json: demo.FIELD: what is wrong".
DemoForm readDemoForm(const PageProfile& profile);

// The engine's own redirect token for a target, and back.
QByteArray opaqueToken(QByteArrayView target);
std::optional<QByteArray> fromOpaqueToken(QByteArrayView token);

// A form the program can serve: a coded one, or a built-in profile's demo section.
struct NamedForm {
    std::string name;
    std::string label;
    QByteArray host;
    Form form;
};

// The coded forms (classic, google, bing) and every other built-in profile that has a demo
// section, in the profiles' order. Throws Error on a demo section that cannot be read.
std::vector<NamedForm> builtinForms();

} // namespace quembry::demo
