/* The benchmark's rows and a plain C program that writes them with libxlsxwriter
   directly: the same cells, formats and column widths as the dataset export. */
#ifndef PLAIN_XLSXWRITER_H
#define PLAIN_XLSXWRITER_H
#ifdef __cplusplus
extern "C" {
#endif

struct bench_row {
  char user[32];
  char subject[64];
  double qid;
  double amount;
  double changed; /* a serial date-time of the 1900 date system */
  int active;
};

/* Row i of the benchmark's table. */
void bench_make_row(int i, struct bench_row* row);
/* Writes the title row and `count` rows to `path`; returns 0 on success. */
int plain_write_xlsx(const char* path, const struct bench_row* rows, int count);

#ifdef __cplusplus
}
#endif
#endif
