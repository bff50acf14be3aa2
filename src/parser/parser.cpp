// The push parser of the query language: ParseAlloc, Parse, ParseFree and
// the rule actions.  The tables are generated from
// tools/grammar/query.grammar by tools/gen-parser.R (query_tables.h).
//
// A stack entry holds a state, a symbol and a semantic value: an R value
// (protected by one entry unless R NULL) or a table index.  The actions
// build nodes with the constructors of nodes.cpp, which consume the entries
// of their operands; values left on the stack by a failed parse are
// discarded by the R error that follows.
// Covered by tests/testthat/test-parser.R and tests/native/test_parser.cpp.
#include <climits>

#include "parser/parser.h"
#include "parser/query_tables.h"

namespace {

namespace g = corvane::query_grammar;

constexpr int kStackSize = 100;

union Value {
  SEXP sexp;
  int index;
};

struct Entry {
  unsigned char state;
  unsigned char symbol;
  Value value;
};

struct Parser {
  int top;  // index of the top entry, -1 when the stack is empty
  parse_state *state;
  corvane::NodeKit *kit;  // null: the plain constructors
  Entry stack[kStackSize];
};

// The leading digits of a NUMBER token as a repeat count.
int repeat_count(SEXP number) {
  const char *text = CHAR(STRING_ELT(number, 0));
  long long n = 0;
  for (const char *p = text; *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) Rf_error("Repeat count %s is too large (at most %d)\n", text, INT_MAX);
  }
  return static_cast<int>(n);
}

SEXP comparison(const char *op) { return Rf_protect(Rf_mkString(op)); }

// Runs the action of `rule` on the top entries; returns the left side's value.
Value reduce(Parser *p, int rule) {
  using namespace corvane;
  Entry *e = p->stack + p->top - g::rule_length[rule] + 1;  // first symbol of the right side
  parse_state *st = p->state;
  NodeKit *kit = p->kit;
  Value v;
  v.sexp = R_NilValue;
  switch (rule) {
    case g::kRule_query_root: {  // query -> reference
      SEXP root = node_int(kit, kDeclQuery, e[0].value.index);
      st->query_root = root;
      if (kit) {
        SEXP *const tables[kKitTables] = {&st->object_table, &st->annotation_table};
        finish_tables(kit, tables);
      }
      break;
    }
    case g::kRule_object_bare: v.sexp = node_reference_obj(kit, e[1].value.sexp, R_NilValue); break;
    case g::kRule_object_condition: {
      SEXP condition = deMorgan_transform(kit, e[3].value.sexp);
      v.sexp = node_reference_obj(kit, e[1].value.sexp, condition);
      break;
    }
    case g::kRule_condition_parens: v = e[1].value; break;
    case g::kRule_condition_and: v.sexp = node_binary(kit, kAnd, e[0].value.sexp, e[2].value.sexp); break;
    case g::kRule_condition_or: v.sexp = node_binary(kit, kOr, e[0].value.sexp, e[2].value.sexp); break;
    case g::kRule_condition_not: v.sexp = node_not(kit, e[1].value.sexp); break;
    case g::kRule_condition_predicate: v.sexp = node_int(kit, kEvalPredicate, e[0].value.index); break;
    case g::kRule_contains_reference: v.sexp = node_int(kit, kEvalContainsObject, e[1].value.index); break;
    case g::kRule_contains_pattern: v.sexp = node_int(kit, kEvalContainsTopo, install_node(kit, kObjectTable, &st->object_table, e[1].value.sexp)); break;
    case g::kRule_variable:
      Rf_error("Variables are not supported in this version (variable %s referenced)\n",
               CHAR(STRING_ELT(e[0].value.sexp, 0)));
    case g::kRule_reference_object: v.index = install_node(kit, kObjectTable, &st->object_table, e[0].value.sexp); break;
    case g::kRule_comparison_eq: v.sexp = comparison("=="); break;
    case g::kRule_comparison_ne: v.sexp = comparison("!="); break;
    case g::kRule_comparison_match: v.sexp = comparison("=~"); break;
    case g::kRule_comparison_nmatch: v.sexp = comparison("!~"); break;
    case g::kRule_annotation: v.sexp = node_predicate_annotation(kit, e[1].value.sexp, e[2].value.sexp, e[3].value.sexp); break;
    case g::kRule_predicate_annotation: v.index = install_node(kit, kAnnotationTable, &st->annotation_table, e[0].value.sexp); break;
    // With a kit a sequence is the mark of its elements on the kit's stack
    // and the pattern is made once, at its closing bracket; without one,
    // the pattern node grows element by element.
    case g::kRule_pattern:
      if (kit) v.sexp = pattern_close(kit, e[1].value.index);
      else v = e[1].value;
      break;
    case g::kRule_sequence_first:
      if (kit) v.index = pattern_open(kit, e[0].value.sexp);
      else v.sexp = node_topo_pattern(kit, R_NilValue, e[0].value.sexp);
      break;
    case g::kRule_sequence_next:
      if (kit) {
        pattern_add(kit, e[1].value.sexp);
        v = e[0].value;
      } else {
        v.sexp = node_topo_pattern(kit, e[0].value.sexp, e[1].value.sexp);
      }
      break;
    case g::kRule_element_not: v.sexp = node_int(kit, kTopoMatchInv, e[1].value.index); break;
    case g::kRule_element_reference: v.sexp = node_int(kit, kTopoMatch, e[0].value.index); break;
    case g::kRule_element_any: v.sexp = node_int(kit, kTopoMatch, kMatchAny); break;
    case g::kRule_element_hash: v.sexp = node_int(kit, kTopoMatch, kMatchBoundary); break;
    case g::kRule_element_range: {  // NUMBER ":" NUMBER pattern_element
      int lo = repeat_count(e[0].value.sexp), hi = repeat_count(e[2].value.sexp);
      Rf_unprotect_ptr(e[0].value.sexp);
      Rf_unprotect_ptr(e[2].value.sexp);
      v.sexp = node_repeat(kit, e[3].value.sexp, lo, hi);
      break;
    }
    case g::kRule_element_at_least: {  // NUMBER ":" "*" pattern_element
      int lo = repeat_count(e[0].value.sexp);
      Rf_unprotect_ptr(e[0].value.sexp);
      v.sexp = node_repeat(kit, e[3].value.sexp, lo, -1);
      break;
    }
    case g::kRule_element_times: {  // NUMBER pattern_element
      int n = repeat_count(e[0].value.sexp);
      Rf_unprotect_ptr(e[0].value.sexp);
      v.sexp = node_repeat(kit, e[1].value.sexp, n, n);
      break;
    }
    case g::kRule_element_any_times: v.sexp = node_repeat(kit, e[1].value.sexp, 0, -1); break;  // "*"
    default: break;  // reference_variable: the variable rule has raised an error
  }
  return v;
}

}  // namespace

