// Index use for single-table statements. A condition whose top-level AND
// holds a term "column op constant" (=, <, >, <=, >=, BETWEEN) on a column
// that an index orders the same way the processor compares values is answered
// from that index by binary search; only the records in the range found are
// read and given to the full condition, in record order. Used indexes:
// - the row-id index (index 0) for the AutoInc column with an integer
//   constant (only while no row id is negative, as the index orders row ids
//   unsigned);
// - an already built index whose first key field is the column, ascending,
//   case-sensitive, for text columns with a text constant and integer
//   columns with an integer constant.
// Everything else reads every record. The range is always a superset of the
// matching records, so the answer never depends on whether an index was used.
#pragma once

#include "engine/sql/NTblExpr.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace smulo {

class TNimbDataManager;
struct TRecordScan;

// The physical records of `dm`'s table that may satisfy `condition` (bound
// to `source`, whose column positions are the table's field numbers and, one
// past them, the row id), in ascending order; nullopt when no index narrows
// the condition. The caller holds the manager's lock.
std::optional<std::vector<int>> IndexCandidates(TNimbDataManager &dm, TNTblRowSource &source,
                                                TNTblExprNode *condition);

// The records a statement visits: the index candidates of its condition, or
// every record in order.
class TRecordWalk {
public:
    TRecordWalk(TNimbDataManager &dm, TNTblRowSource &source, TNTblExpression *condition);
    ~TRecordWalk();
    TRecordWalk(const TRecordWalk &) = delete;
    TRecordWalk &operator=(const TRecordWalk &) = delete;

    // The next record and its image (valid until the next call); false at
    // the end.
    bool Next(int &recordNo, const uint8_t *&image);
    // Whether an index narrowed the walk.
    bool UsesIndex() const { return candidates_.has_value(); }

private:
    TNimbDataManager &dm_;
    std::optional<std::vector<int>> candidates_;
    size_t next_ = 0;
    int total_ = 0;
    std::unique_ptr<TRecordScan> scan_;
    std::vector<uint8_t> held_;
};

} // namespace smulo
