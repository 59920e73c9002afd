// Parsing of the statements; see NTblSQLCommand.h. Their execution lives in
// NTblSQLCommandExecute.cpp.
#include "engine/sql/NTblSQLCommand.h"

#include "engine/dataset/NTblExcept.h"
#include "engine/dataset/NimbTable.h"
#include "engine/sql/NTblRelationalAlgebra.h"
#include "engine/sql/NTblStrFunc.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace smulo {

namespace {

// Token kinds that can stand for a name: identifiers, string literals and bracketed names, plus
// keywords when `keywordToo` is set. Callers pass true where a table or column name may be a
// keyword and false for aliases, so `AS select` is refused while `FROM memory` is a table.
bool IsNameKind(const TToken &t, bool keywordToo)
{
    return t.Kind == tkIdentifier || t.Kind == tkString || t.Kind == tkBracketedName ||
           (keywordToo && t.Kind == tkKeyword);
}

// An identifier that reads as a name (not an operator run such as "=").
bool IsPlainName(const TToken &t)
{
    // Quoted and bracketed names are names whatever they contain.
    if (t.Kind == tkString || t.Kind == tkBracketedName)
        return true;
    if (t.Kind != tkIdentifier || t.Text.empty())
        return false;
    // Only the first character decides: a letter, an underscore or any byte with the high bit set.
    // The cast to unsigned char keeps std::isalpha defined for those high bytes.
    const unsigned char c = static_cast<unsigned char>(t.Text[0]);
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

// Reads a non-negative int from an integer token and raises `code` at the current token for
// anything else, so TOP -1 or TOP x fail with the caller's own error number.
int IntegerOf(const TToken &t, int code, TNimbParser &parser)
{
    if (t.Kind != tkInteger)
        parser.RaiseAtToken(code);
    // errno is cleared so the ERANGE test below can only come from this strtoll call.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(t.Text.c_str(), &end, 10);
    // Rejects empty text, trailing characters, overflow, negatives and values above INT_MAX. For
    // example "3000000000" parses as a long long but exceeds INT_MAX, so it raises rather than
    // wrapping in the cast.
    if (t.Text.empty() || *end || errno == ERANGE || v < 0 || v > INT_MAX)
        parser.RaiseAtToken(code);
    return static_cast<int>(v);
}

} // namespace

// ---------------------------------------------------------------- SELECT

TNimbSQLSelect::TNimbSQLSelect(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    Reread();
    // A statement with no tokens left raises 1004 before any token is examined.
    if (AtEnd())
        throw NTblException(1004);
    if (!IsKeyword(kwSELECT))
        RaiseAtToken(1005);
    Next();
    if (IsKeyword(kwALL))
        Next();
    else if (IsKeyword(kwDISTINCT)) {
        Distinct = true;
        Next();
    }
    // TOP n[, m]: the first integer becomes Limit (bad value raises 1091) and the optional second
    // becomes FirstRow (1092). So TOP 10, 5 gives Limit 10 and FirstRow 5.
    if (IsKeyword(kwTOP)) {
        Next();
        Limit = IntegerOf(Token(), 1091, *this);
        Next();
        if (Token().Kind == tkComma) {
            Next();
            FirstRow = IntegerOf(Token(), 1092, *this);
            Next();
        }
    }
    // With SELECT * the Items list stays empty and the alias handling at the end is skipped.
    if (IsSymbol("*")) {
        SelectAll = true;
        Next();
    } else {
        while (true) {
            // Each item gets its own expression object on the shared lexer. Reread follows so this
            // parser continues from the token where the expression stopped.
            auto expression = std::make_unique<TNTblExpression>(lexer_);
            auto node = expression->TryValue();
            Reread();
            if (!node)
                RaiseAtToken(1090);
            TNTblSelectListItem item;
            // A bare column reference keeps only its qualifier and name, and the parsed node is
            // dropped. Any other value keeps the whole expression with the node as its root.
            if (auto *field = dynamic_cast<TNTblExprNodeField *>(node.get())) {
                item.Qualifier = field->Qualifier;
                item.FieldName = field->FieldName;
            } else {
                expression->SetRoot(std::move(node));
                item.Expression = std::move(expression);
            }
            // Alias forms: after AS any non-keyword name kind. Without AS, a plain name or
            // bracketed name, or a string literal. Keywords such as FROM and operator runs such as
            // "=" never become aliases, so they end the item.
            if (IsKeyword(kwAS)) {
                Next();
                if (!IsNameKind(Token(), false))
                    RaiseAtToken(1010);
                item.Alias = Token().Text;
                Next();
            } else if (IsPlainName(Token()) && Token().Kind != tkString) {
                item.Alias = Token().Text;
                Next();
            } else if (Token().Kind == tkString) {
                item.Alias = Token().Text;
                Next();
            }
            Items.push_back(std::move(item));
            // The list goes on only at a comma; any other token ends the select list.
            if (Token().Kind != tkComma)
                break;
            Next();
        }
    }
    // INTO [MEMORY] [file.]table. With a dot, the first name moves to IntoDatabaseFile and the
    // second becomes IntoTable.
    if (IsKeyword(kwINTO)) {
        Next();
        if (!IsNameKind(Token(), true))
            RaiseAtToken(1012);
        if (IsKeyword(kwMEMORY)) {
            IntoMemory = true;
            Next();
        }
        IntoTable = Token().Text;
        Next();
        if (Token().Kind == tkDot) {
            Next();
            if (!IsNameKind(Token(), false))
                RaiseAtToken(1012);
            IntoDatabaseFile = IntoTable;
            IntoTable = Token().Text;
            Next();
        }
    }
    // FROM is required. A SELECT without it raises 1014 at the token where FROM was expected.
    if (!IsKeyword(kwFROM))
        RaiseAtToken(1014);
    Next();
    // Each table reference must start with a name or "(". The first uses errors 1015/1019 and
    // every later one after a comma uses 1016/1020.
    if (!IsNameKind(Token(), true) && Token().Kind != tkOpenParen)
        RaiseAtToken(1015);
    From.push_back(ParseTableRef(1019));
    while (Token().Kind == tkComma) {
        Next();
        if (!IsNameKind(Token(), true) && Token().Kind != tkOpenParen)
            RaiseAtToken(1016);
        From.push_back(ParseTableRef(1020));
    }
    if (IsKeyword(kwWHERE)) {
        Next();
        Where = std::make_unique<TNTblExpression>(lexer_);
        Where->ParseCondition();
        Reread();
    }
    // GROUP BY takes only column references: an expression such as GROUP BY a+1 raises 1066. Each
    // entry is stored as a qualifier and field name.
    if (IsKeyword(kwGROUP)) {
        Next();
        if (!IsKeyword(kwBY))
            RaiseAtToken(1063, "BY");
        Next();
        while (true) {
            TNTblExpression expression(lexer_);
            auto node = expression.TryValue();
            Reread();
            auto *field = dynamic_cast<TNTblExprNodeField *>(node.get());
            if (!field)
                RaiseAtToken(1066);
            TNTblSelectListItem item;
            item.Qualifier = field->Qualifier;
            item.FieldName = field->FieldName;
            GroupBy.push_back(std::move(item));
            if (Token().Kind != tkComma)
                break;
            Next();
            if (!IsNameKind(Token(), true))
                RaiseAtToken(1046);
        }
    }
    if (IsKeyword(kwHAVING)) {
        Next();
        Having = std::make_unique<TNTblExpression>(lexer_);
        Having->ParseCondition();
        Reread();
    }
    // ORDER BY items are names, optionally qualified, with ASC (the default) or DESC. An integer
    // token is no name kind, so ORDER BY 1 raises 1049.
    if (IsKeyword(kwORDER)) {
        Next();
        if (!IsKeyword(kwBY))
            RaiseAtToken(1045, "BY");
        Next();
        while (true) {
            if (!IsNameKind(Token(), true))
                RaiseAtToken(1049);
            TNTblOrderItem item;
            item.Name = Token().Text;
            Next();
            if (Token().Kind == tkDot) {
                Next();
                if (!IsNameKind(Token(), true))
                    RaiseAtToken(1050);
                item.Qualifier = item.Name;
                item.Name = Token().Text;
                Next();
            }
            if (IsKeyword(kwASC)) {
                Next();
            } else if (IsKeyword(kwDESC)) {
                item.Descending = true;
                Next();
            }
            OrderBy.push_back(std::move(item));
            if (Token().Kind != tkComma)
                break;
            Next();
            if (!IsNameKind(Token(), true))
                RaiseAtToken(1046);
        }
    }
    // Select-list aliases may be used in the conditions.
    if (!SelectAll) {
        // Aliases of plain column items map alias to field name in WHERE and HAVING. Aliases of
        // computed items are resolved only in HAVING, by ReplaceComputedAliases. WHERE therefore
        // cannot name a computed alias.
        std::vector<std::pair<std::string, std::string>> aliases;
        for (const auto &item : Items)
            if (!item.Expression && !item.Alias.empty())
                aliases.emplace_back(item.Alias, item.FieldName);
        if (!aliases.empty()) {
            if (Where && Where->Root())
                Where->Root()->ReplaceAliases(aliases);
            if (Having && Having->Root())
                Having->Root()->ReplaceAliases(aliases);
        }
        if (Having && Having->Root()) {
            // The root is taken out and put back because ReplaceComputedAliases may replace the
            // root itself, as in HAVING n where n aliases COUNT(*).
            std::unique_ptr<TNTblExprNode> having = Having->TakeRoot();
            ReplaceComputedAliases(having, Items);
            Having->SetRoot(std::move(having));
        }
    }
}

std::unique_ptr<TNTblTableRef> TNimbSQLSelect::ParseSimpleRef(int error)
{
    // A "(" opens a full nested table reference, joins included, parsed by ParseTableRef. The
    // closing ")" is consumed when present.
    if (Token().Kind == tkOpenParen) {
        Next();
        if (!IsNameKind(Token(), true) && Token().Kind != tkOpenParen)
            RaiseAtToken(1022);
        auto inner = ParseTableRef(1022);
        if (Token().Kind == tkCloseParen)
            Next();
        return inner;
    }
    if (!IsNameKind(Token(), true))
        RaiseAtToken(error);
    auto ref = std::make_unique<TNTblTableRef>();
    // MEMORY marks an in-memory table only when a name follows it. The peek lets a table actually
    // called memory be read as a name.
    if (IsKeyword(kwMEMORY)) {
        TToken peek;
        lexer_.PeekToken(peek);
        if (IsNameKind(peek, true)) {
            ref->InMemory = true;
            Next();
        }
    }
    ref->TableName = Token().Text;
    Next();
    // database.table: the first name moves to DatabaseName.
    if (Token().Kind == tkDot) {
        Next();
        if (!IsNameKind(Token(), true))
            RaiseAtToken(error);
        ref->DatabaseName = ref->TableName;
        ref->TableName = Token().Text;
        Next();
    }
    // Without AS only an unquoted plain identifier or a bracketed name becomes the alias. A string
    // literal here is not taken, and keywords such as JOIN, ON or WHERE end the reference.
    if (IsKeyword(kwAS)) {
        Next();
        if (!IsNameKind(Token(), false))
            RaiseAtToken(1018);
        ref->Alias = Token().Text;
        Next();
    } else if ((Token().Kind == tkIdentifier && IsPlainName(Token())) || Token().Kind == tkBracketedName) {
        ref->Alias = Token().Text;
        Next();
    }
    // PASSWORD must be followed by a string literal, else 1058.
    if (IsKeyword(kwPASSWORD)) {
        Next();
        if (Token().Kind != tkString)
            RaiseAtToken(1058);
        ref->Password = Token().Text;
        Next();
    }
    return ref;
}

std::unique_ptr<TNTblTableRef> TNimbSQLSelect::ParseTableRef(int firstError)
{
    // Joins build a left-deep tree: each JOIN wraps the tree so far as Left and one simple
    // reference as Right. So a JOIN b JOIN c becomes (a JOIN b) JOIN c; a right-nested join needs
    // parentheses.
    auto ref = ParseSimpleRef(firstError);
    while (true) {
        // JoinType codes: 0 CROSS, 1 INNER or a bare JOIN, 3 LEFT, 4 RIGHT, 5 FULL.
        int type = 1;
        bool natural = false, word = false;
        if (IsKeyword(kwCROSS)) {
            type = 0;
            word = true;
            Next();
            // Every join word must be followed by another keyword. For example "LEFT x" raises
            // 1028 and "CROSS x" raises 1026.
            if (Token().Kind != tkKeyword)
                RaiseAtToken(1026);
        } else {
            if (IsKeyword(kwNATURAL)) {
                natural = true;
                word = true;
                Next();
                if (Token().Kind != tkKeyword)
                    RaiseAtToken(1025);
            }
            static const std::pair<int, int> kinds[] = {{kwINNER, 1}, {kwLEFT, 3}, {kwRIGHT, 4}, {kwFULL, 5}};
            static const int errors[] = {1027, 1028, 1029, 1030};
            for (size_t k = 0; k < 4; ++k)
                if (IsKeyword(kinds[k].first)) {
                    type = kinds[k].second;
                    word = true;
                    Next();
                    if (Token().Kind != tkKeyword)
                        RaiseAtToken(errors[k]);
                    break;
                }
            // OUTER is optional after LEFT, RIGHT or FULL. OUTER JOIN alone keeps type 1.
            if (IsKeyword(kwOUTER)) {
                word = true;
                Next();
                if (Token().Kind != tkKeyword)
                    RaiseAtToken(1031);
            }
        }
        // Without JOIN the reference ends, for example at a comma or WHERE. If a join word was
        // already read, 1024 reports that JOIN was expected.
        if (!IsKeyword(kwJOIN)) {
            if (word)
                RaiseAtToken(1024, "JOIN");
            return ref;
        }
        Next();
        auto join = std::make_unique<TNTblTableRef>();
        join->JoinType = type;
        join->Natural = natural;
        join->Left = std::move(ref);
        join->Right = ParseSimpleRef(1032);
        // ON takes a condition and USING a list of names; neither leaves the join without a
        // condition here. The USING list stops at the first token that is not a name, and ")" is
        // consumed when present.
        if (IsKeyword(kwON)) {
            Next();
            join->On = std::make_unique<TNTblExpression>(lexer_);
            join->On->ParseCondition();
            Reread();
        } else if (IsKeyword(kwUSING)) {
            Next();
            if (Token().Kind != tkOpenParen)
                RaiseAtToken(1033, "(");
            Next();
            while (IsNameKind(Token(), true)) {
                join->Using.push_back(Token().Text);
                Next();
                if (Token().Kind != tkComma)
                    break;
                Next();
            }
            if (Token().Kind == tkCloseParen)
                Next();
        }
        ref = std::move(join);
    }
}

// ---------------------------------------------------------------- query expressions

TNimbSQLUnion::TNimbSQLUnion(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    Reread();
    if (AtEnd())
        throw NTblException(1004);
    Root = Expression();
    // A lone SELECT returns at once, so its INTO and ORDER BY stay with it.
    if (Root->Kind == 0)
        return;
    // INTO belongs to a lone SELECT.
    std::vector<Node *> pending{Root.get()};
    // Walks every node of the tree with an explicit stack and rejects INTO in any leaf SELECT.
    while (!pending.empty()) {
        Node *node = pending.back();
        pending.pop_back();
        if (node->Kind == 0 && !node->Select->IntoTable.empty())
            throw Exception("INTO is not allowed inside UNION, INTERSECT or EXCEPT");
        for (Node *child : {node->Left.get(), node->Right.get()})
            if (child)
                pending.push_back(child);
    }
    // The ORDER BY of the rightmost leaf orders the whole combination unless that leaf was
    // parenthesized. In "SELECT a FROM t UNION SELECT a FROM u ORDER BY a" the union is sorted. In
    // "... UNION (SELECT a FROM u ORDER BY a)" the ORDER BY stays in the leaf.
    Node *last = Root.get();
    while (last->Kind != 0)
        last = last->Right.get();
    if (!last->Parenthesized)
        OrderBy = std::move(last->Select->OrderBy);
}

std::unique_ptr<TNimbSQLUnion::Node> TNimbSQLUnion::Expression()
{
    auto left = TermRule();
    // UNION (Kind 1) and EXCEPT or MINUS (Kind 2) share one level and associate left. INTERSECT is
    // parsed in TermRule and binds tighter: a UNION b INTERSECT c becomes a UNION (b INTERSECT c).
    while (IsKeyword(kwUNION) || IsKeyword(kwEXCEPT) || IsKeyword(kwMINUS)) {
        auto node = std::make_unique<Node>();
        node->Kind = IsKeyword(kwUNION) ? 1 : 2;
        Next();
        if (IsKeyword(kwALL)) {
            node->All = true;
            Next();
        }
        Correspondence(*node);
        node->Left = std::move(left);
        node->Right = TermRule();
        left = std::move(node);
    }
    return left;
}

std::unique_ptr<TNimbSQLUnion::Node> TNimbSQLUnion::TermRule()
{
    auto left = PrimaryRule();
    while (IsKeyword(kwINTERSECT)) {
        auto node = std::make_unique<Node>();
        node->Kind = 3;
        Next();
        if (IsKeyword(kwALL)) {
            node->All = true;
            Next();
        }
        Correspondence(*node);
        node->Left = std::move(left);
        node->Right = PrimaryRule();
        left = std::move(node);
    }
    return left;
}

std::unique_ptr<TNimbSQLUnion::Node> TNimbSQLUnion::PrimaryRule()
{
    // A parenthesized sub-expression is flagged Parenthesized, which the constructor checks for
    // ORDER BY. The closing ")" is consumed when present.
    if (Token().Kind == tkOpenParen) {
        Next();
        auto inner = Expression();
        if (Token().Kind == tkCloseParen)
            Next();
        inner->Parenthesized = true;
        return inner;
    }
    if (!IsKeyword(kwSELECT))
        RaiseAtToken(1061, "SELECT");
    auto node = std::make_unique<Node>();
    // Each operand is parsed by its own TNimbSQLSelect on the shared lexer, stopping at the first
    // token its grammar does not take, such as UNION or ")".
    node->Select = std::make_unique<TNimbSQLSelect>(lexer_);
    Reread();
    return node;
}

void TNimbSQLUnion::Correspondence(Node &node)
{
    // A bare CORRESPONDING only sets the flag. With BY, a parenthesized list of at least one name
    // follows, each non-keyword; ")" is consumed when present.
    if (!IsKeyword(kwCORRESPONDING))
        return;
    node.Corresponding = true;
    Next();
    if (!IsKeyword(kwBY))
        return;
    Next();
    if (Token().Kind != tkOpenParen)
        RaiseAtToken(1060, "(");
    Next();
    if (!IsNameKind(Token(), false))
        RaiseAtToken(1036);
    while (true) {
        node.CorrespondingBy.push_back(Token().Text);
        Next();
        if (Token().Kind != tkComma)
            break;
        Next();
        if (!IsNameKind(Token(), false))
            RaiseAtToken(1034);
    }
    if (Token().Kind == tkCloseParen)
        Next();
}

std::unique_ptr<TNimbResultTable> TNimbSQLUnion::TakeResult()
{
    // A lone SELECT owns its result table. A combination's result comes from ExecuteSetOperation
    // in Execute. Live results and AllowLive exist only for the lone SELECT.
    if (Root && Root->Kind == 0)
        return Root->Select->TakeResult();
    return std::move(result_);
}

std::unique_ptr<TNimbLiveSelect> TNimbSQLUnion::TakeLive()
{
    if (Root && Root->Kind == 0)
        return Root->Select->TakeLive();
    return nullptr;
}

void TNimbSQLUnion::AllowLive()
{
    if (Root && Root->Kind == 0)
        Root->Select->AllowLive = true;
}

void TNimbSQLUnion::Execute(TNimbSQLContext &context)
{
    // The old result is dropped first, so a failing run cannot hand back an earlier table. The
    // empty target writes a temporary in-memory table.
    result_.reset();
    if (Root->Kind == 0) {
        Root->Select->Execute(context);
        return;
    }
    result_ = ExecuteSetOperation(*Root, context, TNTblResultTarget{}, OrderBy);
}

// ---------------------------------------------------------------- INSERT

TNimbSQLInsert::TNimbSQLInsert(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    Reread();
    if (AtEnd())
        throw NTblException(2070);
    // Skips the statement's first token, which this constructor does not check.
    Next();
    if (!IsKeyword(kwINTO))
        RaiseAtToken(2071);
    Next();
    if (!IsNameKind(Token(), true))
        RaiseAtToken(2072);
    // Here MEMORY is always the marker, so a name must follow it (2150), unlike the peek used for
    // FROM.
    if (IsKeyword(kwMEMORY)) {
        IntoMemory = true;
        Next();
        if (!IsNameKind(Token(), true))
            RaiseAtToken(2150);
    }
    TableName = Token().Text;
    Next();
    // After the table name the statement must go on. These errors carry the line of the current
    // token.
    if (AtEnd())
        throw NTblException(2075, {}, {Token().Line});
    if (IsKeyword(kwPASSWORD)) {
        Next();
        if (Token().Kind != tkString)
            RaiseAtToken(2080);
        Password = Token().Text;
        Next();
        if (AtEnd())
            throw NTblException(2079, {}, {Token().Line});
    }
    // Optional column list: names separated by commas up to ")". Any other separator raises 2074.
    if (Token().Kind == tkOpenParen) {
        Next();
        while (true) {
            if (!IsNameKind(Token(), true))
                RaiseAtToken(2156);
            Columns.push_back(Token().Text);
            Next();
            if (Token().Kind == tkCloseParen)
                break;
            if (Token().Kind != tkComma)
                RaiseAtToken(2074);
            Next();
        }
        Next();
        if (AtEnd())
            throw NTblException(2076, {}, {Token().Line});
    }
    if (IsKeyword(kwVALUES)) {
        Next();
        if (Token().Kind != tkOpenParen)
            RaiseAtToken(2077);
        Next();
        if (AtEnd())
            throw NTblException(2073, {}, {Token().Line});
        // Reads values until ")". Reaching the end of the statement anywhere in the list raises
        // 2073.
        while (Token().Kind != tkCloseParen) {
            auto value = std::make_unique<TNTblExpression>(lexer_);
            value->ParseValue();
            Reread();
            Values.push_back(std::move(value));
            if (AtEnd())
                throw NTblException(2073, {}, {Token().Line});
            // A comma, or any single token that starts no value, separates
            // two values; ")" ends the list.
            if (Token().Kind == tkComma) {
                Next();
            } else if (Token().Kind != tkCloseParen) {
                // The probe parses from the current token and the position is restored. If the
                // token starts a value it is left for the next loop; otherwise it is skipped as a
                // separator. So VALUES (1 2) reads two values without a comma.
                TNTblExpression probe(lexer_);
                const int before = Position();
                const bool startsValue = probe.TryValue() != nullptr;
                SetPosition(before);
                if (!startsValue)
                    Next();
            }
            if (AtEnd())
                throw NTblException(2073, {}, {Token().Line});
        }
        Next();
        return;
    }
    // A SELECT or "(" leads to a full query expression, so INSERT ... SELECT may use UNION,
    // INTERSECT or EXCEPT.
    if (IsKeyword(kwSELECT) || Token().Kind == tkOpenParen) {
        Select = std::make_unique<TNimbSQLUnion>(lexer_);
        Reread();
        return;
    }
    // Neither VALUES nor SELECT: nothing would be inserted.
    RaiseAtToken(2077);
}

// ---------------------------------------------------------------- UPDATE

TNimbSQLUpdate::TNimbSQLUpdate(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    Reread();
    if (AtEnd())
        throw NTblException(2082);
    // Skips the statement's first token, which this constructor does not check.
    Next();
    if (!IsNameKind(Token(), true))
        RaiseAtToken(2083);
    if (IsKeyword(kwMEMORY)) {
        InMemory = true;
        Next();
        if (!IsNameKind(Token(), true))
            RaiseAtToken(2151);
    }
    TableName = Token().Text;
    Next();
    if (IsKeyword(kwPASSWORD)) {
        Next();
        if (Token().Kind != tkString)
            RaiseAtToken(2084);
        Password = Token().Text;
        Next();
    }
    if (!IsKeyword(kwSET))
        RaiseAtToken(2085);
    Next();
    while (true) {
        if (AtEnd())
            throw NTblException(2087, {}, {Token().Line});
        // The column token is taken as it stands, without a name-kind check.
        Columns.push_back(Token().Text);
        Next();
        if (!IsSymbol("="))
            RaiseAtToken(2086, "=");
        Next();
        auto value = std::make_unique<TNTblExpression>(lexer_);
        value->ParseValue();
        Reread();
        Values.push_back(std::move(value));
        // The assignments end at the end of the statement or at WHERE. The WHERE tokens are left
        // for the rewrite below.
        if (AtEnd() || IsKeyword(kwWHERE))
            break;
        if (Token().Kind != tkComma)
            RaiseAtToken(2088, ",");
        Next();
        if (AtEnd())
            throw NTblException(2087, {}, {Token().Line});
    }
    // Rewrite the command into a SELECT over the table with the same WHERE.
    TSQLCommand &command = lexer_.Command();
    // Position of WHERE, or of the end; the tokens from here on are copied into the rewritten
    // statement.
    const int wherePos = Position();
    auto keyword = [](const char *text, int code) {
        TToken t;
        t.Kind = tkKeyword;
        t.KeywordCode = static_cast<int16_t>(code);
        t.Text = text;
        return t;
    };
    // Builds select * from [memory] <table> [password '...'] followed by the original WHERE part.
    // The assignments stay in Columns and Values; only rows are selected here.
    std::vector<TToken> tokens;
    TToken first = command.Tokens.empty() ? TToken{} : command.Tokens.front();
    TToken t = keyword("select", kwSELECT);
    // The new first token takes the original first token's line and column, so errors point into
    // the user's statement.
    t.Line = first.Line;
    t.Column = first.Column;
    tokens.push_back(t);
    TToken star;
    star.Kind = tkIdentifier;
    star.Text = "*";
    tokens.push_back(star);
    tokens.push_back(keyword("from", kwFROM));
    if (InMemory)
        tokens.push_back(keyword("memory", kwMEMORY));
    TToken name;
    // The table name is emitted as a bracketed name so its text is read as a name even if it
    // spells a keyword.
    name.Kind = tkBracketedName;
    name.Text = TableName;
    tokens.push_back(name);
    if (!Password.empty()) {
        tokens.push_back(keyword("password", kwPASSWORD));
        TToken pw;
        pw.Kind = tkString;
        pw.Text = Password;
        tokens.push_back(pw);
    }
    for (int i = wherePos; i < command.Count(); ++i)
        tokens.push_back(command.Tokens[static_cast<size_t>(i)]);
    command.Tokens = std::move(tokens);
    // The cursor is reset so the SELECT parser starts at the rewritten first token.
    command.Cursor = 0;
    Select = std::make_unique<TNimbSQLSelect>(lexer_);
    Reread();
}

// ---------------------------------------------------------------- DELETE

TNimbSQLDelete::TNimbSQLDelete(TNimbLexer &lexer) : TNimbSQLCommand(lexer)
{
    TSQLCommand &command = lexer_.Command();
    TToken select;
    select.Kind = tkKeyword;
    select.KeywordCode = kwSELECT;
    select.Text = "select";
    if (!command.Tokens.empty()) {
        select.Line = command.Tokens.front().Line;
        select.Column = command.Tokens.front().Column;
    }
    TToken star;
    star.Kind = tkIdentifier;
    star.Text = "*";
    star.Line = select.Line;
    star.Column = select.Column;
    // Rewrites the statement in place. Inserting "select" in front and overwriting the old first
    // token with "*" turns DELETE FROM t WHERE ... into select * FROM t WHERE ....
    command.Tokens.insert(command.Tokens.begin(), select);
    command.Tokens[1] = star;
    command.Cursor = 0;
    // Fewer than three tokens leaves no table to read. A lone DELETE becomes "select *", and the
    // cursor moves to "*" so 2081 carries its text, line and column.
    if (command.Count() < 3) {
        command.Cursor = 1;
        Reread();
        throw NTblException(2081, {}, {Token().Text, Token().Line, Token().Column});
    }
    Select = std::make_unique<TNimbSQLSelect>(lexer_);
    Reread();
}

} // namespace smulo
