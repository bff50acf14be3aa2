// Internals of the push parser and the parse driver.
// Covered by tests/testthat/test-parser*.R.
#ifndef CORVANE_PARSER_PARSER_H
#define CORVANE_PARSER_PARSER_H

#include <corvane.h>

#include "parser/nodes.h"

namespace corvane {

// Makes the rule actions of `parser` build their nodes with the shortcuts of
// `kit` (null: the plain constructors, which is how ParseAlloc leaves it).
void parser_use_kit(void *parser, NodeKit *kit);

// The entries the parser's stack holds, and the nesting levels (braces,
// brackets, parentheses, NOT, repeat prefixes) open on it; a parse whose
// token did not fit on the full stack ends with status 2.
int parser_stack_size();
int parser_open_levels(void *parser);
bool parser_opens_level(int token_code);

// The parse driver behind the parse entry point; `shortcuts` false builds
// every node with the plain constructors (the reference for the tests).
SEXP run_parse(SEXP query, bool shortcuts);

}  // namespace corvane

#endif
