// Reads a profile's demo section and serves its pages; demoform.h describes the fields.
#include "tools/demoengine/demoform.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "search/jsonfields.h"
#include "search/pageprofile.h"

#include <QList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>
#include <utility>

namespace quembry::demo {

namespace {

using Json = nlohmann::json;

// The length is passed explicitly, so zero bytes inside the text survive, and the result owns a
// copy that does not depend on the view's lifetime. str() does the same the other way.
QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
std::string str(QByteArrayView bytes) { return std::string(bytes.data(), static_cast<size_t>(bytes.size())); }

// Tests ASCII ranges only, whatever the locale. Digits and underscores are not letters, so
// "{page2}" is plain text.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Calls `found(start, end, name)` for every "{name}" of letters; other braces are plain text.
template <typename Found> void eachPlaceholder(std::string_view text, Found found)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{')
            continue;
        size_t end = i + 1;
        while (end < text.size() && isLetter(text[end]))
            ++end;
        // "{}" is refused by end > i + 1. On a failed match i stays on the brace and the scan goes
        // on with the next character, so "{{page}" still yields "page", with start 1 and end 7.
        if (end > i + 1 && end < text.size() && text[end] == '}') {
            found(i, end + 1, text.substr(i + 1, end - i - 1));
            // Leaves i on the closing brace; the loop's own step then moves past it.
            i = end;
        }
    }
}

// The name is only a view, which suits the string literals passed by the callers; the text is
// owned.
struct Value {
    std::string_view name;
    std::string text;
};

// Fills a template in a single pass. Inserted values are not scanned again, so a keyword that
// itself contains "{page}" appears literally. Values the template does not use are ignored, and a
// placeholder without a value disappears.
std::string expand(std::string_view text, const std::vector<Value>& values)
{
    std::string out;
    size_t done = 0;
    eachPlaceholder(text, [&](size_t start, size_t end, std::string_view name) {
        // Copies the plain text since the last placeholder. With page = "3", "p={page}&x" gives
        // "p=" here, then "3", and the "&x" comes from the append after the scan.
        out.append(text.substr(done, start - done));
        const auto value = std::find_if(values.begin(), values.end(), [&](const Value& v) { return v.name == name; });
        if (value != values.end())
            out += value->text;
        done = end;
    });
    // The text after the last placeholder, or the whole template when it has none, since done is
    // then still 0.
    out.append(text.substr(done));
    return out;
}

std::string escaped(std::string_view text) { return str(htmlEscape(bytes(text))); }
std::string encoded(QByteArrayView value) { return str(encodeQueryValue(value)); }

// Inside a JavaScript string in double quotes, within a script element.
std::string scriptString(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Escaping "<" keeps a "</script>" in the text from ending the element, and "<" becomes
        // \x3c. Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole; the unsigned
        // cast keeps them from counting as below 0x20 where char is signed.
        if (c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' ||
            static_cast<unsigned char>(c) < 0x20) {
            out += "\\x";
            out += digits[static_cast<unsigned char>(c) >> 4];
            out += digits[static_cast<unsigned char>(c) & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// An object of the demo section: the shared field readers and its templates.
class Fields final : public JsonFields<Fields> {
public:
    using JsonFields::JsonFields;
    static constexpr const char* kWhat = "a demo section";

    // A text, or a list of texts that are its lines (a long page reads better so).
    std::string lines(const char* key, std::optional<std::string> fallback) const
    {
        // The fallback matters only on this path. A list that is present but empty gives an empty
        // text, not the fallback.
        if (!has(key) || !at(key).is_array())
            return text(key, std::move(fallback));
        std::string out;
        const Json& v = at(key);
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string())
                fail(field(key) + "[" + std::to_string(i) + "]", "must be a text");
            // The break goes before each line but the first, so ["a", "b"] becomes "a\nb" with no
            // break at the end.
            out += (i == 0 ? "" : "\n") + v[i].get<std::string>();
        }
        return out;
    }

    // A template whose placeholders are all `allowed` and hold every one of `required`.
    std::string templ(const char* key, std::initializer_list<std::string_view> allowed,
                      std::initializer_list<std::string_view> required,
                      std::optional<std::string> fallback = std::nullopt) const
    {
        // A fallback passes through the same placeholder checks as a text from the profile.
        const std::string t = lines(key, std::move(fallback));
        // The transparent comparison lets contains() look up a string_view without building a
        // string.
        std::set<std::string, std::less<>> names;
        eachPlaceholder(t, [&](size_t, size_t, std::string_view name) {
            // Names are checked while the profile is read because expand() drops an unknown
            // placeholder silently; a misspelled one would otherwise just leave a gap in the
            // served page.
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                std::string known;
                for (const std::string_view a : allowed)
                    known += (known.empty() ? "{" : " {") + std::string(a) + "}";
                fail(field(key), "holds {" + std::string(name) + "}, which is none of " + known);
            }
            names.emplace(name);
        });
        // One occurrence is enough, and a placeholder may appear several times.
        for (const std::string_view r : required)
            if (!names.contains(r))
                fail(field(key), "must hold {" + std::string(r) + "}");
        return t;
    }
};

bool holds(std::string_view text, std::string_view name)
{
    bool found = false;
    eachPlaceholder(text, [&](size_t, size_t, std::string_view n) { found = found || n == name; });
    return found;
}

// The path of a URL template and the parameter whose value ends with `placeholder`.
struct ParameterPlace {
    QByteArray path;
    QByteArray parameter;
    QByteArray prefix; // the value's text before the placeholder
};

// Splits the query at "&" and takes the first field that ends with the placeholder. For
// "/s?wd={keyword}&pn={offset}" and "{keyword}" it gives path "/s", parameter "wd" and an empty
// prefix; for "/l?u=x{token}" and "{token}" the prefix is "x".
std::optional<ParameterPlace> parameterHolding(std::string_view url, std::string_view placeholder)
{
    const size_t mark = url.find('?');
    ParameterPlace place;
    place.path = bytes(url.substr(0, mark));
    if (mark == std::string_view::npos)
        return std::nullopt;
    for (const QByteArray& field : bytes(url.substr(mark + 1)).split('&')) {
        const qsizetype equals = field.indexOf('=');
        // Skips fields with no "=" or with an empty name, and those where text follows the
        // placeholder.
        if (equals <= 0 || !field.endsWith(bytes(placeholder)))
            continue;
        place.parameter = field.first(equals);
        place.prefix = field.sliced(equals + 1).chopped(static_cast<qsizetype>(placeholder.size()));
        // The prefix is later compared literally with a request's value, so it must not hold a
        // further placeholder that would be filled in when the link is made.
        if (place.prefix.contains('{'))
            return std::nullopt;
        return place;
    }
    return std::nullopt;
}

// Shared by the next and previous links. Only {offset} and {url} are required; {keyword} and
// {page} may be left out.
DemoForm::Link readLink(const Fields& link)
{
    DemoForm::Link out;
    out.url = link.templ("url", {"keyword", "offset"}, {"offset"});
    out.html = link.templ("html", {"url", "keyword", "page"}, {"url"});
    link.noOtherFields();
    return out;
}

QByteArray fromBase64Url(QByteArrayView text)
{
    // Without the abort option Qt skips invalid characters and decodes the rest, so a damaged
    // token would yield a wrong target. Broken and empty input both come back as an empty array,
    // which the callers treat as failure.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// XOR with the same value twice restores a byte: 'h' (0x68) becomes 0x32 and then 0x68 again. Both
// token functions must use the same mask, or links already made no longer decode.
constexpr char tokenMask = 0x5A;

} // namespace

// Masks each byte of a copy and encodes the result as base64url, since masked bytes may be
// unprintable and could not stand in a URL as they are.
QByteArray opaqueToken(QByteArrayView target)
{
    QByteArray masked = target.toByteArray();
    for (char& c : masked)
        c = static_cast<char>(c ^ tokenMask);
    return base64Url(masked);
}

std::optional<QByteArray> fromOpaqueToken(QByteArrayView token)
{
    QByteArray target = fromBase64Url(token);
    // Covers a token that is not valid base64url as well as an empty one.
    if (target.isEmpty())
        return std::nullopt;
    for (char& c : target)
        c = static_cast<char>(c ^ tokenMask);
    return target;
}

// The order of reading matters: the redirect comes before the result, bareResult and noise
// templates, because their check for {redirect} looks at form.redirect. Each section ends with
// noOtherFields(), after its own fields have been read.
DemoForm readDemoForm(const PageProfile& profile)
{
    const std::string file = profile.name + ".json";
    if (profile.demo.empty())
        throw Error(file + ": demo: is missing");
    Json root;
    try {
        root = Json::parse(profile.demo);
    } catch (const Json::exception&) {
        // Turns the parser's exception into the program's own Error, which names the profile's
        // file.
        throw Error(file + ": demo: is not a JSON text");
    }
    const Fields demo(root, file, "demo");

    DemoForm form;
    form.name = profile.name;
    form.label = profile.label;
    form.host = bytes(profile.host);
    form.keywordUtf8 = profile.query.keywordUtf8;
    form.offsetFirst = profile.query.offsetFirst;
    form.offsetStep = profile.query.offsetStep;
    // The search as the query template makes it: "{scheme}://{host}/s?wd={keyword}&pn={offset}".
    const std::string& url = profile.query.urlTemplate;
    const size_t host = url.find("{host}");
    // Skips the 6 characters of "{host}". Without that placeholder the rest is empty and fails the
    // check for a leading "/" below.
    const std::string rest = host == std::string::npos ? std::string() : url.substr(host + 6);
    const auto keyword = parameterHolding(rest, "{keyword}");
    // The offset may have "{suffix}" after it.
    const size_t offsetEnd = rest.find("{offset}");
    // Cuts the text right after the 8 characters of "{offset}", because parameterHolding() wants
    // the placeholder at the end of its field. "pn={offset}{suffix}" is thus searched as
    // "pn={offset}".
    const auto offset =
        offsetEnd == std::string::npos ? std::nullopt : parameterHolding(rest.substr(0, offsetEnd + 8), "{offset}");
    // parseSearch() takes the whole parameter value as the keyword or the number, so neither may
    // have a prefix. The leading "/" also rules out anything between the host and the path, such
    // as a port.
    if (!keyword || !offset || !keyword->prefix.isEmpty() || !offset->prefix.isEmpty() || !rest.starts_with('/'))
        throw Error(file + ": demo: the query's url must have a path, and {keyword} and {offset} as whole "
                           "parameter values");
    form.searchPath = keyword->path;
    form.keywordParameter = keyword->parameter;
    form.offsetParameter = offset->parameter;

    const std::string charset = demo.text("charset", std::string("UTF-8"));
    // The comparison is exact, so "utf-8" in lower case is refused.
    if (charset != "UTF-8" && charset != "GBK")
        demo.fail(demo.field("charset"), "must be UTF-8 or GBK");
    form.gbk = charset == "GBK";

    if (const auto redirect = demo.object("redirect")) {
        DemoForm::Redirect r;
        r.link = redirect->templ("link", {"token"}, {"token"});
        const auto place = parameterHolding(r.link, "{token}");
        // The link must be a path without scheme or host, so a browser resolves it against the
        // server that sent the page. The path, parameter and prefix found here are what
        // redirectTarget() needs to undo the link.
        if (!place || !r.link.starts_with('/'))
            redirect->fail(redirect->field("link"), "must be a path whose query has {token} at the end of a value");
        r.path = place->path;
        r.parameter = place->parameter;
        r.valuePrefix = place->prefix;
        const std::string token = redirect->text("token", std::string("opaque"));
        if (token != "opaque" && token != "base64url")
            redirect->fail(redirect->field("token"), "must be opaque or base64url");
        r.base64url = token == "base64url";
        const std::string answer = redirect->text("answer", std::string("location"));
        if (answer != "location" && answer != "page")
            redirect->fail(redirect->field("answer"), "must be location or page");
        r.location = answer == "location";
        // The template is read only for the "page" answer, and neither of its placeholders is
        // required.
        if (!r.location)
            r.page = redirect->templ("page", {"target", "targetScript"}, {});
        redirect->noOtherFields();
        form.redirect = std::move(r);
    }
    // redirectLink in resultPage() gives an empty text when there is no redirect section, so such
    // a template would produce links without an address. This stops it while the profile is read.
    const auto needsRedirect = [&](const Fields& fields, const char* key, const std::string& text) {
        if (holds(text, "redirect") && !form.redirect)
            fields.fail(fields.field(key), "holds {redirect}, but the demo section has no redirect");
    };

    form.page = demo.templ("page", {"keyword", "page", "results", "next", "previous", "related"}, {"results"});
    form.result = demo.templ("result", {"number", "target", "title", "redirect", "keyword", "page"}, {"title"});
    // templ() can only require every name in its list, so this either-or rule needs its own check.
    if (!holds(form.result, "target") && !holds(form.result, "redirect"))
        demo.fail(demo.field("result"), "must hold {target} or {redirect}");
    needsRedirect(demo, "result", form.result);
    // When the key is absent bareResult stays empty, and resultPage() then uses the ordinary
    // result template throughout.
    if (demo.has("bareResult")) {
        form.bareResult =
            demo.templ("bareResult", {"number", "title", "redirect", "keyword", "page"}, {"title", "redirect"});
        needsRedirect(demo, "bareResult", form.bareResult);
    }

    const auto next = demo.object("next");
    if (!next)
        demo.fail(demo.field("next"), "is missing");
    form.next = readLink(*next);
    if (const auto previous = demo.object("previous"))
        form.previous = readLink(*previous);
    const std::string pastLast = demo.text("pastLastPage", std::string("end"));
    if (pastLast != "end" && pastLast != "repeat")
        demo.fail(demo.field("pastLastPage"), "must be end or repeat");
    form.repeatPastLast = pastLast == "repeat";

    if (const auto related = demo.object("related")) {
        form.related.texts = related->texts("texts");
        for (size_t i = 0; i < form.related.texts.size(); ++i) {
            bool other = false;
            // The keyword is the only value resultPage() supplies for these texts; the flag stays
            // set once another name has been seen.
            eachPlaceholder(form.related.texts[i],
                            [&](size_t, size_t, std::string_view n) { other |= n != "keyword"; });
            if (other)
                related->fail(related->field("texts") + "[" + std::to_string(i) + "]", "may hold only {keyword}");
        }
        form.related.url = related->templ("url", {"text", "keyword"}, {"text"});
        form.related.html = related->templ("html", {"text", "url"}, {});
        related->noOtherFields();
    }

    for (const Fields& item : demo.objects("noise")) {
        DemoForm::Noise n;
        // The lower limit of 0 keeps the cast to an unsigned type from wrapping round.
        n.after = static_cast<size_t>(item.number("after", 0, 0, 1000000));
        n.target = item.templ("target", {"keyword", "page"}, {}, std::string());
        n.html = item.templ("html", {"keyword", "page", "related", "target", "redirect"}, {});
        // {redirect} needs the target too, since the link's token is made from it.
        if ((holds(n.html, "target") || holds(n.html, "redirect")) && n.target.empty())
            item.fail(item.field("html"), "holds {target} or {redirect}, but the item has no target");
        needsRedirect(item, "html", n.html);
        item.noOtherFields();
        form.noise.push_back(std::move(n));
    }

    const auto block = demo.object("block");
    if (!block)
        demo.fail(demo.field("block"), "is missing");
    // Without a redirect, the template, path and parameter all stay empty. Block has no field for
    // a prefix, so {blocked} must be the whole value here, unlike {token} in the redirect link.
    if (block->has("redirect")) {
        form.block.redirect = block->templ("redirect", {"blocked"}, {"blocked"});
        const auto place = parameterHolding(form.block.redirect, "{blocked}");
        if (!place || !form.block.redirect.starts_with('/') || !place->prefix.isEmpty())
            block->fail(block->field("redirect"), "must be a path whose query has {blocked} as a whole value");
        form.block.path = place->path;
        form.block.parameter = place->parameter;
    }
    form.block.status = block->number("status", 200, 200, 599);
    form.block.page = block->templ("page", {"blocked", "solveForm"}, {"solveForm"});
    block->noOtherFields();

    demo.noOtherFields();
    return form;
}

QByteArray DemoForm::contentType() const
{
    // Must agree with the page functions, which convert their finished UTF-8 text when gbk is set.
    return gbk ? QByteArray("text/html; charset=GBK") : QByteArray("text/html; charset=UTF-8");
}

std::optional<DemoForm::Search> DemoForm::parseSearch(QByteArrayView query) const
{
    Search search;
    // A missing keyword becomes an empty one and is not an error; a missing offset likewise means
    // the first page.
    search.keyword = queryParameter(query, keywordParameter).value_or(QByteArray());
    qint64 offset = offsetFirst;
    if (const auto value = queryParameter(query, offsetParameter)) {
        const auto number = parseOffset(*value);
        // Refusing offsets before the first keeps the difference below from going negative.
        if (!number || *number < offsetFirst)
            return std::nullopt;
        offset = *number;
    }
    // Integer division maps offsets within a step to the same page: with offsetFirst 1 and
    // offsetStep 10, both 11 and 15 give page index 1.
    search.page = (offset - offsetFirst) / offsetStep;
    return search;
}

// Builds the page inside out: related searches, then noise and results, then the frame around
// them. All text is UTF-8 until the last line. Values are escaped before they enter an html
// template, while finished fragments such as relatedHtml and results go in as they are.
QByteArray DemoForm::resultPage(const EngineOptions& options, const Search& search) const
{
    const QByteArray& sent = search.keyword;
    const std::string kwText = keywordUtf8 ? str(sent) : utf8FromAnsi(str(sent));
    // The keyword is kept in two encodings: UTF-8 for the page's text, and this one for
    // resultTarget(). The bytes as sent are used again for links, so a followed link carries the
    // same keyword.
    const QByteArray kwGbk = keywordUtf8 ? bytes(ansiFromUtf8(str(sent))) : sent;
    const std::string shown = escaped(kwText);
    const std::string sentEncoded = encoded(sent);
    // Zero-based like search.page. A setting of 0 or less counts as one page.
    const qint64 lastPage = std::max(options.pagesPerKeyword, 1) - 1;
    // Past the last page the engine serves the last one again, still with a next link.
    const qint64 shownPage = repeatPastLast && search.page > lastPage ? lastPage : search.page;
    // Shows the requested page, not the repeated one: with three pages and "repeat", page index 6
    // lists the results of index 2 but {page} reads 7.
    const std::string pageNumber = std::to_string(search.page + 1);

    const auto redirectLink = [&](QByteArrayView target) {
        if (!redirect)
            return std::string();
        const QByteArray token = redirect->base64url ? base64Url(target) : opaqueToken(target);
        return expand(redirect->link, {{"token", str(token)}});
    };

    std::string relatedHtml;
    for (const std::string& textTemplate : related.texts) {
        const std::string relatedText = expand(textTemplate, {{"keyword", kwText}});
        // Puts the related text into the query's encoding before it is percent-encoded, so that
        // parseSearch() gets the bytes it expects when the link is followed.
        const std::string relatedSent = keywordUtf8 ? relatedText : ansiFromUtf8(relatedText);
        const std::string url = expand(related.url, {{"text", encoded(bytes(relatedSent))}, {"keyword", sentEncoded}});
        relatedHtml += expand(related.html, {{"text", escaped(relatedText)}, {"url", escaped(url)}});
    }

    const auto noiseAt = [&](const Noise& n) {
        const std::string target = expand(n.target, {{"keyword", sentEncoded}, {"page", pageNumber}});
        return expand(n.html, {{"keyword", shown},
                               {"page", pageNumber},
                               {"related", relatedHtml},
                               {"target", escaped(target)},
                               {"redirect", escaped(redirectLink(bytes(target)))}});
    };

    std::string results;
    const auto perPage = static_cast<size_t>(std::max(options.resultsPerPage, 0));
    // Runs one round more than there are results; the last round only places noise. With perPage 0
    // that is the sole round, and it emits every item.
    for (size_t i = 0; i <= perPage; ++i) {
        // An item with after = 0 precedes the first result. One whose after reaches or exceeds the
        // page's size goes behind the last result: with 10 per page, after = 12 follows the tenth.
        for (const Noise& n : noise)
            if (i < perPage ? n.after == i : n.after >= perPage)
                results += noiseAt(n);
        if (i == perPage)
            break;
        // Numbering runs on across pages: page index 2 with 10 per page starts at 21. Using
        // shownPage gives a repeated page the same numbers as the last one.
        const qint64 number = shownPage * static_cast<qint64>(perPage) + static_cast<qint64>(i) + 1;
        const QByteArray target = resultTarget(kwGbk, number);
        // With bareRedirects = 3, results 3, 6, 9 and so on are bare. The test for a positive
        // value must come first, as it guards the remainder against a zero divisor.
        const bool bare = options.bareRedirects > 0 && number % options.bareRedirects == 0 && !bareResult.empty();
        results += expand(bare ? bareResult : result, {{"number", std::to_string(number)},
                                                       {"target", escaped(str(target))},
                                                       {"title", "结果 " + std::to_string(number) + "：" + shown},
                                                       {"redirect", escaped(redirectLink(target))},
                                                       {"keyword", shown},
                                                       {"page", pageNumber}});
    }

    // The inverse of parseSearch(): with offsetFirst 0 and offsetStep 10, page index 2 becomes
    // offset 20. {page} in the link's html is the current page's number, not that of the linked
    // page.
    const auto link = [&](const Link& l, qint64 page) {
        const std::string url =
            expand(l.url, {{"keyword", sentEncoded}, {"offset", std::to_string(offsetFirst + page * offsetStep)}});
        return expand(l.html, {{"url", escaped(url)}, {"keyword", shown}, {"page", pageNumber}});
    };
    // With "end", pages beyond the last have no next link, though they still get a previous one if
    // the form defines it.
    const bool hasNext = repeatPastLast || search.page < lastPage;
    const std::string out =
        expand(page, {{"keyword", shown},
                      {"page", pageNumber},
                      {"results", results},
                      {"next", hasNext ? link(next, search.page + 1) : std::string()},
                      {"previous", previous && search.page > 0 ? link(*previous, search.page - 1) : std::string()},
                      {"related", relatedHtml}});
    return bytes(gbk ? ansiFromUtf8(out) : out);
}

std::optional<QByteArray> DemoForm::redirectTarget(QByteArrayView query) const
{
    if (!redirect)
        return std::nullopt;
    const auto value = queryParameter(query, redirect->parameter);
    // The prefix must match before it is cut off; startsWith() also ensures that the value is long
    // enough for sliced().
    if (!value || !value->startsWith(redirect->valuePrefix))
        return std::nullopt;
    const QByteArray token = value->sliced(redirect->valuePrefix.size());
    if (redirect->base64url) {
        QByteArray target = fromBase64Url(token);
        return target.isEmpty() ? std::nullopt : std::optional<QByteArray>(target);
    }
    return fromOpaqueToken(token);
}

QByteArray DemoForm::redirectResponse(QByteArrayView target) const
{
    // The target goes into a header: no line breaks or other controls.
    for (const char c : target)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) == 0x7F)
            return DemoEngine::badRequest();
    // The test for a missing redirect also protects the lines below, which read redirect->page.
    if (!redirect || redirect->location)
        return httpResponse(302, contentType(), "", "Location: " + target.toByteArray());
    // The same address needs two escapings, one for HTML text or attributes and one for a string
    // inside a script.
    const std::string out =
        expand(redirect->page, {{"target", escaped(str(target))}, {"targetScript", scriptString(str(target))}});
    return httpResponse(200, contentType(), bytes(gbk ? ansiFromUtf8(out) : out));
}

