/* The baseline of sql_text_bench: a plain C program's way of finding the WHERE clause
   of a statement held as UTF-16 text and appending a condition to it. One pass skips
   strings, quoted and bracketed names and both kinds of comment, counts parentheses,
   and takes a clause keyword only at depth 0; the appender copies the statement once
   into a caller's buffer with the old condition in parentheses. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

size_t plain_where_span(const uint16_t* s, size_t n, size_t* start, size_t* end);
size_t plain_add_where(const uint16_t* s, size_t n, const uint16_t* cond, size_t cn, uint16_t* out);

static int is_word(uint16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || c > 127;
}

static int word_is(const uint16_t* w, size_t len, const char* kw) {
  size_t i = 0;
  for (; i < len && kw[i]; ++i) {
    uint16_t c = w[i];
    if (c >= 'a' && c <= 'z') c = (uint16_t)(c - 32);
    if (c != (uint16_t)kw[i]) return 0;
  }
  return i == len && kw[i] == 0;
}

static size_t quoted_end(const uint16_t* s, size_t n, size_t i, uint16_t close) {
  for (++i; i < n; ++i) {
    if (s[i] != close) continue;
    if (i + 1 < n && s[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return n;
}

/* Finds the content of the WHERE clause at depth 0: [*start, *end), blanks trimmed, and
   returns 1; without one returns 0 with *start where a new one goes (after the last
   token in front of ORDER, GROUP, HAVING, UNION, OPTION, ";" or the end). */
size_t plain_where_span(const uint16_t* s, size_t n, size_t* start, size_t* end) {
  size_t i = 0, depth = 0, last_end = 0;
  int in_where = 0, have_content = 0;
  while (i < n) {
    const uint16_t c = s[i];
    size_t next = i + 1;
    int boundary = 0;
    if (c <= ' ') {
      i = next;
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      for (next = i + 2; next < n && s[next] != '\r' && s[next] != '\n';) ++next;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t level = 0, k;
      next = n;
      for (k = i; k + 1 < n; ++k) {
        if (s[k] == '/' && s[k + 1] == '*') {
          ++level;
          ++k;
        } else if (s[k] == '*' && s[k + 1] == '/') {
          ++k;
          if (--level == 0) {
            next = k + 1;
            break;
          }
        }
      }
    } else if (c == '\'' || c == '"' || c == '[') {
      next = quoted_end(s, n, i, c == '[' ? ']' : c);
    } else if (is_word(c)) {
      for (next = i + 1; next < n && is_word(s[next]);) ++next;
      if (depth == 0) {
        const uint16_t* w = s + i;
        const size_t len = next - i;
        if (!in_where && word_is(w, len, "WHERE")) {
          in_where = 1;
          *start = *end = last_end = next;
          i = next;
          continue;
        }
        boundary = word_is(w, len, "ORDER") || word_is(w, len, "GROUP") || word_is(w, len, "HAVING") ||
                   word_is(w, len, "UNION") || word_is(w, len, "OPTION");
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      boundary = 1;
    }
    if (boundary) break;
    if (in_where) {
      if (!have_content) *start = i;
      have_content = 1;
      *end = next;
    }
    last_end = next;
    i = next;
  }
  if (in_where) return 1;
  *start = last_end;
  return 0;
}

/* Writes the statement with the condition added into out (room for n + cn + 16) and
   returns its length. */
size_t plain_add_where(const uint16_t* s, size_t n, const uint16_t* cond, size_t cn, uint16_t* out) {
  static const uint16_t where[] = {'\r', '\n', 'W', 'H', 'E', 'R', 'E', ' '};
  static const uint16_t and_[] = {')', ' ', 'A', 'N', 'D', ' '};
  size_t a, b, o = 0;
  if (plain_where_span(s, n, &a, &b)) {
    memcpy(out, s, a * 2);
    o = a;
    out[o++] = '(';
    memcpy(out + o, s + a, (b - a) * 2);
    o += b - a;
    memcpy(out + o, and_, sizeof and_);
    o += 6;
  } else {
    memcpy(out, s, a * 2);
    o = b = a;
    memcpy(out + o, where, sizeof where);
    o += 8;
  }
  memcpy(out + o, cond, cn * 2);
  o += cn;
  memcpy(out + o, s + b, (n - b) * 2);
  return o + n - b;
}
