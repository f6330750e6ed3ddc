#pragma once
// TdbFunctions: stateless class functions over the text of a single SELECT statement
// (vxDbFunctionsSQL.cpp) and the record-existence test against the default database
// component.
//
// The text functions return new strings and never write SQL back into a dataset.
// Most start with sqlRemoveEnters, so their results come back on one line. Apart from
// the WHERE and ORDER BY clause operations, which go through the access layer's
// dialect parser (platform/SqlClauses.h, comments kept), they are shallow by design:
// plain substring search on an upper-cased copy (A-Z only folded) that knows nothing
// of quotes, comments or nesting; so a " FROM" inside a string or a subquery of the
// select list counts, «FromDate» in the select list is taken for the keyword, and a
// line comment swallows the rest of the statement once its line break is turned into
// a blank. Missing clauses give empty results or the input unchanged.
//
// The dataset forms read the SQL text of a server query dataset (its lines joined with
// CR LF; any other dataset gives an empty text) and call the text form.
//
// The text and file functions (vxDbFunctionsText.cpp, vxDbFunctionsFiles.cpp) turn the
// rows of any dataset into text and back and export or import whole datasets; they keep
// no state and move the dataset's cursor. Field text: NULL unquoted; blobs (memo
// included) as one line of Base64 of their content; strings of every width between two
// quote characters with inner ones doubled; integers in decimal; floats, dates and times
// with the user's locale settings; other types as the field's own text. Imports of
// files treat them as untrusted: a damaged file raises EFileFormatError naming the file
// and the place, and the structural formats (dBASE, XML, table file) are read whole
// before the first row reaches the dataset.

#include <QString>
#include <QVector>

class TDataSet;
class TField;
class TMemoryStream;
class TStream;
class TStringList;

class TdbFunctions {
public:
  // One ORDER BY entry. The effective sort text is cr_SpecialOrder when that is not
  // empty, else Fieldname.
  struct TSortField {
    QString cr_SpecialOrder;
    bool Ascending = true;
    QString Fieldname;
  };
  using TSortFields = QVector<TSortField>;

  // Every CR LF becomes one blank (a lone CR or LF stays); the result is trimmed.
  static QString sqlRemoveEnters(const QString& ASQL);
  static QString sqlRemoveEnters(const TDataSet* ADataset);
  // The text between "SELECT " and the first " FROM" (DISTINCT and TOP included).
  static QString sqlGetSelectFromSQL(const QString& ASQL);
  static QString sqlGetSelectFromSQL(const TDataSet* ADataset);
  // "SELECT " + ANewFields + " " + the text from the first " FROM" on.
  static QString sqlSubstituteSelectFields(const QString& ASQL, const QString& ANewFields);
  // The statement with its TOP limit set to ARecords (DISTINCT kept, PERCENT kept).
  static QString sqlMakeTopQuery(const QString& ASQL, int ARecords);
  // The first name after " FROM ", up to a comma or a blank; errors go to the log.
  static QString sqlGetTableNameFromSQL(const QString& sSQL);
  static QString sqlGetTableNameFromSQL(const TDataSet* ADataset);
  // The condition appended to the WHERE clause with " AND " (no parentheses added).
  static QString sqlAddWhere(const QString& ASQL, const QString& ACondition);
  // Removes every top-level condition testing the field (split at AND / OR).
  static QString sqlRemoveWhereCondition(const QString& ASQL, const QString& AFieldname);
  static QString sqlRemoveWhereCondition(const TDataSet* ADataset, const QString& AFieldname);
  // The WHERE conditions (split at AND) without, or with only, those testing the field
  // (or ending with a ":parameter"): a condition text, not a statement.
  static QString sqlExtractWhereCondition(const QString& aSQL, const QString& aFieldname, bool aReturnExtracted);
  // The ORDER BY list, made to end with the key field.
  static TSortFields sqlGetOrderList(const QString& aSQL, const QString& aPKFieldname);
  static TSortFields sqlGetOrderList(const TDataSet* aDataset, const QString& aPKFieldname);
  // The ORDER BY list written from the entries (an empty array removes it).
  static QString sqlSetOrder(const QString& ASQL, const TSortFields& aSortFields);
  static QString sqlSetOrder(const TDataSet* ADataset, const TSortFields& aSortFields);
  // A single-column ORDER BY on the field, descending when it was listed ascending.
  static QString sqlSetOrderInvert(const QString& ASQL, const QString& AFieldname);
  static QString sqlSetOrderInvert(const TDataSet* ADataset, const QString& AFieldname);
  // The entries whose effective sort text is not empty.
  static TSortFields RemoveEmpty(const TSortFields& AFields);
  // Whether the table, view or any text that fits after "from" has a row matching
  // cWhere, asked through DefaultDatabase; false without one, and on any error (which
  // goes to the log with the operation "IsRecordExists").
  static bool IsRecordExists(const QString& cFrom, const QString& cWhere);

