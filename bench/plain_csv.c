/* The baseline of csv_bench: a plain C program writing the same delimited text with
   stdio (record number, integer, quoted name, float, date; CR LF) and reading it back
   into arrays, splitting each line at the delimiter outside single quotes. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int plain_csv_write(const char* path, int rows);
long plain_csv_read(const char* path, int rows);

int plain_csv_write(const char* path, int rows) {
  FILE* f = fopen(path, "wb");
  if (!f) return -1;
  fputs("<header>;'Id';'Name';'Ratio';'Born'\r\n", f);
  for (int i = 1; i <= rows; ++i)
    fprintf(f, "%d;%d;'User O''%d';%.15g;%d/%d/%d\r\n", i, i, i, i * 0.25, 1 + i % 12, 1 + i % 28, 1950 + i % 50);
  return fclose(f);
}

struct plain_row {
  int id;
  char name[64];
  double ratio;
  int month, day, year;
};

/* Returns a checksum of what was read, or -1. */
long plain_csv_read(const char* path, int rows) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  struct plain_row* out = (struct plain_row*)calloc((size_t)rows + 1, sizeof(struct plain_row));
  char line[512];
  long sum = 0;
  int n = 0;
  if (!fgets(line, sizeof line, f)) n = rows;
  while (n < rows && fgets(line, sizeof line, f)) {
    char* items[8];
    int count = 0, quoted = 0;
    char* start = line;
    for (char* p = line; *p && *p != '\r' && *p != '\n'; ++p) {
      if (*p == '\'') quoted = !quoted;
      else if (*p == ';' && !quoted && count < 7) {
        *p = 0;
        items[count++] = start;
        start = p + 1;
      }
    }
    line[strcspn(line, "\r\n")] = 0;
    items[count++] = start;
    if (count != 5) continue;
    struct plain_row* r = &out[n++];
    r->id = (int)strtol(items[1], NULL, 10);
    /* Unquote the name, reducing doubled quotes. */
    size_t k = 0;
    for (const char* q = items[2] + 1; *q && k + 1 < sizeof r->name; ++q) {
      if (*q == '\'') {
        if (q[1] != '\'') break;
        ++q;
      }
      r->name[k++] = *q;
    }
    r->name[k] = 0;
    r->ratio = strtod(items[3], NULL);
    sscanf(items[4], "%d/%d/%d", &r->month, &r->day, &r->year);
    sum += r->id + (long)k + r->year;
  }
  fclose(f);
  free(out);
  return sum;
}
