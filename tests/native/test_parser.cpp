// Native checks of the query language internals that R cannot see: the
// protect entries each node constructor consumes and leaves, the identity of
// the leaves that deMorgan_transform passes through, interning, and the
// positions and values that scan() delivers; and parse() with the plain
// constructors.  Driven by tests/testthat/test-parser.R, test-gctorture.R
// and test-parser-lexer.R.
#include <cstring>

#include <corvane.h>

#include "parser/nodes.h"
#include "parser/parser.h"

extern "C" int R_PPStackTop;
extern "C" SEXP *R_PPStack;

namespace {

bool on_stack_above(SEXP x, int base) {
  for (int i = base; i < R_PPStackTop; i++)
    if (R_PPStack[i] == x) return true;
  return false;
}

// After a call that started at depth `base` with its operands protected
// above it: exactly one entry is left, it is the result, and no consumed
// operand is still protected.
bool leaves_only(SEXP result, int base) {
  return R_PPStackTop == base + 1 && R_PPStack[base] == result;
}

struct Observations {
  const char *names[64];
  int values[64];
  int n = 0;
  void add(const char *name, bool ok) {
    names[n] = name;
    values[n++] = ok;
  }
  SEXP to_r() const {
    SEXP out = Rf_protect(Rf_allocVector(LGLSXP, n));
    SEXP nms = Rf_protect(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; i++) {
      LOGICAL(out)[i] = values[i];
      SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, nms);
    Rf_unprotect(2);
    return out;
  }
};

SEXP str1(const char *s) { return Rf_protect(Rf_mkString(s)); }

void collect(SEXP x, SEXP *seen, int *n, int cap, bool leaves) {
  if (x == R_NilValue || *n >= cap) return;
  SEXP klass = Rf_getAttrib(x, R_ClassSymbol);
  const char *c = TYPEOF(klass) == STRSXP ? CHAR(STRING_ELT(klass, 0)) : "";
  bool op = !std::strcmp(c, "node.AND") || !std::strcmp(c, "node.OR") || !std::strcmp(c, "node.NOT");
  if (op) {
    if (!leaves) seen[(*n)++] = x;
    for (R_xlen_t i = 0; i < XLENGTH(x); i++) collect(VECTOR_ELT(x, i), seen, n, cap, leaves);
  } else if (leaves) {
    seen[(*n)++] = x;
  }
}

bool member(SEXP x, SEXP *set, int n) {
  for (int i = 0; i < n; i++)
    if (set[i] == x) return true;
  return false;
}

}  // namespace

