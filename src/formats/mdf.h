// The reader of MDF dictionaries (mdf.cpp): its .Call routine and the
// ALTREP class of the ids it makes, registered when the package loads.
#ifndef CORVANE_FORMATS_MDF_H
#define CORVANE_FORMATS_MDF_H

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" SEXP _read_mdf(SEXP source, SEXP label);

namespace corvane {
void register_mdf_ids(DllInfo *dll);
}

#endif
