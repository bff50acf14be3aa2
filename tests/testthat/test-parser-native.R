# The node constructors, negation normal form and interning, natively: the
# protect entries each call consumes and leaves, and object identity.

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

test_that("deMorgan_transform pushes negations to the leaves, keeping the leaves themselves", {
  p <- pred(1); q <- pred(2); r <- pred(3); o <- has_obj(4)
  cases <- list(
    list(NOT(NOT(p)), p),
    list(NOT(NOT(NOT(p))), NOT(p)),
    list(NOT(OR(p, q)), AND(NOT(p), NOT(q))),
    list(NOT(AND(p, OR(q, NOT(r)))), OR(NOT(p), AND(NOT(q), r))),
    list(OR(p, q), OR(p, q)),
    list(AND(NOT(NOT(p)), NOT(OR(q, o))), AND(p, AND(NOT(q), NOT(o)))),
    list(p, p),
    list(NULL, NULL),
    list(structure(list(NULL), class = "node.NOT"), NULL)
  )
  for (cs in cases) {
    res <- native("parser_demorgan", cs[[1]])
    expect_identical(res[[1]], cs[[2]], label = deparse1(cs[[1]]))
    expect_true(all(res[[2]]), label = paste(deparse1(cs[[1]]), names(res[[2]])[!res[[2]]]))
  }
})

test_that("install_node interns by identical(), keeping first indices", {
  a <- ann("a", "==", "x")
  a_reordered <- structure(list(), op = "==", class = "node.PREDICATE.ANNOTATION", arg1 = "x", var = "a")
  nodes <- list(a, ann("b", "==", "x"), a, a_reordered, ref("w"), ref("w", pred(1)), ref("w"), ann("a", "!=", "x"))
  res <- native("parser_install", nodes)
  expect_identical(res[[1]], c(1L, 2L, 1L, 1L, 3L, 4L, 3L, 5L))
  expect_identical(res[[2]], list(a, ann("b", "==", "x"), ref("w"), ref("w", pred(1)), ann("a", "!=", "x")))
  expect_true(all(res[[3]]))
  expect_identical(native("parser_install", list(ref("v")))[1:2], list(1L, list(ref("v"))))
})

test_that("corvane.so exports the query language's C interface and nothing internal", {
  syms <- exported_symbols()
  wanted <- c("parse", "scan", "ParseAlloc", "Parse", "ParseFree", "_alloc_proc", "_free_proc",
              paste0("constructNode_", c("and", "or", "not", "EVAL_PREDICATE", "EVAL_CONTAINS_OBJECT",
                                         "EVAL_CONTAINS_TOPO", "REFERENCE_OBJ", "REFERENCE_VAR",
                                         "PREDICATE_ANNOTATION", "TOPO_PATTERN", "TOPO_MATCH", "TOPO_MATCH_ANY",
                                         "TOPO_MATCH_BR", "TOPO_MATCH_INV", "DECL_QUERY", "DECL_EXPORTS",
                                         "DECL_BINDINGS")),
              "makeNode_TOPO_MATCH_REPEAT")
  expect_identical(setdiff(wanted, syms), character())
  expect_false(any(grepl("deMorgan|install_node|run_parse|NodeKit", syms)))
})
