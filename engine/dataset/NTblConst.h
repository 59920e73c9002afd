// The engine's numbered error texts: the message list and the table that maps
// each native error code to its message. Shared by the dataset layer and the
// SQL processor through NTblException (NTblExcept.h).
//
// Codes come in three ranges: 0 to 86 (internal and relational-operator
// errors), 1001 to 1093 (SQL parsing, sessions, databases, queries) and
// 2000 to 2161 (DDL, DML, functions and types). Several codes share one
// text. A code the table does not hold selects message 0, "Unknown error".
#pragma once

#include <cstdint>
#include <span>

namespace smulo {

// One entry of the code table: a native error code and the message it selects.
struct TNTblErrorEntry {
    int32_t Code;
    int32_t MessageNo;
};

// The whole code table, in ascending code order (each code once).
std::span<const TNTblErrorEntry> NTblErrorTable();

// Number of texts in the message list; message numbers run from 0 to this - 1.
int32_t NTblMessageCount();

// The text of message `messageNo` (placeholders "%s" / "%d" unfilled), or
// the text of message 0 for a number outside the list.
const char *NTblMessageText(int32_t messageNo);

// The message number that `code` selects: the first table entry with that
// code, or 0 when there is none.
int32_t NTblMessageNoOfCode(int32_t code);

} // namespace smulo
