/*
 * Builds synthetic benchmark rows and writes them to an .xlsx file with libxlsxwriter: a bold
 * title row, then one row per record, with a date-time format on the change column and fixed
 * column widths. bench_make_row derives each record from its index alone, so the same index always
 * gives the same row.
 */
#include "plain_xlsxwriter.h"

#include <stdio.h>
#include <string.h>
#include <xlsxwriter.h>

void bench_make_row(int i, struct bench_row* row) {
  snprintf(row->user, sizeof row->user, "user%06d", i);
  snprintf(row->subject, sizeof row->subject, "Subject %d \xE2\x80\x93 \xCE\xA9mega", i % 5000);
  row->qid = i;
  row->amount = i * 1.25;
  /* Adds one minute per row as a fraction of a day: i = 1440 gives 45001.0, one day after row 0. */
  row->changed = 45000.0 + i / 1440.0;
  row->active = i % 3 == 0;
}

int plain_write_xlsx(const char* path, const struct bench_row* rows, int count) {
  static const char* titles[] = {"acUserID", "acSubject", "anQId", "anAmount", "adTimeChg", "abActive"};
  /* The widths the export fits to these rows: the longest text + 1. */
  static const double widths[] = {11, 20, 7, 10, 20, 9};
  lxw_workbook* wb = workbook_new(path);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  lxw_format* stamp = workbook_add_format(wb);
  format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
  for (int c = 0; c < 6; ++c) worksheet_write_string(ws, 0, (lxw_col_t)c, titles[c], bold);
  for (int i = 0; i < count; ++i) {
    const struct bench_row* r = &rows[i];
    /* Row 0 holds the titles, so record i goes to sheet row i + 1. */
    const lxw_row_t row = (lxw_row_t)(i + 1);
    worksheet_write_string(ws, row, 0, r->user, NULL);
    worksheet_write_string(ws, row, 1, r->subject, NULL);
    worksheet_write_number(ws, row, 2, r->qid, NULL);
    worksheet_write_number(ws, row, 3, r->amount, NULL);
    worksheet_write_number(ws, row, 4, r->changed, stamp);
    worksheet_write_boolean(ws, row, 5, r->active, NULL);
  }
  for (int c = 0; c < 6; ++c) worksheet_set_column(ws, (lxw_col_t)c, (lxw_col_t)c, widths[c], NULL);
  /* The workbook is written out at workbook_close; any result other than LXW_NO_ERROR returns 1. */
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
