// The data definition statements; see NTblSQLDDL.h.
#include "engine/sql/NTblSQLDDL.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblStrFunc.h"
#include "platform/core/Exception.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace smulo {

namespace {

// The largest BLOB block size a statement may set.
constexpr int kMaxBlobBlockSize = 65536;

// Looks up the keyword code of `word` on every call; token KeywordCode values are compared against
// it where no kw constant is used.
int Kw(const char *word)
{
    return KeywordCodeOf(word);
}

// Quoted strings and keywords count as names too, so a keyword may name a column; callers that
// must refuse quoted names test tkString on their own, as ParseTableName and the PRIMARY KEY list
// do.
bool IsNameToken(const TToken &t)
{
    return t.Kind == tkIdentifier || t.Kind == tkString || t.Kind == tkBracketedName || t.Kind == tkKeyword;
}

// Only bare words qualify, so type names, compression levels and index modifiers cannot be written
// as quoted strings.
bool IsWordToken(const TToken &t)
{
    return t.Kind == tkIdentifier || t.Kind == tkKeyword;
}

// Compares without regard to case, so "ID" and "id" are the same name; names of different lengths
// are refused before any upper-case copy is made.
bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && UpperCaseText(a) == UpperCaseText(b);
}

// Only these three types take a "(n)" size; every other column gets size 0 when the definitions
// are built.
bool IsSizedType(TFieldType t)
{
    return t == ftString || t == ftBytes || t == ftWideString;
}

// The non-negative integer literal at the parser's token; anything else
// raises `code` at that token.
int IntegerAt(const TNimbParser &parser, int code)
{
    // The parser is not advanced here; each caller steps past the literal with Next().
    const TToken &t = parser.Token();
    if (t.Kind != tkInteger || t.Text.empty())
        parser.RaiseAtToken(code);
    // errno is cleared first so that ERANGE can only come from this strtoll call.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(t.Text.c_str(), &end, 10);
    // A nonzero *end means characters follow the digits; the range test keeps the result within
    // int, so "3000000000" is refused even though it fits in long long.
    if (*end || errno == ERANGE || v < 0 || v > INT_MAX)
        parser.RaiseAtToken(code);
    return static_cast<int>(v);
}

// The bytes a column takes in a record.
int64_t RecordBytes(TFieldType type, int size)
{
    // Text columns carry one extra byte and wide text two; ftString of size 10 takes 11 bytes,
    // ftBytes of size 10 takes 10, and every type not listed counts as 8.
    switch (type) {
    case ftString:
        return int64_t{size} + 1;
    case ftWideString:
        return int64_t{size} + 2;
    case ftBytes:
        return size;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
        return 4;
    default:
        return 8;
    }
}

// Refuses a column list that the table could not be made from: empty or
// repeated names, a column without a type, sizes outside 1 to what a record
// may hold, and a record larger than kMaxDDLRecordBytes.
void CheckColumns(const TFieldDefs &defs)
{
    // The checks run in order, and the first failure throws, so an empty list is reported before
    // anything else.
    if (defs.Count() == 0)
        throw Exception("A table needs at least one field.");
    int64_t total = 0;
    for (int i = 0; i < defs.Count(); ++i) {
        const TFieldDef &def = defs.Items(i);
        if (def.Name().empty())
            throw Exception("A field name may not be empty.");
        // Each name is compared only with the names before it, so the second of two clashing names
        // is the one reported.
        for (int j = 0; j < i; ++j)
            if (SameName(defs.Items(j).Name(), def.Name()))
                throw Exception("Duplicate field name '" + def.Name() + "'.");
        if (def.DataType() == ftUnknown)
            throw Exception("Field '" + def.Name() + "' has no type.");
        if (IsSizedType(def.DataType())) {
            // The limit leaves room for the type's fixed overhead: for ftString it is
            // kMaxDDLRecordBytes - 1 = 16777215, for ftBytes the full 16777216.
            const int64_t limit = kMaxDDLRecordBytes - RecordBytes(def.DataType(), 0);
            if (def.Size() < 1 || def.Size() > limit)
                throw Exception("Size " + std::to_string(def.Size()) + " of field '" + def.Name() +
                                "' is out of range (1 to " + std::to_string(limit) + ").");
        }
        // The total covers every column, so two ftString columns of 10000000 each pass the size
        // test alone but add up to 20000002 and fail below.
        total += RecordBytes(def.DataType(), def.Size());
    }
    if (total > kMaxDDLRecordBytes)
        throw Exception("The record would take " + std::to_string(total) + " bytes, more than the " +
                        std::to_string(kMaxDDLRecordBytes) + " a record may hold.");
}

