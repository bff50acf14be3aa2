// Placeholder until this subsystem lands.
#include <corvane.h>

extern "C" SEXP read_toolbox(SEXP lines, SEXP format, SEXP ignored, SEXP strict, SEXP last_setting_only) {
  (void)lines;
  (void)format;
  (void)ignored;
  (void)strict;
  (void)last_setting_only;
  Rf_error("read_toolbox(): not built yet");
}
