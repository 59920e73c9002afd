// BLOB headers, block allocation and the T.bif format.
#include "engine/storage/NTblEngineBlob.h"

#include "engine/crypto/NTblCompress.h"
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"

#include <algorithm>
#include <cstring>

namespace smulo {

namespace {

// Writes v as four bytes, least significant first, so the integers of the T.bif payload have the
// same layout on every host.
void Put32(uint8_t *p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Reads back what Put32 wrote. Each byte is widened to unsigned before shifting, so setting the
// top bit never shifts into a signed sign bit.
int32_t Get32(const uint8_t *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Every consistency failure found while decoding T.bif raises one exception text, the
// LoadBLOBHeaders prefix followed by the detail. [[noreturn]] lets a failed check end with this
// call.
[[noreturn]] void Inconsistent(const std::string &detail)
{
    throw Exception("TNimbDataManager.LoadBLOBHeaders - " + detail);
}

} // namespace

// Takes blocks from the back of FreeList first and grows the file only for what is still missing.
// The result may be several parts; their block counts add up to `blocks`. Zero or negative
// `blocks` returns no parts.
std::vector<TNTblBlobPart> TNTblBlobStore::Allocate(int32_t blocks)
{
    std::vector<TNTblBlobPart> parts;
    int32_t needed = blocks;
    while (needed > 0 && !FreeList.empty()) {
        TNTblBlobPart &last = FreeList.back();
        // A free part that fits wholly is used up and removed.
        if (last.BlockCount <= needed) {
            parts.push_back(last);
            needed -= last.BlockCount;
            FreeList.pop_back();
        } else {
            // The last free part is larger than needed: its first `needed` blocks are taken and
            // its tail stays free. For example, needing 2 from {40, 6} yields {40, 2} and leaves
            // {42, 4}.
            parts.push_back({last.StartBlock, needed});
            last.StartBlock += needed;
            last.BlockCount -= needed;
            needed = 0;
        }
    }
    if (needed > 0) {
        // The new end must neither overflow int32 as a block number nor make the file's byte size
        // exceed INT32_MAX. With BlockSize 512, the largest end allowed is 4194303 blocks.
        if (EndBlock > INT32_MAX - needed || static_cast<int64_t>(EndBlock + needed) * BlockSize > INT32_MAX)
            throw Exception("TNimbDataManager.WriteBLOBValue - the BLOB data file is full.");
        parts.push_back({EndBlock, needed});
        EndBlock += needed;
    }
    return parts;
}

// A cached value counts only while the header still describes the very same stored value: the same
// single part, both sizes and the same 16-byte check text. A header that was rewritten or released
// therefore misses.
bool TNTblBlobValueCache::Matches(const TEntry &entry, const TNTblBlobHeader &header)
{
    return header.Parts.size() == 1 && header.Parts[0].StartBlock == entry.StartBlock &&
           header.Parts[0].BlockCount == entry.BlockCount && header.StoredSize == entry.StoredSize &&
           header.ValueSize == entry.ValueSize &&
           std::memcmp(header.CheckText, entry.CheckText, sizeof entry.CheckText) == 0;
}

const std::string *TNTblBlobValueCache::Find(int64_t key, const TNTblBlobHeader &header) const
{
    const auto it = entries_.find(key);
    if (it == entries_.end() || !Matches(it->second, header))
        return nullptr;
    return &it->second.Value;
}

void TNTblBlobValueCache::Put(int64_t key, const TNTblBlobHeader &header, std::string value)
{
    // Only single-part values up to kLargestValue whose text length equals ValueSize are cached.
    // Anything else is silently not stored.
    if (header.Parts.size() != 1 || header.ValueSize > kLargestValue ||
        static_cast<size_t>(header.ValueSize) != value.size())
        return;
    // There is no per-entry eviction: going over kBudget drops the whole cache before the new
    // value goes in.
    if (bytes_ + value.size() > kBudget)
        Clear();
    TEntry &entry = entries_[key];
    // operator[] gives a new key an empty Value, so this subtracts 0; for an existing key it
    // removes the old value's bytes before they are replaced.
    bytes_ -= entry.Value.size();
    entry.StartBlock = header.Parts[0].StartBlock;
    entry.BlockCount = header.Parts[0].BlockCount;
    entry.StoredSize = header.StoredSize;
    entry.ValueSize = header.ValueSize;
    std::memcpy(entry.CheckText, header.CheckText, sizeof entry.CheckText);
    entry.Value = std::move(value);
    bytes_ += entry.Value.size();
}

void TNTblBlobValueCache::Clear()
{
    entries_.clear();
    bytes_ = 0;
}

void TNTblBlobStore::Release(TNTblBlobHeader &header)
{
    // Any released value empties the whole value cache, not just its own entry, so no entry can
    // still point at blocks about to be reused.
    if (header.HasValue())
        Values.Clear();
    // The parts go to the end of FreeList, and Allocate takes from the back, so the blocks freed
    // last are handed out first.
    FreeList.insert(FreeList.end(), header.Parts.begin(), header.Parts.end());
    header.Parts.clear();
    header.StoredSize = 0;
    header.ValueSize = 0;
    std::memset(header.CheckText, 0, sizeof header.CheckText);
}

void TNTblBlobStore::AddRow()
{
    Headers.resize(Headers.size() + static_cast<size_t>(FieldCount));
}

void TNTblBlobStore::DeleteRow(int row)
{
    // The row's values are released, then the last row's headers are swapped into its place and
    // the tail is cut off. Row order changes just as it does when the last record fills a deleted
    // one.
    const int last = RowCount() - 1;
    for (int f = 0; f < FieldCount; ++f)
        Release(Header(row, f));
    if (row < last)
        for (int f = 0; f < FieldCount; ++f)
            std::swap(Header(row, f), Header(last, f));
    Headers.resize(Headers.size() - static_cast<size_t>(FieldCount));
}

void TNTblBlobStore::Clear()
{
    Values.Clear();
    Headers.clear();
    FreeList.clear();
    EndBlock = 0;
}

std::vector<uint8_t> TNTblBlobStore::EncodePayload() const
{
    size_t partCount = 0;
    for (const TNTblBlobHeader &h : Headers)
        partCount += h.Parts.size();
    const size_t headersEnd = kFileHeaderSize + Headers.size() * kHeaderSize;
    // The payload is sized for the file header, one fixed slot per header, every part list and the
    // free list. Zero filling leaves empty headers all zero.
    std::vector<uint8_t> out(headersEnd + (partCount + FreeList.size()) * kPartSize, 0);
    uint8_t *p = out.data();
    // The file header holds BlockSize, free part count, FieldCount, RowCount, then Version.
    Put32(p, BlockSize);
    Put32(p + 4, static_cast<int32_t>(FreeList.size()));
    Put32(p + 8, FieldCount);
    Put32(p + 12, RowCount());
    // Version is copied as its 8 raw bytes in host order, unlike the integers around it.
    std::memcpy(p + 16, &Version, 8);
    size_t partsAt = headersEnd;
    for (size_t i = 0; i < Headers.size(); ++i) {
        const TNTblBlobHeader &h = Headers[i];
        uint8_t *q = p + kFileHeaderSize + i * kHeaderSize;
        if (!h.HasValue())
            continue; // PartCount, StoredSize and ValueSize 0
        Put32(q, static_cast<int32_t>(h.Parts.size()));
        // The parts offset is counted from the start of the payload. Part lists follow the header
        // slots in header order.
        Put32(q + 4, static_cast<int32_t>(partsAt));
        Put32(q + 8, h.StoredSize);
        Put32(q + 12, h.ValueSize);
        std::memcpy(q + 16, h.CheckText, 16);
        for (const TNTblBlobPart &part : h.Parts) {
            Put32(p + partsAt, part.StartBlock);
            Put32(p + partsAt + 4, part.BlockCount);
            partsAt += kPartSize;
        }
    }
    // The free list is written last; DecodePayload finds it by counting freeCount parts back from
    // the payload's end.
    for (const TNTblBlobPart &part : FreeList) {
        Put32(p + partsAt, part.StartBlock);
        Put32(p + partsAt + 4, part.BlockCount);
        partsAt += kPartSize;
    }
    return out;
}

TNTblBlobStore TNTblBlobStore::DecodePayload(const uint8_t *data, size_t size)
{
    if (size < kFileHeaderSize)
        Inconsistent("the BLOB file header is cut short");
    TNTblBlobStore s;
    s.BlockSize = Get32(data);
    const int32_t freeCount = Get32(data + 4);
    s.FieldCount = Get32(data + 8);
    const int32_t rows = Get32(data + 12);
    std::memcpy(&s.Version, data + 16, 8);
    // Block size must lie in 1..16777216 and every count must be non-negative.
    if (s.BlockSize <= 0 || s.BlockSize > (1 << 24) || freeCount < 0 || s.FieldCount < 0 || rows < 0)
        Inconsistent("invalid BLOB file header");
    const uint64_t headersEnd =
        kFileHeaderSize + static_cast<uint64_t>(rows) * static_cast<uint64_t>(s.FieldCount) * kHeaderSize;
    const uint64_t freeBytes = static_cast<uint64_t>(freeCount) * kPartSize;
    // Both the header slots and the free list must fit, and must not overlap each other.
    if (headersEnd > size || freeBytes > size - headersEnd)
        Inconsistent("the BLOB headers do not fit the file");
    // Part lists must lie between the end of the header slots and freeAt.
    const size_t freeAt = size - static_cast<size_t>(freeBytes);
    s.Headers.resize(static_cast<size_t>(rows) * static_cast<size_t>(s.FieldCount));
    for (size_t i = 0; i < s.Headers.size(); ++i) {
        const uint8_t *q = data + kFileHeaderSize + i * kHeaderSize;
        TNTblBlobHeader &h = s.Headers[i];
        const int32_t partCount = Get32(q);
        if (partCount == 0)
            continue;
        const int32_t partsOffset = Get32(q + 4);
        h.StoredSize = Get32(q + 8);
        h.ValueSize = Get32(q + 12);
        std::memcpy(h.CheckText, q + 16, 16);
        // The parts offset must fall past the header slots, and a header's whole part list must
        // end before the free list. Stored size must be positive, value size in 0..2^30, and the
        // first check-text byte at most 15.
        if (partCount < 0 || partsOffset < static_cast<int64_t>(headersEnd) || h.StoredSize <= 0 || h.ValueSize < 0 ||
            h.ValueSize > (1 << 30) || h.CheckText[0] > 15 ||
            static_cast<uint64_t>(partsOffset) + static_cast<uint64_t>(partCount) * kPartSize > freeAt)
            Inconsistent("invalid BLOB header " + std::to_string(i));
        int64_t blocks = 0;
        for (int32_t k = 0; k < partCount; ++k) {
            const uint8_t *r = data + partsOffset + static_cast<size_t>(k) * kPartSize;
            h.Parts.push_back({Get32(r), Get32(r + 4)});
            blocks += h.Parts.back().BlockCount;
        }
        // The blocks must hold the stored bytes. Part positions are not checked here; EndBlock is
        // not in the payload, so CheckBlocks does that once the caller knows it.
        if (blocks * s.BlockSize < h.StoredSize)
            Inconsistent("BLOB header " + std::to_string(i) + " has fewer blocks than bytes");
    }
    for (int32_t k = 0; k < freeCount; ++k) {
        const uint8_t *r = data + freeAt + static_cast<size_t>(k) * kPartSize;
        s.FreeList.push_back({Get32(r), Get32(r + 4)});
    }
    return s;
}

void TNTblBlobStore::CheckBlocks()
{
    // One flag per block up to EndBlock. Every part of a header or the free list must lie inside
    // the file and may claim each block once.
    std::vector<uint8_t> used(static_cast<size_t>(std::max(EndBlock, 0)), 0);
    auto mark = [&](const TNTblBlobPart &part) {
        // Checked as BlockCount > EndBlock - StartBlock, so StartBlock + BlockCount cannot
        // overflow.
        if (part.StartBlock < 0 || part.BlockCount <= 0 || part.StartBlock > EndBlock ||
            part.BlockCount > EndBlock - part.StartBlock)
            Inconsistent("a BLOB part lies outside the BLOB data file");
        for (int32_t b = part.StartBlock; b < part.StartBlock + part.BlockCount; ++b) {
            if (used[static_cast<size_t>(b)])
                Inconsistent("BLOB block " + std::to_string(b) + " is used twice");
            used[static_cast<size_t>(b)] = 1;
        }
    };
    for (const TNTblBlobHeader &h : Headers)
        for (const TNTblBlobPart &part : h.Parts)
            mark(part);
    for (const TNTblBlobPart &part : FreeList)
        mark(part);
    // Blocks that belong to nothing (left by an interrupted write) are free.
    for (int32_t b = 0; b < EndBlock;) {
        if (used[static_cast<size_t>(b)]) {
            ++b;
            continue;
        }
        // Each run of unclaimed blocks becomes one free part. With EndBlock 10 and blocks 0–3 and
        // 6–7 used, {4, 2} and {8, 2} are added.
        int32_t e = b;
        while (e < EndBlock && !used[static_cast<size_t>(e)])
            ++e;
        FreeList.push_back({b, e - b});
        b = e;
    }
}

std::vector<uint8_t> qzEncodeBlobHeaderFile(const TNTblBlobStore &store)
{
    // The file is the payload's 4-byte uncompressed size followed by the payload compressed with
    // clFastest.
    const std::vector<uint8_t> payload = store.EncodePayload();
    std::vector<uint8_t> packed;
    int32_t packedSize = 0;
    if (!qzCompressBuffer(payload.data(), static_cast<int32_t>(payload.size()), packed, clFastest, packedSize))
        throw Exception("Error in TNimbDataManager.SaveBLOBHeaders - the BLOB headers cannot be compressed.");
    std::vector<uint8_t> out(4 + static_cast<size_t>(packedSize));
    Put32(out.data(), static_cast<int32_t>(payload.size()));
    std::memcpy(out.data() + 4, packed.data(), static_cast<size_t>(packedSize));
    return out;
}

TNTblBlobStore qzDecodeBlobHeaderFile(const std::vector<uint8_t> &bytes, bool compressed, const std::string &tableName)
{
    const std::string corrupted = "Table is corrupted - blob headers cannot be decompressed. TableName = " + tableName;
    try {
        // An uncompressed file is the payload itself.
        if (!compressed)
            return TNTblBlobStore::DecodePayload(bytes.data(), bytes.size());
        if (bytes.size() < 4)
            throw Exception(corrupted);
        int32_t size = Get32(bytes.data());
        // The stated size must cover at least the file header and at most 2^30 bytes before any
        // decompression is tried.
        if (size < TNTblBlobStore::kFileHeaderSize || size > (1 << 30))
            throw Exception(corrupted);
        std::vector<uint8_t> payload;
        if (!qzDecompressBuffer(bytes.data() + 4, static_cast<int32_t>(bytes.size() - 4), payload, clFastest, size))
            throw Exception(corrupted);
        return TNTblBlobStore::DecodePayload(payload.data(), static_cast<size_t>(size));
    } catch (const Exception &e) {
        if (e.Message() == corrupted)
            throw;
        throw Exception(corrupted + " (" + e.Message() + ")");
    }
}

TNTblBlobStore qzSalvageBlobHeaderFile(const std::vector<uint8_t> &bytes, bool compressed, int32_t fieldCount,
                                       int32_t blockSize, int32_t endBlockBytes, int rowCount,
                                       std::vector<int> &lost, bool &headerFound)
{
    // Rebuilds as many headers as the damaged file allows for rowCount rows. lost receives,
    // sorted, the header indexes whose values could not be placed. headerFound tells whether a
    // usable file header was read.
    lost.clear();
    headerFound = false;
    std::vector<uint8_t> payload;
    if (!compressed) {
        payload = bytes;
    } else if (bytes.size() > 4) {
        int32_t size = Get32(bytes.data());
        if (size >= TNTblBlobStore::kFileHeaderSize && size <= (1 << 30)) {
            // A damaged stream still gives what it decodes before the damage.
            qzDecompressBuffer(bytes.data() + 4, static_cast<int32_t>(bytes.size() - 4), payload, clFastest, size);
        }
    }
    TNTblBlobStore s;
    s.FieldCount = fieldCount;
    // Without a usable block size, 512 is assumed until a stored file header gives one.
    s.BlockSize = blockSize > 0 ? blockSize : 512;
    int32_t storedRows = 0;
    if (payload.size() >= TNTblBlobStore::kFileHeaderSize) {
        const int32_t storedBlockSize = Get32(payload.data());
        const int32_t storedFields = Get32(payload.data() + 8);
        const int32_t rows = Get32(payload.data() + 12);
        // The stored file header is trusted only if it names the same field count, since header
        // slot i then still means row i / fieldCount, field i % fieldCount.
        if (storedBlockSize > 0 && storedBlockSize <= (1 << 24) && storedFields == fieldCount && rows >= 0) {
            headerFound = true;
            s.BlockSize = storedBlockSize;
            std::memcpy(&s.Version, payload.data() + 16, 8);
            storedRows = rows;
        }
    }
    // EndBlock rounds down, so a partly written last block is not used: 1300 bytes at 512 gives 2
    // blocks.
    s.EndBlock = endBlockBytes / s.BlockSize;
    s.Headers.resize(static_cast<size_t>(std::max(rowCount, 0)) * static_cast<size_t>(std::max(fieldCount, 0)));
    std::vector<bool> used(static_cast<size_t>(std::max(s.EndBlock, 0)), false);
    std::vector<std::pair<size_t, TNTblBlobHeader>> guess;
    for (size_t i = 0; i < s.Headers.size(); ++i) {
        const size_t at = TNTblBlobStore::kFileHeaderSize + i * TNTblBlobStore::kHeaderSize;
        const bool stored = headerFound && i < static_cast<size_t>(storedRows) * static_cast<size_t>(fieldCount);
        // A slot beyond the stored rows is a row added later and starts empty. A slot that should
        // exist but is cut off, or any slot when no file header was found, is lost.
        if (!stored || at + TNTblBlobStore::kHeaderSize > payload.size()) {
            if (stored || !headerFound)
                lost.push_back(static_cast<int>(i)); // what it held is not known
            continue;
        }
        const uint8_t *q = payload.data() + at;
        const int32_t partCount = Get32(q);
        if (partCount == 0)
            continue;
        TNTblBlobHeader h;
        const int32_t partsOffset = Get32(q + 4);
        h.StoredSize = Get32(q + 8);
        h.ValueSize = Get32(q + 12);
        std::memcpy(h.CheckText, q + 16, 16);
        // The slot is tried as a whole: a plausible header whose part list lies inside the
        // payload.
        bool whole = partCount > 0 && partsOffset >= 0 && h.StoredSize > 0 && h.ValueSize >= 0 &&
                     h.ValueSize <= (1 << 30) && h.CheckText[0] <= 15 &&
                     static_cast<uint64_t>(partsOffset) + static_cast<uint64_t>(partCount) * TNTblBlobStore::kPartSize <=
                         payload.size();
        int64_t blocks = 0;
        for (int32_t k = 0; whole && k < partCount; ++k) {
            const uint8_t *r = payload.data() + partsOffset + static_cast<size_t>(k) * TNTblBlobStore::kPartSize;
            const TNTblBlobPart part{Get32(r), Get32(r + 4)};
            // Each part must lie within EndBlock, and none of its blocks may already be claimed.
            // Headers earlier in slot order win any overlap.
            whole = part.StartBlock >= 0 && part.BlockCount > 0 &&
                    static_cast<int64_t>(part.StartBlock) + part.BlockCount <= s.EndBlock;
            for (int32_t b = 0; whole && b < part.BlockCount; ++b)
                whole = !used[static_cast<size_t>(part.StartBlock + b)];
            if (whole) {
                for (int32_t b = 0; b < part.BlockCount; ++b)
                    used[static_cast<size_t>(part.StartBlock + b)] = true;
                h.Parts.push_back(part);
                blocks += part.BlockCount;
            }
        }
        // A header is kept only if all its parts passed and they hold its stored bytes.
        if (whole && blocks * s.BlockSize >= h.StoredSize) {
            s.Headers[i] = std::move(h);
            continue;
        }
        // The blocks this header claimed before failing are unclaimed again, so later headers and
        // guesses can use them.
        for (const TNTblBlobPart &part : h.Parts)
            for (int32_t b = 0; b < part.BlockCount; ++b)
                used[static_cast<size_t>(part.StartBlock + b)] = false;
        h.Parts.clear();
        // Headers whose sizes still look sound are kept for the guessing pass below; the rest are
        // lost.
        if (h.StoredSize > 0 && h.ValueSize >= 0 && h.CheckText[0] <= 15)
            guess.push_back({i, std::move(h)});
        else
            lost.push_back(static_cast<int>(i));
    }
    // Headers whose part lists are gone: values written one after the other
    // (appends) lie one after the other in T.bdf, so each is looked for right
    // after the value before it. A wrong guess fails the value's check text
    // when it is read, so it costs nothing but the value it could not save.
    int64_t cursor = 0;
    size_t next = 0;
    for (size_t i = 0; i < s.Headers.size(); ++i) {
        if (next < guess.size() && guess[next].first == i) {
            TNTblBlobHeader &h = guess[next++].second;
            // Blocks needed, rounded up: StoredSize 1300 with BlockSize 512 gives 3.
            const int64_t need = (static_cast<int64_t>(h.StoredSize) + s.BlockSize - 1) / s.BlockSize;
            bool free = cursor + need <= s.EndBlock;
            for (int64_t b = cursor; free && b < cursor + need; ++b)
                free = !used[static_cast<size_t>(b)];
            // If those blocks run past the file or were claimed by a kept header, the value cannot
            // be placed and is lost.
            if (!free) {
                lost.push_back(static_cast<int>(i));
                continue;
            }
            h.Parts.push_back({static_cast<int32_t>(cursor), static_cast<int32_t>(need)});
            for (int64_t b = cursor; b < cursor + need; ++b)
                used[static_cast<size_t>(b)] = true;
            cursor += need;
            s.Headers[i] = std::move(h);
        } else {
            // A kept header moves the cursor past its furthest block, so the next guess starts
            // after it.
            for (const TNTblBlobPart &part : s.Headers[i].Parts)
                cursor = std::max<int64_t>(cursor, static_cast<int64_t>(part.StartBlock) + part.BlockCount);
        }
    }
    // Losses from the guessing pass are appended after those of the first pass, so the list is
    // sorted here.
    std::sort(lost.begin(), lost.end());
    // s.FreeList is still empty: the stored free list is never read, so every block no header
    // claims becomes free here.
    s.CheckBlocks(); // what belongs to nothing is free again
    return s;
}

bool IsStreamGraphic(TStream &stream)
{
    // Checks the stream's first 10 bytes for a fixed pattern that ends in the characters BM. The
    // position is restored whatever happens, and streams shorter than 10 bytes give false.
    const int64_t saved = stream.Position();
    uint8_t head[10];
    bool result = false;
    if (stream.Size() >= 10) {
        stream.SetPosition(0);
        if (stream.Read(head, 10) == 10)
            result = head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 1 && head[8] == 'B' && head[9] == 'M';
    }
    stream.SetPosition(saved);
    return result;
}

} // namespace smulo