// A table dataset the processor opens for itself: it shows no index-building
// window.
class TDDLTable : public TNimbTable {
public:
    TDDLTable() { internalTable_ = true; }
};

// The table is only configured, not opened; MEMORY in the statement or an in-memory context blanks
// the database name, and a file name is set only when the context has one.
std::unique_ptr<TDDLTable> MakeTable(const TNimbSQLContext &context, const std::string &tableName,
                                     const std::string &password, bool inMemory)
{
    auto table = std::make_unique<TDDLTable>();
    table->SetSessionName(context.SessionName);
    if (inMemory || context.InMemory) {
        table->SetDatabaseName("");
        table->SetInMemory(true);
    } else {
        table->SetDatabaseName(context.DatabaseName);
        if (!context.DatabaseFileName.empty())
            table->SetDatabaseFileName(context.DatabaseFileName);
    }
    table->SetTableName(tableName);
    table->SetPassword(password);
    return table;
}

// Splits on ";" or ",", trims spaces only at both ends, and keeps empty entries: "A; ;B" gives
// "A", "", "B", and an empty list gives one empty name.
std::vector<std::string> SplitNames(const std::string &list)
{
    std::vector<std::string> names;
    std::string current;
    for (char c : list) {
        if (c == ';' || c == ',') {
            names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    names.push_back(current);
    for (std::string &name : names) {
        while (!name.empty() && name.front() == ' ')
            name.erase(name.begin());
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
    }
    return names;
}

// The separator goes only between names; an empty vector yields "".
std::string JoinNames(const std::vector<std::string> &names, const char *separator)
{
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i)
        joined += (i ? separator : "") + names[i];
    return joined;
}

// An empty name is never taken for an engine index.
bool IsEngineIndexName(const std::string &name)
{
    return !name.empty() && (name[0] == '@' || name[0] == '$');
}

// Removes the primary index that the statement replaces (never an automatic
// one) from `defs`.
void RemovePrimaryIndex(TIndexDefs &defs)
{
    // Only the first non-automatic primary index is deleted; returning right after Delete means
    // the shifted positions are never read.
    for (int i = 0; i < defs.Count(); ++i)
        if (defs.Items(i).Options().Contains(ixPrimary) && !IsEngineIndexName(defs.Items(i).Name())) {
            defs.Delete(i);
            return;
        }
}

// Adds the primary index over `keys` to `defs`: "PK_", the first key name
// and a random number not taken by another index.
void AddPrimaryIndex(TIndexDefs &defs, const std::vector<std::string> &keys, const TFieldDefs &fields)
{
    // Every key must be a column of `fields`; the caller's parse guarantees at least one key,
    // which keys.front() relies on.
    for (const std::string &key : keys)
        if (fields.IndexOf(key) < 0)
            throw Exception("PRIMARY KEY names field '" + key + "', which the table does not have.");
    // One generator, seeded once from random_device, is shared by every call.
    static std::mt19937 random{std::random_device{}()};
    // With key ID a draw of 4711 gives "PK_ID4711"; the loop draws again until no index of `defs`
    // has that name.
    std::uniform_int_distribution<int32_t> draw(0, 2147483646);
    std::string name;
    do
        name = "PK_" + keys.front() + std::to_string(draw(random));
    while (defs.IndexOf(name) >= 0);
    // Keys are joined with ","; SplitNames accepts this as well as the ";" that CREATE INDEX uses.
    defs.Add(name, JoinNames(keys, ","), TIndexOptions{ixPrimary});
}

// Reads statement heads: the keyword after CREATE, ALTER or DROP.
class THeadReader : public TNimbParser {
public:
    using TNimbParser::TNimbParser;
};

} // namespace

// ---------------------------------------------------------------- common parts

