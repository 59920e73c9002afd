/*
 * Compares UTF-16 text by locale with ICU collators. Each TLocaleCollator holds a case-sensitive
 * and a case-insensitive collator for one locale. The locale comes from a pin set by
 * SetCollationLocale or, without one, from the environment's LC_COLLATE. Each pin change bumps a
 * generation counter, and DefaultCollator picks again when that counter has moved. Collators it
 * creates are kept for the life of the process, so references it returned stay valid after later
 * changes.
 */
#include "platform/core/Collator.h"

#include "platform/core/FormatSettings.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace smulo {
namespace {

std::unique_ptr<icu::Collator> MakeCollator(const icu::Locale &locale, UColAttributeValue strength)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // An unknown or failing locale falls back to the root locale; nullptr comes back only when
    // that fails too.
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            return nullptr;
    }
    status = U_ZERO_ERROR;
    collator->setAttribute(UCOL_STRENGTH, strength, status);
    // Non-ignorable makes spaces and punctuation count in the order.
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return collator;
}

std::mutex pinMutex;
std::optional<std::string> pinnedLocale;
std::atomic<uint32_t> generation{1};

// Collators are kept for the life of the process, so that references handed
// out stay valid after a re-pin.
std::vector<std::unique_ptr<TLocaleCollator>> &AllCollators()
{
    static std::vector<std::unique_ptr<TLocaleCollator>> collators;
    return collators;
}
// current and currentGeneration start out unmatched with generation, so the first DefaultCollator
// call builds a collator.
std::atomic<const TLocaleCollator *> current{nullptr};
std::atomic<uint32_t> currentGeneration{0};

} // namespace

struct TLocaleCollator::Collators {
    std::unique_ptr<icu::Collator> caseSensitive;
    std::unique_ptr<icu::Collator> caseInsensitive;
};

TLocaleCollator::TLocaleCollator(std::string_view localeName)
    : localeName_(localeName), collators_(std::make_unique<Collators>())
{
    const icu::Locale locale = localeName_.empty() ? icu::Locale::getRoot() : icu::Locale(localeName_.c_str());
    // Tertiary strength tells case apart; secondary ignores case but still tells accents apart.
    collators_->caseSensitive = MakeCollator(locale, UCOL_TERTIARY);
    collators_->caseInsensitive = MakeCollator(locale, UCOL_SECONDARY);
}

TLocaleCollator::~TLocaleCollator() = default;

int TLocaleCollator::Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) const
{
    const icu::Collator *collator = ignoreCase ? collators_->caseInsensitive.get() : collators_->caseSensitive.get();
    // Without a collator, and on an ICU error below, it compares code units; only the sign of that
    // result carries meaning.
    if (!collator)
        return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator->compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
    if (U_FAILURE(status))
        return a.compare(b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::string CollationLocaleName()
{
    {
        std::lock_guard lock(pinMutex);
        if (pinnedLocale)
            return *pinnedLocale;
    }
    return LocaleNameFromEnvironment("LC_COLLATE");
}

void SetCollationLocale(std::string_view localeName)
{
    std::lock_guard lock(pinMutex);
    // Drops any encoding or modifier suffix, so "de_DE.UTF-8" pins "de_DE"; "C" and "POSIX" become
    // empty, which selects the root locale.
    std::string name(localeName.substr(0, localeName.find_first_of(".@")));
    if (name == "C" || name == "POSIX")
        name.clear();
    // Even an empty pin overrides the environment until ClearCollationLocalePin is called.
    pinnedLocale = name;
    // The new generation makes the next DefaultCollator call pick its collator again.
    generation.fetch_add(1);
}

void ClearCollationLocalePin()
{
    std::lock_guard lock(pinMutex);
    pinnedLocale.reset();
    generation.fetch_add(1);
}

uint32_t CollationLocaleGeneration()
{
    return generation.load(std::memory_order_acquire);
}

const TLocaleCollator &DefaultCollator()
{
    const uint32_t wanted = CollationLocaleGeneration();
    // Fast path without a lock once the collator for the current generation is in place.
    if (currentGeneration.load(std::memory_order_acquire) == wanted)
        return *current.load(std::memory_order_acquire);
    static std::mutex buildMutex;
    std::lock_guard lock(buildMutex);
    // Checked again under the lock, since another thread may have built it in the meantime.
    if (currentGeneration.load(std::memory_order_acquire) != wanted) {
        const std::string name = CollationLocaleName();
        const TLocaleCollator *chosen = current.load();
        // The current collator is reused when the name is unchanged; otherwise a new one is
        // appended, even for a locale used earlier.
        if (!chosen || chosen->LocaleName() != name) {
            AllCollators().push_back(std::make_unique<TLocaleCollator>(name));
            chosen = AllCollators().back().get();
        }
        current.store(chosen, std::memory_order_release);
        currentGeneration.store(wanted, std::memory_order_release);
    }
    return *current.load(std::memory_order_acquire);
}

int CompareLocaleText(std::u16string_view a, std::u16string_view b, bool ignoreCase)
{
    return DefaultCollator().Compare(a, b, ignoreCase);
}

} // namespace smulo
