// The locale order of text for the runtime layer: an ICU collator for the
// user's locale, used for UTF-16 comparisons (wide-string keys) and as the
// source from which the engine builds its 8-bit string order.
//
// The locale comes from LC_ALL, LC_COLLATE or LANG (the first one set);
// "C", "POSIX" or nothing means ICU's root order. Tests and tools pin it
// with SetCollationLocale. Comparisons use "string sort": punctuation and
// blanks are ordinary characters (ICU's non-ignorable alternate handling).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace smulo {

class TLocaleCollator {
public:
    // A collator for `localeName` ("nl_NL", "tr_TR", "" for the root order).
    // A name ICU does not know falls back to the root order; never raises.
    explicit TLocaleCollator(std::string_view localeName);
    ~TLocaleCollator();
    TLocaleCollator(const TLocaleCollator &) = delete;
    TLocaleCollator &operator=(const TLocaleCollator &) = delete;

    // Negative, zero or positive as `a` sorts before, equal to or after `b`.
    // Case-sensitive comparison distinguishes case and accents (tertiary
    // strength); ignoring case, only base letters and accents count.
    int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) const;

    // The locale name the collator was asked for ("" for the root order).
    const std::string &LocaleName() const { return localeName_; }

private:
    struct Collators; // the two ICU collators (tertiary and secondary strength)
    std::string localeName_;
    std::unique_ptr<Collators> collators_;
};

// The collation locale in force: the pinned one, else the environment's
// (see above), as a canonical name without code set ("nl_NL"), "" for root.
std::string CollationLocaleName();
// Pins the collation locale for the whole process ("" pins the root order).
// Not to be called while other threads compare text.
void SetCollationLocale(std::string_view localeName);
// Drops a pin; the environment decides again.
void ClearCollationLocalePin();
// A number that changes whenever the collation locale is pinned or unpinned,
// so that tables derived from the order know when to rebuild.
uint32_t CollationLocaleGeneration();

// The process-wide collator for CollationLocaleName(); lives until the
// process ends.
const TLocaleCollator &DefaultCollator();

// DefaultCollator().Compare(a, b, ignoreCase).
int CompareLocaleText(std::u16string_view a, std::u16string_view b, bool ignoreCase);

} // namespace smulo
