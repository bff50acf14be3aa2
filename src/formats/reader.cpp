// The streaming XML reader: safe options, the bytes scanned on their way to
// libxml2, the first error with its place and in the user's terms, cleanup
// on every way out; the document walk and the columns the builders share.
// See reader.h.
// Covered by tests/testthat/test-xml.R and fuzz/fuzz_read_flextext.cpp.
#include "formats/reader.h"

#include "foundation/arena.h"
#include "foundation/files.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <R_ext/Utils.h>

namespace corvane {
namespace xml {
namespace {

// No entity substitution (references stay references, and a document
// type is refused before any could be declared), no DTD loaded or checked,
// no network, no XInclude; line numbers past 65535 kept.  Blank text nodes
// are dropped only where they are formatting.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES | XML_PARSE_NOWARNING;

// A file is read ahead in chunks of this size (libxml2 asks for 4 KB at a
// time).
constexpr size_t kReadAhead = static_cast<size_t>(1) << 18;

void copy_message(xml_reader *x, const char *message) {
  size_t n = strlen(message);
  while (n && (message[n - 1] == '\n' || message[n - 1] == ' ')) --n;
  if (n >= sizeof x->message) n = sizeof x->message - 1;
  memmove(x->message, message, n);
  x->message[n] = '\0';
  // bytes outside printable ASCII (a quoted piece of the input) as '?'
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(x->message[i]);
    if (c < 0x20 || c >= 0x7f) x->message[i] = '?';
  }
}

void set_message(xml_reader *x, int line, int column, const char *message) {
  if (x->failed) return;
  x->failed = true;
  x->line = line;
  x->column = column;
  copy_message(x, message);
}

void on_error(void *arg, xmlErrorPtr err) {
  xml_reader *x = static_cast<xml_reader *>(arg);
  if (!err || err->level < XML_ERR_ERROR || x->failed) return;
  set_message(x, err->line, err->int2, err->message ? err->message : "the XML parser stopped");
  x->from_parser = true;
  x->code = err->code;
}

// ---- the scan of the bytes on their way to libxml2 --------------------------

enum : unsigned char {
  S_TEXT,       // character data: looking for "<"
  S_LT,         // after "<"
  S_BANG,       // after "<!"
  S_BANG_DASH,  // after "<!-"
  S_COMMENT,    // up to "-->"
  S_CDATA,      // up to "]]>"
  S_DECL,       // <!DOCTYPE ...> and the like: up to ">" outside quotes
  S_PI,         // up to "?>"
  S_END,        // an end tag: up to ">"
  S_TAG,        // a start tag, outside attribute values
  S_TAG_QUOTE   // inside an attribute value
};

inline bool name_byte(unsigned char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/' && c != '>' && c != '=' && c != '<';
}

// The bytes that end a run inside a start tag (outside attribute values).
struct stop_table {
  bool v[256];
  constexpr stop_table() : v() {
    v[static_cast<unsigned char>('"')] = v[static_cast<unsigned char>('\'')] = true;
    v[static_cast<unsigned char>('=')] = v[static_cast<unsigned char>('>')] = v[static_cast<unsigned char>('<')] = true;
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
};
constexpr stop_table kTagStop;

// The current tag's name is complete.
inline void end_name(tag_scan *t) {
  t->naming = false;
  t->name[t->name_len] = '\0';
  if (!t->first[0] && t->name_len) memcpy(t->first, t->name, static_cast<size_t>(t->name_len) + 1);
}

// Scans n bytes that follow `base` bytes of the input; false when a start
// tag goes over a limit (in->refused says which).  Well-formed or not, the
// counts are bounds of what libxml2 will do with the tag: every attribute
// has one "=" outside quotes, and every byte up to the tag's ">" is the
// tag's.
bool scan_bytes(xml_input *in, const unsigned char *p, size_t n, long long base) {
  tag_scan *t = &in->scan;
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    switch (t->state) {
      case S_TEXT: {
        const void *lt = memchr(p + i, '<', n - i);
        if (!lt) return true;
        i = static_cast<size_t>(static_cast<const unsigned char *>(lt) - p);
        t->state = S_LT;
        t->start = base + static_cast<long long>(i);
        ++i;
        continue;
      }
      case S_LT:
        if (c == '!') {
          t->state = S_BANG;
        } else if (c == '?') {
          t->state = S_PI;
          t->run = 0;
        } else if (c == '/') {
          t->state = S_END;
        } else if (c == '<') {
          t->start = base + static_cast<long long>(i);
        } else if (c == '>') {
          t->state = S_TEXT;
        } else {
          t->state = S_TAG;
          t->bytes = 1;
          t->attrs = 0;
          t->name_len = 0;
          t->naming = true;
          t->slash = false;
          continue;  // the byte is the tag's first
        }
        ++i;
        continue;
      case S_BANG:
        t->state = c == '-' ? S_BANG_DASH : c == '[' ? S_CDATA : c == '>' ? S_TEXT : S_DECL;
        t->run = 0;
        t->quote = 0;
        ++i;
        continue;
      case S_BANG_DASH:
        t->state = c == '-' ? S_COMMENT : S_DECL;
        t->run = 0;
        t->quote = 0;
        if (c == '>') t->state = S_TEXT;
        ++i;
        continue;
      case S_COMMENT:
      case S_CDATA:
        // ends at "-->" or "]]>": a run of two or more of its closing
        // character, then '>'
        if (c == (t->state == S_COMMENT ? '-' : ']')) {
          ++t->run;
        } else {
          if (c == '>' && t->run >= 2) t->state = S_TEXT;
          t->run = 0;
        }
        ++i;
        continue;
      case S_PI:
        if (c == '>' && t->run) t->state = S_TEXT;
        t->run = c == '?';
        ++i;
        continue;
      case S_DECL:
        if (t->quote) {
          if (c == t->quote) t->quote = 0;
        } else if (c == '"' || c == '\'') {
          t->quote = c;
        } else if (c == '>') {
          t->state = S_TEXT;
        }
        ++i;
        continue;
      case S_END: {
        const void *gt = memchr(p + i, '>', n - i);
        if (!gt) return true;
        i = static_cast<size_t>(static_cast<const unsigned char *>(gt) - p) + 1;
        t->state = S_TEXT;
        if (t->depth > 0 && --t->depth == 0) t->root_closed = true;
        continue;
      }
      case S_TAG: {
        // the name (its first bytes kept), then runs of bytes that matter
        // to no count, up to the next quote, "=", ">" or "<"
        if (t->naming) {
          while (i < n && name_byte(p[i])) {
            if (t->name_len < static_cast<int>(sizeof t->name) - 1) t->name[t->name_len++] = static_cast<char>(p[i]);
            t->slash = false;
            ++t->bytes;
            ++i;
          }
          if (i < n) end_name(t);
        }
        size_t j = i;
        while (j < n && !kTagStop[p[j]]) ++j;
        if (j > i) {
          t->slash = p[j - 1] == '/';
          t->bytes += static_cast<long long>(j - i);
        }
        i = j;
        if (t->bytes > kMaxTagBytes) {
          in->refused = 2;
          break;
        }
        if (i == n) continue;
        c = p[i];
        if (c == '>') {
          t->state = S_TEXT;
          if (!t->slash) {
            if (t->depth < kScanStack) {
              t->open_at[t->depth] = t->start;
              memcpy(t->open_name[t->depth], t->name, static_cast<size_t>(t->name_len) + 1);
            }
            ++t->depth;
          } else if (t->depth == 0) {
            t->root_closed = true;
          }
          ++i;
          continue;
        }
        t->slash = false;
        if (c == '<') {  // not well-formed: libxml2 says so; a new tag begins
          t->state = S_LT;
          t->start = base + static_cast<long long>(i);
          ++i;
          continue;
        }
        if (c == '"' || c == '\'') {
          t->state = S_TAG_QUOTE;
          t->quote = c;
        } else if (++t->attrs > kMaxAttributes) {  // an "="
          in->refused = 1;
        }
        if (++t->bytes > kMaxTagBytes && !in->refused) in->refused = 2;
        ++i;
        break;
      }
      case S_TAG_QUOTE: {
        const void *q = memchr(p + i, t->quote, n - i);
        size_t upto = q ? static_cast<size_t>(static_cast<const unsigned char *>(q) - p) + 1 : n;
        t->bytes += static_cast<long long>(upto - i);
        i = upto;
        if (q) {
          t->state = S_TAG;
          t->slash = false;
        }
        if (t->bytes > kMaxTagBytes) in->refused = 2;
        break;
      }
    }
    if (in->refused) {
      in->refused_at = t->start;
      if (t->naming) end_name(t);
      memcpy(in->refused_name, t->name, static_cast<size_t>(t->name_len) + 1);
      return false;
    }
  }
  return true;
}

// libxml2's read callback: the next bytes of the file or the raw vector,
// scanned first; -1 (libxml2 stops) when the scan refuses them or a read
// fails.
int io_read(void *ctx, char *buffer, int len) {
  xml_reader *x = static_cast<xml_reader *>(ctx);
  xml_input *in = &x->in;
  if (in->refused || in->why || len <= 0) return -1;
  size_t n = 0;
  if (in->mem) {
    long long left = in->size - in->offset;
    n = left < len ? static_cast<size_t>(left) : static_cast<size_t>(len);
    memcpy(buffer, in->mem + in->offset, n);
    if (in->offset + static_cast<long long>(n) == in->size) in->eof = true;
  } else {
    if (in->at == in->have && !in->eof) {
      long long got = read_some(in->fd, in->buf, in->cap, &in->why);
      if (got < 0) return -1;
      in->at = 0;
      in->have = static_cast<size_t>(got);
      // (a short read is the end of the file)
      if (in->have < in->cap) in->eof = true;
    }
    size_t left = in->have - in->at;
    n = left < static_cast<size_t>(len) ? left : static_cast<size_t>(len);
    memcpy(buffer, in->buf + in->at, n);
    in->at += n;
  }
  if (!scan_bytes(in, reinterpret_cast<const unsigned char *>(buffer), n, in->offset)) return -1;
  if (in->head_n < sizeof in->head) {
    size_t k = sizeof in->head - in->head_n;
    if (k > n) k = n;
    memcpy(in->head + in->head_n, buffer, k);
    in->head_n += k;
  }
  in->offset += static_cast<long long>(n);
  return static_cast<int>(n);
}

int io_close(void *ctx) {
  xml_reader *x = static_cast<xml_reader *>(ctx);
  close_file(x->in.fd);
  x->in.fd = -1;
  return 0;
}

// ---- failures in the user's terms -------------------------------------------

// Whether libxml2 has had every byte of the input.
bool all_read(const xml_input *in) { return in->eof && (in->mem || in->at == in->have); }

// Line and column (1-based, characters) of byte `target` of the input, and
// of the last byte that is not white space (0 0 without one).  Reads a
// file again from its start; no R call.
void positions(xml_input *in, long long target, int *line, int *column, int *last_line, int *last_column) {
  long long l = 1, c = 0;
  *line = *column = *last_line = *last_column = 0;
  long long at = 0;
  bool reading = in->mem == nullptr;
  if (reading && !seek_to(in->fd, 0)) return;
  for (;;) {
    const unsigned char *p;
    size_t n;
    if (reading) {
      long long got = read_some(in->fd, in->buf, in->cap, &in->why);
      if (got <= 0) break;
      p = in->buf;
      n = static_cast<size_t>(got);
    } else {
      if (at >= in->size) break;
      p = in->mem;
      n = static_cast<size_t>(in->size);
    }
    for (size_t k = 0; k < n; ++k, ++at) {
      unsigned char b = p[k];
      if (at == target) {
        *line = static_cast<int>(l > INT_MAX ? INT_MAX : l);
        *column = static_cast<int>(c + 1 > INT_MAX ? INT_MAX : c + 1);
      }
      if (b == '\n') {
        ++l;
        c = 0;
        continue;
      }
      if ((b & 0xC0) != 0x80) ++c;
      if (b != ' ' && b != '\t' && b != '\r') {
        *last_line = static_cast<int>(l > INT_MAX ? INT_MAX : l);
        *last_column = static_cast<int>(c > INT_MAX ? INT_MAX : c);
      }
    }
    if (!reading) break;
  }
}

bool starts_with(const unsigned char *p, size_t n, const char *s) {
  size_t k = strlen(s);
  return n >= k && memcmp(p, s, k) == 0;
}

// What a file that gave libxml2 no element seems to be, from its first
// bytes (`complete`: they are the whole file); null when it looks like XML.
const char *what_it_is(const unsigned char *h, size_t n, bool complete, bool *whole_file) {
  *whole_file = true;
  if (n == 0 && complete) return "the file is empty";
  if (starts_with(h, n, "\x1f\x8b") || starts_with(h, n, "BZh") || starts_with(h, n, "\xfd" "7zXZ"))
    return "the file is compressed (gzip, bzip2 or xz): decompress it first";
  if (starts_with(h, n, "PK\x03\x04"))
    return "the file is not XML but a ZIP archive (a .zip file, or a document of a word processor or spreadsheet)";
  if (starts_with(h, n, "%PDF")) return "the file is not XML but a PDF document";
  if (starts_with(h, n, "\xef\xbb\xbf")) {
    h += 3;
    n -= 3;
  }
  if (starts_with(h, n, "\xff\xfe") || starts_with(h, n, "\xfe\xff")) return nullptr;  // UTF-16: libxml2's to judge
  size_t i = 0;
  while (i < n && (h[i] == ' ' || h[i] == '\t' || h[i] == '\r' || h[i] == '\n')) ++i;
  if (i == n) {
    if (!complete) return nullptr;
    return n ? "the file holds nothing but white space: no XML element at all (is it empty, or cut short?)"
             : "the file holds nothing but a byte-order mark: no XML element at all (is it cut short?)";
  }
  const unsigned char *p = h + i;
  size_t m = n - i;
  // (a document that begins as XML keeps libxml2's word for its bytes)
  if (p[0] != '<') {
    for (size_t k = 0; k < n; ++k) {
      unsigned char b = h[k];
      if (b == 0 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f)
        return "the file is not XML but binary data (it holds control bytes)";
    }
  }
  if (p[0] == '{' || p[0] == '[') return "the file is not XML but JSON text";
  if (p[0] == '\\' && m > 1 && (p[1] == '_' || ((p[1] | 0x20) >= 'a' && (p[1] | 0x20) <= 'z')))
    return "the file is not XML but a Toolbox file (lines that begin with \\markers): read it with read_toolbox()";
  if (starts_with(p, m, "File type = \"ooTextFile\""))
    return "the file is not XML but a TextGrid: read it with read_textgrid()";
  if (p[0] == '<') {
    if (starts_with(p, m, "<?xml")) {
      const unsigned char *end = nullptr;
      for (size_t k = 5; k + 1 < m; ++k)
        if (p[k] == '?' && p[k + 1] == '>') {
          end = p + k + 2;
          break;
        }
      if (end && complete) {
        while (end < p + m && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
        if (end == p + m) return "the file ends after its XML declaration, before any element: it seems cut short";
      }
    }
    *whole_file = false;
    return nullptr;
  }
  // the first line: a table when it has commas or tabs
  size_t eol = 0;
  while (eol < m && p[eol] != '\n' && p[eol] != '\r') ++eol;
  for (size_t k = 0; k < eol; ++k)
    if (p[k] == ',' || p[k] == '\t' || p[k] == ';')
      return "the file is not XML but a table of separated values (CSV or tab-separated text)";
  return "the file is not XML but plain text (XML begins with \"<\")";
}

// The root elements of the formats there are readers for, and a few more.
struct known_root {
  const char *root;
  const char *what;
  const char *reader;  // the function to read it with, or null
};
const known_root kRoots[] = {
    {"ANNOTATION_DOCUMENT", "an ELAN file", "read_eaf"},
    {"lift", "a LIFT lexicon", "read_lift"},
    {"document", "a FLEx interlinear export", "read_flextext"},
    {"basic-transcription", "an EXMARaLDA transcription", "read_exb"},
    {"segmented-transcription", "an EXMARaLDA transcription", "read_exb"},
    {"html", "a web page (HTML)", nullptr},
    {"TEI", "a TEI document", nullptr},
};

// The message made of three texts one after the other (cut to fit); any
// of them may be the message itself.
void join_message(xml_reader *x, const char *a, const char *b, const char *c) {
  char text[sizeof x->message];
  size_t at = 0;
  const char *parts[3] = {a, b, c};
  for (const char *part : parts) {
    size_t n = strlen(part);
    if (n > sizeof text - 1 - at) n = sizeof text - 1 - at;
    memcpy(text + at, part, n);
    at += n;
  }
  text[at] = '\0';
  copy_message(x, text);
}

// After the reader stops with a problem (and before it is closed): the
// place of a tag the scan refused, and a message in the user's terms.
void explain_failure(xml_reader *x) {
  xml_input *in = &x->in;
  char text[sizeof x->message];
  const char *root = x->root[0] ? x->root : in->scan.first;
  if (in->refused) {
    const char *name = in->refused_name[0] ? in->refused_name : "?";
    if (in->refused == 1) {
      snprintf(text, sizeof text,
               "the start tag <%s> has more than %d attributes, the most one tag may have (?corvane_input); "
               "no file of this format has so many: the file is damaged or not of this format",
               name, kMaxAttributes);
    } else {
      snprintf(text, sizeof text,
               "the start tag <%s> is longer than %lld bytes (1 MB), the most one tag may take (?corvane_input); "
               "no attribute value of this format is so long: the file is damaged or not of this format",
               name, kMaxTagBytes);
    }
    int line, column, last_line, last_column;
    positions(in, in->refused_at, &line, &column, &last_line, &last_column);
    x->line = line;
    x->column = column;
    copy_message(x, text);
    return;
  }
  if (in->why && x->from_parser) {
    snprintf(text, sizeof text, "cannot read the file: %s", in->why);
    x->line = x->column = 0;
    copy_message(x, text);
    return;
  }
  if (x->from_parser) {
    bool whole = false;
    const char *what = x->root[0] ? nullptr
                                  : what_it_is(in->head, in->head_n, all_read(in) && in->offset == static_cast<long long>(in->head_n), &whole);
    if (what) {
      if (whole) x->line = x->column = 0;
      copy_message(x, what);
      return;
    }
    const tag_scan *t = &in->scan;
    if (x->code == XML_ERR_DOCUMENT_END && t->root_closed) {
      snprintf(text, sizeof text,
               "the file goes on after the end of its root element <%s>: an XML file holds one root element "
               "(are two files joined into one?)", root);
      copy_message(x, text);
    } else if ((x->code == XML_ERR_DOCUMENT_END || x->code == XML_ERR_TAG_NOT_FINISHED) && all_read(in) && t->depth > 0) {
      // libxml2 says "Extra content at the end of the document" here
      if (t->depth <= kScanStack) {
        int line, column, last_line, last_column;
        positions(in, t->open_at[t->depth - 1], &line, &column, &last_line, &last_column);
        snprintf(text, sizeof text,
                 "the file ends before the element <%s> of line %d is closed (%d element%s still open): it seems cut short",
                 t->open_name[t->depth - 1][0] ? t->open_name[t->depth - 1] : "?", line, t->depth, t->depth == 1 ? "" : "s");
      } else {
        snprintf(text, sizeof text, "the file ends while %d elements are still open: it seems cut short", t->depth);
      }
      copy_message(x, text);
    } else if (x->code == XML_ERR_TAG_NOT_FINISHED) {
      char tag[64];
      int at = 0;
      if (sscanf(x->message, "Premature end of data in tag %63s line %d", tag, &at) == 2) {
        snprintf(text, sizeof text, "the file ends before the element <%s> of line %d is closed: it seems cut short", tag, at);
        copy_message(x, text);
      } else {
        join_message(x, x->message, ": the file ends before its elements are closed: it seems cut short", "");
      }
    } else if (strstr(x->message, "Huge input lookup") || strstr(x->message, "huge text node") ||
               strstr(x->message, "too big") || strstr(x->message, "too long")) {
      join_message(x, "a text, name or value is longer than the XML parser takes (10,000,000 bytes; ", x->message,
                   "): no file of this format holds one so long");
    } else if (all_read(in)) {
      // the file ends inside a tag, or the problem lies past its last text
      int line, column, last_line, last_column;
      positions(in, -1, &line, &column, &last_line, &last_column);
      bool past = x->line > last_line || (x->line == last_line && x->column > last_column);
      if (in->scan.state != S_TEXT || past) {
        join_message(x, x->message, "; the file ends before this is complete: it seems cut short", "");
      }
    }
  }
  if (root[0] && x->fn) {
    const char *reading = x->fn[0] == '_' ? x->fn + 1 : x->fn;
    for (const known_root &k : kRoots) {
      if (strcmp(k.root, root) != 0) continue;
      if (k.reader && strcmp(k.reader, reading) == 0) break;
      char hint[192];
      if (k.reader) {
        snprintf(hint, sizeof hint, "; the file looks like %s (root element <%s>): read it with %s()", k.what, k.root, k.reader);
      } else {
        snprintf(hint, sizeof hint, "; the file looks like %s (root element <%s>)", k.what, k.root);
      }
      join_message(x, x->message, hint, "");
      break;
    }
  }
}

struct run_state {
  xml_reader *x;
  SEXP (*body)(void *);
  void *data;
};

SEXP run_body(void *p) {
  run_state *s = static_cast<run_state *>(p);
  return s->body(s->data);
}

void run_cleanup(void *p, Rboolean jump) {
  xml_reader *x = static_cast<xml_reader *>(p);
  if (!jump && x->failed) explain_failure(x);
  close_reader(x);
}

}  // namespace

void open_reader(xml_reader *x, SEXP source) {
  x->r = nullptr;
  x->failed = false;
  x->from_parser = false;
  x->code = 0;
  x->line = x->column = 0;
  x->message[0] = '\0';
  x->nodes = 0;
  x->root[0] = '\0';
  memset(&x->in, 0, sizeof x->in);
  x->in.fd = -1;
  x->fn = nullptr;  // set by run_reader()
  if (TYPEOF(source) == RAWSXP) {
    if (XLENGTH(source) == 0) {
      set_message(x, 0, 0, "the file is empty");
      return;
    }
    if (XLENGTH(source) > INT_MAX) {
      set_message(x, 0, 0, "the file is larger than 2 GB");
      return;
    }
    x->in.mem = RAW(source);
    x->in.size = static_cast<long long>(XLENGTH(source));
  } else if (TYPEOF(source) == STRSXP && XLENGTH(source) >= 1 && STRING_ELT(source, 0) != NA_STRING) {
    const char *path = R_ExpandFileName(Rf_translateChar(STRING_ELT(source, 0)));
    x->in.cap = kReadAhead;
    x->in.buf = reinterpret_cast<unsigned char *>(R_alloc(x->in.cap, 1));
    // only a regular file, opened without blocking (a named pipe or a
    // device would never end)
    long long size = 0;
    unsigned long long dev = 0, ino = 0;
    const char *why = nullptr;
    x->in.fd = open_regular(path, &size, &dev, &ino, &why);
    if (x->in.fd < 0) {
      char text[256];
      snprintf(text, sizeof text, "cannot open the file: %s", why);
      set_message(x, 0, 0, text);
      return;
    }
    // (a size of 0 is not trusted: the files of /proc say so and are not
    // empty; an empty file is found empty when it is read)
    (void)size;
  } else {
    set_message(x, 0, 0, "cannot open the file");
    return;
  }
  // libxml2 closes the file with the reader (io_close), also when it
  // cannot make one
  x->r = xmlReaderForIO(io_read, io_close, x, nullptr, nullptr, kOptions);
  if (!x->r) {
    close_file(x->in.fd);
    x->in.fd = -1;
    set_message(x, 0, 0, "cannot open the file");
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(x->r, on_error, x);
}

int next_node(xml_reader *x) {
  if (x->failed) return -1;
  int ret = xmlTextReaderRead(x->r);
  if (ret < 0 || x->failed) {
    if (!x->failed) {
      set_message(x, xmlTextReaderGetParserLineNumber(x->r), xmlTextReaderGetParserColumnNumber(x->r),
                  "the document is not well-formed XML");
      x->from_parser = true;
    }
    return -1;
  }
  if (ret == 0) return 0;
  ++x->nodes;
  int type = xmlTextReaderNodeType(x->r);
  if (type == XML_READER_TYPE_ELEMENT && !x->root[0]) {
    const char *name = node_name(x);
    size_t n = name ? strlen(name) : 0;
    if (n >= sizeof x->root) n = sizeof x->root - 1;
    memcpy(x->root, name ? name : "", n);
    x->root[n] = '\0';
    if (!n) memcpy(x->root, "?", 2);
  }
  if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
    fail_here(x, "the document has a document type declaration (<!DOCTYPE ...>); "
                 "files of this format have none, and its entities are not read: remove the declaration");
    return -1;
  }
  if (type == XML_READER_TYPE_ENTITY_REFERENCE || type == XML_READER_TYPE_ENTITY) {
    fail_here(x, "the document refers to an entity other than the five predefined ones (&amp; &lt; &gt; &quot; &apos;)");
    return -1;
  }
  if (xmlTextReaderDepth(x->r) > kMaxDepth) {
    fail_here(x, "elements nest deeper than 100 levels");
    return -1;
  }
  return 1;
}


int node_line(xml_reader *x) {
  xmlNodePtr n = xmlTextReaderCurrentNode(x->r);
  long line = n ? xmlGetLineNo(n) : -1;
  if (line <= 0 || line > INT_MAX) line = xmlTextReaderGetParserLineNumber(x->r);
  return line > 0 && line <= INT_MAX ? static_cast<int>(line) : 0;
}

const char *attribute(xml_reader *x, const char *name) {
  const char *found = nullptr;
  if (xmlTextReaderMoveToFirstAttribute(x->r) != 1) return nullptr;
  do {
    if (strcmp(node_name(x), name) == 0) {
      found = node_value(x);
      break;
    }
  } while (xmlTextReaderMoveToNextAttribute(x->r) == 1);
  xmlTextReaderMoveToElement(x->r);
  return found;
}

const char *copy_text(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s);
  char *c = R_alloc(n + 1, 1);
  memcpy(c, s, n + 1);
  return c;
}

void push_int(dyn_vector *v, int value) {
  dyn_ensure(v, 1);
  INTEGER(v->vector)[v->count++] = value;
}

void push_text(dyn_vector *v, const char *s, size_t n) {
  if (s && n > static_cast<size_t>(INT_MAX)) Rf_error("_xml_reader(): an XML text is longer than 2 GB");
  dyn_ensure(v, 1);
  SET_STRING_ELT(v->vector, v->count++, s ? Rf_mkCharLenCE(s, static_cast<int>(n), CE_UTF8) : NA_STRING);
}

void push_str(dyn_vector *v, const char *s) { push_text(v, s, s ? strlen(s) : 0); }

void fail_here(xml_reader *x, const char *message) {
  int line = x->r ? node_line(x) : 0;
  int column = x->r ? xmlTextReaderGetParserColumnNumber(x->r) : 0;
  set_message(x, line, column, message);
}

void close_reader(xml_reader *x) {
  if (x->r) xmlFreeTextReader(x->r);
  x->r = nullptr;
  // closed by libxml2 with the reader; here when there was none
  close_file(x->in.fd);
  x->in.fd = -1;
}

SEXP run_reader(const char *fn, xml_reader *x, SEXP (*body)(void *), void *data) {
  x->fn = fn;
  if (x->failed) {
    close_reader(x);
    if (x->line <= 0) Rf_error("%s(): %s", fn, x->message);
    Rf_error("%s(): line %d, column %d: %s", fn, x->line, x->column, x->message);
  }
  run_state s = {x, body, data};
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  SEXP out = R_UnwindProtect(run_body, &s, run_cleanup, x, cont);
  // by identity: the body's own entries lie above it
  Rf_unprotect_ptr(cont);
  // the reader is closed here; the message lives in `x`
  if (x->failed && x->line <= 0) Rf_error("%s(): %s", fn, x->message);
  if (x->failed) Rf_error("%s(): line %d, column %d: %s", fn, x->line, x->column, x->message);
  return out;
}

void columns_init(xml_columns *c, int count, const char *const *names, const int *types) {
  c->count = count;
  c->names = names;
  c->col = reinterpret_cast<dyn_vector *>(R_alloc(static_cast<size_t>(count), sizeof(dyn_vector)));
  for (int i = 0; i < count; ++i) dyn_init(&c->col[i], types[i]);
}

SEXP columns_result(xml_columns *c, int extra) {
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, c->count + extra));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, c->count + extra));
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(1);  // held by `out` from here on
  for (int i = 0; i < c->count; ++i) {
    SET_VECTOR_ELT(out, i, dyn_clip(&c->col[i]));
    SET_STRING_ELT(names, i, Rf_mkChar(c->names[i]));
  }
  return out;
}