// Without a block redirect the template is empty, and so is the result.
QByteArray DemoForm::blockLocation(QByteArrayView blockedAddress) const
{
    return bytes(expand(block.redirect, {{"blocked", encoded(blockedAddress)}}));
}

QByteArray DemoForm::blockPage(QByteArrayView blockedAddress) const
{
    // The address is escaped as text, while solveForm() supplies markup and is inserted unchanged.
    const std::string out =
        expand(block.page, {{"blocked", escaped(str(blockedAddress))}, {"solveForm", str(solveForm(blockedAddress))}});
    return bytes(gbk ? ansiFromUtf8(out) : out);
}

// Walks the built-in profiles in order. A coded form takes precedence over a demo section of the
// same name, and a profile with neither is skipped. An unreadable section throws out of the
// function, so no partial list is returned.
std::vector<NamedForm> builtinForms()
{
    const ProfileSet profiles;
    std::vector<NamedForm> out;
    for (const std::string& name : profiles.names()) {
        const PageProfile& profile = *profiles.find(name);
        // Starts with a default Form, which one of the two branches below replaces before the
        // entry is stored.
        NamedForm named{name, profile.label, bytes(profile.host), Form()};
        if (const auto coded = pageFormNamed(bytes(name)))
            named.form = Form(*coded);
        else if (!profile.demo.empty())
            named.form = Form(std::make_shared<const DemoForm>(readDemoForm(profile)));
        else
            continue;
        out.push_back(std::move(named));
    }
    return out;
}

} // namespace quembry::demo
