// Syntax-tree nodes of the query language: the constructors, the negation
// normal form and interning in the parse's tables.
//
// Every node under construction holds exactly one protect entry.  A
// constructor stores its operands into the new node first and only then
// releases their entries by identity, so that a collection triggered by the
// node's own allocation cannot reclaim them.
// Covered by tests/native/test_parser.cpp (protection, identity of leaves)
// and tests/testthat/test-parser*.R (layouts through parse()).
#include "parser/nodes.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <R_ext/Utils.h>

namespace corvane {

namespace {

const char *const kFn = "parse";

const char *const kClassNames[kNodeClasses] = {
    "node.AND", "node.OR", "node.NOT", "node.EVAL.PREDICATE", "node.EVAL.CONTAINS.OBJECT",
    "node.EVAL.CONTAINS.TOPO", "node.REFERENCE.OBJ", "node.REFERENCE.VAR", "node.PREDICATE.ANNOTATION",
    "node.TOPO.PATTERN", "node.TOPO.MATCH", "node.TOPO.MATCH.INV", "node.TOPO.MATCH.REPEAT",
    "node.DECL.QUERY", "node.DECL.EXPORTS", "node.DECL.BINDINGS"};

void set_class(NodeKit *kit, SEXP node, NodeClass cls) {
  if (kit) {
    if (!kit->klass[cls]) {
      kit->klass[cls] = Rf_mkString(kClassNames[cls]);
      SET_VECTOR_ELT(kit->keep, cls, kit->klass[cls]);
    }
    Rf_setAttrib(node, R_ClassSymbol, kit->klass[cls]);
    return;
  }
  SEXP klass = Rf_protect(Rf_mkString(kClassNames[cls]));
  Rf_setAttrib(node, R_ClassSymbol, klass);
  Rf_unprotect(1);
}

// Allocates a node of `type` and `length`, protects it and sets its class.
SEXP new_node(NodeKit *kit, SEXPTYPE type, R_xlen_t length, NodeClass cls) {
  SEXP node = Rf_protect(Rf_allocVector(type, length));
  set_class(kit, node, cls);
  return node;
}

SEXP sym(NodeKit *kit, SEXP NodeKit::*field, const char *name) {
  if (!kit) return Rf_install(name);
  if (!(kit->*field)) kit->*field = Rf_install(name);
  return kit->*field;
}

// Releases the entry of `x` unless it is R NULL, which is never protected.
void release(SEXP x) {
  if (x != R_NilValue) Rf_unprotect_ptr(x);
}

// Replaces the protected list `list` (or R NULL) by a copy one element
// longer; the copy takes over the protect entry.
SEXP grow(SEXP list, SEXPTYPE type) {
  if (list == R_NilValue) return Rf_protect(Rf_allocVector(type, 1));
  SEXP longer = Rf_protect(Rf_lengthgets(list, Rf_length(list) + 1));
  Rf_unprotect_ptr(list);
  return longer;
}

enum Kind { LEAF, AND, OR, NOT };

bool class_is(SEXP name, const char *want, int n) {
  return LENGTH(name) == n && std::memcmp(CHAR(name), want, static_cast<size_t>(n)) == 0;
}

Kind kind_of(NodeKit *kit, SEXP node) {
  SEXP klass = Rf_getAttrib(node, R_ClassSymbol);
  if (kit && klass != R_NilValue) {
    if (klass == kit->klass[kAnd]) return AND;
    if (klass == kit->klass[kOr]) return OR;
    if (klass == kit->klass[kNot]) return NOT;
  }
  if (TYPEOF(klass) != STRSXP || XLENGTH(klass) < 1) return LEAF;
  SEXP c = STRING_ELT(klass, 0);
  if (class_is(c, "node.AND", 8)) return AND;
  if (class_is(c, "node.OR", 7)) return OR;
  if (class_is(c, "node.NOT", 8)) return NOT;
  return LEAF;
}

// Takes `node` apart: protects its first `n` elements (those that are not
// R NULL) and releases the node's own entry.
void take_apart(SEXP node, int n, SEXP *parts) {
  for (int i = 0; i < n; i++) {
    parts[i] = VECTOR_ELT(node, i);
    if (parts[i] != R_NilValue) Rf_protect(parts[i]);
  }
  Rf_unprotect_ptr(node);
}

// T(x), the negation normal form of x, or with `negate` T(NOT x) without
// building the NOT: negation swaps AND and OR and flips at every NOT.
// Recurses as deep as the condition; R_CheckStack turns a condition too
// deep for the C stack into an R error.
SEXP normal(NodeKit *kit, SEXP x, bool negate) {
  R_CheckStack();
  if (x == R_NilValue) return x;
  SEXP p[2];
  Kind kind = kind_of(kit, x);
  switch (kind) {
    case AND:
    case OR:
      take_apart(x, 2, p);
      p[0] = normal(kit, p[0], negate);
      p[1] = normal(kit, p[1], negate);
      return node_binary(kit, (kind == AND) != negate ? kAnd : kOr, p[0], p[1]);
    case NOT:
      take_apart(x, 1, p);
      return normal(kit, p[0], !negate);
    case LEAF:
    default:
      return negate ? node_not(kit, x) : x;
  }
}

// Appends `node` to the table in `*slot` (steps 1 and 3 of interning).
int append_node(SEXP *slot, SEXP node) {
  SEXP table = *slot;
  if (table == R_NilValue) {
    table = Rf_allocVector(VECSXP, 1);
    SET_VECTOR_ELT(table, 0, node);
    *slot = table;
    Rf_protect(table);
    Rf_unprotect_ptr(node);
    return 1;
  }
  int n = Rf_length(table);
  SEXP longer = Rf_protect(Rf_lengthgets(table, n + 1));
  SET_VECTOR_ELT(longer, n, node);
  *slot = longer;
  Rf_unprotect_ptr(table);
  Rf_unprotect_ptr(node);
  return n + 1;
}

// Nesting depth of the lists in `x`.
int list_depth(SEXP x) {
  R_CheckStack();
  if (TYPEOF(x) != VECSXP) return 0;
  int d = 0;
  for (R_xlen_t i = 0; i < XLENGTH(x); i++) {
    int e = list_depth(VECTOR_ELT(x, i));
    if (e > d) d = e;
  }
  return d + 1;
}

// identical() recurses as deep as the node; a node too deep for the C stack
// left gets R's stack error here instead of overflowing the stack there.
void check_stack_for_identical(SEXP node) {
  constexpr size_t kFrameBytes = 160;  // generous for one level of identical()
  R_CheckStack2(static_cast<size_t>(list_depth(node)) * kFrameBytes);
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// A hash that any two values identical() finds equal share.  It covers
// type, length, the integers, the bytes of ASCII strings (other strings may
// be equal under a different encoding and add nothing), list elements, and
// for lists the attributes "level", "var", "op" and "arg1" (looked up by
// name, so their order does not matter).  Everything else adds nothing:
// a coarser hash only means more comparisons.
std::uint64_t value_hash(SEXP x) {
  std::uint64_t h = mix(static_cast<std::uint64_t>(TYPEOF(x)), static_cast<std::uint64_t>(Rf_xlength(x)));
  switch (TYPEOF(x)) {
    case INTSXP:
    case LGLSXP: {
      const int *v = TYPEOF(x) == INTSXP ? INTEGER(x) : LOGICAL(x);
      for (R_xlen_t i = 0; i < XLENGTH(x); i++) h = mix(h, static_cast<std::uint32_t>(v[i]));
      break;
    }
    case STRSXP:
      for (R_xlen_t i = 0; i < XLENGTH(x); i++) {
        SEXP c = STRING_ELT(x, i);
        std::uint64_t sh = 1469598103934665603ULL;
        if (c == NA_STRING) {
          sh = 7;
        } else {
          const unsigned char *b = reinterpret_cast<const unsigned char *>(CHAR(c));
          for (int j = 0; j < LENGTH(c); j++) {
            if (b[j] >= 0x80) {
              sh = 11;
              break;
            }
            sh = (sh ^ b[j]) * 1099511628211ULL;
          }
        }
        h = mix(h, sh);
      }
      break;
    default:
      break;
  }
  return h;
}

std::uint64_t node_hash(NodeKit *kit, SEXP x) {
  R_CheckStack();
  std::uint64_t h = value_hash(x);
  if (TYPEOF(x) != VECSXP) return h;
  for (R_xlen_t i = 0; i < XLENGTH(x); i++) h = mix(h, node_hash(kit, VECTOR_ELT(x, i)));
  if (XLENGTH(x) == 0) {
    h = mix(h, value_hash(Rf_getAttrib(x, sym(kit, &NodeKit::var, "var"))));
    h = mix(h, value_hash(Rf_getAttrib(x, sym(kit, &NodeKit::op, "op"))));
    h = mix(h, value_hash(Rf_getAttrib(x, sym(kit, &NodeKit::arg1, "arg1"))));
  } else if (XLENGTH(x) == 1) {
    h = mix(h, value_hash(Rf_getAttrib(x, sym(kit, &NodeKit::level, "level"))));
  }
  return h;
}

}  // namespace

SEXP new_node_kit(NodeKit *kit) {
  kit->keep = Rf_protect(Rf_allocVector(VECSXP, kKeepSlots));
  kit->level = kit->var = kit->op = kit->arg1 = kit->range = nullptr;
  for (int i = 0; i < kNodeClasses; i++) kit->klass[i] = nullptr;
  for (int i = 0; i < kKitTables; i++)
    kit->tables[i] = TableIndex{ChunkedList{kKeepTables + 2 * i, 0}, 0, nullptr, 0, nullptr, 0};
  kit->elements = ChunkedList{kKeepElements, 0};
  return kit->keep;
}

SEXP node_int(NodeKit *kit, NodeClass cls, int value) {
  SEXP node = new_node(kit, INTSXP, 1, cls);
  INTEGER(node)[0] = value;
  return node;
}

// Both operands are consumed; inside the negation normal form either may be
// R NULL (a negated NULL), which holds no entry.
SEXP node_binary(NodeKit *kit, NodeClass cls, SEXP left, SEXP right) {
  SEXP node = new_node(kit, VECSXP, 2, cls);
  SET_VECTOR_ELT(node, 0, left);
  SET_VECTOR_ELT(node, 1, right);
  release(left);
  release(right);
  return node;
}

SEXP node_not(NodeKit *kit, SEXP operand) {
  SEXP node = new_node(kit, VECSXP, 1, kNot);
  SET_VECTOR_ELT(node, 0, operand);
  release(operand);
  return node;
}

SEXP node_reference_obj(NodeKit *kit, SEXP level, SEXP condition) {
  SEXP node = new_node(kit, VECSXP, 1, kReferenceObj);
  SET_VECTOR_ELT(node, 0, condition);
  if (level != R_NilValue) Rf_setAttrib(node, sym(kit, &NodeKit::level, "level"), level);
  release(level);
  release(condition);
  return node;
}

SEXP node_predicate_annotation(NodeKit *kit, SEXP var, SEXP op, SEXP arg1) {
  SEXP node = new_node(kit, VECSXP, 0, kPredicateAnnotation);
  Rf_setAttrib(node, sym(kit, &NodeKit::var, "var"), var);
  Rf_setAttrib(node, sym(kit, &NodeKit::op, "op"), op);
  Rf_setAttrib(node, sym(kit, &NodeKit::arg1, "arg1"), arg1);
  Rf_unprotect_ptr(var);
  Rf_unprotect_ptr(op);
  Rf_unprotect_ptr(arg1);
  return node;
}

SEXP node_topo_pattern(NodeKit *kit, SEXP pattern, SEXP element) {
  SEXP node = grow(pattern, VECSXP);
  SET_VECTOR_ELT(node, Rf_length(node) - 1, element);
  set_class(kit, node, kTopoPattern);  // the copy carries no class
  Rf_unprotect_ptr(element);
  return node;
}

SEXP node_repeat(NodeKit *kit, SEXP element, int minimum, int maximum) {
  SEXP node = new_node(kit, VECSXP, 1, kTopoMatchRepeat);
  SET_VECTOR_ELT(node, 0, element);
  SEXP range = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(range)[0] = minimum;
  INTEGER(range)[1] = maximum > 0 ? maximum : NA_INTEGER;  // 0 or below: no upper bound
  Rf_setAttrib(node, sym(kit, &NodeKit::range, "range"), range);
  Rf_unprotect(1);
  Rf_unprotect_ptr(element);
  return node;
}

SEXP deMorgan_transform(SEXP node) { return normal(nullptr, node, false); }

SEXP deMorgan_transform(NodeKit *kit, SEXP node) { return normal(kit, node, false); }

int install_node(SEXP *slot, SEXP node) {
  SEXP table = *slot;
  if (table != R_NilValue) {
    int n = Rf_length(table);
    check_stack_for_identical(node);
    for (int i = 0; i < n; i++) {
      if (R_compute_identical(node, VECTOR_ELT(table, i), 0)) {
        Rf_unprotect_ptr(node);
        return i + 1;
      }
    }
  }
  return append_node(slot, node);
}

namespace {

// The chunk that holds element i: the first chunk (keep_slot) for the
// first kChunk elements, then the chunks listed in keep_slot + 1.
inline SEXP chunk_of(const NodeKit *kit, const ChunkedList *c, int i) {
  if (i < kChunk) return VECTOR_ELT(kit->keep, c->keep_slot);
  return VECTOR_ELT(VECTOR_ELT(kit->keep, c->keep_slot + 1), i / kChunk - 1);
}

SEXP chunk_get(const NodeKit *kit, const ChunkedList *c, int i) { return VECTOR_ELT(chunk_of(kit, c, i), i % kChunk); }

void chunk_set(const NodeKit *kit, const ChunkedList *c, int i, SEXP x) {
  SET_VECTOR_ELT(chunk_of(kit, c, i), i % kChunk, x);
}

// Room in `keep` slot `at` for one more element in a list of `used`: the
// list doubled (from `first` elements) up to `limit`.
void room_for_one(SEXP keep, int at, R_xlen_t used, R_xlen_t first, R_xlen_t limit) {
  SEXP list = VECTOR_ELT(keep, at);
  R_xlen_t room = list == R_NilValue ? 0 : XLENGTH(list);
  if (used < room) return;
  R_xlen_t size = room ? 2 * room : first;
  if (size > limit) size = limit;
  SEXP more = Rf_protect(Rf_allocVector(VECSXP, size));
  for (R_xlen_t i = 0; i < used; i++) SET_VECTOR_ELT(more, i, VECTOR_ELT(list, i));
  SET_VECTOR_ELT(keep, at, more);
  Rf_unprotect(1);
}

// Appends `x` (kept reachable by the caller until it is stored).  The first
// chunk starts small, as most queries have a few parts of each kind, and
// doubles up to kChunk; later chunks have kChunk elements from the start.
void chunk_push(NodeKit *kit, ChunkedList *c, SEXP x) {
  if (c->count == INT_MAX) Rf_error("%s(): the query has more than %d parts of one kind", kFn, INT_MAX - 1);
  int n = c->count;
  if (n < kChunk) {
    room_for_one(kit->keep, c->keep_slot, n, 8, kChunk);
  } else if (n % kChunk == 0) {
    int k = n / kChunk - 1;  // in the list of later chunks
    room_for_one(kit->keep, c->keep_slot + 1, k, 4, R_XLEN_T_MAX);
    SEXP later = VECTOR_ELT(kit->keep, c->keep_slot + 1);
    if (VECTOR_ELT(later, k) == R_NilValue) SET_VECTOR_ELT(later, k, Rf_allocVector(VECSXP, kChunk));
  }
  SET_VECTOR_ELT(chunk_of(kit, c, n), n % kChunk, x);
  c->count = n + 1;
}

// A slot holds the high half of an entry's hash above the entry's number,
// so that a probe reads the entry's hash only when the halves agree.
constexpr std::uint64_t kEmptySlot = ~std::uint64_t(0);

// Home slot of hash `h`: its high half, the best mixed bits of the last
// multiplication.
inline unsigned home_slot(const TableIndex *t, std::uint64_t h) { return static_cast<unsigned>(h >> 32) & t->slot_mask; }

// Puts entry `i` (hash t->hash[i]) into the index.
void index_entry(TableIndex *t, int i) {
  std::uint64_t h = t->hash[i];
  unsigned s = home_slot(t, h);
  while (t->slots[s] != kEmptySlot) s = (s + 1) & t->slot_mask;
  t->slots[s] = (h & ~std::uint64_t(0xffffffffu)) | static_cast<std::uint32_t>(i);
}

// Hashes of the entries not yet hashed into the index, with room for one
// more; the index is rebuilt at a larger size when it would be more than
// half full.
void catch_up(NodeKit *kit, TableIndex *t) {
  int count = t->entries.count;
  int need = count + 1;
  if (t->hash_capacity < need) {
    int capacity = t->hash_capacity ? t->hash_capacity : 16;
    while (capacity < need) capacity *= 2;
    unsigned long long *more = reinterpret_cast<unsigned long long *>(
        R_alloc(static_cast<size_t>(capacity), sizeof(unsigned long long)));
    if (t->hashed) std::memcpy(more, t->hash, static_cast<size_t>(t->hashed) * sizeof(unsigned long long));
    t->hash = more;
    t->hash_capacity = capacity;
  }
  for (; t->hashed < count; t->hashed++) {
    t->hash[t->hashed] = node_hash(kit, chunk_get(kit, &t->entries, t->hashed));
    if (t->slot_mask) index_entry(t, t->hashed);
  }
  if (t->slot_mask && static_cast<unsigned>(need) * 2 <= t->slot_mask + 1) return;
  unsigned slots = 32;
  while (slots < static_cast<unsigned>(need) * 4) slots *= 2;
  t->slots = reinterpret_cast<unsigned long long *>(R_alloc(slots, sizeof(unsigned long long)));
  for (unsigned i = 0; i < slots; i++) t->slots[i] = kEmptySlot;
  t->slot_mask = slots - 1;
  for (int i = 0; i < t->hashed; i++) index_entry(t, i);
}

}  // namespace

int install_node(NodeKit *kit, KitTable which, SEXP *slot, SEXP node) {
  if (!kit) return install_node(slot, node);
  // Small tables are scanned as they are; from kHashFrom entries on, the
  // entries are hashed and indexed.
  constexpr int kHashFrom = 8;
  TableIndex *t = &kit->tables[which];
  int n = t->entries.count;
  check_stack_for_identical(node);
  std::uint64_t h = 0;
  if (n < kHashFrom) {
    for (int i = 0; i < n; i++) {
      if (R_compute_identical(node, chunk_get(kit, &t->entries, i), 0)) {
        Rf_unprotect_ptr(node);
        return i + 1;
      }
    }
  } else {
    catch_up(kit, t);
    h = node_hash(kit, node);
    for (unsigned s = home_slot(t, h); t->slots[s] != kEmptySlot; s = (s + 1) & t->slot_mask) {
      if ((t->slots[s] ^ h) >> 32) continue;
      int i = static_cast<int>(t->slots[s] & 0xffffffffu);
      if (t->hash[i] == h && R_compute_identical(node, chunk_get(kit, &t->entries, i), 0)) {
        Rf_unprotect_ptr(node);
        return i + 1;
      }
    }
  }
  chunk_push(kit, &t->entries, node);
  Rf_unprotect_ptr(node);
  if (n >= kHashFrom) {
    t->hash[n] = h;
    index_entry(t, n);
    t->hashed = n + 1;
  }
  (void)slot;
  return n + 1;
}

void finish_tables(NodeKit *kit, SEXP *const slots[kKitTables]) {
  for (int w = 0; w < kKitTables; w++) {
    const ChunkedList *c = &kit->tables[w].entries;
    if (c->count == 0) continue;
    SEXP table = Rf_protect(Rf_allocVector(VECSXP, c->count));
    for (int i = 0; i < c->count; i++) SET_VECTOR_ELT(table, i, chunk_get(kit, c, i));
    *slots[w] = table;
  }
}

int pattern_open(NodeKit *kit, SEXP element) {
  int mark = kit->elements.count;
  pattern_add(kit, element);
  return mark;
}

void pattern_add(NodeKit *kit, SEXP element) {
  chunk_push(kit, &kit->elements, element);
  Rf_unprotect_ptr(element);
}

SEXP pattern_close(NodeKit *kit, int mark) {
  ChunkedList *c = &kit->elements;
  int n = c->count - mark;
  SEXP node = new_node(kit, VECSXP, n, kTopoPattern);
  for (int i = 0; i < n; i++) {
    SET_VECTOR_ELT(node, i, chunk_get(kit, c, mark + i));
    chunk_set(kit, c, mark + i, R_NilValue);
  }
  c->count = mark;
  return node;
}

}  // namespace corvane

// ---------------------------------------------------------------------------
// Exported constructors: the plain construction steps.

using namespace corvane;

extern "C" {

SEXP constructNode_and(SEXP left, SEXP right) {
  SEXP node = new_node(nullptr, VECSXP, 2, kAnd);
  SET_VECTOR_ELT(node, 0, left);
  SET_VECTOR_ELT(node, 1, right);
  Rf_unprotect_ptr(left);
  Rf_unprotect_ptr(right);
  return node;
}

SEXP constructNode_or(SEXP left, SEXP right) {
  SEXP node = new_node(nullptr, VECSXP, 2, kOr);
  SET_VECTOR_ELT(node, 0, left);
  SET_VECTOR_ELT(node, 1, right);
  Rf_unprotect_ptr(left);
  Rf_unprotect_ptr(right);
  return node;
}

SEXP constructNode_not(SEXP operand) {
  SEXP node = new_node(nullptr, VECSXP, 1, kNot);
  SET_VECTOR_ELT(node, 0, operand);
  Rf_unprotect_ptr(operand);
  return node;
}

SEXP constructNode_EVAL_PREDICATE(int index) { return node_int(nullptr, kEvalPredicate, index); }

SEXP constructNode_EVAL_CONTAINS_OBJECT(int index) { return node_int(nullptr, kEvalContainsObject, index); }

SEXP constructNode_EVAL_CONTAINS_TOPO(int index) { return node_int(nullptr, kEvalContainsTopo, index); }

SEXP constructNode_REFERENCE_OBJ(SEXP level, SEXP condition) {
  return node_reference_obj(nullptr, level, condition);
}

SEXP constructNode_REFERENCE_VAR(SEXP name) {
  SEXP node = new_node(nullptr, STRSXP, 1, kReferenceVar);
  SET_STRING_ELT(node, 0, STRING_ELT(name, 0));
  Rf_unprotect_ptr(name);
  return node;
}

SEXP constructNode_PREDICATE_ANNOTATION(SEXP var, SEXP op, SEXP arg1) {
  return node_predicate_annotation(nullptr, var, op, arg1);
}

SEXP constructNode_TOPO_PATTERN(SEXP pattern, SEXP element) { return node_topo_pattern(nullptr, pattern, element); }

SEXP constructNode_TOPO_MATCH(int index) { return node_int(nullptr, kTopoMatch, index); }

SEXP constructNode_TOPO_MATCH_ANY(void) { return node_int(nullptr, kTopoMatch, kMatchAny); }

SEXP constructNode_TOPO_MATCH_BR(void) { return node_int(nullptr, kTopoMatch, kMatchBoundary); }

SEXP constructNode_TOPO_MATCH_INV(int index) { return node_int(nullptr, kTopoMatchInv, index); }

SEXP makeNode_TOPO_MATCH_REPEAT(SEXP element, int minimum, int maximum) {
  return node_repeat(nullptr, element, minimum, maximum);
}

SEXP constructNode_DECL_QUERY(SEXP what, SEXP where) {
  SEXP node = new_node(nullptr, VECSXP, 0, kDeclQuery);
  Rf_setAttrib(node, Rf_install("what"), what);
  Rf_setAttrib(node, Rf_install("where"), where);
  Rf_unprotect_ptr(what);
  Rf_unprotect_ptr(where);
  return node;
}

SEXP constructNode_DECL_EXPORTS(SEXP list, int value) {
  SEXP node = grow(list, INTSXP);
  INTEGER(node)[Rf_length(node) - 1] = value;
  set_class(nullptr, node, kDeclExports);
  return node;
}

SEXP constructNode_DECL_BINDINGS(SEXP list, int first, int second) {
  SEXP node = grow(list, VECSXP);
  SEXP pair = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(pair)[0] = first;
  INTEGER(pair)[1] = second;
  SET_VECTOR_ELT(node, Rf_length(node) - 1, pair);
  Rf_unprotect(1);
  set_class(nullptr, node, kDeclBindings);
  return node;
}

}  // extern "C"
