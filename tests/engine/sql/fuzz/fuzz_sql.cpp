// libFuzzer entry for the SQL lexer and parser: the input is an SQL text. It
// is cut into commands and every statement is parsed; a text that parses has
// each of its field-free conditions and values evaluated as well. The
// engine's own errors (Exception) are expected answers; any crash, hang,
// sanitizer report or other exception is a finding.
#include "engine/sql/NTblExpr.h"
#include "engine/sql/NTblSQLProcessor.h"
#include "platform/core/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace smulo;

// A row without columns: every field reference is unknown.
class TNoColumns : public TNTblRowSource {
public:
    int FindColumn(const std::string &, const std::string &) override { return -1; }
    TFieldType ColumnType(int) override { return ftUnknown; }
    int ColumnSize(int) override { return 0; }
    std::string ColumnName(int) override { return {}; }
    void ReadColumn(int, TNTblValue &v) override { v.SetNull(ftUnknown); }
    bool ColumnIsNull(int) override { return true; }
};

void EvaluateEachCommandAsExpression(const std::string &text)
{
    TNimbLexer lexer(text);
    TNoColumns row;
    while (lexer.NextCommand()) {
        for (const bool condition : {true, false}) {
            lexer.Command().Cursor = 0;
            TNTblExpression e(lexer);
            try {
                if (condition)
                    e.ParseCondition();
                else
                    e.ParseValue();
                if (e.Root()->IsApplicable(row)) {
                    e.Bind(&row);
                    e.Evaluate();
                }
                (void)e.Root()->ToSQL();
            } catch (const Exception &) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        TSQLScriptProcessor processor(text);
    } catch (const Exception &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    try {
        EvaluateEachCommandAsExpression(text);
    } catch (const Exception &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
