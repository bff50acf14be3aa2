// Syntax-tree internals shared by the parser: the node constructors with
// optional per-parse shortcuts, negation normal form and interning.  The
// exported constructors (corvane.h) are the plain forms.
// Covered by tests/native/test_parser.cpp and tests/testthat/test-parser*.R.
#ifndef CORVANE_PARSER_NODES_H
#define CORVANE_PARSER_NODES_H

#include <corvane.h>

namespace corvane {

enum NodeClass {
  kAnd, kOr, kNot, kEvalPredicate, kEvalContainsObject, kEvalContainsTopo, kReferenceObj,
  kReferenceVar, kPredicateAnnotation, kTopoPattern, kTopoMatch, kTopoMatchInv, kTopoMatchRepeat,
  kDeclQuery, kDeclExports, kDeclBindings, kNodeClasses
};

// Shortcuts for the constructors during one parse: the attribute symbols,
// installed once, and one class vector per node class, made on first use and
// set as the class attribute of every node of that class (R duplicates a
// shared attribute value before anything modifies it).  The nodes built are
// identical to those of the plain constructors;
// tests/testthat/test-parser-differential.R compares the two on generated
// queries.
//
// Interning through the kit keeps, per table, a hash of every entry that is
// equal for any two nodes that identical() finds equal, and compares a node
// with identical() only against the entries of equal hash, in order.
struct TableHashes {
  unsigned long long *hash;  // R_alloc'd; one per table entry
  int count, capacity;
};

enum KitTable { kObjectTable, kAnnotationTable, kKitTables };

struct NodeKit {
  SEXP keep;                         // protected list holding the class vectors
  SEXP level, var, op, arg1, range;  // symbols, or null until first use
  SEXP klass[kNodeClasses];          // character vectors of length 1, or null
  TableHashes tables[kKitTables];
};

// Sets up an empty `kit` and returns its protected `keep` list; the caller
// releases it when the parse is over.
SEXP new_node_kit(NodeKit *kit);

// The constructors; `kit` null gives the plain construction steps.  Each
// follows the protection contract of its exported counterpart.
SEXP node_int(NodeKit *kit, NodeClass cls, int value);
SEXP node_binary(NodeKit *kit, NodeClass cls, SEXP left, SEXP right);
SEXP node_not(NodeKit *kit, SEXP operand);
SEXP node_reference_obj(NodeKit *kit, SEXP level, SEXP condition);
SEXP node_predicate_annotation(NodeKit *kit, SEXP var, SEXP op, SEXP arg1);
SEXP node_topo_pattern(NodeKit *kit, SEXP pattern, SEXP element);
SEXP node_repeat(NodeKit *kit, SEXP element, int minimum, int maximum);

// The condition `node` (protected by one entry, or R NULL) in negation normal
// form: NOT only directly above a leaf, double negations cancelled.  AND, OR
// and NOT nodes of the result are new; leaves are the input's own objects.
// Consumes the entry of `node`; the result carries one entry unless NULL.
SEXP deMorgan_transform(SEXP node);
SEXP deMorgan_transform(NodeKit *kit, SEXP node);

// Interns the protected `node` in the table held by `*slot` (R NULL or a
// list) and returns its 1-based index.  An entry identical to `node` (R's
// identical() at its defaults) is reused; otherwise `node` is appended to a
// copy one longer, which replaces the table in the slot and takes over its
// protect entry.  Consumes the entry of `node`; the table stays protected by
// one entry.
int install_node(SEXP *slot, SEXP node);

// install_node for the table `which` of a parse; with a kit, through its
// hashes (the same result).  The table must only grow through this call
// while the kit is in use.
int install_node(NodeKit *kit, KitTable which, SEXP *slot, SEXP node);

}  // namespace corvane

#endif
