/*
 * Turns UTF-8 targets into a CP936 text file, or into the indexes of the rows to keep. Both
 * functions convert a target before comparing it, so characters that become "?" can make two
 * targets equal. Neither keeps state between calls.
 */
#include "files/resultsave.h"

#include "core/codepage.h"
#include "core/textfile.h"
#include "files/sites.h"
#include "sort/linekeyer.h"

#include <optional>
#include <unordered_set>

namespace quembry {

void saveResults(const std::filesystem::path& path, const std::vector<std::string>& targets, bool dedupe)
{
    size_t total = 0;
    // Only a reservation, with 2 for CR LF: a Chinese character usually takes three bytes in
    // UTF-8, two in CP936.
    for (const auto& t : targets)
        total += t.size() + 2;
    std::string bytes;
    bytes.reserve(total);
    std::string line;

    // Equal collation keys mean equal targets, so a hash set of keys finds repeats.
    std::optional<LineKeyer> keyer;
    std::unordered_set<std::string> seen;
    if (dedupe) {
        keyer.emplace();
        seen.reserve(targets.size());
    }
    std::string key;
    for (const auto& target : targets) {
        line = ansiFromUtf8(target);
        if (dedupe) {
            // The key is appended, so the last target's must go first.
            key.clear();
            keyer->appendSortKey(line, key);
            if (!seen.insert(key).second)
                continue;
        }
        bytes += line;
        bytes += "\r\n";
    }
    replaceFile(path, bytes, WriteErrors::Stream);
}

std::vector<size_t> rowsToSave(const std::vector<std::string>& targets, bool dedupe, bool onePerSite)
{
    std::vector<size_t> kept;
    std::optional<LineKeyer> keyer;
    std::unordered_set<std::string> seen;
    if (dedupe)
        keyer.emplace();
    SiteFilter sites;
    std::string key;
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::string target = ansiFromUtf8(targets[i]);
        if (dedupe) {
            key.clear();
            keyer->appendSortKey(target, key);
            if (!seen.insert(key).second)
                continue;
        }
        // firstOfSite records the site as it tests: asking twice for one row would drop it.
        if (onePerSite && !sites.firstOfSite(target))
            continue;
        kept.push_back(i);
    }
    return kept;
}

} // namespace quembry