  // ---- Rows as text ----
  // The field names, each single-quoted, joined by ADelimiter.
  static QString DatasetColumnNamesToText(TDataSet* ADataset, QChar ADelimiter);
  // The field texts of the current record (quote: single quote), joined by ADelimiter.
  static QString DatasetRowToText(TDataSet* ADataset, QChar ADelimiter);
  static QString DatasetFieldToText(TField* AField, QChar AQuoteChar);
  // "NULL" or an empty text clears the field; a blob takes the decoded Base64; a string
  // loses its surrounding quote pair; other types convert the text (errors propagate).
  static void TextToDatasetField(QStringView AText, TField* AField, QChar AQuoteChar);
  // Appends and posts one record from a line of items named by AColumns (items for no
  // field are skipped); a line whose item count differs does nothing. Each item follows
  // TextToDatasetField, so a line written by DatasetRowToText reads back.
  static void TextToDatasetRow(const QString& AText, TDataSet* ADataset, const TStringList& AColumns,
                               QChar ADelimiter);
  // Base64 (standard alphabet, one line) of the whole stream from its start.
  static QString StreamToUUEncodedString(TStream& Avalue);
  // Clears AValue and writes the decoded bytes into it (TvxConvert::Decode rules).
  static void UUEncodedStringToStream(const QString& AString, TMemoryStream& AValue);

  // ---- Files ----
  // One INSERT line per record with a value that is neither null nor a blob, ANSI code
  // page, CR LF. True once written.
  static bool ExportDatasetToSQL(TDataSet* ADataset, const QString& AFileName, const QString& ATableName);
  // The delimited file of TvxCSV without a header; true once written.
  static bool ExportDatasetToTXT(TDataSet* ADataset, const QString& AFileName, QChar Delimiter);
  static void ImportDatasetFromTxt(TDataSet* ADataset, const QString& AFileName, QChar ADelimiter);
  // dBASE IV with a memo file beside it (vxDbfFile.h); true when the file exists after.
  static bool ExportDatasetToDBF(TDataSet* ADataset, const QString& AFileName);
  static void ImportDatasetFromDBF(TDataSet* ADataset, const QString& AFileName);
  // The library's XML layout (vxDatasetXml.h); the export answers false on any error.
  static bool ExportDatasetToXML(TDataSet* ADataset, const QString& AFilename, const QString& ARootName);
  static void ImportDatasetFromXML(TDataSet* ADataset, const QString& AFileName);
  // The in-memory table's file (platform/VirtualTable.h); the export answers false on
  // any error.
  static bool ExportDatasetToVTD(TDataSet* ADataset, const QString& AFilename);
  static void ImportDatasetFromVTD(TDataSet* ADataset, const QString& AFileName);

  // The SQL text of a server query dataset, its lines joined with CR LF; else empty.
  static QString SQLOf(const TDataSet* ADataset);
};
