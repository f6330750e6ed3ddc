/*
 * Builds the general string-list behaviour of TStrings (lines, name=value pairs, delimited text,
 * streams and files) only from virtual storage calls such as Count, Strings, Insert and Delete.
 * TStringList supplies that storage as a vector of text/object pairs. In a sorted TStringList, Add
 * finds the insertion point by binary search and applies the duplicate rule, while Insert and
 * SetStrings throw. Changing CaseSensitive, or turning Sorted on, re-sorts the items so their
 * order matches the comparison then in use.
 */
#include "platform/StringList.h"

#include <algorithm>

#include "platform/Streams.h"

namespace {
// Without strict delimiting these characters separate items; #0 is among them so that an
// embedded #0 can neither start nor end up inside an unquoted item.
inline bool isBlankOrControl(QChar c) { return c.unicode() <= u' '; }
}  // namespace

// ---------------------------------------------------------------------------------------
// TStrings

void TStrings::ErrorIndex(int index) {
  // Every index check in this file ends here; the message carries the offending index.
  throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

// Insert puts the string at index first, so SetObjects attaches the object to that same slot.
void TStrings::InsertObject(int index, const QString& s, void* obj) {
  Insert(index, s);
  SetObjects(index, obj);
}

// Appends at Count. TStringList overrides this so that a sorted list can place the string
// elsewhere.
int TStrings::Add(const QString& s) {
  const int i = Count();
  Insert(i, s);
  return i;
}

int TStrings::AddObject(const QString& s, void* obj) {
  const int i = Add(s);
  SetObjects(i, obj);
  return i;
}

void TStrings::AddStrings(const TStrings& other) {
  // The object pointers are copied along with the strings, so both lists then refer to the same
  // objects.
  for (int i = 0; i < other.Count(); ++i) AddObject(other.Strings(i), other.Objects(i));
}

void TStrings::AddStrings(const QStringList& other) {
  for (const QString& s : other) Add(s);
}

void TStrings::Assign(const TStrings& other) {
  // Without this check, Clear would empty the source before it is copied.
  if (&other == this) return;
  Clear();
  FLineBreak = other.FLineBreak;
  FDelimiter = other.FDelimiter;
  FQuoteChar = other.FQuoteChar;
  FNameValueSeparator = other.FNameValueSeparator;
  FStrictDelimiter = other.FStrictDelimiter;
  // Settings are copied before the items. The items go through AddObject, so a sorted target
  // places them by its own order and duplicate rule.
  AddStrings(other);
}

void TStrings::Exchange(int index1, int index2) {
  // The first pair is saved before slot index1 is overwritten.
  const QString s1 = Strings(index1);
  void* o1 = Objects(index1);
  SetStrings(index1, Strings(index2));
  SetObjects(index1, Objects(index2));
  SetStrings(index2, s1);
  SetObjects(index2, o1);
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  const QString s = Strings(curIndex);
  void* o = Objects(curIndex);
  // newIndex counts positions after the removal. Example: moving 0 to 2 in [a, b, c] deletes a,
  // leaving [b, c], then inserts it at 2, giving [b, c, a].
  Delete(curIndex);
  InsertObject(newIndex, s, o);
}

int TStrings::CompareStrings(const QString& s1, const QString& s2) const {
  // Both sides are case-folded before the locale comparison, so "ABC" and "abc" compare equal.
  return QString::localeAwareCompare(s1.toCaseFolded(), s2.toCaseFolded());
}

int TStrings::IndexOf(const QString& s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Strings(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const QString& name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    const QString s = Strings(i);
    // Only the first separator splits a line, and lines without one are skipped. The name is
    // matched with CompareStrings, so case is ignored unless the list compares case-sensitively.
    const int p = s.indexOf(FNameValueSeparator);
    if (p >= 0 && CompareStrings(s.left(p), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const void* obj) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (Objects(i) == obj) return i;
  return -1;
}

QString TStrings::Names(int index) const {
  const QString s = Strings(index);
  const int p = s.indexOf(FNameValueSeparator);
  // Example with '=': "a=b=c" gives name "a" and value "b=c"; "abc" gives an empty name and an
  // empty value.
  return p >= 0 ? s.left(p) : QString();
}

QString TStrings::ValueFromIndex(int index) const {
  const QString s = Strings(index);
  const int p = s.indexOf(FNameValueSeparator);
  return p >= 0 ? s.mid(p + 1) : QString();
}

void TStrings::SetValueFromIndex(int index, const QString& value) {
  // An empty value removes the whole line rather than leaving "name=".
  if (value.isEmpty()) {
    Delete(index);
    return;
  }
  SetStrings(index, Names(index) + FNameValueSeparator + value);
}

QString TStrings::Values(const QString& name) const {
  const int i = IndexOfName(name);
  return i >= 0 ? ValueFromIndex(i) : QString();
}

void TStrings::SetValues(const QString& name, const QString& value) {
  const int i = IndexOfName(name);
  if (value.isEmpty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The line is rebuilt with the name as passed. So SetValues("key", "2") on "Key=1" in a
  // case-insensitive list yields "key=2".
  if (i < 0) Add(name + FNameValueSeparator + value);
  else SetStrings(i, name + FNameValueSeparator + value);
}

QString TStrings::Text() const {
  QString out;
  qsizetype size = 0;
  // The first pass totals the length so the result is allocated once. Every line, the last
  // included, is followed by LineBreak; an empty list gives an empty text.
  for (int i = 0, n = Count(); i < n; ++i) size += Strings(i).size() + FLineBreak.size();
  out.reserve(size);
  for (int i = 0, n = Count(); i < n; ++i) {
    out += Strings(i);
    out += FLineBreak;
  }
  return out;
}

void TStrings::SetText(const QString& text) {
  BeginUpdate();
  Clear();
  const QChar* p = text.constData();
  const QChar* end = p + text.size();
  while (p < end) {
    const QChar* start = p;
    while (p < end && *p != u'\r' && *p != u'\n') ++p;
    Add(QString(start, p - start));
    // A CR followed by LF counts as one break; a lone CR or LF ends a line by itself. Example: "a"
    // CR LF CR LF "b" gives a, "", b, while "a" LF gives only a, because the loop ends with the
    // text.
    if (p < end && *p == u'\r') ++p;
    if (p < end && *p == u'\n') ++p;
  }
  EndUpdate();
}

void TStrings::ReadDelimited(const QString& text, QChar delimiter, QChar quoteChar, bool strict,
                             const std::function<void(QString&&)>& add) {
  const QChar* p = text.constData();
  const QChar* end = p + text.size();
  // A null quote char turns quoting off, so no character starts a quoted item.
  const bool quoting = !quoteChar.isNull();
  if (!strict)
    while (p < end && isBlankOrControl(*p)) ++p;
  while (p < end) {
    QString s;
    if (quoting && *p == quoteChar) {
      ++p;
      const QChar* start = p;
      // Fast path: no doubled quote inside.
      while (p < end) {
        if (*p == quoteChar) {
          if (p + 1 < end && p[1] == quoteChar) {
            // The span up to and including the first of the two quotes is kept, then both quotes
            // are skipped. Example: "a""b" yields a" here and b afterwards.
            s.append(start, p - start + 1);
            p += 2;
            start = p;
            continue;
          }
          break;
        }
        ++p;
      }
      s.append(start, p - start);
      // Without a closing quote the item has run to the end of the text, and there is nothing to
      // skip.
      if (p < end) ++p;  // the closing quote
    } else {
      const QChar* start = p;
      // Strict items end only at the delimiter; otherwise any blank or control character also ends
      // them.
      if (strict) {
        while (p < end && *p != delimiter) ++p;
      } else {
        while (p < end && *p != delimiter && !isBlankOrControl(*p)) ++p;
      }
      s = QString(start, p - start);
    }
    add(std::move(s));
    if (!strict)
      while (p < end && isBlankOrControl(*p)) ++p;
    if (p < end && *p == delimiter) {
      // A trailing delimiter would otherwise end the loop with no item after it. Example: ";" adds
      // "" for the empty text before it and "" here, two items.
      if (p + 1 == end) add(QString());
      ++p;
      if (!strict)
        while (p < end && isBlankOrControl(*p)) ++p;
    }
  }
}

QString TStrings::WriteDelimited(const QStringList& items, QChar delimiter, QChar quoteChar, bool strict) {
  const bool quoting = !quoteChar.isNull();
  // Without this case, one empty item would be written as the empty text, which reads back as no
  // items. QQ reads back as one empty quoted item.
  if (items.size() == 1 && items.first().isEmpty())
    return quoting ? QString(2, quoteChar) : QString();
  QString out;
  for (int i = 0; i < items.size(); ++i) {
    if (i > 0) out += delimiter;
    const QString& s = items[i];
    bool needQuote = false;
    // Without a quote char every item is written exactly as it is.
    if (quoting) {
      for (QChar c : s) {
        if (c == delimiter || c == quoteChar || (!strict && c.unicode() <= u' ')) {
          needQuote = true;
          break;
        }
      }
    }
    if (!needQuote) {
      out += s;
      continue;
    }
    out += quoteChar;
    for (QChar c : s) {
      out += c;
      // Doubling each quote is the inverse of the reader. Example with ',' and '"': items [a b,
      // x"y] give "a b","x""y".
      if (c == quoteChar) out += c;
    }
    out += quoteChar;
  }
  return out;
}

QString TStrings::DelimitedText() const { return WriteDelimited(ToStringList(), FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStrings::SetDelimitedText(const QString& text) {
  BeginUpdate();
  Clear();
  // At most one item per delimiter and one more.
  ReserveHint(static_cast<int>(text.count(FDelimiter)) + 1);
  // On a sorted TStringList each Add applies the duplicate rule, so an item read may be skipped or
  // may raise EStringListError.
  ReadDelimited(text, FDelimiter, FQuoteChar, FStrictDelimiter, [this](QString&& s) { Add(s); });
  EndUpdate();
}

QString TStrings::CommaText() const { return WriteDelimited(ToStringList(), u',', u'"', false); }

void TStrings::SetCommaText(const QString& text) {
  BeginUpdate();
  Clear();
  ReadDelimited(text, u',', u'"', false, [this](QString&& s) { Add(s); });
  EndUpdate();
}

QStringList TStrings::ToStringList() const {
  QStringList out;
  out.reserve(Count());
  for (int i = 0, n = Count(); i < n; ++i) out << Strings(i);
  return out;
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the stream's current position to its end.
  QByteArray bytes = stream.ReadBytes();
  // These three bytes are the UTF-8 byte order mark; removing it keeps it out of the first line.
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  SetText(QString::fromUtf8(bytes));
}

// Writes UTF-8 without a byte order mark, at the stream's current position.
void TStrings::SaveToStream(TStream& stream) const { stream.WriteBytes(Text().toUtf8()); }

void TStrings::LoadFromFile(const QString& fileName) {
  // The file is closed when f leaves scope, even if decoding or adding lines throws.
  TFileStream f(fileName, fmOpenRead);
  LoadFromStream(f);
}

void TStrings::SaveToFile(const QString& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---------------------------------------------------------------------------------------
// TStringList

QString TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[index].S;
}

void TStringList::SetStrings(int index, const QString& s) {
  // Changing text in place could break the order that Find relies on in a sorted list.
  if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
  CheckIndex(index);
  FItems[index].S = s;
}

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[index].O;
}

void TStringList::SetObjects(int index, void* obj) {
  CheckIndex(index);
  FItems[index].O = obj;
}

int TStringList::Add(const QString& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const QString& s, void* obj) {
  int index;
  if (!FSorted) {
    // Unsorted lists append. Sorted ones take the index from Find, which is the insertion point
    // when s is absent. Example: [a, c] plus "b": Find fails with index 1, giving [a, b, c].
    index = FItems.size();
  } else if (Find(s, index)) {
    switch (FDuplicates) {
      // Returns the index of the equal string already present, without adding anything.
      case dupIgnore: return index;
      case dupError: throw EStringListError(QStringLiteral("String list does not allow duplicates"));
      // With dupAccept the string is inserted at the index Find returned, before the equal string
      // found there.
      case dupAccept: break;
    }
  }
  InsertItem(index, s, obj);
  return index;
}

void TStringList::Insert(int index, const QString& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const QString& s, void* obj) {
  if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
  // index may equal Count, which appends.
  if (index < 0 || index > FItems.size()) ErrorIndex(index);
  InsertItem(index, s, obj);
}

// No checks here; callers either validate the index or take it from Find.
void TStringList::InsertItem(int index, const QString& s, void* obj) { FItems.insert(index, Item{s, obj}); }

void TStringList::Delete(int index) {
  CheckIndex(index);
  FItems.removeAt(index);
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  // Swaps text and object together in one step.
  std::swap(FItems[index1], FItems[index2]);
}

int TStringList::CompareStrings(const QString& s1, const QString& s2) const {
  // With CaseSensitive the strings are compared as given; otherwise the case-folded comparison of
  // TStrings applies.
  if (FCaseSensitive) return QString::localeAwareCompare(s1, s2);
  return TStrings::CompareStrings(s1, s2);
}

int TStringList::IndexOf(const QString& s) const {
  // Only a sorted list may use the binary search; an unsorted one falls back to the linear scan.
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(const QString& s, int& index) const {
  bool found = false;
  // The search narrows to the first item not less than s, moving hi down on equality. Example: [a,
  // c, e] searching "d": mid 1 (c < d) sets lo to 2, mid 2 (e > d) sets hi to 1, so index is 2 and
  // the result is false.
  int lo = 0, hi = FItems.size() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = CompareStrings(FItems[mid].S, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // When duplicates are not accepted, lo is set to the match, which ends the loop with index
        // pointing at it.
        if (FDuplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  // stable_sort keeps equal strings, with their objects, in their current relative order. The
  // comparison follows CaseSensitive.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.S, b.S) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  // Sort a permutation, then apply it, so the callback sees the list unchanged while it runs.
  QVector<int> order(FItems.size());
  for (int i = 0; i < order.size(); ++i) order[i] = i;
  // compare returns a value below zero when the item at its first index goes before the item at
  // its second.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  QVector<Item> sorted;
  sorted.reserve(FItems.size());
  for (int i : order) sorted << FItems[i];
  FItems = std::move(sorted);
}

void TStringList::SetSorted(bool value) {
  // Sorts before setting the flag. Turning Sorted off keeps the current order.
  if (value && !FSorted) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // A sorted list is re-sorted because its order depends on whether case is ignored.
  if (FSorted) Sort();
}
