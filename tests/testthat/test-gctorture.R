# The node constructors and the parser under gctorture(TRUE): a value
# released too early is collected at once and the result goes wrong.  These
# tests run gctorture themselves, so tools/hardening/valgrind.sh leaves this
# file out (make gctorture covers every entry point through the bad-input
# tables).

# Runs the .Call of `sym` with a garbage collection at every allocation, so
# that a value released too early is reclaimed and the result goes wrong.
tortured <- function(sym, ...) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  .Call(sym, ...)
}

test_that("every constructor leaves exactly its result on the protect stack", {
  res <- native("parser_constructors")
  expect_true(all(res[[2]]), label = paste(names(res[[2]])[!res[[2]]], collapse = ", "))
  n <- res[[1]]
  expected <- list(
    and = AND(pred(1), pred(2)),
    or = OR(pred(1), has_obj(2)),
    not = NOT(has_topo(3)),
    eval_predicate = pred(7),
    reference_obj_level_only = ref("w"),
    reference_obj_condition_only = structure(list(pred(1)), class = "node.REFERENCE.OBJ"),
    reference_obj_both = ref("m", NOT(pred(2))),
    reference_var = structure("x", class = "node.REFERENCE.VAR"),
    predicate_annotation = ann("gloss", "=~", "^a"),
    topo_pattern = pat(tm(1), tm(-1), tm_inv(2)),
    topo_match_br = tm(-2),
    repeat_2_5 = tm_rep(tm(1), 2, 5),
    repeat_3_neg = tm_rep(tm(-1), 3, NA),
    repeat_0_0 = tm_rep(tm(-2), 0, NA),
    decl_query = structure(list(), class = "node.DECL.QUERY", what = 4L, where = "where"),
    decl_exports = structure(c(5L, 6L), class = "node.DECL.EXPORTS"),
    decl_bindings = structure(list(c(1L, 2L), c(3L, 4L)), class = "node.DECL.BINDINGS")
  )
  expect_identical(n, expected)
  expect_identical(names(attributes(n$decl_query)), c("class", "what", "where"))
  expect_identical(names(attributes(n$repeat_2_5)), c("class", "range"))
  # operands stay reachable while the new node is allocated
  again <- balanced(tortured(getNativeSymbolInfo("parser_constructors", native_lib())))
  expect_identical(again, res)
})

test_that("a parse under constant garbage collection gives the same tree", {
  q <- "@w{NOT (CONTAINS @m{$a == 'x'} OR $b != 'y') AND CONTAINS [!@m 2:3 ANY 1:* # 4 @n * @m]}"
  want <- call_entry("parse", q)
  got <- balanced(tortured(getNativeSymbolInfo("parse", "corvane"), q))
  expect_identical(got, want)
})
