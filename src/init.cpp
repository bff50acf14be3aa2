// Routine registration: the .Call entry points under their exact names and
// arities.  Dynamic lookup is off, so R refuses any other symbol name.
// Covered by tests/testthat/test-package.R.
#include <R_ext/Rdynload.h>
#include <corvane.h>

#include "foundation/read_file.h"

// Helpers of the package's query evaluator: registered, not exported.
extern "C" SEXP _match_runs(SEXP tokens, SEXP offsets, SEXP states, SEXP start_states, SEXP final_states,
                            SEXP token_sets, SEXP from_start, SEXP to_end);
extern "C" SEXP _match_spans(SEXP tokens, SEXP offsets, SEXP states, SEXP start_states, SEXP final_states,
                             SEXP token_sets, SEXP stride);
extern "C" SEXP _nfc(SEXP x);
// The measure and the aligned lines as the R wrappers call them: strings
// marked Latin-1 read as Latin-1.
extern "C" SEXP _char_len_marked(SEXP x, SEXP skip_invisibles, SEXP use_bytes);
extern "C" SEXP _write_aligned_strings_marked(SEXP lines, SEXP skip_invisibles, SEXP use_bytes);
// The readers of other formats.
extern "C" SEXP _read_flextext(SEXP source);
extern "C" SEXP _flextext_places(SEXP source);
extern "C" SEXP _read_lift(SEXP source);
extern "C" SEXP _read_eaf(SEXP source);
extern "C" SEXP _read_textgrid(SEXP source);
extern "C" SEXP _read_exb(SEXP source);
extern "C" SEXP _hold_in(SEXP cs, SEXP ce, SEXP ps, SEXP pe, SEXP eps, SEXP same);
// What paths name (a regular file, a directory, something else).
extern "C" SEXP _file_kind(SEXP paths);
// A file's bytes kept outside R's heap (the class: foundation/read_file.cpp).
extern "C" SEXP _read_bytes(SEXP path);
// The XML writer of the writers of other formats.
extern "C" SEXP _xml_write(SEXP source, SEXP from, SEXP to, SEXP events, SEXP attrs);
// The CSV reader and list splitter of the CLDF reader.
extern "C" SEXP _read_csv(SEXP source, SEXP wanted, SEXP options);
extern "C" SEXP _write_csv(SEXP columns, SEXP names, SEXP allow);
extern "C" SEXP _glue_parts(SEXP parts, SEXP counts, SEXP seps, SEXP kind, SEXP how, SEXP between);
extern "C" SEXP _split_at(SEXP x, SEXP sep, SEXP mode);
// The WAV clip cutter.
extern "C" SEXP _wav_info(SEXP source);
extern "C" SEXP _wav_cut(SEXP source, SEXP targets, SEXP first, SEXP count);
// Where a file's lines begin, for the records' bytes.
extern "C" SEXP _line_offsets(SEXP bytes, SEXP which, SEXP n_lines);
extern "C" SEXP _concat_by(SEXP x, SEXP group, SEXP n, SEXP sep);
// What the atomic writer asks the file system.
extern "C" SEXP _file_facts(SEXP path);
extern "C" SEXP _copy_file_owner(SEXP from, SEXP to);
extern "C" SEXP _exchange_paths(SEXP a, SEXP b);
extern "C" SEXP _write_parts(SEXP path, SEXP parts, SEXP source);
// The R layer's interrupt point and the search cache's weak references.
extern "C" SEXP _check_interrupt(void);
extern "C" SEXP _new_key(void);
extern "C" SEXP _weak_ref(SEXP key, SEXP value);
extern "C" SEXP _weak_value(SEXP ref, SEXP key);
// A regular file's bytes read in interruptible chunks.
extern "C" SEXP _read_file(SEXP path, SEXP limit);
#include "formats/mdf.h"
// The token store (src/store/entries.cpp).
extern "C" SEXP _store_codes(SEXP x);
extern "C" SEXP _store_recode(SEXP x);
extern "C" SEXP _store_info(SEXP x);
extern "C" SEXP _store_any(SEXP x);
extern "C" SEXP _store_equal(SEXP x, SEXP value);
extern "C" SEXP _store_join(SEXP x, SEXP start, SEXP len, SEXP valid);
extern "C" SEXP _store_assign(SEXP x, SEXP pos, SEXP value);
extern "C" SEXP _store_concat(SEXP parts, SEXP counts);
// The search's tables on codes (src/store/search.cpp).
extern "C" SEXP _store_pairs(SEXP a, SEXP b, SEXP nk, SEXP nj);
extern "C" SEXP _store_sequences(SEXP t, SEXP u, SEXP off, SEXP par);
extern "C" SEXP _store_sequence_codes(SEXP tokens, SEXP code);
extern "C" SEXP _store_code_index(SEXP code, SEXP n);
extern "C" SEXP _store_marks(SEXP x, SEXP n, SEXP by);
extern "C" SEXP _store_nfc_changes(SEXP x);
extern "C" SEXP _store_gather(SEXP tokens, SEXP offsets, SEXP which);
extern "C" SEXP _pieces_bytes(SEXP x, SEXP group, SEXP n);
extern "C" SEXP _html_escape(SEXP x);
#include "import/file_lines.h"
#include "import/import.h"
#include "store/store.h"

