#pragma once
// TvxStr: the delimited item list and a string toolbox.
//
// An item list is one string holding items separated by one delimiter character D,
// with an optional quote character Q. It is read with strict delimiting (blanks and
// control characters belong to the items) and written back by the rules of the
// platform string list (see platform/StringList.h): an item starts quoted when it
// starts with Q; QQ inside quotes is one Q; an unterminated quote runs to the end;
// "a;;b" holds three items, "a;" two, ";a" two, the empty text none. Writing quotes
// an item that holds D or Q; a list of exactly one empty item is written as QQ.
//
// The item operations take D from ADelimiter and Q from AQuoteChar; a QChar(0) quote
// (the default) means the double quote. Item comparisons (ItemIndex, sorting,
// duplicates) ignore case and follow the user's locale. Operations report "not found"
// by an empty result or -1 and never fail on content.

#include <QFlags>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <memory>

#include "lib/vxLibBase.h"
#include "lib/vxLibDeclarations.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Variant.h"

class TvxVrn;
class TvxConvert;

VX_EXCEPTION_CLASS(ERegularExpressionError, Exception)

enum TReplaceFlag { rfReplaceAll = 0x01, rfIgnoreCase = 0x02 };
Q_DECLARE_FLAGS(TReplaceFlags, TReplaceFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TReplaceFlags)

enum TRegExOption {
  roNone = 0x00,
  roIgnoreCase = 0x01,
  roMultiLine = 0x02,
  roExplicitCapture = 0x04,
  roSingleLine = 0x08,
  roIgnorePatternSpace = 0x10,
};
Q_DECLARE_FLAGS(TRegExOptions, TRegExOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TRegExOptions)

// A replaceable text of the library: declared once with its built-in text, read with
// LoadResString, and replaced for the rest of the process by TvxStr::HookResourceString.
class TResStringRec {
public:
  constexpr explicit TResStringRec(const char16_t* ADefault) : FDefault(ADefault) {}
  QString Load() const {
    const QString* hooked = FHooked.load(std::memory_order_acquire);
    return hooked ? *hooked : QString::fromUtf16(FDefault);
  }

private:
  friend class TvxStr;
  const char16_t* FDefault;
  std::atomic<const QString*> FHooked{nullptr};
};
using PResStringRec = TResStringRec*;
inline QString LoadResString(const TResStringRec* ARec) { return ARec->Load(); }

class TvxStr : public TvxLibBase {
public:
  TvxStr();
  ~TvxStr() override;

