#include "search/pageprofile.h"

#include "core/ascii.h"
#include "core/errors.h"
#include "search/builtinprofiles.h"
#include "search/jsonfields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

namespace quembry {
namespace {

using Json = nlohmann::json;

// std::regex reads the number of a back reference (\12) or a repeat count ({2,5}) with no
// overflow check: a long run of digits is undefined behaviour, or silently another number. No
// pattern with a number above its 100000-state limit can compile anyway.
constexpr uint32_t kLargestRegexNumber = 100000;

// Whether a run of digits starting at `at` is above the largest number; `at` moves past it.
bool oversizedDigits(std::string_view pattern, size_t& at)
{
    uint32_t value = 0;
    for (; at < pattern.size() && isAsciiDigit(pattern[at]); ++at) {
        value = value * 10 + static_cast<uint32_t>(pattern[at] - '0');
        if (value > kLargestRegexNumber)
            return true;
    }
    return false;
}

// Digits after a backslash, and in {m}, {m,} and {m,n}, wherever they stand: a "{" inside
// brackets is taken for a count too, which at worst refuses a pattern nobody writes.
bool hasOversizedNumber(std::string_view pattern)
{
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i++];
        if (c == '\\' && i < pattern.size() && !isAsciiDigit(pattern[i])) {
            ++i; // an escaped character, "\\" among them, starts nothing
        } else if (c == '\\') {
            if (oversizedDigits(pattern, i))
                return true;
        } else if (c == '{') {
            if (oversizedDigits(pattern, i))
                return true;
            if (i < pattern.size() && pattern[i] == ',' && oversizedDigits(pattern, ++i))
                return true;
        }
    }
    return false;
}

// A profile's object: the shared field readers and the two only profiles have.
class Reader final : public JsonFields<Reader> {
public:
    using JsonFields::JsonFields;
    static constexpr const char* kWhat = "a profile";

    // The fallback passes through the same test, so an empty one would be refused too.
    std::string nonEmptyText(const char* key, std::optional<std::string> fallback = std::nullopt) const
    {
        std::string v = text(key, std::move(fallback));
        if (v.empty())
            fail(field(key), "must not be empty");
        return v;
    }

    // Regular expressions, checked now so that a broken one is named before any search.
    std::vector<std::string> patterns(const char* key) const
    {
        std::vector<std::string> out = texts(key);
        for (size_t i = 0; i < out.size(); ++i) {
            if (hasOversizedNumber(out[i]))
                fail(field(key) + "[" + std::to_string(i) + "]",
                     "is not a regular expression: a back reference or repeat count above " +
                         std::to_string(kLargestRegexNumber));
            try {
                std::regex check(out[i], std::regex::ECMAScript | std::regex::icase);
            } catch (const std::regex_error& e) {
                fail(field(key) + "[" + std::to_string(i) + "]",
                     std::string("is not a regular expression: ") + e.what());
            }
        }
        return out;
    }
};

void checkTemplate(const Reader& query, const std::string& url)
{
    const auto count = [&](std::string_view what) {
        size_t n = 0;
        for (size_t at = url.find(what); at != std::string::npos; at = url.find(what, at + 1))
            ++n;
        return n;
    };
    // Zero and two occurrences are both refused. {scheme} and {suffix} are not in this list, so
    // they may be absent or repeated.
    for (const char* required : {"{host}", "{keyword}", "{offset}"}) {
        if (count(required) != 1)
            query.fail(query.field("url"), std::string("must hold ") + required + " once");
    }
    if (url.find("{keyword}") > url.find("{offset}"))
        query.fail(query.field("url"), "must hold {keyword} before {offset}");
    // Known placeholders are erased from a copy, so a brace that remains belongs to an unknown or
    // broken one. For example, {host}/{page} leaves /{page} and is refused.
    std::string rest = url;
    for (const char* known : {"{host}", "{keyword}", "{offset}", "{scheme}", "{suffix}"}) {
        for (size_t at = rest.find(known); at != std::string::npos; at = rest.find(known))
            rest.erase(at, std::string_view(known).size());
    }
    if (rest.find('{') != std::string::npos || rest.find('}') != std::string::npos)
        query.fail(query.field("url"), "holds a placeholder other than {scheme} {host} {keyword} {offset} {suffix}");
    if (!url.starts_with("{scheme}://") && !url.starts_with("http://") && !url.starts_with("https://"))
        query.fail(query.field("url"), "must start with {scheme}://, http:// or https://");
}

} // namespace

