// Opening input files safely: regular files only, opened without blocking,
// and what a path is otherwise.  See files.h.
// Covered by tests/testthat/test-import-reading.R and test-xml.R.
#include "foundation/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace corvane {
namespace {

#ifdef _WIN32
// the 64-bit size: the plain stat() of Windows fails on files over 2 GB
typedef struct _stat64 stat_buf;
inline int stat_path(const char *p, stat_buf *st) { return _stat64(p, st); }
inline int stat_fd(int fd, stat_buf *st) { return _fstat64(fd, st); }
inline bool is_regular(const stat_buf &st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
inline bool is_dir(const stat_buf &st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
inline bool is_fifo(const stat_buf &st) { return (st.st_mode & _S_IFMT) == _S_IFIFO; }
inline bool is_device(const stat_buf &st) { return (st.st_mode & _S_IFMT) == _S_IFCHR; }
inline bool is_socket(const stat_buf &) { return false; }
// Without _O_BINARY Windows would turn CR LF into LF and stop at a Ctrl-Z byte, so the bytes read
// would not match the size on disk.
inline int open_read(const char *p) { return _open(p, _O_RDONLY | _O_BINARY); }
#else
typedef struct stat stat_buf;
inline int stat_path(const char *p, stat_buf *st) { return stat(p, st); }
inline int stat_fd(int fd, stat_buf *st) { return fstat(fd, st); }
inline bool is_regular(const stat_buf &st) { return S_ISREG(st.st_mode); }
inline bool is_dir(const stat_buf &st) { return S_ISDIR(st.st_mode); }
inline bool is_fifo(const stat_buf &st) { return S_ISFIFO(st.st_mode); }
inline bool is_device(const stat_buf &st) { return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode); }
inline bool is_socket(const stat_buf &st) { return S_ISSOCK(st.st_mode); }
#ifndef O_CLOEXEC
// Zero drops out of the OR of flags where the system has no such flag.
#define O_CLOEXEC 0
#endif
// O_NONBLOCK: a named pipe put in the file's place between the check and
// the open must not block the open (its reads are refused below)
inline int open_read(const char *p) { return open(p, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }
#endif

// open_regular compares these words to choose its message, so a word changed here must be changed
// there too; one it does not know gets the general text.
const char *kind_of(const stat_buf &st) {
  if (is_regular(st)) return "file";
  if (is_dir(st)) return "directory";
  if (is_fifo(st)) return "fifo";
  if (is_device(st)) return "device";
  if (is_socket(st)) return "socket";
  return "other";
}

}  // namespace

// stat() follows links, so a link is judged by its target and a dangling one is "missing", as is a
// null path or any path stat() fails on.
const char *file_kind(const char *path) {
  stat_buf st;
  if (path == nullptr || stat_path(path, &st) != 0) return "missing";
  return kind_of(st);
}

// Looks at the path, opens it, then looks again at the descriptor; size, device and inode come
// from that second look, so they describe the file really opened. They are set only on success,
// and *why only on failure. The caller owns the descriptor and ends it with close_file().
int open_regular(const char *path, long long *size, unsigned long long *dev, unsigned long long *ino,
                 const char **why) {
  stat_buf st;
  if (stat_path(path, &st) != 0) {
    *why = errno == ENOENT || errno == ENOTDIR ? "it is not there" : strerror(errno);
    return -1;
  }
  // Refusing here, before the open, matters because opening a device or a pipe can itself have an
  // effect.
  if (!is_regular(st)) {
    const char *k = kind_of(st);
    *why = strcmp(k, "directory") == 0 ? "it is a folder, not a regular file"
         : strcmp(k, "fifo") == 0      ? "it is a named pipe (FIFO), not a regular file"
         : strcmp(k, "device") == 0    ? "it is a device, not a regular file"
         : strcmp(k, "socket") == 0    ? "it is a socket, not a regular file"
                                       : "it is not a regular file";
    return -1;
  }
  int fd = open_read(path);
  if (fd < 0) {
    *why = errno == EACCES ? "permission denied" : strerror(errno);
    return -1;
  }
  // what was opened, which may not be what was looked at
  if (stat_fd(fd, &st) != 0 || !is_regular(st)) {
    close_file(fd);
    *why = "it is not a regular file";
    return -1;
  }
#ifndef _WIN32
  // reads of a regular file never block; clear the flag all the same
  int flags = fcntl(fd, F_GETFL);
  // Only the one bit is cleared, the other status flags being written back as read. A failure is
  // ignored, since reads work either way.
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
  *size = static_cast<long long>(st.st_size);
  *dev = static_cast<unsigned long long>(st.st_dev);
  *ino = static_cast<unsigned long long>(st.st_ino);
  return fd;
}

// One read may return less than asked, so the loop goes on until n bytes are in or a read gives 0,
// the end of the file. After an error the bytes already read are not reported, though the file
// position has moved past them.
long long read_some(int fd, void *buf, size_t n, const char **why) {
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  while (got < n) {
    size_t want = n - got;
    // The cap keeps each request within the unsigned count and the int result of _read: 2.5 GiB is
    // asked for as 1, 1 and 0.5 GiB.
    if (want > (1u << 30)) want = 1u << 30;
#ifdef _WIN32
    int r = _read(fd, p + got, static_cast<unsigned>(want));
#else
    ssize_t r = read(fd, p + got, want);
#endif
    if (r < 0) {
      // A signal came before any byte was transferred, so the same request is simply made again.
      if (errno == EINTR) continue;
      *why = strerror(errno);
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long long>(got);
}

// An offset at or past the end gives 0, not an error. On Windows the one seek before the loop is
// enough, as each _read moves the position on, and the position stays moved afterwards.
long long read_at(int fd, unsigned long long offset, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  size_t done = 0;
#ifdef _WIN32
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) != static_cast<long long>(offset)) return -1;
#endif
  while (done < n) {
    size_t want = n - done;
    if (want > (1u << 30)) want = 1u << 30;
#ifdef _WIN32
    int got = _read(fd, p + done, static_cast<unsigned>(want));
#else
    // pread leaves the position alone, so the offset must advance by hand: after 100 bytes from
    // offset 500, the next call asks from 600.
    ssize_t got = pread(fd, p + done, want, static_cast<off_t>(offset + done));
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

int create_new(const char *path) {
#ifdef _WIN32
  return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  // O_EXCL makes the test for an existing file and the creation one step, so two callers cannot
  // both create it. The umask cuts the mode: 0666 under 022 becomes 0644.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

// Carries on after a partial write from the first byte not yet taken. On false, part of the data
// may already be in the file.
bool write_all(int fd, const void *buf, size_t n) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    size_t want = n > (1u << 30) ? (1u << 30) : n;
#ifdef _WIN32
    int put = _write(fd, p, static_cast<unsigned>(want));
#else
    ssize_t put = write(fd, p, want);
#endif
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      // A write that returns 0 sets no errno, so a reason is supplied; trying again could loop
      // forever.
      errno = ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Do not close again after false: on Linux the descriptor is released even then, and its number
// may already belong to another file.
bool close_written(int fd) {
#ifdef _WIN32
  return _close(fd) == 0;
#else
  return close(fd) == 0;
#endif
}

bool seek_to(int fd, long long offset) {
#ifdef _WIN32
  return _lseeki64(fd, offset, SEEK_SET) == offset;
#else
  // lseek returns the new position, or -1 on failure, so comparing with the offset covers both.
  // Seeking past the end succeeds.
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
#endif
}

void close_file(int fd) {
  // Lets a caller pass on the -1 of a failed open without testing it.
  if (fd < 0) return;
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

}  // namespace corvane