void set_element(SEXP list, int at, const char *name, SEXP value) {
  SET_VECTOR_ELT(list, at, value);
  SET_STRING_ELT(Rf_getAttrib(list, R_NamesSymbol), at, Rf_mkChar(name));
}

void check_source(const char *fn, SEXP source) {
  if (TYPEOF(source) != RAWSXP && (TYPEOF(source) != STRSXP || XLENGTH(source) != 1 || STRING_ELT(source, 0) == NA_STRING)) {
    Rf_error("%s(): the source must be a raw vector or one file path", fn);
  }
}

namespace {

struct walk_state {
  xml_reader *x;
  xml_builder *b;
};

SEXP walk_body(void *data) {
  walk_state *w = static_cast<walk_state *>(data);
  xml_reader *x = w->x;
  xml_builder *b = w->b;
  long stop = 0;
  int ret;
  bool root_seen = false;
  while ((ret = next_node(x)) == 1) {
    if (++stop >= 65536) {
      stop = 0;
      R_CheckUserInterrupt();
    }
    int type = xmlTextReaderNodeType(x->r);
    int depth = xmlTextReaderDepth(x->r);
    if (type == XML_READER_TYPE_ELEMENT) {
      if (!root_seen) {
        root_seen = true;
        if (b->root && strcmp(node_name(x), b->root) != 0) {
          fail_here(x, b->not_root);
          return R_NilValue;
        }
      }
      bool empty = xmlTextReaderIsEmptyElement(x->r) == 1;
      b->start(b->state, depth);
      if (x->failed) return R_NilValue;
      if (empty) b->end(b->state, depth);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      b->end(b->state, depth);
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE) {
      text_buffer *into = b->text(b->state);
      if (into) {
        const char *v = node_value(x);
        if (v) buffer_add(into, v, strlen(v));
      }
    }
    if (x->failed) return R_NilValue;
  }
  if (ret < 0) return R_NilValue;
  if (b->root && !root_seen) {
    fail_here(x, "the document holds no element");
    return R_NilValue;
  }
  return b->finish(b->state);
}

}  // namespace

