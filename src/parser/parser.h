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

// The parse driver behind the parse entry point; `shortcuts` false builds
// every node with the plain constructors (the reference for the tests).
SEXP run_parse(SEXP query, bool shortcuts);

}  // namespace corvane

#endif