// Builds one node with every constructor, each from protected operands, and
// checks the protect stack after each call.  Returns list(nodes, checks).
extern "C" SEXP parser_constructors(void) {
  Observations ob;
  const int keep = R_PPStackTop;
  SEXP nodes = Rf_protect(Rf_allocVector(VECSXP, 20));
  const char *node_names[20];
  int k = 0;
  int base;
  SEXP a, b, c, r;

#define CHECK(name, expr)          \
  r = (expr);                      \
  ob.add(name, leaves_only(r, base)); \
  node_names[k] = name;            \
  SET_VECTOR_ELT(nodes, k++, r);   \
  Rf_unprotect(1)

  base = R_PPStackTop;
  a = constructNode_EVAL_PREDICATE(1);  // constructors return protected nodes
  b = constructNode_EVAL_PREDICATE(2);
  CHECK("and", constructNode_and(a, b));
  base = R_PPStackTop;
  a = constructNode_EVAL_PREDICATE(1);
  b = constructNode_EVAL_CONTAINS_OBJECT(2);
  CHECK("or", constructNode_or(a, b));
  base = R_PPStackTop;
  a = constructNode_EVAL_CONTAINS_TOPO(3);
  CHECK("not", constructNode_not(a));
  // The leaf constructors leave their result only (they protect it themselves).
  base = R_PPStackTop;
  CHECK("eval_predicate", constructNode_EVAL_PREDICATE(7));
  base = R_PPStackTop;
  CHECK("reference_obj_level_only", constructNode_REFERENCE_OBJ(str1("w"), R_NilValue));
  base = R_PPStackTop;
  a = constructNode_EVAL_PREDICATE(1);
  CHECK("reference_obj_condition_only", constructNode_REFERENCE_OBJ(R_NilValue, a));
  base = R_PPStackTop;
  a = str1("m");
  b = constructNode_not(constructNode_EVAL_PREDICATE(2));
  CHECK("reference_obj_both", constructNode_REFERENCE_OBJ(a, b));
  base = R_PPStackTop;
  a = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(a, 0, Rf_mkChar("x"));
  SET_STRING_ELT(a, 1, Rf_mkChar("y"));
  CHECK("reference_var", constructNode_REFERENCE_VAR(a));
  base = R_PPStackTop;
  a = str1("gloss");
  b = str1("=~");
  c = str1("^a");
  CHECK("predicate_annotation", constructNode_PREDICATE_ANNOTATION(a, b, c));
  // Three appends starting from NULL: each call replaces the pattern and
  // consumes the element.
  base = R_PPStackTop;
  r = constructNode_TOPO_PATTERN(R_NilValue, constructNode_TOPO_MATCH(1));
  bool grow_ok = leaves_only(r, base);
  r = constructNode_TOPO_PATTERN(r, constructNode_TOPO_MATCH_ANY());
  grow_ok = grow_ok && leaves_only(r, base);
  CHECK("topo_pattern", constructNode_TOPO_PATTERN(r, constructNode_TOPO_MATCH_INV(2)));
  ob.add("topo_pattern_each_append", grow_ok);
  base = R_PPStackTop;
  CHECK("topo_match_br", constructNode_TOPO_MATCH_BR());
  base = R_PPStackTop;
  CHECK("repeat_2_5", makeNode_TOPO_MATCH_REPEAT(constructNode_TOPO_MATCH(1), 2, 5));
  base = R_PPStackTop;
  CHECK("repeat_3_neg", makeNode_TOPO_MATCH_REPEAT(constructNode_TOPO_MATCH_ANY(), 3, -1));
  base = R_PPStackTop;
  CHECK("repeat_0_0", makeNode_TOPO_MATCH_REPEAT(constructNode_TOPO_MATCH_BR(), 0, 0));
  base = R_PPStackTop;
  a = Rf_protect(Rf_ScalarInteger(4));
  b = str1("where");
  CHECK("decl_query", constructNode_DECL_QUERY(a, b));
  base = R_PPStackTop;
  r = constructNode_DECL_EXPORTS(R_NilValue, 5);
  CHECK("decl_exports", constructNode_DECL_EXPORTS(r, 6));
  base = R_PPStackTop;
  r = constructNode_DECL_BINDINGS(R_NilValue, 1, 2);
  CHECK("decl_bindings", constructNode_DECL_BINDINGS(r, 3, 4));
#undef CHECK

  nodes = Rf_lengthgets(nodes, k);
  Rf_unprotect(1);
  Rf_protect(nodes);
  SEXP nms = Rf_protect(Rf_allocVector(STRSXP, k));
  for (int i = 0; i < k; i++) SET_STRING_ELT(nms, i, Rf_mkChar(node_names[i]));
  Rf_setAttrib(nodes, R_NamesSymbol, nms);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, nodes);
  ob.add("depth_restored", R_PPStackTop == keep + 3);
  SET_VECTOR_ELT(out, 1, ob.to_r());
  Rf_unprotect(3);
  return out;
}

// deMorgan_transform on a tree built in R: returns list(result, checks), the
// checks being that one entry is left (none for NULL), that every leaf of
// the result is one of the input's own leaf objects, and that every AND, OR
// and NOT of the result is a new object.
extern "C" SEXP parser_demorgan(SEXP tree) {
  Observations ob;
  SEXP in_leaves[256], in_ops[256], out_leaves[256], out_ops[256];
  int nil = 0, nio = 0, nol = 0, noo = 0;
  collect(tree, in_leaves, &nil, 256, true);
  collect(tree, in_ops, &nio, 256, false);
  const int base = R_PPStackTop;
  if (tree != R_NilValue) Rf_protect(tree);
  SEXP res = corvane::deMorgan_transform(tree);
  ob.add("one_entry", res == R_NilValue ? R_PPStackTop == base : leaves_only(res, base));
  collect(res, out_leaves, &nol, 256, true);
  collect(res, out_ops, &noo, 256, false);
  bool same = true, fresh = true;
  for (int i = 0; i < nol; i++) same = same && member(out_leaves[i], in_leaves, nil);
  for (int i = 0; i < noo; i++) fresh = fresh && !member(out_ops[i], in_ops, nio);
  ob.add("leaves_are_inputs", same);
  ob.add("operators_are_new", fresh);
  ob.add("leaf_count_kept", nol == nil);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, res);
  SET_VECTOR_ELT(out, 1, ob.to_r());
  Rf_unprotect(1);
  if (res != R_NilValue) Rf_unprotect_ptr(res);
  return out;
}

