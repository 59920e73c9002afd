// The order of index keys, shared by the table storage (which keeps every
// index sorted by it) and the datasets (which search the sorted lists).
//
// A key is a list of key fields read straight from record images: the field
// data area (each field at its offset), the 32-bit row id right after it and
// the NULL bitmap after the row id. Two records compare field by field in key
// order; the first non-zero result decides.
#pragma once

#include "platform/core/FieldType.h"

#include <cstdint>
#include <vector>

namespace smulo {

// One key field as the comparison needs it.
struct TNTblKeyField {
    int FieldNo = -1; // -1: the row id column
    TFieldType FieldType = ftUnknown;
    int Offset = 0; // of the value in the record image
    int Size = 0;   // stored size in bytes
    bool Descending = false;
    bool CaseInsensitive = false; // has effect on ftString and ftWideString only
};

// The key of one index over records whose data area is DataSize bytes.
struct TNTblKeyLayout {
    int DataSize = 0;
    std::vector<TNTblKeyField> Fields;
};

// Whether a field of type `t` may be a key field (codes 1 to 11, 24, 25).
bool qzIsIndexableType(TFieldType t);

// Three-way comparison of records `a` and `b` (record images) under `key`:
// negative when `a` sorts first, 0 when equal, positive when `b` does.
// Only the first `keyFieldCount` key fields are used (all when negative).
// With `partial`, `b` is a search value: in the last key field used, a
// string of `a` is compared only over as many characters as `b` holds.
// NULLs are equal to each other and sort before every value (after, in a
// descending field); the row id column always sorts ascending, unsigned.
int qzCompareKeys(const TNTblKeyLayout &key, const uint8_t *a, const uint8_t *b, int keyFieldCount = -1,
                  bool partial = false);

} // namespace smulo
