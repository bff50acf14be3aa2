#!/usr/bin/env bash
# Cross-compiles the native sources for 64-bit Windows with Debian's
# mingw-w64 (apt-get install g++-mingw-w64-x86-64), as far as that can be
# done without R for Windows: configure.win writes src/Makevars.win (with a
# stand-in for Rtools' pkg-config), every object of its list is compiled
# with -Wall -Wextra -pedantic (warnings are failures), and corvane.dll is
# linked with src/corvane-win.def against import libraries made from the
# symbols the objects need from R.dll and libxml2.  Fails unless the DLL
# exports exactly what corvane-win.def lists.  What it cannot check: R's
# own Windows headers (R's headers of this machine stand in, with the
# Rconfig.h of R for Windows), Rtools' libxml2 (this machine's headers, as
# configured without ICU), and running anything.
#   WINDOWS_WORK=dir   where the copy and the objects go
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${WINDOWS_WORK:-${TMPDIR:-/tmp}/corvane-windows}
HOST=x86_64-w64-mingw32
command -v $HOST-g++-posix >/dev/null || { echo "check-windows: needs g++-mingw-w64-x86-64"; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK/include" "$WORK/stub" "$WORK/stubinc"
(cd "$ROOT" && tar --exclude='*.o' --exclude='*.so' -cf - src inst/include configure.win) | (cd "$WORK" && tar -xf -)

# R's headers, with the Rconfig.h of R for Windows (no visibility attribute, no alloca.h)
cp -r "$(R RHOME)/include/." "$WORK/include/" 2>/dev/null || cp -r /usr/share/R/include/. "$WORK/include/"
cat > "$WORK/include/Rconfig.h" <<'EOF'
#ifndef R_RCONFIG_H
#define R_RCONFIG_H
#ifndef R_CONFIG_H
#define HAVE_F77_UNDERSCORE 1
#define IEEE_754 1
#define R_INLINE inline
#define SUPPORT_UTF8 1
#define SUPPORT_MBCS 1
#define ENABLE_NLS 1
#ifdef USE_FC_LEN_T
#define FC_LEN_T size_t
#endif
#define SIZEOF_SIZE_T 8
#define HAVE_UINTPTR_T 1
#endif
#endif
EOF
# libxml2's headers as Rtools builds it (with iconv, without ICU)
xmlinc=$(pkg-config --cflags-only-I libxml-2.0 2>/dev/null | sed 's/^-I//; s/ .*//')
cp -r "${xmlinc:-/usr/include/libxml2}" "$WORK/stubinc/libxml2"
sed -i 's|^#define LIBXML_ICU_ENABLED|/* no ICU */|' "$WORK/stubinc/libxml2/libxml/xmlversion.h"
cat > "$WORK/stubinc/iconv.h" <<'EOF'
#include <stddef.h>
typedef void *iconv_t;
iconv_t iconv_open(const char *, const char *);
size_t iconv(iconv_t, char **, size_t *, char **, size_t *);
int iconv_close(iconv_t);
EOF
# Rtools' pkg-config, as configure.win asks it
cat > "$WORK/stub/pkg-config" <<EOF
#!/bin/sh
case "\$*" in
  --version) echo 0.29.2 ;;
  "--exists libxml-2.0") exit 0 ;;
  "--cflags libxml-2.0") echo "-I$WORK/stubinc/libxml2" ;;
  "--libs --static libxml-2.0") echo "-L$WORK/stub -lxml2 -lz -liconv -llzma -lws2_32" ;;
  *) exit 1 ;;
esac
EOF
chmod +x "$WORK/stub/pkg-config"
(cd "$WORK" && PATH="$WORK/stub:$PATH" sh configure.win)

cat > "$WORK/win.mk" <<EOF
include Makevars.win
CXX = $HOST-g++-posix -std=gnu++17
CC = $HOST-gcc-posix -std=gnu99
ALL_CPPFLAGS = -I$WORK/stubinc -I$WORK/include -DNDEBUG \$(PKG_CPPFLAGS)
WARN = -Wall -Wextra -pedantic -Werror
%.o: %.cpp
	\$(CXX) \$(ALL_CPPFLAGS) \$(PKG_CXXFLAGS) -O2 \$(WARN) -c \$< -o \$@
%.o: %.c
	\$(CC) \$(ALL_CPPFLAGS) \$(PKG_CFLAGS) -O2 \$(WARN) -c \$< -o \$@
objects: \$(OBJECTS)
corvane.dll: \$(OBJECTS)
	\$(CXX) -shared -static-libgcc -o \$@ corvane-win.def \$(OBJECTS) \$(PKG_LIBS) -L$WORK/stub -lR
EOF
cd "$WORK/src"
echo "check-windows: compiling"
make -s -j"${JOBS:-4}" -f ../win.mk objects
# import libraries for what the objects take from R.dll and libxml2
for l in xml2 z iconv lzma R; do $HOST-ar rcs "$WORK/stub/lib$l.a"; done
make -s -f ../win.mk corvane.dll >"$WORK/link.log" 2>&1 || true
grep -o "undefined reference to \`[^']*'" "$WORK/link.log" | sed "s/undefined reference to \`//; s/'\$//" | sort -u >"$WORK/undefined.txt"
other=$(grep -v -E '^(__imp_)?(Rf_|R_|SET|STRING|VECTOR|INTEGER|LOGICAL|REAL|RAW|LENGTH|XLENGTH|TYPEOF|DATAPTR|LEVELS|ALTREP|CHAR|ATTRIB|DUPLICATE_ATTRIB|SHALLOW_DUPLICATE_ATTRIB|CAR|CDR|TAG|Rprintf|REprintf|S_alloc|vmax|xml)' "$WORK/undefined.txt" || true)
if [ -n "$other" ]; then echo "check-windows: symbols neither Windows nor R nor libxml2 defines:"; echo "$other"; exit 1; fi
{ echo "LIBRARY R.dll"; echo EXPORTS; grep -v '^xml' "$WORK/undefined.txt" | sed -E 's/^__imp_(.*)$/\1 DATA/'; } >"$WORK/R.def"
{ echo "LIBRARY libxml2.dll"; echo EXPORTS; grep '^xml' "$WORK/undefined.txt" || true; } >"$WORK/xml2.def"
$HOST-dlltool -d "$WORK/R.def" -l "$WORK/stub/libR.a"
$HOST-dlltool -d "$WORK/xml2.def" -l "$WORK/stub/libxml2.a"
echo "check-windows: linking corvane.dll"
make -s -f ../win.mk corvane.dll
exports=$($HOST-objdump -p corvane.dll | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
listed=$(sed 's/;.*//' corvane-win.def | awk 'NF && $1 != "EXPORTS" {print $1}' | sort)
if [ "$exports" != "$listed" ]; then
  echo "check-windows: corvane.dll exports differ from corvane-win.def:"
  diff <(echo "$listed") <(echo "$exports") || true
  exit 1
fi
echo "check-windows: $(find . -name '*.o' | wc -l) objects compiled without warnings; corvane.dll links and exports the $(echo "$exports" | wc -l) symbols corvane-win.def lists"
