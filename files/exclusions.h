#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// An exclusion file: sites and title words a user never wants. A line is a domain ("zhihu.com"
// leaves out zhihu.com and every host under it; "*.zhihu.com", ".zhihu.com" and
// "http://zhihu.com/" mean the same; an IDN in Unicode or ACE), an IP address (that host only),
// "title:WORD" (rows whose title holds WORD, letter case ignored), or a "#" comment.
namespace quembry {

struct ExclusionProblem {
    int line = 0;        // counted from 1
    std::string message; // "排除文件第 N 行无法使用：“LINE”（REASON）", UTF-8
};

struct ExclusionsRead;

class Exclusions final {
public:
    // The file's bytes: UTF-8 (a byte-order mark accepted), or GBK when they are not valid UTF-8.
    static ExclusionsRead parse(std::string_view bytes);
    // The same from a file; throws the stream error "Cannot open file %s" when it cannot be read.
    static ExclusionsRead read(const std::filesystem::path& path);

    // True when the target's host or one of its parent domains is listed, or the title holds a
    // listed word; both are UTF-8, the target a full URL.
    bool excluded(std::string_view targetUtf8, std::string_view titleUtf8) const;
    // True when the file listed nothing usable.
    bool empty() const { return hosts_.empty() && words_.empty(); }

private:
    struct Node {
        std::vector<std::pair<unsigned char, int32_t>> next; // sorted by byte
        int32_t fail = 0;
        bool match = false; // a word ends here or at a node its failure links reach
    };

    void addWord(const std::string& folded);
    void buildMatcher();
    int32_t step(int32_t state, unsigned char byte) const;
    bool titleHoldsWord(std::string_view titleUtf8) const;

    std::unordered_set<std::string> hosts_; // lower-case ACE domains and IP hosts
    std::vector<std::string> words_;        // case-folded UTF-8
    std::vector<Node> nodes_;               // Aho-Corasick automaton over the words' bytes
};

struct ExclusionsRead {
    Exclusions exclusions;                  // every usable line
    std::vector<ExclusionProblem> problems; // the lines left out, in file order
};

} // namespace quembry