extern "C" {

void *_alloc_proc(size_t size) { return R_alloc(size, 1); }

void _free_proc(void *block) { (void)block; }

void *ParseAlloc(void *(*allocator)(size_t)) {
  Parser *p = static_cast<Parser *>(allocator(sizeof(Parser)));
  if (p) {
    p->top = -1;
    p->kit = nullptr;
  }
  return p;
}

void ParseFree(void *parser, void (*deallocator)(void *)) {
  if (!parser) return;
  static_cast<Parser *>(parser)->top = -1;
  deallocator(parser);
}

void Parse(void *parser, int code, SEXP value, parse_state *state) {
  Parser *p = static_cast<Parser *>(parser);
  if (p->top < 0) {
    p->top = 0;
    p->stack[0].state = 0;
    p->stack[0].symbol = 0;
    p->stack[0].value.sexp = R_NilValue;
  }
  p->state = state;
  if (code < 0 || code >= g::kTerminals) {  // not a token code
    state->status = 1;
    return;
  }
  for (;;) {
    const int act = g::action[p->stack[p->top].state][code];
    if (act < g::kStates) {  // shift
      if (p->top + 1 >= kStackSize) {
        // The token does not fit: status 2, so that the caller reports the
        // nesting at this token instead of losing the token.
        state->status = 2;
        return;
      }
      Entry *e = p->stack + ++p->top;
      e->state = static_cast<unsigned char>(act);
      e->symbol = static_cast<unsigned char>(code);
      e->value.sexp = value;
      return;
    }
    if (act == g::kError) {
      state->status = 1;
      if (code == g::kTok_END) p->top = -1;
      return;
    }
    const int rule = act - g::kReduceBase;
    Value v = reduce(p, rule);
    p->top -= g::rule_length[rule];
    const int lhs = g::rule_lhs[rule];
    const int next = g::goto_state[p->stack[p->top].state][lhs - g::kTerminals];
    if (next == g::kAcceptGoto) {
      p->top = -1;
      return;
    }
    if (next == g::kNoGoto) {  // cannot happen with generated tables
      state->status = 1;
      p->top = -1;
      return;
    }
    Entry *e = p->stack + ++p->top;
    e->state = static_cast<unsigned char>(next);
    e->symbol = static_cast<unsigned char>(lhs);
    e->value = v;
  }
}

}  // extern "C"

void corvane::parser_use_kit(void *parser, NodeKit *kit) { static_cast<Parser *>(parser)->kit = kit; }

int corvane::parser_stack_size() { return kStackSize; }

int corvane::parser_open_levels(void *parser) {
  // Openers count one level each, less one per ":" (a prefix "2:3" or
  // "2:*" is one level).
  const Parser *p = static_cast<Parser *>(parser);
  int levels = 0;
  for (int i = 1; i <= p->top; i++) {
    int sym = p->stack[i].symbol;
    if (corvane::parser_opens_level(sym)) levels++;
    if (sym == g::kTok_COLON) levels--;
  }
  return levels;
}

bool corvane::parser_opens_level(int code) {
  return code == g::kTok_NOT || code == g::kTok_LBRACE || code == g::kTok_LPAREN || code == g::kTok_LBRACKET ||
         code == g::kTok_NUMBER || code == g::kTok_STAR;
}
