// BLOB storage of the table layer: the BLOB headers of a table held in
// memory, block allocation in T.bdf, and the T.bif file format. The storage
// manager (TNimbDataManager) reads and writes values through this store and
// the write-behind log.
//
// T.bdf is an array of BlockSize-byte blocks without a header. T.bif holds
// the uncompressed payload size (int32) and the payload compressed at level 1:
// a 24-byte file header (BLOBBlockSize, FreePartCount, BLOBFieldCount,
// BLOBRowCount: int32; Version: double), BLOBRowCount x BLOBFieldCount
// headers of 32 bytes (PartCount, PartsOffset, StoredSize, ValueSize: int32;
// CheckText: length byte and up to 15 characters), the part lists (8 bytes
// per part: StartBlock, BlockCount) and the free list.
//
// Invariants: every block below EndBlock belongs to exactly one value's part
// list or to the free list; a header without parts holds no value.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace smulo {

class TStream;

// A run of blocks of T.bdf.
struct TNTblBlobPart {
    int32_t StartBlock = 0;
    int32_t BlockCount = 0;
};

// The header of one BLOB value.
struct TNTblBlobHeader {
    int32_t StoredSize = 0; // bytes stored, after compression and encryption
    int32_t ValueSize = 0;  // bytes of the value as written
    uint8_t CheckText[16] = {};
    std::vector<TNTblBlobPart> Parts;

    bool HasValue() const { return !Parts.empty(); }
};

// Decoded values of small BLOBs (memo texts) kept for passes through a
// table, at most kBudget bytes of values. An entry belongs to a header
// position (row, BLOB field) and remembers the header it was read through;
// it answers only while that position holds the same header. Blocks are
// reused only after a release, and every release empties the cache, so an
// equal header at the same position always means the same value.
class TNTblBlobValueCache {
public:
    static constexpr size_t kBudget = 32u << 20;
    static constexpr int32_t kLargestValue = 64 * 1024;

    // The cached value of position `key` when it was read through `header`.
    const std::string *Find(int64_t key, const TNTblBlobHeader &header) const;
    // Keeps `value`, read through `header` (one part, at most kLargestValue
    // bytes); a full cache is emptied first.
    void Put(int64_t key, const TNTblBlobHeader &header, std::string value);
    void Clear();
    size_t Bytes() const { return bytes_; }

private:
    struct TEntry {
        int32_t StartBlock = 0;
        int32_t BlockCount = 0;
        int32_t StoredSize = 0;
        int32_t ValueSize = 0;
        uint8_t CheckText[16] = {};
        std::string Value;
    };
    static bool Matches(const TEntry &entry, const TNTblBlobHeader &header);
    std::unordered_map<int64_t, TEntry> entries_;
    size_t bytes_ = 0;
};

// All BLOB headers of a table, one row of FieldCount headers per record.
class TNTblBlobStore {
public:
    static constexpr int kFileHeaderSize = 24;
    static constexpr int kHeaderSize = 32;
    static constexpr int kPartSize = 8;

    int32_t BlockSize = 512;
    int32_t FieldCount = 0; // BLOB fields of the table
    double Version = 4.5;
    int32_t EndBlock = 0;                 // blocks of T.bdf in use or free
    std::vector<TNTblBlobHeader> Headers; // row-major
    std::vector<TNTblBlobPart> FreeList;
    // Decoded values of the store's memo fields (not part of T.bif).
    TNTblBlobValueCache Values;
    int64_t ValueKey(int row, int blobField) const
    {
        return static_cast<int64_t>(row) * FieldCount + blobField;
    }

    int RowCount() const { return FieldCount > 0 ? static_cast<int>(Headers.size()) / FieldCount : 0; }
    TNTblBlobHeader &Header(int row, int blobField)
    {
        return Headers.at(static_cast<size_t>(row) * static_cast<size_t>(FieldCount) + static_cast<size_t>(blobField));
    }

    // Takes `blocks` blocks: free-list entries from the last one backwards
    // (whole entries while they fit, then the head of a larger one), the rest
    // at EndBlock, which grows.
    std::vector<TNTblBlobPart> Allocate(int32_t blocks);
    // Puts the header's parts on the free list and clears the header.
    void Release(TNTblBlobHeader &header);
    // Appends an empty row.
    void AddRow();
    // Releases every value of `row`, moves the last row into its place and
    // drops the last row.
    void DeleteRow(int row);
    // No rows, no blocks, nothing free.
    void Clear();

    // The payload (uncompressed) described above.
    std::vector<uint8_t> EncodePayload() const;
    // Reads a payload; raises an Exception when it is inconsistent in itself.
    // EndBlock is left 0 (it comes from the length of T.bdf).
    static TNTblBlobStore DecodePayload(const uint8_t *data, size_t size);
    // Checks the parts against EndBlock (inside, no block used twice) and
    // puts blocks that belong to nothing on the free list. Raises an
    // Exception on a part outside T.bdf or a block used twice.
    void CheckBlocks();
};

// The bytes of T.bif for `store`: the payload size and the payload
// compressed at level 1.
std::vector<uint8_t> qzEncodeBlobHeaderFile(const TNTblBlobStore &store);
// Reads T.bif; `compressed` is false for tables below version 1.249. Raises
// "Table is corrupted - blob headers cannot be decompressed. TableName = "
// + `tableName` when the payload does not decompress or is inconsistent.
TNTblBlobStore qzDecodeBlobHeaderFile(const std::vector<uint8_t> &bytes, bool compressed, const std::string &tableName);

// What a damaged T.bif still tells, for a repair: the headers that survive
// whole (the payload as far as it decompresses, each header checked on its
// own: parts inside the `endBlock` blocks of T.bdf, no block used twice),
// the blocks that belong to none of them on the free list, and the rows
// and fields of the values that were dropped in `lost` (row * FieldCount +
// field). Rows the payload no longer reaches come back empty; `rowCount`
// rows in all. The values themselves are checked by their check texts when
// they are read.
TNTblBlobStore qzSalvageBlobHeaderFile(const std::vector<uint8_t> &bytes, bool compressed, int32_t fieldCount,
                                       int32_t blockSize, int32_t endBlockBytes, int rowCount,
                                       std::vector<int> &lost, bool &headerFound);

// Whether the stream holds a bitmap behind the dataset framework's 8-byte
// graphic header: at least 10 bytes, 01 00 00 01 first, "BM" at byte 8.
// The stream position is kept.
bool IsStreamGraphic(TStream &stream);

} // namespace smulo
