// Syntax-tree internals shared by the parser: negation normal form and
// interning.  The constructors themselves are exported (corvane.h).
// Covered by tests/native/test_parser.cpp and tests/testthat/test-parser.R.
#ifndef CORVANE_PARSER_NODES_H
#define CORVANE_PARSER_NODES_H

#include <corvane.h>

namespace corvane {

// The condition `node` (protected by one entry, or R NULL) in negation normal
// form: NOT only directly above a leaf, double negations cancelled.  AND, OR
// and NOT nodes of the result are new; leaves are the input's own objects.
// Consumes the entry of `node`; the result carries one entry unless NULL.
SEXP deMorgan_transform(SEXP node);

// Interns the protected `node` in the table held by `*slot` (R NULL or a
// list) and returns its 1-based index.  An entry identical to `node` (R's
// identical() at its defaults) is reused; otherwise `node` is appended to a
// copy one longer, which replaces the table in the slot and takes over its
// protect entry.  Consumes the entry of `node`; the table stays protected by
// one entry.
int install_node(SEXP *slot, SEXP node);

}  // namespace corvane

#endif
