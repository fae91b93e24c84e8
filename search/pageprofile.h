#pragma once

#include "search/ports.h"
#include "search/queryurl.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// What one search engine's query and result pages look like. Profiles are data: the built-in
// ones are JSON texts compiled into the program, and a user's file "profiles/NAME.json" beside
// quembry.ini adds a profile or replaces the built-in one of the same name.
struct PageProfile {
    // Result links and elements are described as the browser looks for them.
    using LinkRule = PageQueries::LinkRule;
    using TargetSource = PageQueries::TargetSource;
    using ItemRule = PageQueries::ItemRule;
    // The classic link form: the target is what follows `prefix` ("{host}" is the search host)
    // at the start of the href, cut to `maxTargetBytes`, then before `cutBefore`; nothing decoded.
    struct PrefixLinks {
        std::string prefix;
        size_t maxTargetBytes = 255;
        std::string cutBefore;
    };
    // An engine's redirect: a link to `path` whose `parameter` (after `valuePrefix`) holds the
    // target, percent-encoded or, with base64url, as base64url text.
    struct Redirect {
        std::string path;
        std::string parameter;
        std::string valuePrefix;
        bool base64url = false;
    };

    std::string name;  // "classic", "google", ...: the file's name and what --engine takes
    std::string label; // shown in the window's list
    std::string host;  // the engine's host; --search-host replaces it
    QueryForm query;
    bool scripts = false; // whether the page's own scripts run

    std::optional<PrefixLinks> prefixLinks; // the classic form; else linkRules and itemRules
    std::vector<LinkRule> linkRules;
    std::vector<ItemRule> itemRules;
    std::vector<Redirect> redirects;
    // Paths of the engine's redirects that hide their target: such a link is asked once, not
    // followed, to learn where it leads.
    std::vector<std::string> resolvePaths;
    std::vector<std::string> dropFragments; // a target loses the fragment from any of these on
    std::vector<std::string> ownHosts;      // regular expressions: the engine's own sites, never results

    std::vector<std::string> nextSelectors; // any of these on the page: there is a next page
    std::vector<std::string> nextTexts;     // a line of the page text holding one of these
    bool nextOffsetLinks = false;           // a link to the same search at a higher offset
    bool repeatEnds = false;                // a page that repeats the rows of the page before ends the keyword

    std::vector<std::string> blockSelectors;
    std::vector<std::string> blockTexts;
    std::vector<std::string> blockPaths;  // the page's address path starts with one of these
    std::vector<std::string> blockTitles; // the page's title holds one of these
    std::vector<std::string> blockHosts;  // regular expressions over the page's host

    std::vector<std::string> relatedSelectors; // the engine's suggested searches (CSS), each element's text one

    std::vector<std::string> consentSelectors; // a page of nothing but these (no result link)
    std::vector<std::string> consentHosts;     // regular expressions over the page's host

    std::string demo; // the page form the demo engine serves for this engine (JSON text); the program never reads it

    // The form checks the page text for markers (classic) rather than the document's elements.
    bool classicLinks() const { return prefixLinks.has_value(); }
};

// A profile file that could not be read: the file and the field, in the message.
struct ProfileProblem {
    std::string file;
    std::string message; // UTF-8
};

// Reads one profile from its JSON text; `file` names it in error messages. Throws Error with
// "<file>: <field>: <what is wrong>".
PageProfile parseProfile(std::string_view json, const std::string& file);

// The built-in profiles and a user's own, by name, in a stable order: the built-in ones first.
class ProfileSet {
public:
    // The built-in profiles only.
    ProfileSet();
    // The built-in profiles, then every "*.json" in `folder` (a missing folder is no problem).
    // A file that cannot be read is left out and reported in problems().
    explicit ProfileSet(const std::filesystem::path& folder);

    const PageProfile* find(const std::string& name) const;
    std::vector<std::string> names() const;
    const std::vector<ProfileProblem>& problems() const { return problems_; }

    static constexpr const char* kDefault = "classic";
    static std::filesystem::path folderIn(const std::filesystem::path& appDir) { return appDir / "profiles"; }

private:
    void add(PageProfile profile);

    std::vector<PageProfile> profiles_;
    std::vector<ProfileProblem> problems_;
};

} // namespace quembry
