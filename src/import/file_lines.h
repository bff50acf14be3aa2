// The file reader of the R layer: a Toolbox file's bytes split into lines,
// checked as UTF-8 and classified by marker in one pass (file_lines.cpp).
// Registered as a .Call routine; not part of the exported C interface.
#ifndef CORVANE_IMPORT_FILE_LINES_H
#define CORVANE_IMPORT_FILE_LINES_H

#include <Rinternals.h>

extern "C" SEXP _read_lines(SEXP input, SEXP markers, SEXP size);
// The same, the lines kept as one buffer of bytes.
extern "C" SEXP _read_lines_buffer(SEXP input, SEXP markers, SEXP size);
// The importer's flat alignment table cut into its columns.
extern "C" SEXP _table_columns(SEXP table, SEXP level_count);

#endif
