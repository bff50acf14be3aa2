// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP parse(SEXP query) {
  (void)query;
  Rf_error("parse(): not built yet");
}
