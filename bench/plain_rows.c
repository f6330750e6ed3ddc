/* The baseline of user_list_bench: a plain C program's way of keeping the user list in
   memory, an array of rows grown by doubling, each row a fixed mark, admin and user
   letter and a copy of the user text. */

#include <stdlib.h>
#include <string.h>

struct plain_row {
  char marked;
  char admin;
  char user;
  char* name;
};

struct plain_rows {
  struct plain_row* rows;
  long count;
  long capacity;
};

struct plain_rows* plain_rows_new(void);
int plain_rows_append(struct plain_rows* t, char marked, const char* name, char admin, char user);
long plain_rows_count(const struct plain_rows* t);
void plain_rows_free(struct plain_rows* t);

struct plain_rows* plain_rows_new(void) { return calloc(1, sizeof(struct plain_rows)); }

int plain_rows_append(struct plain_rows* t, char marked, const char* name, char admin, char user) {
  if (t->count == t->capacity) {
    long capacity = t->capacity ? t->capacity * 2 : 1024;
    struct plain_row* rows = realloc(t->rows, (size_t)capacity * sizeof *rows);
    if (!rows) return -1;
    t->rows = rows;
    t->capacity = capacity;
  }
  size_t len = strlen(name) + 1;
  char* copy = malloc(len);
  if (!copy) return -1;
  memcpy(copy, name, len);
  struct plain_row* r = &t->rows[t->count++];
  r->marked = marked;
  r->admin = admin;
  r->user = user;
  r->name = copy;
  return 0;
}

long plain_rows_count(const struct plain_rows* t) { return t->count; }

void plain_rows_free(struct plain_rows* t) {
  for (long i = 0; i < t->count; ++i) free(t->rows[i].name);
  free(t->rows);
  free(t);
}
