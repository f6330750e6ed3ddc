#pragma once
// TvxSQL: SQL text helpers. This unit holds the process-wide Unicode mode and the
// helpers that act on it: national literals (N'...'), the field-type rewrite, string
// parameters, and NConvert, the rewrite of a whole T-SQL batch for Unicode columns.
// The statement builders and dataset helpers of the class join it in further files
// (vxLibSQL*.cpp).

#include <QString>
#include <memory>

#include "lib/vxLibBase.h"
#include "platform/Dataset.h"
#include "platform/Variant.h"

class TvxStr;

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

protected:
  void DoInit() override;
  void DoUnInit() override;

  std::unique_ptr<TvxStr> FStr;
};
