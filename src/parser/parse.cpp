// The parse entry point: feeds the lexer's tokens into the push parser and
// assembles list(query root, object table, annotation table, NULL), or
// raises the lexical or syntax error that shows where the query failed.
// Covered by tests/testthat/test-parser.R.
#include <corvane.h>

#include "foundation/args.h"
#include "foundation/loops.h"
#include "parser/parser.h"

namespace {

void release(SEXP x) {
  if (x != R_NilValue) Rf_unprotect_ptr(x);
}

const char *const kFn = "parse";

// The token [start, end) of `text` is the offending one.
void syntax_error(void *parser, const char *text, const char *start, const char *end) {
  ParseFree(parser, _free_proc);
  Rf_error("Syntax error in: \n        %.*s\n HERE-> %.*s\n        %s\n", static_cast<int>(start - text), text,
           static_cast<int>(end - start), start, end);
}

// The token [start, end) of code `code` did not fit on the parser's full
// stack. The query nests at least as deep as the levels open there, one
// more when the token opens a level itself.
void depth_error(void *parser, int code, const char *text, const char *start, const char *end) {
  int levels = corvane::parser_open_levels(parser);
  bool opener = corvane::parser_opens_level(code);
  ParseFree(parser, _free_proc);
  Rf_error("the query nests deeper than %d levels (braces, brackets, parentheses, NOT, repeat prefixes), more "
           "than the parser's stack of %d symbols holds:\n        %.*s\n HERE-> %.*s\n        %s\n",
           opener ? levels : levels - 1, corvane::parser_stack_size(), static_cast<int>(start - text), text,
           static_cast<int>(end - start), start, end);
}

}  // namespace

extern "C" SEXP parse(SEXP query) { return corvane::run_parse(query, true); }

SEXP corvane::run_parse(SEXP query, bool shortcuts) {
  corvane::require_character(query, kFn, "query");
  if (XLENGTH(query) < 1) Rf_error("%s(): 'query' must have at least one element", kFn);
  const char *text = CHAR(STRING_ELT(query, 0));

  void *parser = ParseAlloc(_alloc_proc);
  corvane::NodeKit kit;
  SEXP kit_keep = R_NilValue;
  if (shortcuts) {
    kit_keep = corvane::new_node_kit(&kit);
    corvane::parser_use_kit(parser, &kit);
  }
  parse_state st = {R_NilValue, R_NilValue, R_NilValue, R_NilValue, 0};
  const char *pos = text;
  const char *prev = nullptr;
  query_token token;
  corvane::interrupt_countdown stop;
  corvane::countdown_init(&stop);
  for (;;) {
    corvane::countdown(&stop, corvane::kStepCost);
    if (*pos == '\0') {
      Parse(parser, 0, R_NilValue, &st);
      if (st.status) {
        const char *start = prev ? prev : pos;
        syntax_error(parser, text, start, pos);
      }
      break;
    }
    const char *next = scan(pos, &token);
    if (!next) {
      ParseFree(parser, _free_proc);
      Rf_error("Unexpected end of string: \n        %s <- HERE\n", text);
    }
    if (token.code != 0) Parse(parser, token.code, token.value, &st);
    if (st.status == 2) depth_error(parser, token.code, text, pos, next);
    if (st.status) syntax_error(parser, text, pos, next);
    prev = pos;
    pos = next;
  }

  SEXP result = Rf_protect(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(result, 0, st.query_root);
  SET_VECTOR_ELT(result, 1, st.object_table);
  SET_VECTOR_ELT(result, 2, st.annotation_table);
  SET_VECTOR_ELT(result, 3, st.spare_table);
  release(st.query_root);
  release(st.object_table);
  release(st.annotation_table);
  release(st.spare_table);
  release(kit_keep);
  Rf_unprotect(1);
  return result;
}
