// A small set of enumerators for the runtime layer: option sets such as
// index options, filter options and locate options, where each enumerator
// is a bit number (0 .. 31) and the set is stored as its bit mask. The mask
// is what files and messages carry (bit 0 for the first enumerator).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace smulo {

template <typename E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> items)
    {
        for (const E item : items)
            bits_ |= Bit(item);
    }
    // The set whose mask is `bits` (bits beyond 31 do not exist).
    static constexpr TEnumSet FromBits(uint32_t bits)
    {
        TEnumSet set;
        set.bits_ = bits;
        return set;
    }

    constexpr bool Contains(E item) const { return (bits_ & Bit(item)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint32_t Bits() const { return bits_; }
    constexpr TEnumSet &Include(E item)
    {
        bits_ |= Bit(item);
        return *this;
    }
    constexpr TEnumSet &Exclude(E item)
    {
        bits_ &= ~Bit(item);
        return *this;
    }
    constexpr TEnumSet operator+(TEnumSet other) const { return FromBits(bits_ | other.bits_); }
    constexpr TEnumSet operator-(TEnumSet other) const { return FromBits(bits_ & ~other.bits_); }
    constexpr TEnumSet operator*(TEnumSet other) const { return FromBits(bits_ & other.bits_); }
    constexpr bool operator==(const TEnumSet &other) const = default;

private:
    static constexpr uint32_t Bit(E item) { return uint32_t{1} << static_cast<uint32_t>(item); }
    uint32_t bits_ = 0;
};

} // namespace smulo
