// What the R layer's atomic writer (write_files() in R/utils.R) asks the
// file system and R cannot: what kind of file a path is, its mode, owner
// and links, the room left on its file system and the process's file size
// limit (_file_facts); giving a temporary file the mode and owner of the
// file it is to replace (_copy_file_owner); and swapping two folders in one
// rename (_exchange_paths); and writing a new file's content from parts,
// raw vectors and ranges of one source vector, in one call (_write_parts).
// Nothing here allocates memory that an R error could leave behind:
// arguments are checked before any system call, results are built from
// plain values, and a file open while an interrupt unwinds is closed.
// Covered by tests/testthat/test-utils.R.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <stdio.h>
#endif
#endif

#include <R.h>
#include <Rinternals.h>

#include "foundation/files.h"
#include "foundation/loops.h"

namespace {

// The one path of argument `what` of entry point `fn`, expanded (~) and in
// the native encoding, or an R error.
const char *path_arg(SEXP x, const char *fn, const char *what) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
    Rf_error("%s(): '%s' must be one path (a string, not NA)", fn, what);
  // a leading ~ expanded, as R's file functions expand it (R_ExpandFileName
  // answers in a buffer of its own that its next call overwrites, and warns
  // of long paths: each path is copied, and only a ~ path expanded)
  const char *p = Rf_translateChar(STRING_ELT(x, 0));
  if (p[0] == '~') p = R_ExpandFileName(p);
  if (p[0] == '\0') Rf_error("%s(): '%s' must not be empty", fn, what);
  size_t n = std::strlen(p);
  char *copy = R_alloc(n + 1, 1);
  std::memcpy(copy, p, n + 1);
  return copy;
}

const char *kind_of(unsigned mode) {
#if defined(_WIN32)
  if (S_ISDIR(mode)) return "directory";
  if (S_ISREG(mode)) return "regular";
  return "other";
#else
  if (S_ISREG(mode)) return "regular";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "other";
#endif
}

}  // namespace

// _file_facts(path): a named list of kind ("missing", "regular",
// "directory", "symbolic link", "FIFO", "character device", "block
// device", "socket", "other"; the path itself, a link not followed), mode
// (the permission bits, an integer), uid, gid and links (doubles, NA where
// unknown), free (bytes an unprivileged process may still write on the
// path's file system, NA where unknown) and file_size_limit (the largest
// file this process may write, Inf without a limit).
extern "C" SEXP _file_facts(SEXP path) {
  const char *p = path_arg(path, "_file_facts", "path");
  const char *kind = "missing";
  int mode = NA_INTEGER;
  double uid = NA_REAL, gid = NA_REAL, links = NA_REAL, free_bytes = NA_REAL, limit = R_PosInf;
#if defined(_WIN32)
  struct _stat64 st;
  if (_stat64(p, &st) == 0) {
    kind = kind_of(static_cast<unsigned>(st.st_mode));
    mode = static_cast<int>(st.st_mode & 0777);
  }
#else
  struct stat st;
  if (lstat(p, &st) == 0) {
    kind = kind_of(static_cast<unsigned>(st.st_mode));
    mode = static_cast<int>(st.st_mode & 07777);
    uid = static_cast<double>(st.st_uid);
    gid = static_cast<double>(st.st_gid);
    links = static_cast<double>(st.st_nlink);
    struct statvfs vfs;
    if (statvfs(p, &vfs) == 0) free_bytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  }
  struct rlimit rl;
  if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = static_cast<double>(rl.rlim_cur);
#endif
  const char *names[] = {"kind", "mode", "uid", "gid", "links", "free", "file_size_limit", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_mkString(kind));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(mode));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(uid));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(gid));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(links));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(free_bytes));
  SET_VECTOR_ELT(out, 6, Rf_ScalarReal(limit));
  UNPROTECT(1);
  return out;
}

