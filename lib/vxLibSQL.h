#pragma once
// TvxSQL: SQL text helpers, in four files:
//  - vxLibSQL.cpp: the process-wide Unicode mode and the helpers that act on it:
//    national literals (N'...'), the field-type rewrite, string parameters;
//  - vxLibSQLConvert.cpp: NConvert, the rewrite of a whole T-SQL batch for Unicode;
//  - vxLibSQLBuilders.cpp: statement builders that read and edit clauses, TOP limits,
//    select lists and WHERE criteria, and compose conditions from item lists;
//  - vxLibSQLDatasets.cpp and vxLibSQLPersonalData.cpp: dataset helpers, and the
//    personal-data ("GDPR") field markers and their companion flag columns.

#include <QString>
#include <memory>

#include "lib/vxLibBase.h"
#include "lib/vxLibDeclarations.h"
#include "platform/Dataset.h"
#include "platform/Variant.h"

class TvxConvert;
class TvxStr;
class TvxVrn;
class TVirtualTable;

class TvxSQL : public TvxLibBase {
public:
  TvxSQL();
  ~TvxSQL() override;

  // The Unicode mode: one value for the whole process, off at start. Every instance
  // reads and writes the same switch.
  bool IsUnicode() const { return GetIsUnicode(); }
  void SetIsUnicode(bool value);
  static bool GetIsUnicode();

  // ---- National literals (Q is the single quote) ----
  // The text as an SQL literal (between Q, inner Q doubled), then NPrefix.
  static QString NQuote(const QString& AText);
  // A value quoted by NQuote back as plain text: an "N'...'" literal loses its N (any
  // case), and a text that is exactly one quoted literal loses its quotes (inner QQ
  // reduced). Anything else comes back unchanged. Works in both modes.
  static QString NDeQuote(const QString& AText);
  // Unicode mode: starts with N' (either case of N); otherwise: starts with Q.
  static bool NIsQuoted(const QString& AText);
  static QString NQuoteItems(const QString& AText, QChar ADelimiter);
  static QString NDeQuoteItems(const QString& AText, QChar ADelimiter);
  // Unicode mode: a non-blank text starting with Q gets "N" in front.
  static QString NPrefix(const QString& AText);
  static QString NPrefixIn(const QString& AText, QChar ADelimiter);

  // ---- Types and parameters ----
  // In Unicode mode ftString becomes ftWideString; every other type is kept.
  static TFieldType NDataType(TFieldType ADataType);
  // In Unicode mode gives every field definition of the dataset the type NDataType
  // chooses, keeping its size; returns how many changed (0 outside Unicode mode).
  static int NDatasetFields(TDataSet* ADataset);
  // The field type that suits a variant, through NDataType.
  static TFieldType DataType(const Variant& AValue);
  // Unicode mode: the parameter gets the text as a Unicode string; otherwise as an ANSI
  // string in the library's code page (vxLibAnsi.h).
  static void WriteParamString(TParam& AParam, const QString& AValue);
  static void WriteParamString(TParam& AParam, const TField* AField);
  // String parameters (ftString, ftWideString) get the value's text through
  // WriteParamString (a null value stays null); others the value unchanged.
  static void WriteParamValue(TParam& AParam, const Variant& AValue);
  static void WriteParamValue(TParam& AParam, const TField* AField);

  // ---- Batch rewrite ----
  // Unicode mode only: char / varchar declarations of variables, table variables,
  // procedure and function parameters, and CAST / CONVERT targets become nchar /
  // nvarchar (sizes above 4000 become Nvarchar(Max) / Nchar(4000)). Returns the number
  // of changes; ACall names the caller in the debug-output line written when there are
  // any. Outside Unicode mode returns 0 without touching ASQL.
  static int NConvert(QString& ASQL, const QString& ACall);

