/*
 * Holds the engine's numbered message texts and a code table that maps each native error code to
 * one of those texts, and answers lookups in both. A caller turns a code into a message number
 * with NTblMessageNoOfCode, which binary-searches the code table, and then into text with
 * NTblMessageText, which indexes the message list. Both fall back to message 0 for anything they
 * cannot match. The two arrays are the only state; they are constant and only read, so the
 * functions can be called in any order and any number of times. Message numbers are plain array
 * positions, so the numbered comments in the list must stay in step with the order of its entries;
 * inserting a text in the middle shifts every later number that the code table refers to.
 */
#include "engine/dataset/NTblConst.h"

#include <algorithm>
#include <iterator>

namespace smulo {
namespace {

// Generated from the error list once; keep texts byte for byte as they are,
// callers and users match on them.
const char *const kNTblMessages[] = {
    /*   0 */ "Unknown error",
    /*   1 */ "Missing right parenthesis at line %d, column %d",
    /*   2 */ "Unexpected symbol ')' found at line %d, column %d",
    /*   3 */ "Unterminated string at line %d, column %d",
    /*   4 */ "Cannot open table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d.",
    /*   5 */ "Cannot set filter '%s' on table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d.",
    /*   6 */ "Different Length of arrays. Length1 = %d, Length2 = %d.",
    /*   7 */ "Table is not opened, table name = '%s'.",
    /*   8 */ "Record buffer is nil. Table name = '%s'.",
    /*   9 */ "Invalid field number. Table name = '%s', FieldNo = %d",
    /*  10 */ "Invalid field. Table name = '%s', FieldNo = %d",
    /*  11 */ "Field header is nil. Table name = '%s', i = %d",
    /*  12 */ "Field not found. Table name = '%s', Field name = '%s'",
    /*  13 */ "Invalid table name. Table name = '%s', alias = '%s', invalid table name = '%s'",
    /*  14 */ "Field link is invalid - AO = Dataset = nil. Table name = '%s', FieldNo = %d",
    /*  15 */ "Cannot read hidden field. Table name = '%s', FieldNo = %d",
    /*  16 */ "Cannot set index - result dataset does not exists.",
    /*  17 */ "Invalid field. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
    /*  18 */ "Array is empty. ItemCount = %d",
    /*  19 */ "Field is hidden. FieldName = '%s', DisplayName = '%s', j = %d",
    /*  20 */ "Invalid type cast.",
    /*  21 */ "Invalid type cast. Field1 = '%s', Field2 = '%s'.",
    /*  22 */ "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
    /*  23 */ "Invalid type - compare is not supported.",
    /*  24 */ "Invalid type - compare is not supported. Field1 = '%s', Field2 = '%s'.",
    /*  25 */ "Equal records in joins, while not EOF loop.",
    /*  26 */ "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'.",
    /*  27 */ "Field '%s' not found",
    /*  28 */ "Ambiguous field reference to '%s'",
    /*  29 */ "Invalid union type = %d.",
    /*  30 */ "Invalid field name. Table name = '%s', field name = '%s', FieldCount = %d",
    /*  31 */ "Invalid numeric symbol '%s' at line %d, column %d",
    /*  32 */ "Filter expression should be Boolean. Filter type = %d",
    /*  33 */ "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field name = '%s'",
    /*  34 */ "Using Non-Aggregate expressions in queries with GROUP BY option is prohibited. Field name = '%s', FieldNo = %d",
    /*  35 */ "Query component supplied to Expression is nil",
    /*  36 */ "Sub-query returns no rows",
    /*  37 */ "Sub-query returns multiple rows",
    /*  38 */ "Not a float data type",
    /*  39 */ "Not a small integer data type",
    /*  40 */ "Not a large integer data type",
    /*  41 */ "Not a word data type",
    /*  42 */ "No correlated columns have been passed to correlated sub-query",
    /*  43 */ "No column was passed to IN sub-query",
    /*  44 */ "Argument expected for function '%s' at line %d, column %d",
    /*  45 */ "')' symbol expected, but '%s' found at line %d, column %d",
    /*  46 */ "Types mismatches in SQL function %s: %d, %d",
    /*  47 */ "'(' symbol expected, but '%s' found at line %d, column %d",
    /*  48 */ "Argument expected in SQL function %s",
    /*  49 */ "FROM or ',' expected, but '%s' found at line %d, column %d",
    /*  50 */ "Error - no children in expression node",
    /*  51 */ "Token '%s' expected, but '%s' found at line %d, column %d",
    /*  52 */ "Blank SQL command",
    /*  53 */ "SQL token expected, but '%s' found at line %d, column %d",
    /*  54 */ "Unexpected token '%s' found at line %d, column %d",
    /*  55 */ "Unexpected end of SQL command found at line %d",
    /*  56 */ "Field name expected, but '%s' found at line %d, column %d",
    /*  57 */ "Field pseudonym expected, but '%s' found at line %d, column %d",
    /*  58 */ "Table name expected, but '%s' found at line %d, column %d",
    /*  59 */ "FROM expected, but '%s' found at line %d, column %d",
    /*  60 */ "Field list expected, but '%s' found at line %d, column %d",
    /*  61 */ "Boolean expression expected, but '%s' found at line %d, column %d",
    /*  62 */ "Sort specification expected, but '%s' found at line %d, column %d",
    /*  63 */ "Column '%s' from ORDER BY clause not found",
    /*  64 */ "Operator with code=%d is not supported",
    /*  65 */ "Circular datalinks are not allowed",
    /*  66 */ "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d",
    /*  67 */ "Node is not field",
    /*  68 */ "Cannot add index. Field '%s' not found",
    /*  69 */ "No cursor in query.",
    /*  70 */ "Search condition '%s' is not applicable",
    /*  71 */ "Cannot get expression value",
    /*  72 */ "Invalid session name '%s'",
    /*  73 */ "Cannot perform this operation on an active session",
    /*  74 */ "Cannot modify SessionName while AutoSessionName is enabled",
    /*  75 */ "Duplicate session name '%s'",
    /*  76 */ "Session name missing",
    /*  77 */ "NimbTable Engine is not initialized",
    /*  78 */ "Cannot enable AutoSessionName property with more than one session on a form or data-module",
    /*  79 */ "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
    /*  80 */ "Cannot perform this operation on an open database",
    /*  81 */ "Database name missing",
    /*  82 */ "Duplicate database name '%s'",
    /*  83 */ "Cannot perform this operation on a closed database",
    /*  84 */ "Database handle owned by a different session",
    /*  85 */ "Dataset not in edit or insert mode",
    /*  86 */ "Field '%s' is not indexed and cannot be modified",
    /*  87 */ "Database manager handle is nil",
    /*  88 */ "Error creating cursor handle. Try to use ExecSQL instead of Open method",
    /*  89 */ "Internal engine error. Cannot create visible records list",
    /*  90 */ "Expression expected, but '%s' found at line %d, column %d",
    /*  91 */ "Integer expected, but '%s' found at line %d, column %d",
    /*  92 */ "Duplicate table pseudonym '%s'",
    /*  93 */ "Non-insert SQL command",
    /*  94 */ "'TABLE' or 'INDEX' keyword expected, but '%s' found at line %d, column %d",
    /*  95 */ "Field type expected, but '%s' found at line %d, column %d",
    /*  96 */ "Unknown field type '%s' at line %d, column %d",
    /*  97 */ "Decimal constant expected, but '%s' found at line %d, column %d",
    /*  98 */ "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d",
    /*  99 */ "Error creating table: '%s'",
    /* 100 */ "')' or ',' symbol expected, but '%s' found at line %d, column %d",
    /* 101 */ "Blob Compression Level value expected, but '%s' found at line %d, column %d",
    /* 102 */ "Unknown compress level: '%s' found at line %d, column %d",
    /* 103 */ "Error dropping table: '%s'",
    /* 104 */ "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d",
    /* 105 */ "New data type or NULL or NOT NULL keyword expected, but '%s' found at line %d, column %d",
    /* 106 */ "'PASSWORD' keyword expected (for NEW PASSWORD), but '%s' found at line %d, column %d",
    /* 107 */ "Error dropping column(s): '%s'",
    /* 108 */ "'INDEX' keyword expected, but '%s' found at line %d, column %d",
    /* 109 */ "index name expected, but '%s' found at line %d, column %d",
    /* 110 */ "'ON' keyword expected, but '%s' found at line %d, column %d",
    /* 111 */ "INTO keyword expected, but '%s' found at line %d, column %d",
    /* 112 */ "Insert from select is not supported yet",
    /* 113 */ "'SET' keyword expected, but '%s' found at line %d, column %d",
    /* 114 */ "Token '=' expected, but '%s' found at line %d, column %d",
    /* 115 */ "Not numeric argument in numeric operator '%s'",
    /* 116 */ "Can't convert data type from '%s' to '%s'",
    /* 117 */ "String argument expected for function '%s', but '%s' found at line %d, column %d",
    /* 118 */ "Not string argument in function '%s'",
    /* 119 */ "Not Integer data type",
    /* 120 */ "Not Boolean data type",
    /* 121 */ "Cannot convert an expression to specified type: '%s'",
    /* 122 */ "Cannot create table. Table '%s' already exists",
    /* 123 */ "Not DateTime data type",
    /* 124 */ "Const DateFormat string expected, but '%s' found at line %d, column %d",
    /* 125 */ "AM/PM word expected, but '%s' found",
    /* 126 */ "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) failed ",
};

// Each entry pairs a native code with a position in kNTblMessages, and several codes point at one
// text: codes 9, 11, 41, 42 and 45 all select message 9. Entries must stay in ascending Code
// order, because NTblMessageNoOfCode searches with std::lower_bound; an entry placed out of order
// can make lookups of it or its neighbours miss and return 0. A MessageNo at or past the message
// count does not read outside the list, since NTblMessageText turns it into the "Unknown error"
// text.
const TNTblErrorEntry kNTblErrorTable[] = {
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
    {8, 8}, {9, 9}, {10, 10}, {11, 9}, {12, 11}, {13, 12}, {14, 13}, {15, 14},
    {16, 15}, {17, 16}, {18, 8}, {19, 8}, {20, 17}, {21, 17}, {22, 18}, {23, 6},
    {24, 19}, {25, 20}, {26, 21}, {27, 22}, {28, 23}, {29, 24}, {30, 25}, {31, 19},
    {32, 26}, {33, 27}, {34, 28}, {35, 6}, {36, 18}, {37, 18}, {38, 21}, {39, 24},
    {40, 29}, {41, 9}, {42, 9}, {43, 30}, {44, 31}, {45, 9}, {46, 17}, {47, 32},
    {48, 12}, {49, 33}, {50, 4}, {51, 20}, {52, 23}, {53, 34}, {54, 32}, {55, 35},
    {56, 36}, {57, 37}, {58, 35}, {59, 35}, {60, 38}, {61, 39}, {62, 40}, {63, 41},
    {64, 42}, {65, 43}, {66, 44}, {67, 45}, {68, 46}, {69, 47}, {70, 48}, {71, 47},
    {72, 45}, {73, 44}, {74, 47}, {75, 49}, {76, 50}, {77, 12}, {78, 47}, {79, 44},
    {80, 45}, {81, 51}, {82, 44}, {83, 44}, {84, 44}, {85, 51}, {86, 44}, {1001, 52},
    {1002, 52}, {1003, 53}, {1004, 52}, {1005, 53}, {1006, 54}, {1007, 54}, {1008, 55}, {1009, 56},
    {1010, 57}, {1011, 56}, {1012, 58}, {1013, 58}, {1014, 59}, {1015, 58}, {1016, 58}, {1017, 60},
    {1018, 57}, {1019, 58}, {1020, 58}, {1021, 56}, {1022, 56}, {1023, 54}, {1024, 51}, {1025, 54},
    {1026, 54}, {1027, 54}, {1028, 54}, {1029, 54}, {1030, 54}, {1031, 54}, {1032, 58}, {1033, 51},
    {1034, 54}, {1035, 56}, {1036, 56}, {1037, 61}, {1038, 61}, {1039, 55}, {1040, 61}, {1041, 61},
    {1042, 54}, {1043, 54}, {1044, 51}, {1045, 51}, {1046, 54}, {1047, 62}, {1048, 62}, {1049, 56},
    {1050, 54}, {1051, 63}, {1052, 27}, {1053, 64}, {1054, 28}, {1055, 28}, {1056, 65}, {1057, 28},
    {1058, 66}, {1059, 53}, {1060, 51}, {1061, 51}, {1062, 67}, {1063, 51}, {1064, 56}, {1065, 56},
    {1066, 56}, {1067, 68}, {1068, 69}, {1069, 70}, {1070, 71}, {1071, 32}, {1072, 72}, {1073, 73},
    {1074, 74}, {1075, 75}, {1076, 76}, {1077, 77}, {1078, 78}, {1079, 79}, {1080, 80}, {1081, 81},
    {1082, 82}, {1083, 83}, {1084, 84}, {1085, 85}, {1086, 86}, {1087, 87}, {1088, 88}, {1089, 89},
    {1090, 90}, {1091, 91}, {1092, 91}, {1093, 92}, {2000, 93}, {2001, 55}, {2002, 94}, {2003, 58},
    {2004, 47}, {2005, 56}, {2006, 95}, {2007, 96}, {2008, 47}, {2009, 97}, {2010, 45}, {2011, 98},
    {2012, 55}, {2013, 55}, {2014, 99}, {2015, 54}, {2016, 66}, {2017, 100}, {2018, 55}, {2019, 101},
    {2020, 102}, {2021, 100}, {2022, 55}, {2023, 97}, {2024, 100}, {2025, 55}, {2026, 97}, {2027, 100},
    {2028, 55}, {2029, 55}, {2030, 52}, {2031, 58}, {2032, 54}, {2033, 103}, {2034, 54}, {2035, 94},
    {2036, 55}, {2037, 52}, {2038, 58}, {2039, 52}, {2040, 104}, {2041, 104}, {2042, 55}, {2043, 54},
    {2044, 100}, {2045, 105}, {2046, 106}, {2047, 107}, {2048, 27}, {2049, 54}, {2050, 54}, {2051, 52},
    {2052, 108}, {2053, 109}, {2054, 110}, {2055, 58}, {2056, 47}, {2057, 56}, {2058, 55}, {2059, 66},
    {2060, 55}, {2061, 54}, {2062, 54}, {2063, 55}, {2064, 51}, {2065, 55}, {2066, 66}, {2067, 54},
    {2068, 54}, {2069, 54}, {2070, 52}, {2071, 111}, {2072, 58}, {2073, 55}, {2074, 100}, {2075, 55},
    {2076, 55}, {2077, 47}, {2078, 112}, {2079, 55}, {2080, 66}, {2081, 54}, {2082, 52}, {2083, 58},
    {2084, 66}, {2085, 113}, {2086, 114}, {2087, 55}, {2088, 51}, {2089, 115}, {2090, 115}, {2091, 115},
    {2092, 116}, {2093, 116}, {2094, 47}, {2095, 45}, {2096, 117}, {2097, 118}, {2098, 118}, {2099, 118},
    {2100, 118}, {2101, 118}, {2102, 118}, {2103, 45}, {2104, 47}, {2105, 44}, {2106, 45}, {2107, 119},
    {2108, 27}, {2109, 115}, {2110, 30}, {2111, 45}, {2112, 30}, {2113, 120}, {2114, 118}, {2115, 121},
    {2116, 45}, {2117, 122}, {2118, 47}, {2119, 56}, {2120, 100}, {2121, 118}, {2122, 118}, {2123, 118},
    {2124, 118}, {2125, 118}, {2126, 47}, {2127, 44}, {2128, 51}, {2129, 44}, {2130, 51}, {2131, 45},
    {2132, 47}, {2133, 45}, {2134, 44}, {2135, 51}, {2136, 44}, {2137, 47}, {2138, 44}, {2139, 45},
    {2140, 123}, {2141, 44}, {2142, 47}, {2143, 51}, {2144, 124}, {2145, 45}, {2146, 125}, {2147, 47},
    {2148, 44}, {2149, 51}, {2150, 58}, {2151, 58}, {2152, 58}, {2153, 66}, {2154, 45}, {2155, 47},
    {2156, 56}, {2157, 126}, {2158, 126}, {2159, 126}, {2160, 58}, {2161, 55},
};

} // namespace

// Wraps the fixed array in a read-only span. The array has static storage, so the span stays valid
// for the whole run and a caller may keep it.
std::span<const TNTblErrorEntry> NTblErrorTable()
{
    // std::size takes the entry count from the array's own definition, so adding or removing
    // entries needs no count kept by hand anywhere else.
    return std::span<const TNTblErrorEntry>(kNTblErrorTable, std::size(kNTblErrorTable));
}

// The count follows from the list itself: with entries numbered 0 to 126 it is 127, one past the
// highest valid message number, which is the bound NTblMessageText checks against.
int32_t NTblMessageCount()
{
    // std::size yields a size_t; the cast gives the int32_t type that message numbers and codes
    // use throughout, and the small list fits it with room to spare.
    return static_cast<int32_t>(std::size(kNTblMessages));
}

// Returns a pointer into the constant list, not a copy. The texts are string literals with static
// storage, so the pointer never dangles and must not be freed or written through. Placeholders
// come back unfilled; NTblException fills them when arguments are given.
const char *NTblMessageText(int32_t messageNo)
{
    // Any number outside 0 to count - 1 maps to message 0 instead of indexing past the array; for
    // example -1 and 127 both return "Unknown error". The same check covers a code table entry
    // whose MessageNo is out of range.
    if (messageNo < 0 || messageNo >= NTblMessageCount())
        return kNTblMessages[0];
    // Reached only for 0 <= messageNo < count, so the index is always within the array.
    return kNTblMessages[messageNo];
}

// Finds the message number in logarithmic time over the code table rather than scanning it,
// relying on the table's ascending code order.
int32_t NTblMessageNoOfCode(int32_t code)
{
    // Takes the span once, so that begin and end below refer to the same table.
    const auto table = NTblErrorTable();
    // The comparator takes the table entry first and the searched code second, which is the
    // argument order std::lower_bound uses, and compares only Code. The result is the first entry
    // whose Code is not less than the searched code, or end when every code is smaller.
    const auto it = std::lower_bound(table.begin(), table.end(), code,
                                     [](const TNTblErrorEntry &entry, int32_t key) { return entry.Code < key; });
    // The found entry counts only when its Code equals the searched one. Traces: 1088 lands on
    // {1088, 88} and gives 88; 87 falls in the gap between the ranges, lands on {1001, 52} and
    // gives 0; 3000 lies beyond the last code, 2161, so the iterator is end and the result is 0. A
    // returned 0 cannot tell an unknown code from code 0, which also maps to message 0.
    return (it != table.end() && it->Code == code) ? it->MessageNo : 0;
}

} // namespace smulo
