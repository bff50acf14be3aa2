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

// The index a TOPO_MATCH node holds for the two elements that name no
// reference: ANY (any unit) and "#" (a boundary between units).
constexpr int kMatchAny = -1;
constexpr int kMatchBoundary = -2;

// Shortcuts for the constructors during one parse: the attribute symbols,
// installed once, and one class vector per node class, made on first use and
// set as the class attribute of every node of that class (R duplicates a
// shared attribute value before anything modifies it).  The nodes built are
// identical to those of the plain constructors;
// tests/testthat/test-parser.R compares the two on generated
// queries.
//
// A list that grows in chunks of kChunk elements, kept in one slot of a
// kit's `keep` list.  Long lists under construction are kept this way so
// that a garbage collection scans only the chunk that receives the new
// (young) elements, not all of them: one long list written element by
// element would be rescanned whole at every minor collection, which makes
// building it quadratic.
constexpr int kChunk = 1024;
struct ChunkedList {
  int keep_slot;  // slot of `keep` holding the first chunk; the next slot
                  // lists the later ones (R NULL until needed)
  int count;      // elements in use
};

// Interning through the kit keeps each table's entries in a chunked list
// until finish_tables makes the table list of exact length, and from
// kHashFrom entries on a hash of every entry, equal for any two nodes that
// identical() finds equal, in an open-addressing index, so that a node is
// compared with identical() only against the entries of equal hash.
struct TableIndex {
  ChunkedList entries;
  int hashed;                // entries whose hash is in the index
  unsigned long long *hash;  // R_alloc'd; one per hashed entry
  int hash_capacity;
  unsigned long long *slots; // R_alloc'd; high half of the hash, entry number; or all ones
  unsigned slot_mask;        // slots - 1, or 0 before the first index
};

enum KitTable { kObjectTable, kAnnotationTable, kKitTables };

// Slots of `keep` after the class vectors: two per chunked list.
enum KeepSlot { kKeepElements = kNodeClasses, kKeepTables = kKeepElements + 2, kKeepSlots = kKeepTables + 2 * kKitTables };

struct NodeKit {
  SEXP keep;                         // protected list holding the class vectors and chunks
  SEXP level, var, op, arg1, range;  // symbols, or null until first use
  SEXP klass[kNodeClasses];          // character vectors of length 1, or null
  TableIndex tables[kKitTables];
  // Elements of the patterns being built, innermost last; a pattern is made
  // once, when its bracket closes.
  ChunkedList elements;
};

// Sets up an empty `kit` and returns its protected `keep` list; the caller
// releases it when the parse is over.
SEXP new_node_kit(NodeKit *kit);

// Patterns through the kit.  pattern_open starts a pattern with its first
// element and returns its mark; pattern_add appends an element to the
// innermost open pattern; pattern_close makes the node.TOPO.PATTERN of the
// pattern with that mark (the innermost one), as the plain constructor
// would have grown it, protected by one entry.  Each consumes the entry of
// its element.
int pattern_open(NodeKit *kit, SEXP element);
void pattern_add(NodeKit *kit, SEXP element);
SEXP pattern_close(NodeKit *kit, int mark);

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
// index (the same index results), the entries then held by the kit and
// `*slot` left alone until finish_tables.  The table must only grow through
// this call while the kit is in use.
int install_node(NodeKit *kit, KitTable which, SEXP *slot, SEXP node);

// Stores the tables built through the kit: each non-empty one as a list of
// exact length in its slot of `slots` (which must hold R NULL), protected
// by one entry, as the plain interning leaves it.
void finish_tables(NodeKit *kit, SEXP *const slots[kKitTables]);

}  // namespace corvane

#endif