  // ---- Statement builders (vxLibSQLBuilders.cpp) ----
  // Clause operations through the access layer's SQL parser (platform/SqlClauses.h:
  // first query of the text; keywords in strings, comments, names and subqueries never
  // count). Each gives an empty text while the parser type is not sqpSDAC.
  void ChangeParser(TvxSQLParserType AParserType) { FParserType = AParserType; }
  TvxSQLParserType ParserType() const { return FParserType; }
  QString GetFrom(const QString& ASQL, bool AOmitComment) const;
  QString GetWhere(const QString& ASQL, bool AOmitComment) const;
  // Comments of the replaced condition go with it; the rest of the text is kept as it
  // is whatever AOmitComment says.
  QString SetWhere(const QString& ASQL, const QString& ACondition, bool AOmitComment) const;
  // "(old) AND ACondition", or a new WHERE clause.
  QString AddWhere(const QString& ASQL, const QString& ACondition, bool AOmitComment) const;
  // Comments are always left out.
  QString GetOrderBy(const QString& ASQL) const;
  QString SetOrderBy(const QString& ASQL, const QString& AFields) const;
  // Appends the entries of AFields (comma list) that the ORDER BY list lacks.
  QString AddOrderBy(const QString& ASQL, const QString& AFields) const;

  // TOP by text inspection of a text starting with "SELECT" (see the .cpp): AVAlue 0
  // removes a limit, -1 changes nothing, others add or replace one.
  static QString AddTopX(const QString& ASQL, int AVAlue);
  // The limit after "SELECT TOP"; 0 without one; EConvertError when it is not a number.
  static int GetTopX(const QString& ASQL);
  // TAB, LF and CR become blanks.
  static QString NormalizeWhiteSpace(const QString& S);

  // Select list of the first query: "TOP n" written after SELECT (and DISTINCT); the
  // list between SELECT [DISTINCT] and its FROM; the list replaced or extended (entries
  // not yet present, ignoring case). The text comes back with white space normalized;
  // ASQL receives it only with APersistChanges.
  QString LimitResultRowsTo(QString& ASQL, int ALimit, bool APersistChanges) const;
  QString GetFieldsInSelect(const QString& ASQL) const;
  QString AddFieldsToSelect(QString& ASQL, const QString& aFields, bool aReplaceExisting,
                            bool aPersistChanges) const;
  // Whether the WHERE clause (outside its subqueries) names the field; a qualified
  // name («t.Kind») is one name.
  bool WhereContainsCriterion(const QString& ASQL, const QString& AFieldName) const;
  // Replaces the first "field operator operand" criterion of the field in the WHERE
  // clause, or removes it (with the AND / OR joining it, or the whole clause when it was
  // the only criterion) when aNewCriterion is empty.
  QString ReplaceWhereCriterion(QString& ASQL, const QString& aFieldName, const QString& aNewCriterion,
                                bool aPersistChanges) const;
  // The table of a FROM clause with one table (and an alias); the whole FROM text for
  // joins and «t AS a»; empty for derived tables and comma lists.
  QString GetTableName(const QString& ASQL) const;
  bool FindTableName(const QString& ASQL, QString& ATableName) const;

  // "name=value" conditions joined by AOperator (written as given, e.g. " AND ").
  // Values of "ac" (character) columns become string literals; other values stay bare
  // when they are one number, NULL, @variable or :parameter literal, and become string
  // literals otherwise, so that no value can add SQL of its own.
  static QString GenerateWhereCondition(const QString& ASynonym, const QString& AFields, const QString& AValues,
                                        const QString& AOperator, QChar ADelimiter);
  // "AFieldName = item" for each item, joined by AOperator; items follow the value rule
  // of non-character columns above.
  static QString FieldConditionForItems(const QString& AFieldName, const QString& AOperator, const QString& AItems,
                                        QChar ADelimiter);
  // Contains "%", "[", "]" or "_".
  static bool HasWildcard(const QString& AText);
  // The value as text with "%" appended (and put in front with ABothSides) unless it
  // already has a wildcard.
  QString FilterWithWildcard(const Variant& AFilter, bool ABothSides) const;

