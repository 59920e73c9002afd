// The filter expression parser and the two evaluations of a parsed
// expression: over the whole table and for one record.
#include "engine/dataset/NimbTableSearch.h"

#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"

#include <algorithm>
#include <cctype>

namespace smulo {

namespace {

// Brackets and NOTs may nest this deep; deeper texts are refused rather than
// exhausting the stack.
constexpr int kMaxNesting = 200;

// Counts every control character and the space as blank, but not NUL, so a '\0' inside the text
// stops blank skipping; for example '\t' (9) is blank.
bool IsBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u != 0 && u <= ' ';
}

// Folds only ASCII A-Z. Keywords are compared against their own characters unchanged, so every
// keyword passed to Match must be written in lower case.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Characters allowed in a bare field name; any other name must be written in square brackets.
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Unlike IsBlank, this also strips NUL characters, because any byte up to ' ' counts.
std::string Trimmed(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// The recursive-descent parser of one text.
class TParser {
public:
    // Holds a view of the text, so the caller's string must outlive the parser.
    TParser(std::string_view text, TFilterOptions options, TNimbSearchTarget &target)
        : text_(text), options_(options), target_(target)
    {
    }

    // Items come out in source order with sikOr and sikAnd between their operands, e.g. "a=1 or
    // b=2 and c=3" gives [cond a, Or, cond b, And, cond c]. The evaluators recover precedence by
    // walking the list with the same grammar.
    std::vector<TSearchOperation> Run()
    {
        Expression(0);
        // Kept before the trailing blanks are skipped, so the error text starts right after the
        // expression, blanks included: "a=1 x" reports " x".
        const size_t end = pos_;
        // Blanks after the expression are fine; anything else is not.
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        if (pos_ < text_.size())
            throw Exception("End of line expected, but \"" + Rest(end) + "\" found");
        return std::move(items_);
    }

private:
    std::string Rest(size_t from) const { return std::string(text_.substr(std::min(from, text_.size()))); }

    void SkipBlanks()
    {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
    }

    // Matches `keyword` at the current position: blanks in the text are
    // skipped before every character, blanks inside the keyword too, and
    // letters compare ignoring case. Moves past the keyword only on success.
    bool Match(std::string_view keyword)
    {
        // Works on a copy of the position so that a failed match leaves pos_ untouched and the
        // caller can try another keyword.
        size_t p = pos_;
        for (const char k : keyword) {
            if (k == ' ')
                continue;
            while (p < text_.size() && IsBlank(text_[p]))
                ++p;
            if (p >= text_.size() || LowerAscii(text_[p]) != k)
                return false;
            ++p;
        }
        pos_ = p;
        return true;
    }

    // Only Kind is set; the other fields keep their defaults, which is all a marker item needs.
    void Add(TSearchItemKind kind)
    {
        TSearchOperation item;
        item.Kind = kind;
        items_.push_back(std::move(item));
    }

    // Depth grows only through brackets and NOT, so a long flat chain of AND and OR is not
    // limited.
    void Enter(int depth)
    {
        if (depth > kMaxNesting)
            throw Exception("Expression nested too deeply at \"" + Rest(pos_) + "\"");
    }

    void Expression(int depth)
    {
        Enter(depth);
        // Term does not call Enter itself, because Expression has already checked this depth.
        Term(depth);
        while (Match("or")) {
            Add(sikOr);
            Term(depth);
        }
    }

    void Term(int depth)
    {
        Factor(depth);
        while (Match("and")) {
            Add(sikAnd);
            Factor(depth);
        }
    }

    void Factor(int depth)
    {
        Enter(depth);
        if (Match("not")) {
            Add(sikNot);
            Factor(depth + 1);
            return;
        }
        if (Match("(")) {
            // Index where the bracket marker goes, so the marker can be removed afterwards.
            const size_t open = items_.size();
            Add(sikOpenBracket);
            Expression(depth + 1);
            if (!Match(")"))
                throw Exception("Closing bracket \")\" expected, but \"" + Rest(pos_) + "\" found");
            // open + 2 means the marker plus one item. That item can only be a condition, because
            // NOT and kept brackets add more items. The marker is dropped so "(a = 1)" becomes a
            // bare condition, which the set evaluator can then test together with its neighbours.
            if (items_.size() == open + 2)
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(open));
            else
                Add(sikCloseBracket);
            return;
        }
        Condition();
    }

    std::string FieldName()
    {
        // The bare form can return an empty name when the current character is not a name
        // character; that name goes to SearchFieldNo unchanged.
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '[') {
            const size_t close = text_.find(']', pos_ + 1);
            if (close == std::string_view::npos)
                throw Exception("Closing square bracket \"]\" expected, but not found in \"" + Rest(pos_) + "\"");
            // The bracketed form takes every character up to the first ']', so a name cannot
            // contain ']'.
            const std::string_view inner = text_.substr(pos_ + 1, close - pos_ - 1);
            std::string name = Trimmed(inner);
            if (name.empty())
                throw Exception("Invalid field name \"" + std::string(inner) + "\"");
            pos_ = close + 1;
            return name;
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && IsNameChar(text_[pos_]))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string StringLiteral(TSearchOperation &op)
    {
        // A doubled quote stands for one quote character: 'it''s' yields it's. The other quote
        // kind needs no doubling.
        const size_t start = pos_;
        const char quote = text_[pos_++];
        std::string value;
        for (;;) {
            if (pos_ >= text_.size())
                throw Exception("Unterminated string " + value + Rest(start));
            const char c = text_[pos_];
            if (c == quote) {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
                    value += quote;
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            value += c;
            ++pos_;
        }
        // Unless foNoPartialCompare is set, every string literal is marked Partial. An empty
        // string turns = into IS NULL and <> into IS NOT NULL. One trailing '*' is dropped: 'ab*'
        // yields "ab".
        if (!options_.Contains(foNoPartialCompare)) {
            op.Partial = true;
            if (value.empty()) {
                if (op.Operator == soEqual)
                    op.Operator = soIsNull;
                else if (op.Operator == soNotEqual)
                    op.Operator = soIsNotNull;
            } else if (value.back() == '*') {
                value.pop_back();
            }
        }
        return value;
    }

    std::string BooleanLiteral()
    {
        auto is = [&](std::string_view word) {
            // Guards the comparison loop against reading past the end of the text.
            if (text_.size() - pos_ < word.size())
                return false;
            for (size_t i = 0; i < word.size(); ++i)
                if (LowerAscii(text_[pos_ + i]) != word[i])
                    return false;
            return true;
        };
        // Matches the word regardless of case and returns it in lower case; nothing checks what
        // follows, so "trueish" leaves "ish" for Run to reject.
        if (is("true")) {
            pos_ += 4;
            return "true";
        }
        if (is("false")) {
            pos_ += 5;
            return "false";
        }
        throw Exception("Unexpected meet of \"" + Rest(pos_) + "\"  found");
    }

    std::string NumberLiteral()
    {
        // The decimal separator comes from the current format settings, so with ',' a '.' ends the
        // number: "1.5" reads only "1".
        const char separator = FormatSettings().DecimalSeparator;
        const size_t start = pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // Signs are accepted anywhere in the run, so "1-2" is collected whole; this function
            // does no further checking.
            if (!((c >= '0' && c <= '9') || c == separator || c == '+' || c == '-'))
                break;
            ++pos_;
        }
        if (pos_ == start)
            throw Exception("Number expected, but \"" + Rest(pos_) + "\"  found");
        return std::string(text_.substr(start, pos_ - start));
    }

    void Condition()
    {
        TSearchOperation op;
        op.Kind = sikCondition;
        op.FieldName = FieldName();
        // The field is resolved to a number at parse time, which is why CheckLayout parses again
        // when the table layout changes.
        op.FieldNo = target_.SearchFieldNo(op.FieldName);

        bool found = false;
        // Operators are tried in enum order and the first match wins, so an operator whose text
        // begins another operator's text must come after that operator in the enum.
        for (int i = soEqual; i <= soIsNotNull && !found; ++i) {
            if (Match(SearchOperatorText(static_cast<TSearchOperator>(i)))) {
                op.Operator = static_cast<TSearchOperator>(i);
                found = true;
            }
        }
        if (!found)
            throw Exception("Operator expected, but \"" + Rest(pos_) + "\"  found");

        std::string value;
        // IS NULL and IS NOT NULL take no value. StringLiteral can still switch an operator to one
        // of them after reading an empty string.
        if (op.Operator != soIsNull && op.Operator != soIsNotNull) {
            SkipBlanks();
            // At the end of the text '\0' falls through to NumberLiteral, which raises "Number
            // expected".
            const char c = pos_ < text_.size() ? text_[pos_] : '\0';
            if (c == '\'' || c == '"')
                value = StringLiteral(op);
            else if (c == 't' || c == 'T' || c == 'f' || c == 'F')
                value = BooleanLiteral();
            else
                value = NumberLiteral();
        }
        // The value buffer is prepared while op is still local, before it is moved into the list.
        target_.PrepareValueBuffer(op, value);
        items_.push_back(std::move(op));
    }

    std::string_view text_;
    TFilterOptions options_;
    TNimbSearchTarget &target_;
    size_t pos_ = 0;
    std::vector<TSearchOperation> items_;
};

// Raised both for a blank text and when an evaluator runs out of items where an operand is
// expected.
[[noreturn]] void RaiseBlank()
{
    throw Exception("TSearchParser.Parse - Expression is blank.");
}

// Set evaluation: each level of the expression works in its own set of the
// stack. A mask tells which records need a correct answer (records outside
// it are rejected by an AND further out), so that conditions after the first
// of an AND chain test only the records still in question.
class TSetEvaluator {
public:
    TSetEvaluator(TNimbSearchTarget &target, const std::vector<TSearchOperation> &items, TFilterOptions options,
                  std::vector<std::vector<uint8_t>> &sets)
        : target_(target), items_(items), options_(options), sets_(sets)
    {
        // Every level needs at most one set per item; sizing the stack first
        // keeps references to the sets valid during the walk.
        if (sets_.size() < items_.size() + 2)
            sets_.resize(items_.size() + 2);
    }