void TNimbDDLTableManipulation::ParseTableName(int blankError)
{
    // Nothing left after TABLE raises `blankError` without a token position.
    if (AtEnd())
        throw NTblException(blankError);
    // A quoted string is refused as the first word even though IsNameToken accepts it.
    if (Token().Kind == tkString || !IsNameToken(Token()))
        RaiseAtToken(2003);
    // MEMORY is taken as a prefix, so "MEMORY (" fails with 2152: a table cannot be named MEMORY
    // bare. After the prefix a quoted name is accepted.
    if (IsKeyword(kwMEMORY)) {
        InMemory = true;
        Next();
        if (!IsNameToken(Token()) || Token().Text.empty())
            RaiseAtToken(2152);
    } else if (Token().Text.empty()) {
        RaiseAtToken(2003);
    }
    TableName = Token().Text;
    Next();
}

// There is no return after RaiseAtToken; the code relies on it not returning.
bool TNimbDDLTableManipulation::CommaOrClose(int error)
{
    if (Token().Kind == tkComma) {
        Next();
        return false;
    }
    if (Token().Kind == tkCloseParen) {
        Next();
        return true;
    }
    RaiseAtToken(error);
}

// Returns false without consuming anything when the token is no option, so the caller reads a
// column there. Keyword tokens matching an option are always read as options, except PRIMARY not
// followed by KEY.
bool TNimbDDLTableManipulation::ParseOption(bool &closed)
{
    if (Token().Kind != tkKeyword)
        return false;
    const int code = Token().KeywordCode;
    if (code == kwPASSWORD) {
        Next();
        if (Token().Kind != tkString)
            RaiseAtToken(2016);
        Password = Token().Text;
        Next();
        closed = CommaOrClose(2017);
        return true;
    }
    if (code == Kw("BLOBCOMPRESSIONLEVEL")) {
        Next();
        if (!IsWordToken(Token()))
            RaiseAtToken(2019);
        // Matching is case-insensitive through AsciiUpperCase; FASTEST is entry 1, stored as 2 so
        // that 0 can mean not given, and Execute casts 1 back to TCompressionLevel.
        static const char *const kLevels[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};
        const std::string upper = AsciiUpperCase(Token().Text);
        int level = -1;
        for (int i = 0; i < 4; ++i)
            if (upper == kLevels[i])
                level = i;
        if (level < 0)
            RaiseAtToken(2020);
        BlobCompression = level + 1;
        Next();
        closed = CommaOrClose(2021);
        return true;
    }
    if (code == Kw("BLOBBLOCKSIZE")) {
        Next();
        // Negative values are refused by IntegerAt and values above 65536 here with the same code;
        // 0 is accepted but Execute treats it as not given.
        BlobBlockSize = IntegerAt(*this, 2023);
        if (BlobBlockSize > kMaxBlobBlockSize)
            RaiseAtToken(2023);
        Next();
        closed = CommaOrClose(2024);
        return true;
    }
    if (code == Kw("LASTAUTOINC")) {
        Next();
        LastAutoInc = IntegerAt(*this, 2026);
        // A separate flag is kept because 0 is a valid LASTAUTOINC value.
        LastAutoIncGiven = true;
        Next();
        closed = CommaOrClose(2027);
        return true;
    }
    if (code == Kw("AUTOINDEXES") || code == Kw("NOAUTOINDEXES")) {
        // Either keyword sets the flag, so ALTER TABLE keeps the table's current setting only when
        // neither appears.
        AutoIndexesGiven = true;
        AutoIndexes = code == Kw("AUTOINDEXES");
        Next();
        closed = CommaOrClose(2017);
        return true;
    }
    if (code == Kw("PRIMARY")) {
        TToken peek;
        // The next token is peeked without consuming it, so a column named PRIMARY still parses as
        // a column.
        lexer_.PeekToken(peek);
        if (!IsKeyword(peek, Kw("KEY")))
            return false; // a column named PRIMARY
        // Steps over PRIMARY and KEY.
        Next();
        Next();
        if (Token().Kind != tkOpenParen)
            RaiseAtToken(2004);
        Next();
        // A second PRIMARY KEY item replaces the first list instead of extending it.
        PrimaryKey.clear();
        while (true) {
            // The first pass of the loop demands a name, so the list always holds at least one
            // key; quoted and empty names are refused.
            if (!IsNameToken(Token()) || Token().Kind == tkString || Token().Text.empty())
                RaiseAtToken(2119);
            PrimaryKey.push_back(Token().Text);
            Next();
            if (Token().Kind == tkCloseParen)
                break;
            if (Token().Kind != tkComma)
                RaiseAtToken(2120);
            Next();
        }
        // Steps past the ")" of the key list, then the item's own "," or ")" is read.
        Next();
        HasPrimaryKey = true;
        closed = CommaOrClose(2120);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- CREATE TABLE

TNimbDDLCreateTable::TNimbDDLCreateTable(TNimbLexer &lexer) : TNimbDDLTableManipulation(lexer)
{
    Reread();
    Next(); // TABLE
    ParseTableName(1004);
    if (Token().Kind != tkOpenParen)
        RaiseAtToken(2004);
    Next();
    bool closed = false;
    // Each pass reads one option or one column up to its "," or ")"; "()" raises 2005, while a
    // list of options only parses and is refused later by CheckColumns.
    while (!closed) {
        if (!IsNameToken(Token()))
            RaiseAtToken(2005);
        if (ParseOption(closed))
            continue;
        TNimbFieldDef field;
        field.Name = Token().Text;
        if (field.Name.empty())
            RaiseAtToken(2005);
        Next();
        if (!IsWordToken(Token()))
            RaiseAtToken(2006);
        field.Type = TypeFromWord(Token().Text);
        if (field.Type == ftUnknown)
            RaiseAtToken(2007);
        Next();
        // A sized type must be followed by "(n)"; IntegerAt only checks that n lies within 0 to
        // INT_MAX, and CheckColumns checks the range against the record limit.
        if (IsSizedType(field.Type)) {
            if (Token().Kind != tkOpenParen)
                RaiseAtToken(2008);
            Next();
            field.Size = IntegerAt(*this, 2009);
            Next();
            if (Token().Kind != tkCloseParen)
                RaiseAtToken(2010);
            Next();
        }
        // Attribute words are read until "," or ")": NULL and NOT NULL set Nullable, and any other
        // name token is stepped over without effect.
        while (true) {
            if (Token().Kind == tkComma || Token().Kind == tkCloseParen) {
                closed = CommaOrClose(2044);
                break;
            }
            if (!IsNameToken(Token()))
                RaiseAtToken(2044);
            if (IsKeyword(kwNULL)) {
                // The last NULL or NOT NULL wins; without either the column stays nullable (1).
                field.Nullable = 1;
            } else if (IsKeyword(kwNOT)) {
                Next();
                // NOT as the last token raises 2012 with the line instead of a token position.
                if (AtEnd())
                    throw NTblException(2012, {}, {Token().Line});
                if (!IsKeyword(kwNULL))
                    RaiseAtToken(2011);
                field.Nullable = 0;
            }
            Next();
        }
        Fields.push_back(std::move(field));
    }
    // Nothing may follow the closing ")".
    if (!AtEnd())
        RaiseAtToken(2015);
}

void TNimbDDLCreateTable::Execute(TNimbSQLContext &context)
{
    auto table = MakeTable(context, TableName, Password, InMemory);
    // An existing table is refused before anything is set or created.
    if (table->Exists())
        throw NTblException(2117, {}, {TableName});
    // Marks whether CreateTable succeeded, so the error path deletes only a table this statement
    // made.
    bool created = false;
    try {
        table->SetAutoIndexes(AutoIndexes);
        if (BlobCompression > 0)
            table->SetBLOBCompression(static_cast<TCompressionLevel>(BlobCompression - 1));
        if (BlobBlockSize > 0)
            table->SetBLOBBlockSize(BlobBlockSize);
        // A table is encrypted exactly when a non-empty PASSWORD was given.
        table->SetEncrypted(!Password.empty());
        TFieldDefs &defs = table->FieldDefs();
        defs.Clear();
        for (const TNimbFieldDef &f : Fields)
            defs.Add(f.Name, f.Type, IsSizedType(f.Type) ? f.Size : 0, f.Nullable == 0);
        // The columns are checked before CreateTable, so refused definitions never produce a
        // table.
        CheckColumns(defs);
        table->IndexDefs().Clear();
        if (HasPrimaryKey) {
            AddPrimaryIndex(table->IndexDefs(), PrimaryKey, defs);
            table->RestructureIndexDefs().Assign(table->IndexDefs());
        }
        table->CreateTable();
        created = true;
        // The last row id can only be set on the open table, after creation; a failure here also
        // deletes the new table.
        if (LastAutoIncGiven) {
            table->Open();
            table->DataManager()->SetLastRowID(LastAutoInc);
            table->Close();
        }
    } catch (const std::exception &e) {
        // Errors while cleaning up are swallowed so that the first error's text is the one
        // reported as 2014.
        if (created) {
            try {
                table->Close();
                table->DeleteTable();
            } catch (...) {
            }
        }
        throw NTblException(2014, {}, {std::string(e.what())});
    }
}

// ---------------------------------------------------------------- DROP TABLE

TNimbDDLDropTable::TNimbDDLDropTable(TNimbLexer &lexer) : TNimbDDLTableManipulation(lexer)
{
    Reread();
    Next(); // TABLE
    ParseTableName(2037);
    if (!AtEnd())
        RaiseAtToken(2015);
}

// Password stays empty here because the constructor reads only the table name.
void TNimbDDLDropTable::Execute(TNimbSQLContext &context)
{
    auto table = MakeTable(context, TableName, Password, InMemory);
    try {
        // The missing-table case is thrown inside the try, so it is reported as 2033 like any
        // DeleteTable failure.
        if (!table->Exists())
            throw Exception("Table '" + TableName + "' does not exist.");
        table->DeleteTable();
    } catch (const std::exception &e) {
        throw NTblException(2033, {}, {std::string(e.what())});
    }
}

// ---------------------------------------------------------------- ALTER TABLE

TNimbDDLAlterTable::TNimbDDLAlterTable(TNimbLexer &lexer) : TNimbDDLTableManipulation(lexer)
{
    Reread();
    Next(); // TABLE
    ParseTableName(2039);
    // Nothing after the table name raises 2042 with the line.
    if (AtEnd())
        throw NTblException(2042, {}, {Token().Line});
    if (Token().Kind != tkKeyword)
        RaiseAtToken(2041);
    // Only one action per statement; it applies to every column item in the list.
    if (IsKeyword(Kw("ADD")))
        Mode = 0;
    else if (IsKeyword(Kw("DROP")))
        Mode = 1;
    else if (IsKeyword(Kw("MODIFY")))
        Mode = 2;
    else
        RaiseAtToken(2040);
    Next();
    if (Token().Kind != tkOpenParen)
        RaiseAtToken(2004);
    Next();
    bool closed = false;
    while (!closed) {
        if (!IsNameToken(Token()))
            RaiseAtToken(2005);
        // NEW PASSWORD is tested before ParseOption, so a bare NEW cannot start a column item; NEW
        // followed by another keyword raises 2046, by a non-keyword 2016.
        if (IsKeyword(Kw("NEW"))) {
            Next();
            if (Token().Kind != tkKeyword)
                RaiseAtToken(2016);
            if (!IsKeyword(kwPASSWORD))
                RaiseAtToken(2046);
            Next();
            if (Token().Kind != tkString)
                RaiseAtToken(2016);
            NewPassword = Token().Text;
            NewPasswordGiven = true;
            Next();
            closed = CommaOrClose(2017);
            continue;
        }
        if (ParseOption(closed))
            continue;
        TNimbFieldDef field;
        field.Name = Token().Text;
        // Starts as unchanged (2) with Type ftUnknown, so MODIFY touches only what the item names.
        field.Nullable = 2;
        if (field.Name.empty())
            RaiseAtToken(2005);
        Next();
        // The type word may stand anywhere among NULL and NOT NULL; "(Name NOT NULL)" keeps the
        // type and makes the column required. In DROP mode only the name is used.
        while (true) {
            if (Token().Kind == tkComma || Token().Kind == tkCloseParen) {
                closed = CommaOrClose(2044);
                break;
            }
            if (!IsNameToken(Token()))
                RaiseAtToken(2044);
            if (IsKeyword(kwNULL)) {
                field.Nullable = 1;
            } else if (IsKeyword(kwNOT)) {
                Next();
                if (AtEnd())
                    throw NTblException(2012, {}, {Token().Line});
                if (!IsKeyword(kwNULL))
                    RaiseAtToken(2011);
                field.Nullable = 0;
            } else if (IsWordToken(Token()) && TypeFromWord(Token().Text) != ftUnknown) {
                field.Type = TypeFromWord(Token().Text);
                field.Size = 0;
                // For a sized type the cursor is left on ")", which the Next at the loop's end
                // steps over.
                if (IsSizedType(field.Type)) {
                    Next();
                    if (Token().Kind != tkOpenParen)
                        RaiseAtToken(2008);
                    Next();
                    field.Size = IntegerAt(*this, 2009);
                    Next();
                    if (Token().Kind != tkCloseParen)
                        RaiseAtToken(2010);
                }
            }
            Next();
        }
        Fields.push_back(std::move(field));
    }
    if (!AtEnd())
        RaiseAtToken(2015);
}

void TNimbDDLAlterTable::Execute(TNimbSQLContext &context)
{
    auto table = MakeTable(context, TableName, Password, InMemory);
    try {
        // The table is opened first so that its restructure definitions and current settings can
        // be read.
        table->Open();
        // Both definition lists are edited in place and applied by RestructureTable below.
        TFieldDefs &fields = table->RestructureFieldDefs();
        TIndexDefs &indexes = table->RestructureIndexDefs();
        switch (Mode) {
        case 0: // ADD
            // Names are not checked against existing columns here; CheckColumns catches duplicates
            // afterwards.
            for (const TNimbFieldDef &f : Fields)
                fields.Add(f.Name, f.Type, IsSizedType(f.Type) ? f.Size : 0, f.Nullable == 0);
            break;
        case 1: { // DROP: the columns and every index over one of them
            std::vector<std::string> dropped;
            for (const TNimbFieldDef &f : Fields) {
                // A name the table does not have is skipped; `dropped` keeps the spelling the
                // table uses.
                const int at = fields.IndexOf(f.Name);
                if (at < 0)
                    continue;
                dropped.push_back(fields.Items(at).Name());
                fields.Delete(at);
            }
            // Walking backwards keeps Delete from shifting entries not yet visited; an index goes
            // if any of its fields matches a dropped name, whatever the case.
            for (int i = indexes.Count() - 1; i >= 0; --i) {
                bool covers = false;
                for (const std::string &key : SplitNames(indexes.Items(i).Fields()))
                    for (const std::string &name : dropped)
                        covers = covers || SameName(key, name);
                if (covers)
                    indexes.Delete(i);
            }
            break;
        }
        default: // MODIFY
            for (const TNimbFieldDef &f : Fields) {
                // An unknown column raises 2048 before anything is restructured.
                TFieldDef *def = fields.FindDef(f.Name);
                if (!def)
                    throw NTblException(2048, {}, {f.Name});
                // A given type replaces both type and size; a type without a size gets 0.
                if (f.Type != ftUnknown) {
                    def->SetDataType(f.Type);
                    def->SetSize(IsSizedType(f.Type) ? f.Size : 0);
                }
                if (f.Nullable != 2)
                    def->SetRequired(f.Nullable == 0);
            }
            break;
        }
        // In DROP mode PRIMARY KEY only removes the primary index: "DROP (PRIMARY KEY (ID))"
        // leaves the table without one.
        if (HasPrimaryKey) {
            RemovePrimaryIndex(indexes);
            if (Mode != 1)
                AddPrimaryIndex(indexes, PrimaryKey, fields);
        }
        // The resulting columns are checked while the table is still unchanged.
        CheckColumns(fields);

        // What the statement does not change stays as the table has it.
        const bool autoIndexes = AutoIndexesGiven ? AutoIndexes : table->AutoIndexes();
        const bool encrypted = NewPasswordGiven ? !NewPassword.empty() : table->Encrypted();
        // The table is rebuilt with the new password if one was given, otherwise with the password
        // used to open it.
        const std::string password = NewPasswordGiven ? NewPassword : Password;
        const TCompressionLevel compression = BlobCompression > 0
                                                  ? static_cast<TCompressionLevel>(BlobCompression - 1)
                                                  : table->BLOBCompression();
        const int blockSize = BlobBlockSize > 0 ? BlobBlockSize : table->BLOBBlockSize();
        // A lower LASTAUTOINC is refused only when the table holds records.
        if (LastAutoIncGiven && table->RecordCount() > 0 && LastAutoInc < table->DataManager()->LastRowID())
            throw Exception("LASTAUTOINC " + std::to_string(LastAutoInc) + " is below the last row id " +
                            std::to_string(table->DataManager()->LastRowID()) + " of the table.");
        // The table is closed before SetAutoIndexes and RestructureTable are called.
        table->Close();
        table->SetAutoIndexes(autoIndexes);
        table->RestructureTable(encrypted, password, compression, blockSize);
        if (LastAutoIncGiven) {
            // It is reopened with the password the rebuilt table now has.
            table->SetPassword(password);
            table->Open();
            // The last row id only rises, unless the table is empty, where any value is taken.
            if (LastAutoInc > table->DataManager()->LastRowID() || table->RecordCount() == 0)
                table->DataManager()->SetLastRowID(LastAutoInc);
            table->Close();
        }
    } catch (const std::exception &e) {
        // Close errors are swallowed so the original message is reported as 2047.
        try {
            table->Close();
        } catch (...) {
        }
        throw NTblException(2047, {}, {std::string(e.what())});
    }
}

// ---------------------------------------------------------------- CREATE INDEX

TNimbDDLCreateIndex::TNimbDDLCreateIndex(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    Reread();
    if (AtEnd())
        throw NTblException(2051);
    // UNIQUE must be followed by the INDEX keyword.
    if (IsKeyword(Kw("UNIQUE"))) {
        Unique = true;
        Next();
        if (Token().Kind != tkKeyword || !IsKeyword(Kw("INDEX")))
            RaiseAtToken(2052);
    }
    Next(); // INDEX
    // Names beginning with "@" or "$" are refused, so the engine's own index names cannot be
    // created here.
    if (!IsNameToken(Token()) || Token().Text.empty() || IsEngineIndexName(Token().Text))
        RaiseAtToken(2053);
    IndexName = Token().Text;
    Next();
    if (!IsKeyword(kwON))
        RaiseAtToken(2054);
    Next();
    if (!IsNameToken(Token()) || Token().Text.empty())
        RaiseAtToken(2055);
    // MEMORY before the table name works as in ParseTableName.
    if (IsKeyword(kwMEMORY)) {
        InMemory = true;
        Next();
        if (!IsNameToken(Token()) || Token().Text.empty())
            RaiseAtToken(2160);
    }
    TableName = Token().Text;
    Next();
    if (Token().Kind != tkOpenParen)
        RaiseAtToken(2056);
    Next();
    // Items are either PASSWORD 'x' or a field with modifiers; the password may appear anywhere in
    // the list.
    while (true) {
        if (IsKeyword(kwPASSWORD)) {
            Next();
            if (Token().Kind != tkString)
                RaiseAtToken(2059);
            Password = Token().Text;
            Next();
        } else {
            if (!IsNameToken(Token()) || Token().Text.empty())
                RaiseAtToken(2057);
            TNimbIndexField field;
            field.Name = Token().Text;
            Next();
            // ASC, DESC, CASE and NOCASE may repeat and the last wins; other words are stepped
            // over.
            while (Token().Kind != tkComma && Token().Kind != tkCloseParen) {
                if (AtEnd())
                    throw NTblException(2058, {}, {Token().Line});
                if (!IsWordToken(Token()))
                    RaiseAtToken(2050);
                if (IsKeyword(kwASC))
                    field.Descending = false;
                else if (IsKeyword(kwDESC))
                    field.Descending = true;
                else if (IsKeyword(Kw("CASE")))
                    field.CaseInsensitive = false;
                else if (IsKeyword(Kw("NOCASE")))
                    field.CaseInsensitive = true;
                Next();
            }
            Fields.push_back(std::move(field));
        }
        if (AtEnd())
            throw NTblException(2058, {}, {Token().Line});
        if (Token().Kind == tkCloseParen) {
            // A list holding only PASSWORD raises 2057 at the ")".
            if (Fields.empty())
                RaiseAtToken(2057);
            Next();
            break;
        }
        if (Token().Kind != tkComma)
            RaiseAtToken(2050);
        Next();
    }
    // Nothing may follow the closing ")".
    if (!AtEnd())
        RaiseAtToken(2050);
}

void TNimbDDLCreateIndex::Execute(TNimbSQLContext &context)
{
    // For (A DESC, B NOCASE) this gives names "A;B", descending "A" and case-insensitive "B";
    // AddIndex takes the case list before the descending one.
    std::vector<std::string> names, desc, caseIns;
    for (const TNimbIndexField &f : Fields) {
        names.push_back(f.Name);
        if (f.Descending)
            desc.push_back(f.Name);
        if (f.CaseInsensitive)
            caseIns.push_back(f.Name);
    }
    auto table = MakeTable(context, TableName, Password, InMemory);
    table->Open();
    table->AddIndex(IndexName, JoinNames(names, ";"), JoinNames(caseIns, ";"), JoinNames(desc, ";"),
                    Unique ? TIndexOptions{ixUnique} : TIndexOptions{});
    table->Close();
}

// ---------------------------------------------------------------- DROP INDEX

TNimbDDLDropIndex::TNimbDDLDropIndex(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    // The expected form is [MEMORY] table.index, optionally followed by PASSWORD 'x'.
    Reread();
    Next(); // INDEX
    if (AtEnd())
        throw NTblException(2060, {}, {Token().Line});
    if (IsKeyword(kwMEMORY)) {
        InMemory = true;
        Next();
        if (AtEnd())
            throw NTblException(2161, {}, {Token().Line});
    }
    if (!IsNameToken(Token()) || Token().Text.empty())
        RaiseAtToken(2061);
    TableName = Token().Text;
    Next();
    // The table and index names must be joined by ".".
    if (Token().Kind != tkDot)
        RaiseAtToken(2064, ".");
    Next();
    if (AtEnd())
        throw NTblException(2065, {}, {Token().Line});
    if (!IsNameToken(Token()) || Token().Text.empty())
        RaiseAtToken(2061);
    IndexName = Token().Text;
    Next();
    if (IsKeyword(kwPASSWORD)) {
        Next();
        if (Token().Kind != tkString)
            RaiseAtToken(2066);
        Password = Token().Text;
        Next();
    } else if (IsWordToken(Token())) {
        Next();
    }
    if (!AtEnd())
        RaiseAtToken(2061);
}

void TNimbDDLDropIndex::Execute(TNimbSQLContext &context)
{
    // Engine index names are refused when the statement runs, not while it is parsed.
    if (IsEngineIndexName(IndexName))
        throw Exception("Index '" + IndexName + "' of table '" + TableName +
                        "' is kept by the engine itself and cannot be dropped.");
    auto table = MakeTable(context, TableName, Password, InMemory);
    table->Open();
    table->DeleteIndex(IndexName);
    table->Close();
}

// ---------------------------------------------------------------- dispatch

std::unique_ptr<TNimbSQLCommand> ParseDDLStatement(TNimbLexer &lexer, int &trailingError)
{
    // The head reader works on the same lexer only to see the verb and the next keyword; each
    // command constructor starts with Reread.
    THeadReader reader(lexer);
    const int verb = reader.Token().KeywordCode;
    reader.Next();
    // Nothing after the verb raises 2001 for CREATE and 2036 for ALTER or DROP.
    if (reader.AtEnd())
        throw NTblException(verb == Kw("CREATE") ? 2001 : 2036, {}, {reader.Token().Line});
    const bool table = reader.IsKeyword(Kw("TABLE"));
    if (verb == Kw("CREATE")) {
        if (table) {
            trailingError = 2003;
            return std::make_unique<TNimbDDLCreateTable>(lexer);
        }
        // CREATE is followed by UNIQUE or INDEX for an index; any other word raises 2002.
        if (reader.IsKeyword(Kw("UNIQUE")) || reader.IsKeyword(Kw("INDEX"))) {
            trailingError = 2049;
            return std::make_unique<TNimbDDLCreateIndex>(lexer);
        }
        reader.RaiseAtToken(2002);
    }
    if (verb == Kw("ALTER")) {
        if (!table)
            reader.RaiseAtToken(2035);
        trailingError = 2043;
        return std::make_unique<TNimbDDLAlterTable>(lexer);
    }
    // Any verb that is not CREATE or ALTER is taken as DROP here.
    if (table) {
        trailingError = 2034;
        return std::make_unique<TNimbDDLDropTable>(lexer);
    }
    if (reader.IsKeyword(Kw("INDEX"))) {
        trailingError = 2062;
        return std::make_unique<TNimbDDLDropIndex>(lexer);
    }
    // DROP followed by neither TABLE nor INDEX raises 2035, the same code as ALTER without TABLE.
    reader.RaiseAtToken(2035);
}

} // namespace smulo