PageProfile parseProfile(std::string_view json, const std::string& file)
{
    Json root;
    try {
        root = Json::parse(json.begin(), json.end());
    } catch (const Json::exception& e) {
        // Not only syntax: a number too big for a double is out_of_range. The parser's text names
        // the line and column; its "[json.exception...] " tag says nothing.
        std::string what = e.what();
        if (const size_t tag = what.find("] "); what.starts_with("[json.") && tag != std::string::npos)
            what.erase(0, tag + 2);
        throw Error(file + ": not a JSON text: " + what);
    }
    const Reader top(root, file, "");
    PageProfile p;
    p.name = top.nonEmptyText("name");
    if (p.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
        top.fail("name", "may hold only small letters, digits, - and _");
    p.label = top.text("label", p.name);
    if (p.label.empty())
        p.label = p.name;
    p.scripts = top.flag("scripts", false);

    const auto query = top.object("query");
    if (!query)
        top.fail("query", "is missing");
    p.query.urlTemplate = query->nonEmptyText("url");
    checkTemplate(*query, p.query.urlTemplate);
    p.host = query->nonEmptyText("host");
    p.query.scheme = query->text("scheme", std::string("https"));
    if (p.query.scheme != "http" && p.query.scheme != "https")
        query->fail(query->field("scheme"), "must be http or https");
    const std::string encoding = query->text("keywordEncoding", std::string("UTF-8"));
    if (encoding != "UTF-8" && encoding != "GBK")
        query->fail(query->field("keywordEncoding"), "must be UTF-8 or GBK");
    p.query.keywordUtf8 = encoding == "UTF-8";
    p.query.offsetFirst = query->number("offsetFirst", 0, 0, 1000000);
    p.query.offsetStep = query->number("offsetStep", 10, 1, 100000);
    p.query.firstRequestSuffix = query->text("firstRequestSuffix", std::string());
    p.query.laterRequestSuffix = query->text("laterRequestSuffix", std::string());
    query->noOtherFields();

    const auto results = top.object("results");
    if (!results)
        top.fail("results", "is missing");
    if (results->has("prefix")) {
        PageProfile::PrefixLinks links;
        links.prefix = results->nonEmptyText("prefix");
        links.maxTargetBytes = static_cast<size_t>(results->number("maxTargetBytes", 255, 1, 1 << 20));
        links.cutBefore = results->text("cutBefore", std::string());
        p.prefixLinks = links;
    }
    for (const Reader& rule : results->objects("links")) {
        PageProfile::LinkRule r;
        r.select = rule.nonEmptyText("select");
        r.heading = rule.text("heading", std::string());
        rule.noOtherFields();
        p.linkRules.push_back(std::move(r));
    }
    for (const Reader& item : results->objects("items")) {
        PageProfile::ItemRule r;
        r.select = item.nonEmptyText("select");
        r.title = item.nonEmptyText("title");
        for (const Reader& source : item.objects("target")) {
            PageProfile::TargetSource t;
            t.link = source.flag("link", false);
            t.select = source.text("select", std::string());
            t.attribute = source.text("attribute", std::string());
            if (t.link == !t.attribute.empty())
                source.fail(source.field("attribute"), "give either attribute or \"link\": true");
            if (t.link && !t.select.empty())
                source.fail(source.field("select"), "cannot stand beside \"link\": true");
            source.noOtherFields();
            r.targets.push_back(std::move(t));
        }
        if (r.targets.empty())
            r.targets.push_back({{}, {}, true});
        item.noOtherFields();
        p.itemRules.push_back(std::move(r));
    }
    if (p.prefixLinks && (!p.linkRules.empty() || !p.itemRules.empty()))
        results->fail(results->field(p.linkRules.empty() ? "items" : "links"), "cannot stand beside prefix");
    if (!p.prefixLinks && p.linkRules.empty() && p.itemRules.empty())
        results->fail(results->field("links"), "is missing (or give items or prefix)");
    for (const Reader& redirect : results->objects("redirects")) {
        PageProfile::Redirect r;
        r.path = redirect.nonEmptyText("path");
        r.parameter = redirect.nonEmptyText("parameter");
        r.valuePrefix = redirect.text("valuePrefix", std::string());
        const std::string decode = redirect.text("decode", std::string("percent"));
        if (decode != "percent" && decode != "base64url")
            redirect.fail(redirect.field("decode"), "must be percent or base64url");
        r.base64url = decode == "base64url";
        redirect.noOtherFields();
        p.redirects.push_back(std::move(r));
    }
    p.resolvePaths = results->texts("resolve");
    for (size_t i = 0; i < p.resolvePaths.size(); ++i) {
        if (!p.resolvePaths[i].starts_with('/'))
            results->fail(results->field("resolve") + "[" + std::to_string(i) + "]", "must be a path starting with /");
    }
    p.dropFragments = results->texts("dropFragments");
    p.ownHosts = results->patterns("ownHosts");
    results->noOtherFields();

    if (const auto next = top.object("nextPage")) {
        p.nextSelectors = next->texts("selectors");
        p.nextTexts = next->texts("texts");
        p.nextOffsetLinks = next->flag("offsetLinks", false);
        p.repeatEnds = next->flag("repeatEnds", false);
        next->noOtherFields();
    }
    if (p.nextSelectors.empty() && p.nextTexts.empty() && !p.nextOffsetLinks)
        top.fail("nextPage", "must say how the next page is marked");
    if (const auto block = top.object("block")) {
        p.blockSelectors = block->texts("selectors");
        p.blockTexts = block->texts("texts");
        p.blockPaths = block->texts("paths");
        p.blockTitles = block->texts("titles");
        p.blockHosts = block->patterns("hosts");
        block->noOtherFields();
    }
    if (const auto consent = top.object("consent")) {
        p.consentSelectors = consent->texts("selectors");
        p.consentHosts = consent->patterns("hosts");
        consent->noOtherFields();
    }
    p.relatedSelectors = top.texts("related");
    if (const auto demo = top.object("demo"))
        p.demo = root.at("demo").dump();
    top.noOtherFields();
    return p;
}

ProfileSet::ProfileSet()
{
    for (const BuiltinProfile& builtin : builtinProfiles())
        add(parseProfile(builtin.json, builtin.name + std::string(".json")));
}

ProfileSet::ProfileSet(const std::filesystem::path& folder) : ProfileSet()
{
    std::error_code ec;
    // With the error code, a folder that is missing or cannot be examined does not throw. The set
    // then holds just the builtin profiles, and no problem is recorded.
    if (!std::filesystem::is_directory(folder, ec))
        return;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".json")
            files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the order of added profiles and of recorded
    // problems repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::string shown = pathText(path);
        try {
            std::ifstream in(path, std::ios::binary);
            // Thrown to the handler just below, so an unreadable file is recorded in the same way
            // as a malformed one.
            if (!in)
                throw Error(shown + ": cannot be read");
            std::ostringstream text;
            text << in.rdbuf();
            PageProfile profile = parseProfile(text.str(), shown);
            const std::string stem = pathText(path.stem());
            // File names ending in .json within one folder have distinct stems, so this rule keeps
            // one file from replacing another's profile. What a file can replace is a builtin
            // profile of its name.
            if (profile.name != stem)
                throw Error(shown + ": name: must be \"" + stem + "\", as the file is named");
            // Reached only when the file passed each check, so a broken file leaves the builtin
            // profile of the same name in place.
            add(std::move(profile));
        } catch (const Error& e) {
            problems_.push_back({shown, e.what()});
        }
    }
}

void ProfileSet::add(PageProfile profile)
{
    const auto same =
        std::find_if(profiles_.begin(), profiles_.end(), [&](const PageProfile& p) { return p.name == profile.name; });
    // A replacement takes over the old entry's position, so overriding a builtin profile does not
    // change the order that names gives. A new name goes to the end.
    if (same != profiles_.end())
        *same = std::move(profile);
    else
        profiles_.push_back(std::move(profile));
}

// The match is exact, and an unknown name gives null. The pointer refers into profiles_, so it
// must not be used after the set is gone.
const PageProfile* ProfileSet::find(const std::string& name) const
{
    const auto found =
        std::find_if(profiles_.begin(), profiles_.end(), [&](const PageProfile& p) { return p.name == name; });
    return found == profiles_.end() ? nullptr : &*found;
}

// Builtin names come first in their own order, then names new from the folder in path order.
std::vector<std::string> ProfileSet::names() const
{
    std::vector<std::string> out;
    for (const PageProfile& p : profiles_)
        out.push_back(p.name);
    return out;
}

} // namespace quembry