  // ---- Dataset helpers (vxLibSQLDatasets.cpp) ----
  // Guarded state changes; a null dataset does nothing and gives false.
  static bool DatasetIsEditing(const TDataSet* ADataset);
  static bool DatasetPost(TDataSet* ADataset);
  static bool DatasetEdit(TDataSet* ADataset);
  static bool DatasetClose(TDataSet* ADataset);
  static bool DatasetOpen(TDataSet* ADataset);
  static bool DatasetRefresh(TDataSet* ADataset, bool AOpen);
  // Field names as an item list (AQuotechar 0: no quoting).
  static QString DatasetFieldNames(const TDataSet* ADataset, QChar ADelimiter, QChar AQuotechar);
  // "name=value" per field of the current record (AsString; SQL literal for all but
  // number fields), as an item list quoting entries with blanks (see the .cpp).
  static QString DatasetFieldsAndValuesToText(const TDataSet* ADataset, const QString& AFields, QChar ADelimiter);
  static QString DatasetFieldsAndValuesToText(const TDataSet* ADataset, QChar ADelimiter) {
    return DatasetFieldsAndValuesToText(ADataset, QString(), ADelimiter);
  }
  // The current record's field texts joined without quoting, read under AFilter when
  // it is not empty (the dataset's filter is restored afterwards).
  static QString DatasetValuesToText(TDataSet* ADataset, const QString& AFields, QChar ADelimiter,
                                     const QString& AFilter);
  // One field over the records that pass AFilter: joined (quoted as SQL literals with
  // AQuote) or summed. Cursor, filter and controls are restored.
  static QString DatasetValuesForField(TDataSet* ADataSet, const QString& AField, const QString& AFilter,
                                       QChar ADelimiter, bool AQuote);
  static double DatasetSumForField(TDataSet* ADataSet, const QString& AField, const QString& AFilter);
  // Copies a dataset into the in-memory table and opens it (strings of 256 characters
  // and more become memos); an in-memory source is copied whole, its target's event
  // handlers held back during the copy (after-open and after-scroll fire once after).
  virtual void DataSetCopyAndOpen(TDataSet* ADataSetFrom, TVirtualTable* ADataSetTo);
  virtual void DataSetCopyAndOpen(TVirtualTable* ADataSetFrom, TVirtualTable* ADataSetTo);
  // The field's value when the dataset has a current record and the field; AValue
  // starts as an empty text.
  static bool DatasetFieldValue(const TDataSet* ADataset, const QString& AFieldName, Variant& AValue);
  // New value differs from the old one (blobs: changed, or not empty in a new record).
  static bool IsFieldModified(const TField* AField);
  static bool DatasetFindMissingFields(const TDataSet* ADataset, const QString& AFields, QChar ADelimiter,
                                       QString& AFieldsNotFound);

  // ---- Personal-data fields (vxLibSQLPersonalData.cpp) ----
  // A marked field is written "GDPR[detail]:field"; its companion flag column is
  // "acNaturalPerson" + marker, "T" for a natural person.
  static bool IsGDPRField(const QString& AFieldSpec, QString& AGDPRField);
  static QString GDPRFieldRemoveSpecif(const QString& AFieldSpec, QString& ARemoved);
  static bool ParseGDPRFieldNameAndSpecif(const QString& AText, QString& AFieldName, QString& AFieldSpecif);
  static bool ParseGDPRFieldSpecifDtl(const QString& AFieldSpecif, QString& AScpecifDtl);
  // Takes the markers out of the select list of ASQL; returns "detail:field;..." for
  // the marked entries.
  QString ReturnGDPRFieldsRemoveSpecif(QString& ASQL) const;
  static bool IsGDPRPersonalData(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter,
                                 const TDataSet* ADataset);
  static TField* IsGDPRData(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter,
                            const TDataSet* ADataset);
  static bool IsGDPRPersonalDataField(const QString& AFieldName, const QString& AGDPRFields, QChar ADelimiter,
                                      QString& AFieldNamePD);
  static QString AddGDPRPersonalDataFields(const TDataSet* ADataset, const QString& AFields, QChar Adelimiter);

protected:
  void DoInit() override;
  void DoUnInit() override;

  TvxSQLParserType FParserType = sqpSDAC;
  std::unique_ptr<TvxConvert> FConvert;
  std::unique_ptr<TvxStr> FStr;
  std::unique_ptr<TvxVrn> FVrn;
};