// _copy_file_owner(from, to): gives the file `to` the owner and group of
// `from` where the process may (the group alone where only that is
// permitted), then its permission bits.  Returns c(mode = , owner = ),
// whether each was given; a `from` that is not there changes nothing.
extern "C" SEXP _copy_file_owner(SEXP from, SEXP to) {
  const char *a = path_arg(from, "_copy_file_owner", "from");
  const char *b = path_arg(to, "_copy_file_owner", "to");
  int mode_ok = 0, owner_ok = 0;
#if defined(_WIN32)
  struct _stat64 st;
  if (_stat64(a, &st) == 0) mode_ok = _chmod(b, st.st_mode & (_S_IREAD | _S_IWRITE)) == 0;
#else
  struct stat st, mine;
  if (stat(a, &st) == 0 && stat(b, &mine) == 0) {
    if (mine.st_uid == st.st_uid && mine.st_gid == st.st_gid) {
      owner_ok = 1;
    } else if (chown(b, st.st_uid, st.st_gid) == 0) {
      owner_ok = 1;
    } else if (mine.st_uid == st.st_uid) {
      owner_ok = chown(b, static_cast<uid_t>(-1), st.st_gid) == 0;
    }
    // after the owner: a change of owner clears the set-id bits
    mode_ok = chmod(b, st.st_mode & 07777) == 0;
  }
#endif
  const char *names[] = {"mode", "owner", ""};
  SEXP out = PROTECT(Rf_mkNamed(LGLSXP, names));
  LOGICAL(out)[0] = mode_ok;
  LOGICAL(out)[1] = owner_ok;
  UNPROTECT(1);
  return out;
}

// _exchange_paths(a, b): swaps the two paths (folders, say) in one step of
// the file system, so that no reader ever finds neither or a mix.  Returns
// NULL when they were swapped, else the system's reason (a file system or
// system without such a rename: "not supported").
extern "C" SEXP _exchange_paths(SEXP a, SEXP b) {
  const char *x = path_arg(a, "_exchange_paths", "a");
  const char *y = path_arg(b, "_exchange_paths", "b");
  int rc = -1;
  int err = ENOSYS;
#if defined(__linux__) && defined(SYS_renameat2)
  // RENAME_EXCHANGE (1 << 1) of <linux/fs.h>
  rc = static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, x, AT_FDCWD, y, 1 << 1));
  err = errno;
#elif defined(__APPLE__) && defined(RENAME_SWAP)
  rc = renamex_np(x, y, RENAME_SWAP);
  err = errno;
#else
  (void)x;
  (void)y;
#endif
  if (rc == 0) return R_NilValue;
  if (err == ENOSYS || err == EINVAL || err == ENOTSUP) return Rf_mkString("not supported");
  return Rf_mkString(std::strerror(err));
}

namespace {

// What _write_parts() is writing: the file, its parts, a buffer that
// gathers the small ones, and why a write failed.
struct parts_write {
  const char *path;
  SEXP parts;       // a list of parts, or NULL for one raw vector
  SEXP one;         // that raw vector
  const unsigned char *src;
  char *buf;        // kGather bytes (R_alloc)
  size_t held;      // bytes waiting in buf
  int fd;
  int err;          // errno of the failure, 0 when none
};

constexpr size_t kGather = 1u << 20;   // small parts gathered up to this
constexpr size_t kDirect = 1u << 16;   // parts from this size written as they are
constexpr size_t kSlice = 1u << 22;    // a long part written in slices of this

// The 0-based range [from, to) of a range part c(from, to) (1-based,
// inclusive, `to` = from - 1 for none); checked by parts_size().
void part_range(SEXP p, double *from, double *to) {
  double a = TYPEOF(p) == REALSXP ? REAL(p)[0] : static_cast<double>(INTEGER(p)[0]);
  double b = TYPEOF(p) == REALSXP ? REAL(p)[1] : static_cast<double>(INTEGER(p)[1]);
  *from = a - 1;
  *to = b;
}

// The size of what the parts make, or an R error naming the first part
// that is neither a raw vector nor a range of the source.
double parts_size(SEXP parts, SEXP source) {
  if (TYPEOF(parts) == RAWSXP) return static_cast<double>(XLENGTH(parts));
  if (TYPEOF(parts) != VECSXP) Rf_error("%s", "_write_parts(): 'parts' must be a raw vector or a list of raw vectors and ranges c(from, to)");
  double n_src = TYPEOF(source) == RAWSXP ? static_cast<double>(XLENGTH(source)) : 0;
  double size = 0;
  R_xlen_t n = XLENGTH(parts);
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP p = VECTOR_ELT(parts, i);
    if (TYPEOF(p) == RAWSXP) {
      size += static_cast<double>(XLENGTH(p));
      continue;
    }
    bool ok = (TYPEOF(p) == REALSXP || TYPEOF(p) == INTSXP) && XLENGTH(p) == 2;
    double from = 0, to = 0;
    if (ok) {
      if (TYPEOF(p) == INTSXP) ok = INTEGER(p)[0] != NA_INTEGER && INTEGER(p)[1] != NA_INTEGER;
      else ok = std::isfinite(REAL(p)[0]) && std::isfinite(REAL(p)[1]) && REAL(p)[0] == std::floor(REAL(p)[0]) &&
                REAL(p)[1] == std::floor(REAL(p)[1]);
    }
    if (ok) {
      part_range(p, &from, &to);
      ok = from >= 0 && to >= from && to <= n_src;
    }
    if (!ok) {
      char msg[320];
      std::snprintf(msg, sizeof msg,
                    "_write_parts(): part %lld of 'parts' is neither a raw vector nor a range c(from, to) of 'source' "
                    "(whole numbers, 1 <= from <= to + 1, to at most the source's %.0f bytes)",
                    static_cast<long long>(i + 1), n_src);
      Rf_error("%s", msg);
    }
    size += to - from;
  }
  return size;
}