namespace {

// Through void (*)(void), the generic function pointer type, so that the
// cast to DL_FUNC is not taken for a mistake.
#define CALLDEF(name, n) \
  {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(&name)), n}

const R_CallMethodDef call_methods[] = {
    CALLDEF(read_toolbox, 5),
    CALLDEF(parse, 1),
    CALLDEF(match_nfa, 7),
    CALLDEF(char_len, 3),
    CALLDEF(write_aligned_strings, 3),
    CALLDEF(_format_seq, 2),
    CALLDEF(_fast_combine_corpus, 11),
    CALLDEF(_fastsplit, 3),
    CALLDEF(_fast_unique, 1),
    CALLDEF(_match_runs, 8),
    CALLDEF(_match_spans, 7),
    CALLDEF(_nfc, 1),
    CALLDEF(_char_len_marked, 3),
    CALLDEF(_write_aligned_strings_marked, 3),
    // the R layer's file reader, beyond the library's interface
    CALLDEF(_read_lines, 3),
    // the file reader with its chunks as raw vectors: the form the tests and
    // the fuzz harness build sources in (the R layer uses _read_lines_external)
    CALLDEF(_read_lines_buffer, 3),
    CALLDEF(_table_columns, 2),
    // the import with the span fallback, beyond the library's interface
    CALLDEF(_read_toolbox_spans, 5),
    // the import of a file read as bytes
    CALLDEF(_read_toolbox_buffer, 6),
    CALLDEF(_buffer_lines, 2),
    CALLDEF(_read_lines_external, 3),
    // the readers of FLEx exports: texts and lexicons
    CALLDEF(_read_flextext, 1),
    // the same walk, with where every item and unit lies (writing back)
    CALLDEF(_flextext_places, 1),
    CALLDEF(_read_lift, 1),
    // the reader of ELAN files, and the XML writer of write_eaf()
    CALLDEF(_read_eaf, 1),
    // the readers of TextGrids and EXMARaLDA basic transcriptions
    CALLDEF(_read_textgrid, 1),
    CALLDEF(_read_exb, 1),
    // which interval of one tier holds each of another's
    CALLDEF(_hold_in, 6),
    // the reader of MDF dictionaries, on the file reader's lines
    CALLDEF(_read_mdf, 2),
    // what paths name, for readers of regular files only
    CALLDEF(_file_kind, 1),
    // the XML writer: new documents, and sources with values replaced
    CALLDEF(_xml_write, 5),
    // the CSV reader and list splitter of the CLDF reader
    CALLDEF(_read_csv, 3),
    CALLDEF(_write_csv, 3),
    CALLDEF(_glue_parts, 6),
    CALLDEF(_split_at, 3),
    // the WAV clip cutter of write_clips()
    CALLDEF(_wav_info, 1),
    CALLDEF(_wav_cut, 4),
    // where a file's lines begin
    CALLDEF(_line_offsets, 3),
    // why failed records did not align
    // strings pasted together by group
    CALLDEF(_concat_by, 4),
    // what the atomic writer asks the file system
    CALLDEF(_file_facts, 1),
    CALLDEF(_copy_file_owner, 2),
    CALLDEF(_exchange_paths, 2),
    CALLDEF(_write_parts, 3),
    // the R layer's interrupt point, the search cache's keys and weak references
    CALLDEF(_check_interrupt, 0),
    CALLDEF(_new_key, 0),
    CALLDEF(_weak_ref, 2),
    CALLDEF(_weak_value, 2),
    // a regular file's bytes
    CALLDEF(_read_file, 2),
    CALLDEF(_read_bytes, 1),
    // the token store: codes and dictionaries, and what works on them
    CALLDEF(_store_codes, 1),
    CALLDEF(_store_recode, 1),
    CALLDEF(_store_info, 1),
    CALLDEF(_store_any, 1),
    CALLDEF(_store_equal, 2),
    CALLDEF(_store_join, 4),
    CALLDEF(_store_assign, 3),
    CALLDEF(_store_concat, 2),
    CALLDEF(_store_pairs, 4),
    CALLDEF(_store_sequences, 4),
    CALLDEF(_store_sequence_codes, 2),
    CALLDEF(_store_code_index, 2),
    CALLDEF(_store_marks, 3),
    CALLDEF(_store_nfc_changes, 1),
    CALLDEF(_store_gather, 3),
    CALLDEF(_pieces_bytes, 3),
    CALLDEF(_html_escape, 1),
    {nullptr, nullptr, 0}};

#undef CALLDEF

}  // namespace

extern "C" attribute_visible void R_init_corvane(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  corvane::init_file_bytes(dll);
  corvane::register_mdf_ids(dll);
  corvane::store_init(dll);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
