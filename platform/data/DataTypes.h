// Shared vocabulary of the dataset framework (the runtime layer that the
// engine's datasets plug into and that data-aware controls observe): dataset
// states, data events, record fetch modes, bookmark flags, BLOB stream
// modes, field kinds and the option sets of locate and filter operations.
#pragma once

#include "platform/core/EnumSet.h"

#include <cstdint>
#include <vector>

namespace smulo {

// The state of a dataset decides which record buffer fields read and write:
// browse, edit, insert and new-value use the active buffer; set-key the key
// buffer of the implementation; calculated fields and internal calculation
// the buffer whose calculated fields are being computed; filter the record
// under test. Opening is the short state while the cursor is being opened.
enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsInternalCalc,
    dsOpening,
};

// Notifications a dataset sends to its data sources and their data links.
enum TDataEvent {
    deFieldChange,     // info: the field whose value changed
    deRecordChange,    // the current record changed as a whole (e.g. Edit began)
    deDataSetChange,   // the data set changed: re-read everything shown
    deDataSetScroll,   // info: the distance the cursor moved
    deLayoutChange,    // fields were added, removed or rebound
    deUpdateRecord,    // controls must write pending edits into their fields
    deUpdateState,     // the state (and possibly the active flag) changed
    deCheckBrowseMode, // the dataset is about to leave edit mode or move
    deFocusControl,    // info: the field whose control should take the focus
};

// How GetRecord moves before it reads.
enum TGetMode { gmCurrent, gmNext, gmPrior };
// What GetRecord found: a record, the beginning or end of the data, or an error.
enum TGetResult { grOK, grBOF, grEOF, grError };

// The bookmark flag of a record buffer: a stored record, a crack before the
// first or after the last record, or a record being inserted.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TBlobStreamMode { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TEnumSet<TLocateOption>;

// Bit 0 and bit 1 of the stored filter options.
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TEnumSet<TFilterOption>;

// How Resync re-reads the current record: exact raises when the record is
// gone instead of settling on a neighbour; center is accepted for callers
// that ask for it (there is no buffer window to center).
enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = TEnumSet<TResyncModeItem>;

// A record buffer: a block of GetRecordSize() bytes whose layout belongs to
// the dataset implementation.
using TRecordBuffer = uint8_t *;
// A bookmark: BookmarkSize() bytes copied out of a record buffer; empty means none.
using TBookmark = std::vector<uint8_t>;

} // namespace smulo