SEXP read_document(const char *fn, SEXP source, xml_reader *x, xml_builder *b) {
  open_reader(x, source);
  walk_state *w = reinterpret_cast<walk_state *>(R_alloc(1, sizeof(walk_state)));
  w->x = x;
  w->b = b;
  return run_reader(fn, x, walk_body, w);
}

void buffer_init(text_buffer *b) {
  b->capacity = 256;
  b->size = 0;
  b->data = R_alloc(b->capacity, 1);
}

void buffer_add(text_buffer *b, const char *s, size_t n) {
  if (b->size + n + 1 > b->capacity) {
    size_t cap = b->capacity;
    while (cap < b->size + n + 1) {
      if (cap > (SIZE_MAX >> 2)) Rf_error("_xml_reader(): an XML text is too long");
      cap *= 2;
    }
    if (cap > static_cast<size_t>(INT_MAX)) Rf_error("_xml_reader(): an XML text is longer than 2 GB");
    char *fresh = R_alloc(cap, 1);
    memcpy(fresh, b->data, b->size);
    b->data = fresh;
    b->capacity = cap;
  }
  memcpy(b->data + b->size, s, n);
  b->size += n;
  b->data[b->size] = '\0';
}

namespace {

uint64_t hash_text(const char *s) {
  uint64_t h = 1469598103934665603ULL;
  for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ULL;
  // the slot is taken from the low bits, which alone see only the low bits
  // of each step: the high ones folded in
  return h ^ (h >> 32);
}

intern_slot *new_slots(size_t n) {
  intern_slot *out = reinterpret_cast<intern_slot *>(R_alloc(n, sizeof(intern_slot)));
  memset(out, 0, n * sizeof(intern_slot));
  return out;
}

void intern_grow(interner *t) {
  size_t slots = t->slots * 2;
  intern_slot *fresh = new_slots(slots);
  for (size_t i = 0; i < t->slots; ++i) {
    if (!t->slot[i].key) continue;
    size_t j = t->slot[i].hash & (slots - 1);
    while (fresh[j].key) j = (j + 1) & (slots - 1);
    fresh[j] = t->slot[i];
  }
  t->slot = fresh;
  t->slots = slots;
}

}  // namespace

