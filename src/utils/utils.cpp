// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP write_aligned_strings(SEXP lines, SEXP skip_invisibles, SEXP use_bytes) {
  (void)lines;
  (void)skip_invisibles;
  (void)use_bytes;
  Rf_error("write_aligned_strings(): not built yet");
}
// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP _format_seq(SEXP x, SEXP max_length) {
  (void)x;
  (void)max_length;
  Rf_error("_format_seq(): not built yet");
}
// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP _fast_combine_corpus(SEXP a, SEXP b, SEXP tier_names, SEXP column_names, SEXP column_offsets, SEXP counts_a, SEXP ignored, SEXP counts_b, SEXP format_descriptor, SEXP parse_log, SEXP source_header) {
  (void)a;
  (void)b;
  (void)tier_names;
  (void)column_names;
  (void)column_offsets;
  (void)counts_a;
  (void)ignored;
  (void)counts_b;
  (void)format_descriptor;
  (void)parse_log;
  (void)source_header;
  Rf_error("_fast_combine_corpus(): not built yet");
}
// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP _fastsplit(SEXP values, SEXP keys, SEXP wanted) {
  (void)values;
  (void)keys;
  (void)wanted;
  Rf_error("_fastsplit(): not built yet");
}
// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP _fast_unique(SEXP x) {
  (void)x;
  Rf_error("_fast_unique(): not built yet");
}