// Interns the nodes of the list `nodes`, in order, into a table that starts
// as R NULL.  Returns list(indices, table, checks): after each call the
// table holds exactly one protect entry and the node none.
extern "C" SEXP parser_install(SEXP nodes) {
  Observations ob;
  const int base = R_PPStackTop;
  SEXP table = R_NilValue;
  int n = Rf_length(nodes);
  SEXP idx = Rf_protect(Rf_allocVector(INTSXP, n));
  bool one_entry = true;
  for (int i = 0; i < n; i++) {
    SEXP node = Rf_protect(VECTOR_ELT(nodes, i));
    INTEGER(idx)[i] = corvane::install_node(&table, node);
    one_entry = one_entry && R_PPStackTop == base + 2 && R_PPStack[base + 1] == table && !on_stack_above(node, base + 2);
  }
  ob.add("table_holds_one_entry", one_entry);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, idx);
  SET_VECTOR_ELT(out, 1, table);
  SET_VECTOR_ELT(out, 2, ob.to_r());
  Rf_unprotect(1);
  if (table != R_NilValue) Rf_unprotect_ptr(table);
  Rf_unprotect(1);
  return out;
}

// Scans `text` token by token from its start until scan() returns NULL.
// Returns list(code, value, end, stop, checks): per token its code, its value
// (NULL or the text) and the offset after it; the offset where scanning
// stopped; and whether each text token left exactly one protect entry (its
// value) and every other token none, and whether the record was left alone
// when scan() returned NULL.
extern "C" SEXP parser_scan(SEXP text) {
  Observations ob;
  const char *s = CHAR(STRING_ELT(text, 0));
  const int cap = static_cast<int>(std::strlen(s)) + 1;
  SEXP code = Rf_protect(Rf_allocVector(INTSXP, cap));
  SEXP value = Rf_protect(Rf_allocVector(VECSXP, cap));
  SEXP end = Rf_protect(Rf_allocVector(INTSXP, cap));
  const int top = R_PPStackTop;
  bool protection = true;
  int n = 0;
  const char *p = s;
  query_token t;
  for (;;) {
    t.code = -7;
    t.value = R_NilValue;
    const char *q = scan(p, &t);
    if (!q) break;
    bool text_token = t.code == 9 || t.code == 16 || t.code == 22;
    protection = protection && (text_token ? (t.value != R_NilValue && leaves_only(t.value, top))
                                           : (t.value == R_NilValue && R_PPStackTop == top));
    INTEGER(code)[n] = t.code;
    SET_VECTOR_ELT(value, n, t.value);
    INTEGER(end)[n] = static_cast<int>(q - s);
    n++;
    if (t.value != R_NilValue) Rf_unprotect_ptr(t.value);
    p = q;
  }
  ob.add("record_untouched_on_null", t.code == -7 && t.value == R_NilValue);
  ob.add("protection", protection && R_PPStackTop == top);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 5));
  SET_VECTOR_ELT(out, 0, Rf_lengthgets(code, n));
  SET_VECTOR_ELT(out, 1, Rf_lengthgets(value, n));
  SET_VECTOR_ELT(out, 2, Rf_lengthgets(end, n));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(static_cast<int>(p - s)));
  SET_VECTOR_ELT(out, 4, ob.to_r());
  Rf_unprotect(4);
  return out;
}

// parse() with every node built by the plain exported constructors, the
// reference for the per-parse shortcuts that the entry point uses.
extern "C" SEXP parser_parse_plain(SEXP query) { return corvane::run_parse(query, false); }