    // A null mask means every record needs a correct answer; the result ends up in sets_[0].
    void Run() { Expression(0, nullptr); }

private:
    bool At(TSearchItemKind kind) const { return pos_ < items_.size() && items_[pos_].Kind == kind; }

    void Expression(size_t depth, const uint8_t *mask)
    {
        // Each OR term is evaluated at depth + 1 under the same mask, since the terms of an OR do
        // not restrict one another, and is then merged into sets_[depth].
        Term(depth, mask);
        while (At(sikOr) && pos_ + 1 < items_.size()) {
            ++pos_;
            Term(depth + 1, mask);
            std::vector<uint8_t> &left = sets_[depth];
            const std::vector<uint8_t> &right = sets_[depth + 1];
            for (size_t r = 0; r < left.size(); ++r)
                left[r] |= right[r];
        }
    }

    // The end of the factor that starts at `p`.
    size_t SkipFactor(size_t p) const
    {
        // Walks past leading NOTs and one bracketed group: from the start of [Not, Open, Cond,
        // Close, And] it returns the index of And.
        size_t open = 0;
        while (p < items_.size()) {
            const TSearchItemKind kind = items_[p].Kind;
            ++p;
            if (kind == sikOpenBracket)
                ++open;
            else if (kind == sikCloseBracket && open > 0)
                --open;
            if (open == 0 && kind != sikNot)
                break;
        }
        return p;
    }

