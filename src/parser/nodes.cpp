// Syntax-tree nodes of the query language: the constructors, the negation
// normal form and interning in the parse's tables.
//
// Every node under construction holds exactly one protect entry.  A
// constructor stores its operands into the new node first and only then
// releases their entries by identity, so that a collection triggered by the
// node's own allocation cannot reclaim them.
// Covered by tests/native/test_parser.cpp (protection, identity of leaves)
// and tests/testthat/test-parser.R (layouts through parse()).
#include "parser/nodes.h"

#include <cstring>

namespace {

// Allocates a node of `type` and `length`, protects it and sets its class.
SEXP new_node(SEXPTYPE type, R_xlen_t length, const char *cls) {
  SEXP node = Rf_protect(Rf_allocVector(type, length));
  SEXP klass = Rf_protect(Rf_mkString(cls));
  Rf_setAttrib(node, R_ClassSymbol, klass);
  Rf_unprotect(1);
  return node;
}

void set_class(SEXP node, const char *cls) {
  SEXP klass = Rf_protect(Rf_mkString(cls));
  Rf_setAttrib(node, R_ClassSymbol, klass);
  Rf_unprotect(1);
}

SEXP int_node(const char *cls, int value) {
  SEXP node = new_node(INTSXP, 1, cls);
  INTEGER(node)[0] = value;
  return node;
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

// A binary condition node of `left` and `right`, consuming both (either may
// be R NULL inside the negation normal form, where nothing was protected).
SEXP binary(const char *cls, SEXP left, SEXP right) {
  SEXP node = new_node(VECSXP, 2, cls);
  SET_VECTOR_ELT(node, 0, left);
  SET_VECTOR_ELT(node, 1, right);
  release(left);
  release(right);
  return node;
}

SEXP negation(SEXP operand) {
  SEXP node = new_node(VECSXP, 1, "node.NOT");
  SET_VECTOR_ELT(node, 0, operand);
  release(operand);
  return node;
}

enum Kind { LEAF, AND, OR, NOT };

Kind kind_of(SEXP node) {
  SEXP klass = Rf_getAttrib(node, R_ClassSymbol);
  if (TYPEOF(klass) != STRSXP || XLENGTH(klass) < 1) return LEAF;
  const char *c = CHAR(STRING_ELT(klass, 0));
  if (std::strcmp(c, "node.AND") == 0) return AND;
  if (std::strcmp(c, "node.OR") == 0) return OR;
  if (std::strcmp(c, "node.NOT") == 0) return NOT;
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

SEXP negated(SEXP x);

// T(x): the negation normal form of x.
SEXP normal(SEXP x) {
  if (x == R_NilValue) return x;
  SEXP p[2];
  switch (kind_of(x)) {
    case AND:
      take_apart(x, 2, p);
      p[0] = normal(p[0]);
      p[1] = normal(p[1]);
      return binary("node.AND", p[0], p[1]);
    case OR:
      take_apart(x, 2, p);
      p[0] = normal(p[0]);
      p[1] = normal(p[1]);
      return binary("node.OR", p[0], p[1]);
    case NOT:
      take_apart(x, 1, p);
      return negated(p[0]);
    case LEAF:
    default:
      return x;
  }
}

// T(NOT x), without building the NOT.
SEXP negated(SEXP x) {
  if (x == R_NilValue) return x;
  SEXP p[2];
  switch (kind_of(x)) {
    case AND:
      take_apart(x, 2, p);
      p[0] = negated(p[0]);
      p[1] = negated(p[1]);
      return binary("node.OR", p[0], p[1]);
    case OR:
      take_apart(x, 2, p);
      p[0] = negated(p[0]);
      p[1] = negated(p[1]);
      return binary("node.AND", p[0], p[1]);
    case NOT:
      take_apart(x, 1, p);
      return normal(p[0]);
    case LEAF:
    default:
      return negation(x);
  }
}

}  // namespace

namespace corvane {

SEXP deMorgan_transform(SEXP node) { return normal(node); }

int install_node(SEXP *slot, SEXP node) {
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
  for (int i = 0; i < n; i++) {
    if (R_compute_identical(node, VECTOR_ELT(table, i), 0)) {
      Rf_unprotect_ptr(node);
      return i + 1;
    }
  }
  SEXP longer = Rf_protect(Rf_lengthgets(table, n + 1));
  SET_VECTOR_ELT(longer, n, node);
  *slot = longer;
  Rf_unprotect_ptr(table);
  Rf_unprotect_ptr(node);
  return n + 1;
}

}  // namespace corvane

// ---------------------------------------------------------------------------
// Exported constructors

extern "C" {

SEXP constructNode_and(SEXP left, SEXP right) {
  SEXP node = new_node(VECSXP, 2, "node.AND");
  SET_VECTOR_ELT(node, 0, left);
  SET_VECTOR_ELT(node, 1, right);
  Rf_unprotect_ptr(left);
  Rf_unprotect_ptr(right);
  return node;
}

SEXP constructNode_or(SEXP left, SEXP right) {
  SEXP node = new_node(VECSXP, 2, "node.OR");
  SET_VECTOR_ELT(node, 0, left);
  SET_VECTOR_ELT(node, 1, right);
  Rf_unprotect_ptr(left);
  Rf_unprotect_ptr(right);
  return node;
}

SEXP constructNode_not(SEXP operand) {
  SEXP node = new_node(VECSXP, 1, "node.NOT");
  SET_VECTOR_ELT(node, 0, operand);
  Rf_unprotect_ptr(operand);
  return node;
}

SEXP constructNode_EVAL_PREDICATE(int index) { return int_node("node.EVAL.PREDICATE", index); }

SEXP constructNode_EVAL_CONTAINS_OBJECT(int index) { return int_node("node.EVAL.CONTAINS.OBJECT", index); }

SEXP constructNode_EVAL_CONTAINS_TOPO(int index) { return int_node("node.EVAL.CONTAINS.TOPO", index); }

SEXP constructNode_REFERENCE_OBJ(SEXP level, SEXP condition) {
  SEXP node = new_node(VECSXP, 1, "node.REFERENCE.OBJ");
  SET_VECTOR_ELT(node, 0, condition);
  if (level != R_NilValue) Rf_setAttrib(node, Rf_install("level"), level);
  release(level);
  release(condition);
  return node;
}

SEXP constructNode_REFERENCE_VAR(SEXP name) {
  SEXP node = new_node(STRSXP, 1, "node.REFERENCE.VAR");
  SET_STRING_ELT(node, 0, STRING_ELT(name, 0));
  Rf_unprotect_ptr(name);
  return node;
}

SEXP constructNode_PREDICATE_ANNOTATION(SEXP var, SEXP op, SEXP arg1) {
  SEXP node = new_node(VECSXP, 0, "node.PREDICATE.ANNOTATION");
  Rf_setAttrib(node, Rf_install("var"), var);
  Rf_setAttrib(node, Rf_install("op"), op);
  Rf_setAttrib(node, Rf_install("arg1"), arg1);
  Rf_unprotect_ptr(var);
  Rf_unprotect_ptr(op);
  Rf_unprotect_ptr(arg1);
  return node;
}

SEXP constructNode_TOPO_PATTERN(SEXP pattern, SEXP element) {
  SEXP node = grow(pattern, VECSXP);
  SET_VECTOR_ELT(node, Rf_length(node) - 1, element);
  set_class(node, "node.TOPO.PATTERN");
  Rf_unprotect_ptr(element);
  return node;
}

SEXP constructNode_TOPO_MATCH(int index) { return int_node("node.TOPO.MATCH", index); }

SEXP constructNode_TOPO_MATCH_ANY(void) { return int_node("node.TOPO.MATCH", -1); }

SEXP constructNode_TOPO_MATCH_BR(void) { return int_node("node.TOPO.MATCH", -2); }

SEXP constructNode_TOPO_MATCH_INV(int index) { return int_node("node.TOPO.MATCH.INV", index); }

SEXP makeNode_TOPO_MATCH_REPEAT(SEXP element, int minimum, int maximum) {
  SEXP node = new_node(VECSXP, 1, "node.TOPO.MATCH.REPEAT");
  SET_VECTOR_ELT(node, 0, element);
  SEXP range = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(range)[0] = minimum;
  INTEGER(range)[1] = maximum > 0 ? maximum : NA_INTEGER;
  Rf_setAttrib(node, Rf_install("range"), range);
  Rf_unprotect(1);
  Rf_unprotect_ptr(element);
  return node;
}

SEXP constructNode_DECL_QUERY(SEXP what, SEXP where) {
  SEXP node = new_node(VECSXP, 0, "node.DECL.QUERY");
  Rf_setAttrib(node, Rf_install("what"), what);
  Rf_setAttrib(node, Rf_install("where"), where);
  Rf_unprotect_ptr(what);
  Rf_unprotect_ptr(where);
  return node;
}

SEXP constructNode_DECL_EXPORTS(SEXP list, int value) {
  SEXP node = grow(list, INTSXP);
  INTEGER(node)[Rf_length(node) - 1] = value;
  set_class(node, "node.DECL.EXPORTS");
  return node;
}

SEXP constructNode_DECL_BINDINGS(SEXP list, int first, int second) {
  SEXP node = grow(list, VECSXP);
  SEXP pair = Rf_protect(Rf_allocVector(INTSXP, 2));
  INTEGER(pair)[0] = first;
  INTEGER(pair)[1] = second;
  SET_VECTOR_ELT(node, Rf_length(node) - 1, pair);
  Rf_unprotect(1);
  set_class(node, "node.DECL.BINDINGS");
  return node;
}

}  // extern "C"
