// Index storage of the table layer: the index definition record, one index
// held in memory (definition, key and ordering) and the T.idx file format.
// The storage manager (TNimbDataManager) keeps the indexes current; this unit
// only describes them and turns them into bytes and back.
//
// T.idx (little-endian): a 16-byte header (ChangeCount int32, number of
// stored indexes int32, table Version double); each definition (name as a
// length-prefixed text of 256 bytes, 21 for tables up to version 4.499;
// FieldCount int32; the field numbers; ceil(FieldCount / 8) bytes of
// ascending bits, as many of case-insensitive bits; the CaseInsensitive,
// Descending and Options bytes); then, when the table has records, one
// ordering of RecordCount record numbers per stored index. Indexes whose
// name begins with "$" are temporary and never stored.
#pragma once

#include "engine/storage/NTblEngine.h"
#include "engine/storage/NTblEngineKeyCompare.h"

#include <cstdint>
#include <string>
#include <vector>

namespace smulo {

// Bits of IndexHeaderType::Options, as the dataset framework numbers its
// index options.
enum : uint8_t {
    kIdxPrimary = 1,
    kIdxUnique = 2,
    kIdxDescending = 4,
    kIdxCaseInsensitive = 8,
    kIdxExpression = 16,
    kIdxNonMaintained = 32,
};

// One index definition as stored.
struct IndexHeaderType {
    std::string IndexName;
    std::vector<int32_t> FieldNos;            // -1: the row id column
    std::vector<uint8_t> AscendingBits;       // bit i of byte i div 8: field i ascending
    std::vector<uint8_t> CaseInsensitiveBits; // bit i: field i compared ignoring case
    uint8_t CaseInsensitive = 0;              // 1 when every key field ignores case
    uint8_t Descending = 0;                   // 1 when every key field is descending
    uint8_t Options = 0;                      // kIdx... bits

    int FieldCount() const { return static_cast<int>(FieldNos.size()); }
    // The per-field bits, or the index-wide flag.
    bool FieldDescending(int i) const;
    bool FieldCaseInsensitive(int i) const;
    // Sizes the bit arrays for the field count (all fields ascending,
    // case-sensitive).
    void ResetBits();
    void SetFieldDescending(int i, bool value);
    void SetFieldCaseInsensitive(int i, bool value);
};

// An index in memory: its definition, its key and its ordering (the record
// numbers in key order), which counts only while Built is set.
struct TNTblIndex {
    IndexHeaderType Header;
    TNTblKeyLayout Key;
    TqzIntArray Ordering;
    bool Built = false;

    bool Temporary() const { return !Header.IndexName.empty() && Header.IndexName[0] == '$'; }
};

// What a T.idx file holds.
struct TNTblIndexFile {
    int32_t ChangeCount = 0;
    double Version = 0;
    // The definitions; empty when the file has none that can be used.
    std::vector<IndexHeaderType> Definitions;
    // Where the orderings begin (valid with definitions).
    size_t OrderingsOffset = 0;
    // Definitions read whose name begins with "@" (counted also when the
    // definitions are rejected).
    int AutomaticNamesSeen = 0;
};

// The length of a stored index name area for a table of `version`.
int qzIndexNameWidth(double version);

// Reads the header and definitions of a T.idx image. A file shorter than 16
// bytes, a stored count of 0 or less, or any definition that is cut short,
// has an empty name, or a field count of 0 or less or above
// (tableFieldCount + 1)^2 * 10 leaves Definitions empty. Never raises.
TNTblIndexFile qzReadIndexFile(const std::vector<uint8_t> &bytes, double tableVersion, int tableFieldCount);

// The T.idx image of the indexes `stored` (none temporary): header with
// `changeCount` and `version`, definitions, and when recordCount > 0 their
// orderings (each must be built and hold recordCount entries).
std::vector<uint8_t> qzWriteIndexFile(int32_t changeCount, double version,
                                      const std::vector<const TNTblIndex *> &stored, int recordCount);

} // namespace smulo
