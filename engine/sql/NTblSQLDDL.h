// The data definition statements of the SQL processor: CREATE TABLE,
// DROP TABLE, ALTER TABLE, CREATE [UNIQUE] INDEX and DROP INDEX. Each parses
// its small grammar when constructed and runs through the table maintenance
// of the dataset layer (CreateTable, DeleteTable, RestructureTable, AddIndex,
// DeleteIndex) at the location of the context.
//
// Table options are written as items of the column list: PASSWORD 'x',
// BLOBCOMPRESSIONLEVEL NONE | FASTEST | DEFAULT | MAX, BLOBBLOCKSIZE n,
// LASTAUTOINC n, AUTOINDEXES, NOAUTOINDEXES, PRIMARY KEY (names) and, for
// ALTER TABLE, NEW PASSWORD 'y'.
//
// Safety rules of these statements:
// - Every name and size is checked before anything is made or changed:
//   column names are not empty and not repeated, text and byte sizes lie
//   between 1 and what a record may hold (kMaxDDLRecordBytes), PRIMARY KEY
//   is followed by "(" and names columns of the table.
// - ALTER TABLE rebuilds the table beside the old one and exchanges them only
//   when the new one is complete, so a failing statement leaves the table as
//   it was. It keeps what the statement does not change: the primary index
//   unless PRIMARY KEY is given, the automatic indexes unless AUTOINDEXES or
//   NOAUTOINDEXES is given, the encryption unless NEW PASSWORD is given, the
//   last row id, the BLOB block size and compression. Indexes over dropped
//   columns are dropped with them.
// - The engine's own indexes (names beginning with "@" or "$") cannot be
//   dropped by name.
#pragma once

#include "engine/sql/NTblSQLCommand.h"

#include <memory>
#include <string>
#include <vector>

namespace smulo {

// The largest record (the sum of the column sizes) a table made or changed
// through SQL may have.
constexpr int kMaxDDLRecordBytes = 16 * 1024 * 1024;

struct TNimbFieldDef {
    std::string Name;
    TFieldType Type = ftUnknown; // ftUnknown: not given (ALTER TABLE)
    int Size = 0;
    int Nullable = 1; // 1 nullable, 0 required, 2 unchanged
};

struct TNimbIndexField {
    std::string Name;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// What CREATE, DROP and ALTER TABLE parse.
class TNimbDDLTableManipulation : public TNimbSQLCommand {
public:
    using TNimbSQLCommand::TNimbSQLCommand;

    std::string Password;
    int BlobBlockSize = 0;   // 0: not given
    int BlobCompression = 0; // 0: not given, else the level + 1
    bool LastAutoIncGiven = false;
    int LastAutoInc = 0;
    std::string TableName;
    bool InMemory = false;
    std::vector<TNimbFieldDef> Fields;
    bool HasPrimaryKey = false;
    std::vector<std::string> PrimaryKey;
    bool AutoIndexesGiven = false;
    bool AutoIndexes = false;

protected:
    // Reads the table name after TABLE (MEMORY first sets InMemory).
    void ParseTableName(int blankError);
    // Reads one table option item at the cursor when it is one (true), up to
    // and including its "," or ")". `closed` tells whether it was ")".
    bool ParseOption(bool &closed);
    // Steps over "," (false) or ")" (true); anything else raises `error`.
    bool CommaOrClose(int error);
};

class TNimbDDLCreateTable : public TNimbDDLTableManipulation {
public:
    // Parses at TABLE (CREATE consumed).
    explicit TNimbDDLCreateTable(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;
};

class TNimbDDLDropTable : public TNimbDDLTableManipulation {
public:
    explicit TNimbDDLDropTable(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;
};

class TNimbDDLAlterTable : public TNimbDDLTableManipulation {
public:
    explicit TNimbDDLAlterTable(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;

    int Mode = 0; // 0 ADD, 1 DROP, 2 MODIFY
    bool NewPasswordGiven = false;
    std::string NewPassword;
};

class TNimbDDLCreateIndex : public TNimbSQLCommand {
public:
    // Parses at UNIQUE or INDEX (CREATE consumed).
    explicit TNimbDDLCreateIndex(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;

    bool Unique = false;
    std::string IndexName;
    std::string TableName;
    bool InMemory = false;
    std::string Password;
    std::vector<TNimbIndexField> Fields;
};

class TNimbDDLDropIndex : public TNimbSQLCommand {
public:
    // Parses at INDEX (DROP consumed).
    explicit TNimbDDLDropIndex(TNimbLexer &lexer);
    void Execute(TNimbSQLContext &context) override;

    std::string TableName;
    bool InMemory = false;
    std::string IndexName;
    std::string Password;
};

// Parses the data definition statement at the cursor (on CREATE, ALTER or
// DROP); `trailingError` receives the code for a token left after it.
std::unique_ptr<TNimbSQLCommand> ParseDDLStatement(TNimbLexer &lexer, int &trailingError);

} // namespace smulo
