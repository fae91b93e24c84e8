#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quembry {

// The locale-aware comparison that ignores letter case and nothing else, over CP936 byte
// strings: full case folding, then an ICU collator of the user's locale at tertiary strength.
class TextCollator final {
public:
    // Empty name: the user's locale (ICU's default). Tests pin a name such as "zh_CN".
    static void setLocale(const std::string& localeName);
    static std::string localeName();
    static int compare(std::string_view a, std::string_view b);
    static bool same(std::string_view a, std::string_view b) { return compare(a, b) == 0; }
    // The collation key: equal keys exactly when same() holds.
    static std::string sortKey(std::string_view text);

    // A per-thread handle for bulk work: sort keys of CP936 lines.
    class Keyer {
    public:
        Keyer();
        ~Keyer();
        Keyer(const Keyer&) = delete;
        Keyer& operator=(const Keyer&) = delete;
        // Appends the line's collation key (NUL-terminated bytes) to out; equal keys mean same().
        void appendSortKey(std::string_view line, std::string& out);
        int compare(std::string_view a, std::string_view b);

    private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };
};

} // namespace quembry