    // A term is the conjunction of its factors. Its plain conditions are
    // evaluated together (one pass over the records for those no index
    // answers), then the other factors, each only over the records still in
    // the set.
    void Term(size_t depth, const uint8_t *mask)
    {
        // The first loop only classifies the factors and moves pos_ over them with SkipFactor.
        // Evaluation then jumps back to each factor's start.
        std::vector<const TSearchOperation *> conditions;
        std::vector<size_t> others;
        for (;;) {
            const size_t start = pos_;
            if (start >= items_.size())
                RaiseBlank();
            if (items_[start].Kind == sikCondition)
                conditions.push_back(&items_[start]);
            else
                others.push_back(start);
            pos_ = SkipFactor(start);
            if (!(At(sikAnd) && pos_ + 1 < items_.size()))
                break;
            ++pos_;
        }
        const size_t after = pos_;
        std::vector<uint8_t> &result = sets_[depth];
        size_t first = 0;
        // If there are no plain conditions, the first other factor writes sets_[depth] itself
        // under the outer mask.
        if (!conditions.empty()) {
            target_.FillConditionsSet(conditions, options_, result, mask);
        } else {
            pos_ = others[0];
            Factor(depth, mask);
            first = 1;
        }
        for (size_t i = first; i < others.size(); ++i) {
            pos_ = others[i];
            // The set built so far is the mask for the next factor, so records already rejected
            // need not be tested again; sets_[depth + 1] is then intersected into the result.
            Factor(depth + 1, result.data());
            const std::vector<uint8_t> &right = sets_[depth + 1];
            for (size_t r = 0; r < result.size(); ++r)
                result[r] &= right[r];
        }
        // Restores the position after the whole term, since evaluating the factors moved pos_
        // backwards.
        pos_ = after;
    }

