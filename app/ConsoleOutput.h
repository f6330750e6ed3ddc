#pragma once
// What the command line prints on standard output: rows with named columns in one of
// three formats, and the counts of a run.
//
//   table  aligned columns under a header line, then the summary line; a block column
//          (a dry run's batch) follows its row, indented
//   csv    a header line, then one line per row (RFC 4180 quoting, CR LF); the summary
//          goes to standard error so that the output stays one table
//   json   {"users": [{column: value, ...}, ...], "summary": {count: n, ...}}
//
// Flags are "T" / "F" in the table and CSV (as the window's check boxes keep them) and
// true / false in JSON.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <optional>
#include <utility>

enum class TOutputFormat { Table, Csv, Json };

struct TConsoleResult {
  QStringList Columns;            // also the CSV header and the JSON keys
  QVector<QVariantList> Rows;     // texts, flags (bool)
  int BlockColumn = -1;           // in the table, printed below its row
  QString Summary;                // one line, empty: none
  QVector<std::pair<QString, int>> Counts;   // the JSON summary
};

namespace ConsoleOutput {
std::optional<TOutputFormat> ParseFormat(const QString& name);
// The text for standard output.
QByteArray Render(const TConsoleResult& result, TOutputFormat format);
// The JSON object of a result ({"users": [...], "summary": {...}}).
QJsonObject ToJson(const TConsoleResult& result);
}  // namespace ConsoleOutput
