// What one Toolbox line is, the one rule the line reader (file_lines.cpp)
// and the importer (lines.cpp) read lines by: leading blanks, then either a
// backslash and its marker (up to the next blank), or text without a marker
// (a continuation of the field above it, inside a record), or nothing but
// blanks and tabs.  Only the space is a blank before a marker and around
// a field's content; a line of spaces and tabs alone is a blank line, and a
// continuation's text is taken without the spaces and tabs around it.
// Covered by tests/testthat/test-import-lines.R and test-import-reasons.R.
#ifndef CORVANE_IMPORT_LINE_CLASS_H
#define CORVANE_IMPORT_LINE_CLASS_H

namespace corvane {

enum line_kind { LINE_BLANK = 0, LINE_TEXT = 1, LINE_MARKED = 2 };

// A line [s, end) taken apart.  For a marked line: its marker and its
// content (after the marker and the blanks after it, without trailing
// blanks; empty when nothing is left).  For text without a marker: the
// text without the spaces and tabs around it.
struct line_parts {
  int kind;
  const char *marker;
  int marker_len;
  const char *content;  // marked: the content; text: the text
  int content_len;
};

inline void split_line(const char *s, const char *end, line_parts *out) {
  const char *p = s;
  while (p < end && *p == ' ') p++;
  if (p == end || *p != '\\') {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p == end) {
      *out = {LINE_BLANK, nullptr, 0, nullptr, 0};
      return;
    }
    const char *e = end;
    while (e[-1] == ' ' || e[-1] == '\t') e--;  // p is neither, so this stops at p + 1 at the latest
    *out = {LINE_TEXT, nullptr, 0, p, static_cast<int>(e - p)};
    return;
  }
  const char *marker = ++p;
  while (p < end && *p != ' ') p++;
  int mlen = static_cast<int>(p - marker);
  while (p < end && *p == ' ') p++;
  const char *e = end;
  while (e > p && e[-1] == ' ') e--;
  *out = {LINE_MARKED, marker, mlen, p, static_cast<int>(e - p)};
}

}  // namespace corvane

#endif
