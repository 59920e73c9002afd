// The function nodes of expression trees that carry state of their own:
// CAST, the ISNULL function, the date functions (with their date format)
// and LASTAUTOINC. The numeric functions are arithmetic nodes and LENGTH,
// POS and SUBSTRING string nodes (NTblExpr.h); all of them are evaluated in
// NTblExprFunc.cpp.
//
// Evaluation never leans on undefined behaviour: shifts take their count
// modulo the width, doubles outside the target's range raise 2093 instead
// of being converted, ABS of the smallest integer wraps like every integer
// operation, RANDOM(n) with n <= 0 raises, SUBSTRING past the end is empty.
#pragma once

#include "engine/sql/NTblDateFormat.h"
#include "engine/sql/NTblExpr.h"

#include <memory>
#include <string>

namespace smulo {

class TNTblExprNodeCast : public TNTblExprNode {
public:
    explicit TNTblExprNodeCast(TFieldType target) : TNTblExprNode(opCast), Target(target) {}
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override { return Target; }
    int ResultSize() override;
    std::string ToSQL() const override;

    TFieldType Target;
};

class TNTblExprNodeIsNullFunction : public TNTblExprNode {
public:
    TNTblExprNodeIsNullFunction() : TNTblExprNode(opIsNullFunction) {}
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;

private:
    bool typesKnown_ = false;
    TFieldType firstType_ = ftUnknown, secondType_ = ftUnknown;
};

class TNTblExprNodeDateFunction : public TNTblExprNode {
public:
    // `format` only for TODATE and TOSTRING.
    TNTblExprNodeDateFunction(uint8_t op, const std::string &format);
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override;
    int ResultSize() override;
    std::string ToSQL() const override;

    std::string FormatText;

private:
    std::unique_ptr<TDateFormater> formater_;
};

// LASTAUTOINC([MEMORY] table [PASSWORD 'p']): the table's last row id, read
// once per statement at the location the statement runs at.
class TNTblExprNodeSystem : public TNTblExprNode {
public:
    TNTblExprNodeSystem() = default;
    std::unique_ptr<TNTblExprNode> Clone() const override;
    const TNTblValue &Evaluate() override;
    TFieldType ResultType() override { return ftInteger; }
    std::string ToSQL() const override;

    std::string TableName;
    std::string Password;
    bool InMemory = false;
    std::shared_ptr<TNTblExprContext> Context;

private:
    int generation_ = -1;
};

} // namespace smulo
