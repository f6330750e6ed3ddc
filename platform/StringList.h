#pragma once
// The framework's string list: an ordered list of strings, each with an optional
// object pointer attached, read and written as lines (Text), as name=value pairs
// (Values, Names, IndexOfName) and as one delimited line (DelimitedText, CommaText).
//
// Delimited text, reading (DelimitedText setter), with delimiter D and quote char Q:
//  - the list is cleared;
//  - without StrictDelimiter, characters #1..' ' before an item and after it are
//    skipped and also end an unquoted item (a blank separates items like D does);
//    with StrictDelimiter nothing is skipped: blanks and control characters belong
//    to the items;
//  - an item starting with Q is quoted: it runs to the next single Q, QQ inside
//    stands for one Q, and a missing closing Q makes it run to the end of the text;
//    characters between the closing Q and the next D form an item of their own;
//  - an unquoted item runs up to (not including) the next D, or the end; it may be empty;
//  - a D that is the last character of the text adds one more empty item.
//  So "" gives no items, "a;;b" three, "a;" two and ";a" two.
//  Q == QChar(0) means no quoting at all.
// Writing (DelimitedText getter): items joined with D; an item containing D or Q
// (or, without StrictDelimiter, any character up to ' ') is written between two Q
// with every inner Q doubled. A list holding exactly one empty item is written as
// QQ (empty without Q); an empty list as the empty text.
// Unlike the framework the text is processed by its length, so a character #0 in an
// item is kept rather than ending the text.
//
// Comparisons (IndexOf, Find, sorting, duplicates, IndexOfName) follow the user's
// locale, ignoring case unless CaseSensitive is set.

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "platform/Exceptions.h"

VX_EXCEPTION_CLASS(EStringListError, EListError)

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStream;

// The abstract list: everything that can be said about strings and lines, built on
// the few storage operations a concrete list provides.
class TStrings {
public:
  TStrings() = default;
  virtual ~TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  // Storage.
  virtual int Count() const = 0;
  virtual QString Strings(int index) const = 0;
  virtual void SetStrings(int index, const QString& s) = 0;
  virtual void* Objects(int index) const = 0;
  virtual void SetObjects(int index, void* obj) = 0;
  virtual void Insert(int index, const QString& s) = 0;
  virtual void InsertObject(int index, const QString& s, void* obj);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  virtual int Add(const QString& s);
  virtual int AddObject(const QString& s, void* obj);
  void AddStrings(const TStrings& other);
  void AddStrings(const QStringList& other);
  void Assign(const TStrings& other);
  virtual void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { if (FUpdateCount > 0) --FUpdateCount; }
  int UpdateCount() const { return FUpdateCount; }

  virtual int IndexOf(const QString& s) const;
  int IndexOfName(const QString& name) const;
  int IndexOfObject(const void* obj) const;
  bool Contains(const QString& s) const { return IndexOf(s) >= 0; }

  // name=value lines.
  QString Names(int index) const;
  QString ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const QString& value);
  QString Values(const QString& name) const;
  // An empty value deletes the line; a missing name adds a line.
  void SetValues(const QString& name, const QString& value);

  // Lines: each string followed by LineBreak. Reading splits at CR LF, CR or LF; a final
  // line break adds no empty line.
  QString Text() const;
  void SetText(const QString& text);
  const QString& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const QString& lb) { FLineBreak = lb; }

  // Delimited forms (see the top of this file).
  QString DelimitedText() const;
  void SetDelimitedText(const QString& text);
  // Always ',' with '"' and non-strict reading, whatever Delimiter/QuoteChar/StrictDelimiter say.
  QString CommaText() const;
  void SetCommaText(const QString& text);

  QChar Delimiter() const { return FDelimiter; }
  void SetDelimiter(QChar c) { FDelimiter = c; }
  QChar QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(QChar c) { FQuoteChar = c; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool b) { FStrictDelimiter = b; }
  QChar NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(QChar c) { FNameValueSeparator = c; }

  // Files and streams as UTF-8 text (a UTF-8 byte order mark is skipped on reading).
  void LoadFromFile(const QString& fileName);
  void SaveToFile(const QString& fileName) const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  QStringList ToStringList() const;

  // Compares two strings the way this list does (locale order, case per CaseSensitive).
  virtual int CompareStrings(const QString& s1, const QString& s2) const;

  // The reader and writer of delimited text on their own, for callers that hold the
  // items elsewhere.
  static void ReadDelimited(const QString& text, QChar delimiter, QChar quoteChar, bool strict,
                            const std::function<void(QString&&)>& add);
  static QString WriteDelimited(const QStringList& items, QChar delimiter, QChar quoteChar, bool strict);

protected:
  [[noreturn]] static void ErrorIndex(int index);
  // Room for this many lines in all, before a bulk load (a hint; the default ignores it).
  virtual void ReserveHint(int total) {}

private:
  QString FLineBreak = QStringLiteral("\r\n");
  QChar FDelimiter = u',';
  QChar FQuoteChar = u'"';
  QChar FNameValueSeparator = u'=';
  bool FStrictDelimiter = false;
  int FUpdateCount = 0;
};

// One line of a TStringList: its text and the object attached to it.
struct TStringItem {
  QString S;
  void* O = nullptr;
};
Q_DECLARE_TYPEINFO(TStringItem, Q_RELOCATABLE_TYPE);

class TStringList : public TStrings {
public:
  TStringList() = default;
  explicit TStringList(const QStringList& items) { AddStrings(items); }
  ~TStringList() override = default;

  int Count() const override { return FItems.size(); }
  QString Strings(int index) const override;
  void SetStrings(int index, const QString& s) override;
  void* Objects(int index) const override;
  void SetObjects(int index, void* obj) override;
  int Add(const QString& s) override;
  int AddObject(const QString& s, void* obj) override;
  void Insert(int index, const QString& s) override;
  void InsertObject(int index, const QString& s, void* obj) override;
  void Delete(int index) override;
  void Clear() override { FItems.clear(); }
  void Exchange(int index1, int index2) override;
  int IndexOf(const QString& s) const override;
  int CompareStrings(const QString& s1, const QString& s2) const override;

  // Binary search of a sorted list: true and the index of the (first, unless duplicates are
  // accepted) equal string when found; otherwise false and the index where it would go.
  bool Find(const QString& s, int& index) const;
  void Sort();
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates d) { FDuplicates = d; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);

  void Reserve(int n) { FItems.reserve(n); }

protected:
  void ReserveHint(int total) override {
    if (total > FItems.capacity()) FItems.reserve(total);
  }

public:
  QString operator[](int index) const { return Strings(index); }

private:
  using Item = TStringItem;
  void InsertItem(int index, const QString& s, void* obj);
  void CheckIndex(int index) const { if (index < 0 || index >= FItems.size()) ErrorIndex(index); }
  QVector<Item> FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
};
