#include "search/resultpage.h"
#include "search/url.h"

#include "core/codepage.h"
#include "core/textfile.h"
#include "search/linkextract.h"

#include <algorithm>
#include <regex>
#include <unordered_map>

namespace quembry {
namespace {

std::string utf8(const std::u16string& text) { return utf8FromUtf16(text); }

// Patterns are compiled once and answers kept per host: a page repeats its hosts a lot.
bool matchesAny(const std::vector<std::string>& patterns, const std::string& host)
{
    thread_local std::unordered_map<std::string, std::regex> compiled;
    thread_local std::unordered_map<std::string, bool> answers;
    thread_local std::vector<std::string> answeredFor;
    // An answer holds for one pattern list only, so a different list empties the cache, as does
    // growth past 100000 hosts. The compiled expressions stay, being keyed by their own text.
    if (answeredFor != patterns || answers.size() > 100000) {
        answers.clear();
        answeredFor = patterns;
    }
    if (const auto known = answers.find(host); known != answers.end())
        return known->second;
    bool found = false;
    for (const std::string& pattern : patterns) {
        auto it = compiled.find(pattern);
        // A malformed pattern throws std::regex_error here, before anything is cached for it.
        if (it == compiled.end())
            it = compiled.emplace(pattern, std::regex(pattern, std::regex::ECMAScript | std::regex::icase)).first;
        // A match anywhere in the host is enough, so a pattern needs its own anchors: "example"
        // also matches "notexample".
        if (std::regex_search(host, it->second)) {
            found = true;
            break;
        }
    }
    answers.emplace(host, found);
    return found;
}

std::optional<long long> offsetOf(std::string_view query, const std::string& parameter)
{
    const auto value = queryParameter(query, parameter);
    // Twelve digits fit a long long, so stoll cannot overflow. Signs and percent escapes are
    // refused along with other non-digits.
    if (!value || value->empty() || value->size() > 12 || value->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(*value);
}

} // namespace

namespace {

bool isWebAddress(const std::optional<UrlParts>& parts)
{
    return parts && (parts->scheme == "http" || parts->scheme == "https");
}

// A target once the engine's redirect is decoded: fragments dropped, and nothing when it is no
// web address or one of the engine's own sites.
std::optional<std::string> finalTarget(const PageProfile& profile, std::string target, std::string_view pageHost)
{
    for (const std::string& fragment : profile.dropFragments) {
        if (const size_t at = target.find(fragment); at != std::string::npos)
            target.resize(at);
    }
    const auto targetParts = splitUrl(target);
    if (!isWebAddress(targetParts))
        return std::nullopt;
    // The page's own host stands for the engine (the page may come from elsewhere than its real host).
    if (targetParts->host == pageHost || matchesAny(profile.ownHosts, targetParts->host))
        return std::nullopt;
    return target;
}

} // namespace

std::optional<ResultAddress> resultAddress(const PageProfile& profile, std::string_view href, std::string_view pageHost)
{
    const auto parts = splitUrl(href);
    if (!isWebAddress(parts))
        return std::nullopt;
    std::string target(href);
    const bool engineLink = parts->host == pageHost || matchesAny(profile.ownHosts, parts->host);
    if (engineLink) {
        for (const std::string& path : profile.resolvePaths) {
            if (parts->path == path)
                return ResultAddress{target, true};
        }
        for (const PageProfile::Redirect& redirect : profile.redirects) {
            if (parts->path != redirect.path)
                continue;
            const auto value = queryParameter(parts->query, redirect.parameter);
            if (!value || !value->starts_with(redirect.valuePrefix))
                continue;
            const std::string_view payload = std::string_view(*value).substr(redirect.valuePrefix.size());
            const auto decoded =
                redirect.base64url ? base64UrlDecode(percentDecode(payload)) : std::optional(percentDecode(payload));
            if (decoded && !decoded->empty()) {
                target = *decoded;
                break;
            }
        }
    }
    if (auto final = finalTarget(profile, std::move(target), pageHost))
        return ResultAddress{std::move(*final), false};
    return std::nullopt;
}

std::optional<std::string> resultTarget(const PageProfile& profile, std::string_view href, std::string_view pageHost)
{
    const auto address = resultAddress(profile, href, pageHost);
    if (!address || address->redirect)
        return std::nullopt;
    return address->target;
}

std::optional<std::string> resolvedTarget(const PageProfile& profile, std::string_view address,
                                          std::string_view pageHost)
{
    return finalTarget(profile, std::string(address), pageHost);
}

bool lineHasMarker(const std::string& line, const std::vector<std::string>& markers)
{
    // Only the first 4096 bytes of a line are searched, so a marker beyond them or across that
    // limit is not found.
    const std::string_view head(line.data(), std::min<size_t>(line.size(), 4096));
    return std::any_of(markers.begin(), markers.end(),
                       [&](const std::string& m) { return head.find(m) != std::string_view::npos; });
}

std::string redirectPrefix(const PageProfile& profile, const std::string& searchHost)
{
    if (!profile.prefixLinks)
        return {};
    std::string prefix = profile.prefixLinks->prefix;
    if (const size_t at = prefix.find("{host}"); at != std::string::npos)
        prefix.replace(at, 6, searchHost);
    return prefix;
}

PageVerdict readResultPage(const PageProfile& profile, const PageSnapshot& page, const QueryUrls& query)
{
    PageVerdict verdict;
    const std::string location = utf8(page.location);
    const auto where = splitUrl(location);
    const std::string pageHost = where ? where->host : std::string();

    if (profile.prefixLinks) {
        // The classic form: the targets behind the redirect prefix, byte for byte as the page's
        // code page has them; nothing is listed before the browser has shown a page.
        const std::string prefix = redirectPrefix(profile, query.SearchHost);
        if (!page.location.empty()) {
            for (const PageLink& link : page.links) {
                if (const auto target = redirectTarget(toAnsi(link.href), prefix, profile.prefixLinks->maxTargetBytes,
                                                       profile.prefixLinks->cutBefore))
                    verdict.rows.push_back({utf8FromAnsi(*target), utf8(link.text)});
            }
        }
    }
    for (const PageResult& result : page.results) {
        // The first candidate that is a web address is the result's; a later one is no fallback
        // for an address that leads to the engine itself.
        const auto candidate = std::find_if(result.targets.begin(), result.targets.end(),
                                            [](const std::u16string& t) { return isWebAddress(splitUrl(utf8(t))); });
        if (candidate == result.targets.end())
            continue;
        if (const auto address = resultAddress(profile, utf8(*candidate), pageHost)) {
            if (address->redirect)
                verdict.redirects.push_back(verdict.rows.size());
            verdict.rows.push_back({address->target, utf8(result.title)});
        }
    }
    for (const std::u16string& text : page.related) {
        std::string suggestion = utf8(text);
        if (!suggestion.empty() &&
            std::find(verdict.related.begin(), verdict.related.end(), suggestion) == verdict.related.end())
            verdict.related.push_back(std::move(suggestion));
    }

    std::vector<std::string> nextTexts, blockTexts;
    for (const std::string& t : profile.nextTexts)
        nextTexts.push_back(ansiFromUtf8(t));
    for (const std::string& t : profile.blockTexts)
        blockTexts.push_back(ansiFromUtf8(t));
    if (page.bodyText && (!nextTexts.empty() || !blockTexts.empty())) {
        for (const std::string& line : splitLines(toAnsi(*page.bodyText))) {
            verdict.next = verdict.next || lineHasMarker(line, nextTexts);
            verdict.block = verdict.block || lineHasMarker(line, blockTexts);
        }
    }
    verdict.next = verdict.next || page.nextMark;
    if (profile.nextOffsetLinks && !verdict.next) {
        const std::string path = query.searchPath();
        const std::string parameter = query.offsetParameter();
        const long long current =
            (where ? offsetOf(where->query, parameter) : std::nullopt).value_or(query.Form.offsetFirst);
        for (const PageLink& link : page.links) {
            const auto parts = splitUrl(utf8(link.href));
            if (!parts || parts->path != path ||
                (parts->host != pageHost && !matchesAny(profile.ownHosts, parts->host)))
                continue;
            const auto offset = offsetOf(parts->query, parameter);
            if (offset && *offset > current) {
                verdict.next = true;
                break;
            }
        }
    }

    verdict.block = verdict.block || page.blockMark;
    if (where) {
        for (const std::string& path : profile.blockPaths)
            verdict.block = verdict.block || where->path.starts_with(path);
        verdict.block = verdict.block || matchesAny(profile.blockHosts, where->host);
    }
    const std::string title = utf8(page.title);
    for (const std::string& text : profile.blockTitles)
        verdict.block = verdict.block || title.find(text) != std::string::npos;
    verdict.consent =
        (where && matchesAny(profile.consentHosts, where->host)) || (page.consentMark && page.results.empty());
    return verdict;
}

PageQueries pageQueries(const PageProfile& profile)
{
    PageQueries q;
    q.resultLinks = profile.linkRules;
    q.resultItems = profile.itemRules;
    q.relatedSelectors = profile.relatedSelectors;
    q.nextSelectors = profile.nextSelectors;
    q.blockSelectors = profile.blockSelectors;
    q.consentSelectors = profile.consentSelectors;
    return q;
}

} // namespace quembry
