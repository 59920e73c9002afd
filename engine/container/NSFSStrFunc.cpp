#include "engine/container/NSFSStrFunc.h"

#include "platform/core/CodePage.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unicode/ucol.h>

namespace smulo {

namespace {

struct CollatorCloser {
    void operator()(UCollator *collator) const { ucol_close(collator); }
};

std::mutex gCollatorLock;
std::shared_ptr<UCollator> gCollator;

std::string LocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            std::string name(value);
            const size_t cut = name.find_first_of(".@");
            if (cut != std::string::npos)
                name.resize(cut);
            if (name == "C" || name == "POSIX")
                return "";
            return name;
        }
    }
    return "";
}

std::shared_ptr<UCollator> Collator()
{
    std::lock_guard<std::mutex> guard(gCollatorLock);
    if (!gCollator) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator *collator = ucol_open(LocaleName().c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
        }
        if (collator != nullptr) {
            // Secondary strength: letters that differ only in case are equal.
            ucol_setStrength(collator, UCOL_SECONDARY);
            gCollator.reset(collator, CollatorCloser());
        }
    }
    return gCollator;
}

bool IsAscii(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

bool SameLetter(unsigned char a, unsigned char b)
{
    if (a == b)
        return true;
    return (a ^ b) == 32 && (a & b) >= 65;
}

} // namespace

int NSFSCompareText(const std::string &a, const std::string &b)
{
    const std::shared_ptr<UCollator> collator = Collator();
    if (!collator) {
        // No collator at all: compare by upper-cased bytes.
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const int x = std::toupper(static_cast<unsigned char>(a[i]));
            const int y = std::toupper(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    UCollationResult result;
    if (IsAscii(a) && IsAscii(b)) {
        UErrorCode status = U_ZERO_ERROR;
        result = ucol_strcollUTF8(collator.get(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                                  static_cast<int32_t>(b.size()), &status);
    } else {
        const std::u16string x = Win1252ToUtf16(a);
        const std::u16string y = Win1252ToUtf16(b);
        result = ucol_strcoll(collator.get(), reinterpret_cast<const UChar *>(x.data()),
                              static_cast<int32_t>(x.size()), reinterpret_cast<const UChar *>(y.data()),
                              static_cast<int32_t>(y.size()));
    }
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

bool NSFSSameText(const std::string &a, const std::string &b)
{
    return NSFSCompareText(a, b) == 0;
}

bool NSFSMatchesMask(const std::string &name, const std::string &pattern)
{
    if (pattern == "*.*")
        return true;
    // Greedy matching with one remembered star: linear in practice and free
    // of the exponential backtracking a recursive matcher shows on masks with
    // many stars.
    size_t n = 0;
    size_t p = 0;
    size_t starPattern = std::string::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ||
                    SameLetter(static_cast<unsigned char>(pattern[p]), static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (starPattern != std::string::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void NSFSResetCollation()
{
    std::lock_guard<std::mutex> guard(gCollatorLock);
    gCollator.reset();
}

} // namespace smulo
