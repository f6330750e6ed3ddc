/*
 * Turns a TConsoleResult into the bytes for standard output. Render picks the table, CSV or JSON
 * form, and ParseFormat maps a format's name to it. The table and CSV forms share Text for each
 * cell, so flags read "T" or "F" there. ToJson builds its object straight from the variants and is
 * public so that other code can reuse the object.
 */
#include "app/ConsoleOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace ConsoleOutput {

namespace {

QString Text(const QVariant& v) {
  // Flags become "T" or "F"; every other variant goes through toString.
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("T") : QStringLiteral("F");
  return v.toString();
}

QString CsvField(const QString& text) {
  // Only fields holding a comma, quote, CR or LF get quoted, and inner quotes are doubled: a"b
  // becomes "a""b".
  if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
  QString q = text;
  q.replace(u'"', QStringLiteral("\"\""));
  return u'"' + q + u'"';
}

QByteArray Csv(const TConsoleResult& r) {
  QStringList lines;
  QStringList header;
  for (const QString& c : r.Columns) header << CsvField(c);
  lines << header.join(u',');
  for (const QVariantList& row : r.Rows) {
    QStringList fields;
    for (const QVariant& v : row) fields << CsvField(Text(v));
    lines << fields.join(u',');
  }
  // Every line, the last one included, ends in CR LF.
  return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

}  // namespace

QJsonObject ToJson(const TConsoleResult& r) {
  QJsonArray users;
  for (const QVariantList& row : r.Rows) {
    QJsonObject o;
    // Cells pair with columns by position; on a short or long row, the unmatched keys or values
    // are dropped.
    for (qsizetype i = 0; i < r.Columns.size() && i < row.size(); ++i) o.insert(r.Columns[i], QJsonValue::fromVariant(row[i]));
    users.append(o);
  }
  QJsonObject doc{{QStringLiteral("users"), users}};
  // The "summary" key appears only when Counts has entries.
  if (!r.Counts.isEmpty()) {
    QJsonObject counts;
    for (const auto& [name, n] : r.Counts) counts.insert(name, n);
    doc.insert(QStringLiteral("summary"), counts);
  }
  return doc;
}

namespace {

QByteArray Table(const TConsoleResult& r) {
  // Every column but the block column, the last one unpadded.
  QVector<qsizetype> shown;
  for (qsizetype i = 0; i < r.Columns.size(); ++i)
    if (i != r.BlockColumn) shown << i;
  QVector<qsizetype> width(r.Columns.size(), 0);
  for (qsizetype i : shown) {
    width[i] = r.Columns[i].size();
    // row.value(i) gives an empty variant for a short row, so that cell counts as width 0. For
    // header "Name" with cells "Al" and "Bobby", the width is 5.
    for (const QVariantList& row : r.Rows) width[i] = std::max(width[i], Text(row.value(i)).size());
  }
  const auto line = [&](const auto& cell) {
    QStringList cells;
    for (qsizetype k = 0; k < shown.size(); ++k) {
      const QString t = cell(shown[k]);
      // The last shown column is not padded, so lines end without trailing blanks.
      cells << (k + 1 < shown.size() ? t.leftJustified(width[shown[k]]) : t);
    }
    return cells.join(QStringLiteral("  "));
  };
  QStringList out;
  out << line([&](qsizetype i) { return r.Columns[i]; });
  for (const QVariantList& row : r.Rows) {
    out << line([&](qsizetype i) { return Text(row.value(i)); });
    QString block = r.BlockColumn >= 0 ? Text(row.value(r.BlockColumn)) : QString();
    if (!block.isEmpty()) {
      // CR LF becomes LF before the split, so each block line is printed once, indented four
      // spaces below its row.
      block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      for (const QString& l : block.split(u'\n')) out << QStringLiteral("    ") + l;
    }
  }
  if (!r.Summary.isEmpty()) out << r.Summary;
  return (out.join(u'\n') + u'\n').toUtf8();
}

}  // namespace

std::optional<TOutputFormat> ParseFormat(const QString& name) {
  if (name == QLatin1String("table")) return TOutputFormat::Table;
  if (name == QLatin1String("csv")) return TOutputFormat::Csv;
  if (name == QLatin1String("json")) return TOutputFormat::Json;
  return std::nullopt;
}

QByteArray Render(const TConsoleResult& result, TOutputFormat format) {
  switch (format) {
    case TOutputFormat::Table: return Table(result);
    case TOutputFormat::Csv: return Csv(result);
    case TOutputFormat::Json: return QJsonDocument(ToJson(result)).toJson(QJsonDocument::Indented);
  }
  // Reached only for a value outside the enum, which gives empty output.
  return QByteArray();
}

}  // namespace ConsoleOutput
