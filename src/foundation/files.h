// Opening input files safely, shared by every reader that takes a path: only
// a regular file (or a link to one) is opened, without blocking (a named
// pipe, a device or a socket would never end or never answer), and what a
// path is instead is said in words.  No R call in here: these may run while
// an R error could not be raised (inside libxml2's callbacks, between an
// open and a close).
// Covered by tests/testthat/test-import-reading.R and test-xml.R.
#ifndef CORVANE_FOUNDATION_FILES_H
#define CORVANE_FOUNDATION_FILES_H

#include <cstddef>

namespace corvane {

// What `path` is, for messages and for the R layer's check: "file" (a
// regular file, or a link to one), "missing", "directory", "fifo",
// "device", "socket" or "other".
const char *file_kind(const char *path);

// Opens `path` for reading if it is a regular file: the descriptor, its
// size in bytes in *size, and its device and inode in *dev/*ino (to tell
// it from a file put in its place later).  On failure -1, with a static
// text in *why ("it is a folder", "permission denied" ...).
int open_regular(const char *path, long long *size, unsigned long long *dev, unsigned long long *ino,
                 const char **why);

// Up to n bytes from `fd` into buf (a short count only at the end of the
// file); -1 on an error (the reason in *why).
long long read_some(int fd, void *buf, size_t n, const char **why);

// Up to n bytes from byte `offset` of `fd` into buf, without moving the
// file position where the system allows it (a short count only at the end
// of the file); -1 on an error (errno set).
long long read_at(int fd, unsigned long long offset, void *buf, size_t n);

// Moves `fd` to byte `offset`; false on failure.
bool seek_to(int fd, long long offset);

// A new file for writing (binary; refused where `path` exists); -1 with
// errno set on failure.
int create_new(const char *path);

// Writes all n bytes; false on an error (errno set: ENOSPC where the
// system wrote nothing).
bool write_all(int fd, const void *buf, size_t n);

void close_file(int fd);

// Closes a file written to; false when the close failed (errno set), as a
// full disk may only show there.
bool close_written(int fd);

}  // namespace corvane
#endif
