// Field type codes of the dataset framework, shared by the runtime layer's
// Variant, the SQL processor's typed values and the table storage. The codes
// are stored in table headers: never renumber them.
#pragma once

#include <cstdint>

namespace smulo {

enum TFieldType : uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    // 13 is not used by this system.
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    // 22 is not used by this system.
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
};

} // namespace smulo