bool flush_held(parts_write *w) {
  if (!w->held) return true;
  if (!corvane::write_all(w->fd, w->buf, w->held)) {
    w->err = errno;
    return false;
  }
  w->held = 0;
  return true;
}

// Writes n bytes at p: gathered in the buffer when small, else directly in
// slices, a look for an interrupt between them.
bool put_bytes(parts_write *w, const unsigned char *p, size_t n, corvane::interrupt_countdown *c) {
  if (n < kDirect) {
    if (w->held + n > kGather && !flush_held(w)) return false;
    std::memcpy(w->buf + w->held, p, n);
    w->held += n;
    corvane::countdown(c, static_cast<long>(n >> 2) + corvane::kStepCost);
    return true;
  }
  if (!flush_held(w)) return false;
  while (n) {
    size_t k = n < kSlice ? n : kSlice;
    if (!corvane::write_all(w->fd, p, k)) {
      w->err = errno;
      return false;
    }
    p += k;
    n -= k;
    corvane::countdown(c, static_cast<long>(k >> 2) + corvane::kStepCost);
  }
  return true;
}

SEXP write_body(void *data) {
  parts_write *w = static_cast<parts_write *>(data);
  corvane::interrupt_countdown c;
  corvane::countdown_init(&c);
  w->fd = corvane::create_new(w->path);
  if (w->fd < 0) {
    w->err = errno;
    return R_NilValue;
  }
  bool ok = true;
  if (w->parts == R_NilValue) {
    ok = put_bytes(w, RAW(w->one), static_cast<size_t>(XLENGTH(w->one)), &c);
  } else {
    R_xlen_t n = XLENGTH(w->parts);
    for (R_xlen_t i = 0; ok && i < n; ++i) {
      SEXP p = VECTOR_ELT(w->parts, i);
      if (TYPEOF(p) == RAWSXP) {
        ok = put_bytes(w, RAW(p), static_cast<size_t>(XLENGTH(p)), &c);
      } else {
        double from, to;
        part_range(p, &from, &to);
        ok = put_bytes(w, w->src + static_cast<size_t>(from), static_cast<size_t>(to - from), &c);
      }
    }
  }
  if (ok) ok = flush_held(w);
  int fd = w->fd;
  w->fd = -1;
  if (ok) {
    if (!corvane::close_written(fd)) w->err = errno;
  } else {
    corvane::close_file(fd);
  }
  return R_NilValue;
}

void write_cleanup(void *data, Rboolean jump) {
  parts_write *w = static_cast<parts_write *>(data);
  if (jump && w->fd >= 0) {
    corvane::close_file(w->fd);
    w->fd = -1;
  }
}

}  // namespace

// _write_parts(path, parts, source): writes the new file `path` (refused
// where it exists) from `parts`, a raw vector, or a list of parts written
// one after the other: raw vectors, and ranges c(from, to) (1-based,
// inclusive; to = from - 1 for none) of the raw vector `source`.  Small
// parts are gathered before they reach the system; an interrupt is looked
// for every few megabytes (the file is closed, and left for the caller to
// remove).  Returns the size of the content (a double) when every part was
// written and the file closed, else the system's reason (a string).
extern "C" SEXP _write_parts(SEXP path, SEXP parts, SEXP source) {
  const char *p = path_arg(path, "_write_parts", "path");
  if (source != R_NilValue && TYPEOF(source) != RAWSXP) Rf_error("%s", "_write_parts(): 'source' must be a raw vector or NULL");
  double size = parts_size(parts, source);
  parts_write w;
  w.path = p;
  w.parts = TYPEOF(parts) == VECSXP ? parts : R_NilValue;
  w.one = parts;
  w.src = TYPEOF(source) == RAWSXP ? RAW(source) : nullptr;
  w.buf = R_alloc(kGather, 1);
  w.held = 0;
  w.fd = -1;
  w.err = 0;
  SEXP cont = PROTECT(R_MakeUnwindCont());
  R_UnwindProtect(write_body, &w, write_cleanup, &w, cont);
  UNPROTECT(1);
  if (w.err) return Rf_mkString(std::strerror(w.err));
  return Rf_ScalarReal(size);
}