  // ---- Item lists ----
  static void ItemsToList(const QString& AText, QChar ADelimiter, TStringList& AList);
  static void ItemsToList(const QString& AText, QChar ADelimiter, QChar AQuoteChar, TStringList& AList);
  static int ItemCount(const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  // Empty for an empty list or AIndex >= count; a negative index on a non-empty list
  // raises the list's index error.
  static QString ItemAtIndex(const QString& AText, int AIndex, QChar ADelimiter, QChar AQuoteChar = QChar());
  static QString ItemAtIndex1(const QString& AText, int AIndex, QChar ADelimiter, QChar AQuoteChar = QChar());
  static QString ItemFirst(const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  static QString ItemLast(const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  static int ItemIndex(const QString& AItem, const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  static bool ItemExists(const QString& AItem, const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  // Returns the item and writes the list without it back into AText; with AIndex >= count
  // returns empty and leaves AText unchanged.
  static QString ItemAtIndexRemove(QString& AText, int AIndex, QChar ADelimiter, QChar AQuoteChar = QChar());
  // Sorted ignoring case, later duplicates dropped.
  static QString ItemsRemoveDuplicates(const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  // Without empty or blank items, in order.
  static QString ItemsRemoveEmpty(const QString& AText, QChar ADelimiter, QChar AQuoteChar = QChar());
  // Same items regardless of order (ignoring case). Both texts come back sorted; a list
  // with a repeated item raises EStringListError.
  static bool Items1and2Same(QString& AItems1, QString& AItems2, QChar ADelimiter, QChar AQuoteChar = QChar());
  static void ItemsTrim(TStringList& AList);
  static QString ItemsTrim(const QString& ADelimitedText, QChar ADelimiter);
  // Single-quote lists: every item not starting with a single quote is quoted for SQL;
  // items joined through AddToText.
  static QString ItemsQuote(const QString& AText, QChar ADelimiter);
  static QString ItemsDeQuote(const QString& AText, QChar ADelimiter);
  // Takes items from the front while result length + 1 + item length < ALength; AItems
  // keeps the rest.
  static QString ItemsToLength(QString& AItems, int ALength, QChar ADelimiter, QChar AQuoteChar = QChar());
  // Cuts the first item off AText by its own rules: double quotes toggle quoting and are
  // dropped, backslash-quote is a quote, the delimiter (a string) ends the item outside
  // quotes. False when AText was blank.
  static bool ItemNext(QString& AText, const QString& ADelimiter, QString& ANext);
  static bool ItemNextWithDelimiter(QString& AText, const QString& ADelimiter, QString& ANext);

  // ---- Values and operators ----
  bool CompareValueOperatorValue(const QString& AValue1, const QString& AOperator, const QString& AValue2,
                                 bool ACompareNum) const;
  static bool FindValueOperatorValue(const QString& ACondition, QString& AControlName, QString& AOperator,
                                     QString& AValue);
  static bool IsOperatorChar(QChar AChar) { return AChar == u'=' || AChar == u'<' || AChar == u'>'; }
  static Variant Coalesce(const QStringList& AStringArray, const QString& AReturnIfNoReult = QString(),
                          int AStartWithIndex = -1);
  static bool IsEmpty(const QString& AValue, bool ATrim = true);
  // AAddToText blank: AText; AText blank: AAddToText; else both joined by ADelimiter
  // (inserted verbatim), AAddToText first when AAddBefore.
  static QString AddToText(const QString& AAddToText, const QString& AText, const QString& ADelimiter,
                           bool AAddBefore = false);
  static QString AddToText(const QStringList& AAddToText, QString& AText, const QString& ADelimiter,
                           bool AAddBefore = false);
  QString ArrayToDelimted(const Variant& AArray, QChar ADelimiter) const;

  // ---- Searching ----
  static bool ItemInArray(const QString& AText, const QStringList& AFindArray, TvxSearchKinds ASearchKinds,
                          int AStartWithIndex = -1);
  static int ItemIndexInArray(const QString& AText, const QStringList& AFindArray, TvxSearchKinds ASearchKinds,
                              int AStartWithIndex = -1);
  static bool ItemInArray(QChar AText, const QVector<QChar>& AFindArray, int AStartWithIndex = -1);
  // 1-based position of ASubString in AStr after dropping its first ASkipChars characters
  // (counted in the rest); 0 when absent.
  static int Pos(const QString& ASubString, const QString& AStr, int ASkipChars);
  static int Pos(const QString& ASubString, const QString& AStr) { return Pos(ASubString, AStr, 0); }
  // The first character of AStr not in ACharSet (characters above 255 are never in the
  // set); QChar(0) when there is none.
  static QChar FirstDifferentChar(const QString& AStr, const QString& ACharSet);
  // Regular expressions in PCRE syntax; an invalid one raises ERegularExpressionError.
  static bool MatchesFilter(const QString& AText, const QString& AFilter, TRegExOptions AOptions = roNone);
  static void ListFilter(TStringList& AList, const QString& AFilter);

  // ---- Cutting and padding ----
  // The first AToLength characters when AFromRight (cut on the right), else the last.
  static QString CutToLength(const QString& AStr, int AToLength, bool AFromRight);
  static QString ReplicateChars(QChar AChar, int ACount);
  static QString CutOrReplicate(const QString& AStr, int ALength, bool ACutFromRight, QChar AReplicateChar,
                                bool AAddFromRight);
  static QString ReplaceShorterOrReplicate(const QString& AStr, int ALength, bool ACutFromRight,
                                           QChar AReplicateChar, bool AAddFromRight);
  static QString FixLengthStrL(const QString& AStr, int ALength, QChar AChar, bool ACut);
  static QString AddLeadingChars(const QString& AStr, QChar AChar, int AMaxLength);
  static QString AddLeadingZeros(const QString& AStr, int AMaxLength) { return AddLeadingChars(AStr, u'0', AMaxLength); }
  // A leading run of AChar shrinks to a single AChar ("000123" gives "0123").
  static QString SuppressLeadingChars(const QString& AValue, QChar AChar);

  // ---- Quoting and replacing ----
  static bool IsQuoted(const QString& AText) { return AText.startsWith(u'\''); }
  // Removes quoting levels while the text starts with a single quote and is one whole
  // AQuote-quoted string; true when it started with a single quote.
  static bool DeQuoute(QString& AText, QChar AQuote);
  // The quoted form for SQL: between single quotes, inner ones doubled.
  static QString QuotedStr(const QString& AText, QChar AQuote = u'\'');
  // The same quoted form appended to AOut.
  static void AppendQuoted(QString& AOut, QStringView AText, QChar AQuote = u'\'');
  // AText unquoted when it is exactly one AQuote-quoted string; otherwise unchanged.
  static QString DequotedStr(QStringView AText, QChar AQuote = u'\'');
  QString Replace(const QString& AString, const Variant& AFind, const Variant& AReplace, TReplaceFlags AFlags) const;
  static QString ToRichText(const QString& AStr);

  // ---- Process, clipboard and files ----
  void HookResourceString(PResStringRec AResStringRec, const QString& ANewStr);
  static bool CopyToClipboard(const QString& AText);
  // Writes AText in the ANSI code page (vxLibAnsi.h): a new file, or appended after a
  // line break when the file exists and ARewrite is false.
  static void StringToFile(const QString& AText, const QString& AFileName, bool ARewrite);
  // The whole file as UTF-8; empty when it does not exist.
  static QString FileToString(const QString& AFileName);
  static bool IsAlphaNumeric(const QString& AText);
  static bool IsTextUnicode(const QString& AText);

  // Trims blanks and control characters at both ends, as the framework's Trim does.
  static QString Trim(const QString& AText);

  const TStringList& ResourceStrings() const { return *FistResourceStrings; }

protected:
  void DoInit() override;
  void DoUnInit() override;

private:
  std::unique_ptr<TStringList> FistResourceStrings;
  std::unique_ptr<TvxVrn> FVrn;
  std::unique_ptr<TvxConvert> FConvert;
};