    void Factor(size_t depth, const uint8_t *mask)
    {
        if (pos_ >= items_.size())
            RaiseBlank();
        const TSearchOperation &item = items_[pos_];
        switch (item.Kind) {
        case sikNot: {
            ++pos_;
            Factor(depth, mask);
            // The whole set is flipped, including records outside the mask. Their values were
            // undefined before and stay irrelevant, because an outer AND rejects them.
            for (uint8_t &b : sets_[depth])
                b = b ? 0 : 1;
            return;
        }
        case sikOpenBracket:
            ++pos_;
            // The bracket reuses the same depth, so the group's result lands directly in this
            // factor's set.
            Expression(depth, mask);
            if (At(sikCloseBracket))
                ++pos_;
            return;
        default:
            ++pos_;
            target_.FillConditionSet(item, options_, sets_[depth], mask);
            return;
        }
    }

    TNimbSearchTarget &target_;
    const std::vector<TSearchOperation> &items_;
    TFilterOptions options_;
    std::vector<std::vector<uint8_t>> &sets_;
    size_t pos_ = 0;
};

// Per-record evaluation with the same walk; an operand whose value cannot
// change the result is walked over without being tested.
class TRecordEvaluator {
public:
    TRecordEvaluator(TNimbSearchTarget &target, const std::vector<TSearchOperation> &items, TFilterOptions options,
                     const uint8_t *record, int recordNo)
        : target_(target), items_(items), options_(options), record_(record), recordNo_(recordNo)
    {
    }

    // Starts with evaluation on. A false flag further down still walks the items, so pos_ stays in
    // step, but no record is tested.
    bool Run() { return Expression(true); }

private:
    bool At(TSearchItemKind kind) const { return pos_ < items_.size() && items_[pos_].Kind == kind; }

    bool Expression(bool evaluate)
    {
        bool value = Term(evaluate);
        while (At(sikOr) && pos_ + 1 < items_.size()) {
            ++pos_;
            // Once value is true the right term cannot change an OR, so it is only walked.
            const bool right = Term(evaluate && !value);
            value = value || right;
        }
        return value;
    }

