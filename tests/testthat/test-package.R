# Registration and the exported symbols of corvane.so.

test_that("entry points are registered under their exact names and arities", {
  arity <- c(read_toolbox = 5L, parse = 1L, match_nfa = 7L, char_len = 3L,
             write_aligned_strings = 3L, `_format_seq` = 2L, `_fast_combine_corpus` = 11L,
             `_fastsplit` = 3L, `_fast_unique` = 1L, `_read_lines` = 3L, `_table_columns` = 2L,
             `_match_runs` = 8L, `_match_spans` = 7L, `_nfc` = 1L, `_read_toolbox_spans` = 5L,
             `_char_len_marked` = 3L, `_write_aligned_strings_marked` = 3L,
             `_read_lines_buffer` = 3L, `_read_toolbox_buffer` = 6L, `_buffer_lines` = 2L,
             `_read_lines_external` = 3L, `_read_flextext` = 1L, `_read_lift` = 1L, `_read_eaf` = 1L,
             `_read_csv` = 2L, `_split_at` = 3L, `_read_mdf` = 2L, `_file_kind` = 1L,
             `_line_offsets` = 3L, `_explain_failures` = 6L, `_concat_by` = 4L, `_check_interrupt` = 0L, `_new_key` = 0L, `_weak_ref` = 2L, `_weak_value` = 2L)
  routines <- getDLLRegisteredRoutines("corvane")$.Call
  expect_setequal(names(routines), names(arity))
  for (nm in names(arity)) expect_identical(routines[[nm]]$numParameters, arity[[nm]], label = nm)
  expect_identical(.Call("char_len", "ab", TRUE, FALSE, PACKAGE = "corvane"), 2L)
  expect_identical(.Call(corvane:::C_char_len, "ab", TRUE, FALSE), 2L)
})

test_that("names that are not entry points are refused, not called", {
  for (nm in c("scan", "Parse", "getListElement", "_char_len", "offset_token")) {
    expect_error(.Call(nm, "x", PACKAGE = "corvane"), "not available for .Call", label = nm)
  }
})

test_that("corvane.so exports only its documented C interface", {
  syms <- exported_symbols()
  allowed <- c("R_init_corvane", "read_toolbox", "parse", "match_nfa", "char_len",
               "write_aligned_strings", "_format_seq", "_fast_combine_corpus", "_fastsplit",
               "_fast_unique", "tok_possibilities", "offset_token", "force_aling", "scan",
               "ParseAlloc", "Parse", "ParseFree", "_alloc_proc", "_free_proc",
               "makeNode_TOPO_MATCH_REPEAT", "getListElement")
  extra <- setdiff(syms, allowed)
  extra <- extra[!grepl("^constructNode_[A-Za-z_]+$", extra)]
  expect_identical(extra, character())
  expect_true(all(c("R_init_corvane", "char_len", "read_toolbox", "parse", "match_nfa") %in% syms))
})
