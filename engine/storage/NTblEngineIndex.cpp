// Index definitions and the T.idx file format.
#include "engine/storage/NTblEngineIndex.h"

#include "platform/core/Exception.h"

#include <algorithm>
#include <cstring>

namespace smulo {

namespace {

// Writes v as four bytes, least significant first, whatever the host byte order; Get32 reads them
// back, so -1 goes out as FF FF FF FF and returns as -1.
void Put32(std::vector<uint8_t> &out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

int32_t Get32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Bit i lives in byte i / 8 at position i % 8; an index past the end of bits reads as clear, so
// bit 9 of a one-byte array is false.
bool BitOf(const std::vector<uint8_t> &bits, int i)
{
    const size_t byte = static_cast<size_t>(i) / 8;
    return byte < bits.size() && ((bits[byte] >> (i % 8)) & 1);
}

void SetBit(std::vector<uint8_t> &bits, int i, bool value)
{
    const size_t byte = static_cast<size_t>(i) / 8;
    // Grows the array with zero bytes, so setting a bit past its end keeps the bits before it.
    if (byte >= bits.size())
        bits.resize(byte + 1, 0);
    const uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
    bits[byte] = value ? static_cast<uint8_t>(bits[byte] | mask) : static_cast<uint8_t>(bits[byte] & ~mask);
}

} // namespace

bool IndexHeaderType::FieldDescending(int i) const
{
    // An index-wide Descending flag wins; otherwise a clear or absent ascending bit means
    // descending, so a field beyond AscendingBits reads as descending.
    return Descending != 0 || !BitOf(AscendingBits, i);
}

bool IndexHeaderType::FieldCaseInsensitive(int i) const
{
    return CaseInsensitive != 0 || BitOf(CaseInsensitiveBits, i);
}

void IndexHeaderType::ResetBits()
{
    // One bit per field, rounded up to whole bytes: 9 fields take 2 bytes.
    const size_t bytes = (FieldNos.size() + 7) / 8;
    AscendingBits.assign(bytes, 0);
    CaseInsensitiveBits.assign(bytes, 0);
    // Only the ascending bits are set; the case-insensitive bits stay clear.
    for (int i = 0; i < FieldCount(); ++i)
        SetBit(AscendingBits, i, true);
}

void IndexHeaderType::SetFieldDescending(int i, bool value)
{
    // Stored inverted, since the file keeps ascending bits: descending clears the bit.
    SetBit(AscendingBits, i, !value);
}

void IndexHeaderType::SetFieldCaseInsensitive(int i, bool value)
{
    SetBit(CaseInsensitiveBits, i, value);
}

int qzIndexNameWidth(double version)
{
    // Tables up to version 4.499 keep 21-byte name areas (a length byte and 20 characters), later
    // ones 256.
    return version <= 4.499 ? 21 : 256;
}

TNTblIndexFile qzReadIndexFile(const std::vector<uint8_t> &bytes, double tableVersion, int tableFieldCount)
{
    TNTblIndexFile file;
    // Fewer than 16 bytes cannot hold the header, so every member keeps its default.
    if (bytes.size() < 16)
        return file;
    file.ChangeCount = Get32(bytes.data());
    const int32_t count = Get32(bytes.data() + 4);
    // The version double is copied as raw bytes in host order.
    std::memcpy(&file.Version, bytes.data() + 8, 8);
    if (count <= 0)
        return file;
    const int nameWidth = qzIndexNameWidth(tableVersion);
    // Upper bound on a definition's field count; for a 3-field table it is 4 * 4 * 10 = 160, and
    // anything above rejects the definitions.
    const int64_t maxFields = (static_cast<int64_t>(tableFieldCount) + 1) * (tableFieldCount + 1) * 10;
    // Only tables after version 2.2 store the Options byte, the same test the writer applies to
    // its version.
    const bool withOptions = tableVersion > 2.2;
    size_t at = 16;
    // True when n bytes remain from at; the subtraction keeps at + n from overflowing.
    auto have = [&](size_t n) { return at <= bytes.size() && bytes.size() - at >= n; };
    std::vector<IndexHeaderType> defs;
    for (int32_t k = 0; k < count; ++k) {
        if (!have(static_cast<size_t>(nameWidth) + 4))
            return file;
        IndexHeaderType d;
        // The length byte is capped at nameWidth - 1, so a length byte of 30 in a 21-byte area
        // yields 20 characters.
        const size_t n = std::min<size_t>(bytes[at], static_cast<size_t>(nameWidth - 1));
        d.IndexName.assign(reinterpret_cast<const char *>(&bytes[at + 1]), n);
        at += static_cast<size_t>(nameWidth);
        const int32_t fieldCount = Get32(&bytes[at]);
        at += 4;
        // Counted before the checks below, so a rejected definition still adds to
        // AutomaticNamesSeen.
        if (!d.IndexName.empty() && d.IndexName[0] == '@')
            ++file.AutomaticNamesSeen;
        if (d.IndexName.empty() || fieldCount <= 0 || fieldCount > maxFields)
            return file;
        const size_t bitBytes = (static_cast<size_t>(fieldCount) + 7) / 8;
        // Checks the rest of the definition in one go: field numbers, both bit arrays, the two
        // flag bytes and, with options, one more.
        if (!have(static_cast<size_t>(fieldCount) * 4 + 2 * bitBytes + 2 + (withOptions ? 1 : 0)))
            return file;
        for (int32_t i = 0; i < fieldCount; ++i, at += 4)
            d.FieldNos.push_back(Get32(&bytes[at]));
        d.AscendingBits.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + bitBytes));
        at += bitBytes;
        d.CaseInsensitiveBits.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + bitBytes));
        at += bitBytes;
        d.CaseInsensitive = bytes[at++];
        d.Descending = bytes[at++];
        if (withOptions)
            d.Options = bytes[at++];
        defs.push_back(std::move(d));
    }
    file.Definitions = std::move(defs);
    // The orderings, when present, start right after the last definition.
    file.OrderingsOffset = at;
    return file;
}