    bool Term(bool evaluate)
    {
        bool value = Factor(evaluate);
        while (At(sikAnd) && pos_ + 1 < items_.size()) {
            ++pos_;
            // Once value is false the right factor cannot change an AND, so it is only walked.
            const bool right = Factor(evaluate && value);
            value = value && right;
        }
        return value;
    }

    bool Factor(bool evaluate)
    {
        if (pos_ >= items_.size())
            RaiseBlank();
        const TSearchOperation &item = items_[pos_];
        switch (item.Kind) {
        case sikNot:
            ++pos_;
            return !Factor(evaluate);
        case sikOpenBracket: {
            ++pos_;
            const bool value = Expression(evaluate);
            if (At(sikCloseBracket))
                ++pos_;
            return value;
        }
        default:
            ++pos_;
            // A skipped condition yields false without calling IsRecordMatches.
            return evaluate && target_.IsRecordMatches(item, options_, record_, recordNo_);
        }
    }

    TNimbSearchTarget &target_;
    const std::vector<TSearchOperation> &items_;
    TFilterOptions options_;
    const uint8_t *record_;
    int recordNo_;
    size_t pos_ = 0;
};

} // namespace

// The data manager's identity, field count, record size and data size, compared to tell whether
// parsed field numbers and value buffers are still valid.
TSearchParser::TLayout TSearchParser::CurrentLayout() const
{
    const TNimbDataManager &dm = target_.DataManager();
    return TLayout{&dm, dm.FieldCount(), dm.RecordSize(), dm.DataSize()};
}

void TSearchParser::CheckLayout()
{
    if (items_.empty())
        RaiseBlank();
    // Parses the stored text again against the current layout; if that throws, Parse leaves the
    // previous expression in place.
    if (CurrentLayout() != layout_)
        Parse(std::string(text_), options_);
}

void TSearchParser::Parse(std::string_view text, TFilterOptions options)
{
    std::vector<TSearchOperation> items;
    if (!Trimmed(text).empty())
        items = TParser(text, options, target_).Run();
    // Only a text that parsed replaces the previous expression.
    text_ = std::string(text);
    options_ = options;
    items_ = std::move(items);
    // A blank text leaves no items and an empty layout, so the next evaluation raises the
    // blank-expression error.
    layout_ = items_.empty() ? TLayout{} : CurrentLayout();
}

// Leaves options_ and layout_ as they are; the empty item list alone makes CheckLayout raise.
void TSearchParser::Clear()
{
    text_.clear();
    items_.clear();
}

// The data manager is unlocked on every path, including when evaluation throws. The returned
// reference points into sets_, so the next evaluation overwrites it.
const std::vector<uint8_t> &TSearchParser::EvaluateSet()
{
    CheckLayout();
    TNimbDataManager &dm = target_.DataManager();
    dm.Lock();
    try {
        TSetEvaluator(target_, items_, options_, sets_).Run();
    } catch (...) {
        dm.Unlock();
        throw;
    }
    dm.Unlock();
    return sets_[0];
}

// Record numbers are zero-based positions in the set: {0, 1, 1} gives {1, 2}.
std::vector<int32_t> TSearchParser::MatchedRecords()
{
    const std::vector<uint8_t> &set = EvaluateSet();
    std::vector<int32_t> records;
    for (size_t r = 0; r < set.size(); ++r)
        if (set[r])
            records.push_back(static_cast<int32_t>(r));
    return records;
}

// Unlike EvaluateSet, no lock is taken here; the caller's record buffer is passed straight to
// IsRecordMatches.
bool TSearchParser::EvaluateRecord(const uint8_t *record, int recordNo)
{
    CheckLayout();
    return TRecordEvaluator(target_, items_, options_, record, recordNo).Run();
}

} // namespace smulo