void interner_init(interner *t) {
  t->slots = 64;
  t->used = 0;
  t->slot = new_slots(t->slots);
  t->room = 64;
  t->by_code = reinterpret_cast<const char **>(R_alloc(t->room, sizeof(char *)));
  t->strings = Rf_protect(Rf_allocVector(STRSXP, 16));
}

void interner_init_bare(interner *t) {
  t->slots = 64;
  t->used = 0;
  t->slot = new_slots(t->slots);
  t->room = 64;
  t->by_code = reinterpret_cast<const char **>(R_alloc(t->room, sizeof(char *)));
  t->strings = R_NilValue;
}

int intern(interner *t, const char *s) {
  uint64_t h = hash_text(s);
  size_t j = h & (t->slots - 1);
  while (t->slot[j].key) {
    if (t->slot[j].hash == h && strcmp(t->slot[j].key, s) == 0) return t->slot[j].code;
    j = (j + 1) & (t->slots - 1);
  }
  size_t n = strlen(s);
  if (n > static_cast<size_t>(INT_MAX) || t->used >= static_cast<size_t>(INT_MAX) - 1) Rf_error("_xml_reader(): too many distinct names");
  char *copy = R_alloc(n + 1, 1);
  memcpy(copy, s, n + 1);
  int code = static_cast<int>(++t->used);
  t->slot[j].hash = h;
  t->slot[j].key = copy;
  t->slot[j].code = code;
  if (t->used >= t->room) {
    const char **fresh = reinterpret_cast<const char **>(R_alloc(2 * t->room, sizeof(char *)));
    memcpy(fresh, t->by_code, t->room * sizeof(char *));
    t->by_code = fresh;
    t->room *= 2;
  }
  t->by_code[code] = copy;
  if (t->strings == R_NilValue) {
    if (2 * t->used > t->slots) intern_grow(t);
    return code;
  }
  if (t->used > static_cast<size_t>(XLENGTH(t->strings))) {
    SEXP fresh = Rf_protect(Rf_allocVector(STRSXP, 2 * XLENGTH(t->strings)));
    for (R_xlen_t i = 0; i < XLENGTH(t->strings); ++i) SET_STRING_ELT(fresh, i, STRING_ELT(t->strings, i));
    Rf_unprotect_ptr(t->strings);
    t->strings = fresh;
  }
  SET_STRING_ELT(t->strings, code - 1, Rf_mkCharLenCE(copy, static_cast<int>(n), CE_UTF8));
  if (2 * t->used > t->slots) intern_grow(t);
  return code;
}

SEXP interner_strings(interner *t) {
  SEXP out = Rf_protect(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(t->used)));
  for (size_t i = 0; i < t->used; ++i) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), STRING_ELT(t->strings, static_cast<R_xlen_t>(i)));
  Rf_unprotect_ptr(t->strings);
  t->strings = out;
  return out;
}

}  // namespace xml
}  // namespace corvane