std::vector<uint8_t> qzWriteIndexFile(int32_t changeCount, double version,
                                      const std::vector<const TNTblIndex *> &stored, int recordCount)
{
    std::vector<uint8_t> out;
    Put32(out, changeCount);
    Put32(out, static_cast<int32_t>(stored.size()));
    // Written in host byte order, matching the reader's memcpy.
    uint8_t v[8];
    std::memcpy(v, &version, 8);
    out.insert(out.end(), v, v + 8);
    const int nameWidth = qzIndexNameWidth(version);
    for (const TNTblIndex *index : stored) {
        const IndexHeaderType &d = index->Header;
        std::vector<uint8_t> name(static_cast<size_t>(nameWidth), 0);
        // Names longer than nameWidth - 1 are cut; the rest of the area stays zero.
        const size_t n = std::min(d.IndexName.size(), static_cast<size_t>(nameWidth - 1));
        name[0] = static_cast<uint8_t>(n);
        std::memcpy(name.data() + 1, d.IndexName.data(), n);
        out.insert(out.end(), name.begin(), name.end());
        Put32(out, d.FieldCount());
        for (int32_t f : d.FieldNos)
            Put32(out, f);
        // Bit arrays shorter than the field count are padded with zero bytes, so a missing
        // ascending bit is stored as descending.
        const size_t bitBytes = (d.FieldNos.size() + 7) / 8;
        for (const std::vector<uint8_t> *bits : {&d.AscendingBits, &d.CaseInsensitiveBits})
            for (size_t i = 0; i < bitBytes; ++i)
                out.push_back(i < bits->size() ? (*bits)[i] : 0);
        out.push_back(d.CaseInsensitive);
        out.push_back(d.Descending);
        if (version > 2.2)
            out.push_back(d.Options);
    }
    // With no records the image ends after the definitions, and no index needs to be built.
    if (recordCount > 0) {
        for (const TNTblIndex *index : stored) {
            // Each stored index must hold exactly one entry per record; an unbuilt one or one of
            // another length raises, and no image is returned.
            if (!index->Built || index->Ordering.Count() != recordCount)
                throw Exception("TNimbDataManager.SaveIndexes - index \"" + index->Header.IndexName +
                                "\" is not built");
            for (int32_t r : index->Ordering.Data())
                Put32(out, r);
        }
    }
    return out;
}

} // namespace smulo
