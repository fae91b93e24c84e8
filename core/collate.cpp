#include "core/collate.h"

#include "core/codepage.h"
#include "core/errors.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace quembry {
namespace {

std::mutex g_mutex;
std::string g_localeName;
std::atomic<unsigned> g_generation{1};

std::unique_ptr<icu::Collator> makeCollator()
{
    std::string name;
    {
        std::lock_guard lock(g_mutex);
        name = g_localeName;
    }
    icu::Locale locale = name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
    // The C/POSIX locale means no user locale; its ICU form is ASCII code-point order, so the
    // root collation stands in for it.
    if (std::string(locale.getName()) == "en_US_POSIX")
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !coll) {
        status = U_ZERO_ERROR;
        coll.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !coll)
            throw Error("collator unavailable");
    }
    // Letter case is folded away before collation, so the third level keeps only what case
    // is not: width, kana type, compatibility forms.
    coll->setStrength(icu::Collator::TERTIARY);
    return coll;
}

icu::UnicodeString unicodeOf(std::string_view ansi)
{
    const std::u16string u = fromAnsi(ansi);
    icu::UnicodeString text(u.data(), static_cast<int32_t>(u.size()));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return text;
}

// Collators are not shared between threads; each thread keeps one per locale setting.
icu::Collator& threadCollator()
{
    thread_local std::unique_ptr<icu::Collator> coll;
    thread_local unsigned generation = 0;
    const unsigned current = g_generation.load();
    if (!coll || generation != current) {
        coll = makeCollator();
        generation = current;
    }
    return *coll;
}

} // namespace

void TextCollator::setLocale(const std::string& localeName)
{
    {
        std::lock_guard lock(g_mutex);
        g_localeName = localeName;
    }
    ++g_generation;
}

std::string TextCollator::localeName()
{
    std::lock_guard lock(g_mutex);
    return g_localeName;
}

int TextCollator::compare(std::string_view a, std::string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto r = threadCollator().compare(unicodeOf(a), unicodeOf(b), status);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string TextCollator::sortKey(std::string_view text)
{
    const icu::UnicodeString u = unicodeOf(text);
    icu::Collator& coll = threadCollator();
    std::string key(64, '\0');
    int32_t n = coll.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (n > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(n));
        n = coll.getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
    }
    key.resize(static_cast<size_t>(n));
    return key;
}

struct TextCollator::Keyer::Impl {
    std::unique_ptr<icu::Collator> coll = makeCollator();
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256);
};

TextCollator::Keyer::Keyer() : impl_(std::make_unique<Impl>()) {}
TextCollator::Keyer::~Keyer() = default;

void TextCollator::Keyer::appendSortKey(std::string_view line, std::string& out)
{
    const icu::UnicodeString u = unicodeOf(line);
    int32_t n = impl_->coll->getSortKey(u, impl_->buffer.data(), static_cast<int32_t>(impl_->buffer.size()));
    if (n > static_cast<int32_t>(impl_->buffer.size())) {
        impl_->buffer.resize(static_cast<size_t>(n));
        n = impl_->coll->getSortKey(u, impl_->buffer.data(), n);
    }
    // The key ends in a NUL byte, which keeps a key from being a prefix of another.
    out.append(reinterpret_cast<const char*>(impl_->buffer.data()), static_cast<size_t>(n));
}

int TextCollator::Keyer::compare(std::string_view a, std::string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto r = impl_->coll->compare(unicodeOf(a), unicodeOf(b), status);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

} // namespace quembry
