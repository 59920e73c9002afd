// Where the expressions of a statement run: the location of the query that
// runs the statement. Sub-queries open their own statements there and
// LASTAUTOINC opens its table there. The lexer of a text makes one context
// that every such node of that text shares; the processor fills it in when
// it runs the statements.
#pragma once

#include <string>

namespace smulo {

struct TNTblExprContext {
    std::string SessionName;
    std::string DatabaseName;
    std::string DatabaseFileName;
    bool InMemory = false;
    // Set once the processor has run a statement of the text.
    bool Known = false;
    // Counts the statements run so far; a value computed once per
    // statement is recomputed when it changes.
    int Generation = 0;
};

} // namespace smulo
