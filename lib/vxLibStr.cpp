/*
 * Text helpers for delimited item lists, quoting, padding and cutting, searching, value
 * comparisons, and small file and clipboard tasks. Item operations split the text with
 * TStrings::ReadDelimited or with a TStringList prepared by setUp. They work on that list and
 * write the result back with WriteDelimited, DelimitedText or AddToText, so quoting in the result
 * may differ from the input. ItemNext and ItemNextWithDelimiter are the exception: they walk the
 * text themselves. Trim, AddToText and DequotedStr are the building blocks the other methods call.
 * Each object owns a list of hooked resource texts, a TvxVrn and a TvxConvert, made in DoInit and
 * released in DoUnInit. Hooked texts are also copied into a process-wide store guarded by a mutex.
 */
#include "lib/vxLibStr.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <deque>
#include <mutex>

#include "lib/vxLibAnsi.h"
#include "lib/vxLibConvert.h"
#include "lib/vxLibVrn.h"
#include "platform/DebugOutput.h"
#include "platform/Streams.h"

namespace {
// A null quote character means the double quote in every item operation here.
inline QChar quoteOrDefault(QChar q) { return q.isNull() ? QChar(u'"') : q; }

QStringList readItems(const QString& text, QChar d, QChar q) {
  QStringList out;
  TStrings::ReadDelimited(text, d, quoteOrDefault(q), true, [&out](QString&& s) { out.append(std::move(s)); });
  return out;
}

QString writeItems(const QStringList& items, QChar d, QChar q) {
  return TStrings::WriteDelimited(items, d, quoteOrDefault(q), true);
}

// A list set up the way item operations use it: strict, D, Q, compare ignoring case.
void setUp(TStringList& l, QChar d, QChar q) {
  l.SetStrictDelimiter(true);
  l.SetDelimiter(d);
  l.SetQuoteChar(quoteOrDefault(q));
}

// Equality ignoring the case of A-Z only.
bool sameTextAscii(const QString& a, const QString& b) {
  // Only a-z are folded: "abc" equals "ABC", but "é" differs from "É". Texts of different lengths
  // are never equal.
  if (a.size() != b.size()) return false;
  for (int i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= u'a' && x <= u'z') x -= 32;
    if (y >= u'a' && y <= u'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Hooked resource texts live for the rest of the process.
std::mutex gResLock;
// A deque keeps earlier elements in place when one is appended, so the pointers handed out by
// HookResourceString stay valid.
std::deque<QString>& hookedTexts() {
  static std::deque<QString> texts;
  return texts;
}
}  // namespace

TvxStr::TvxStr() { DoInit(); }
TvxStr::~TvxStr() { DoUnInit(); }

void TvxStr::DoInit() {
  // Case-sensitive, with duplicates accepted, so every hooked text is kept, including repeats.
  FistResourceStrings = std::make_unique<TStringList>();
  FistResourceStrings->SetCaseSensitive(true);
  FistResourceStrings->SetDuplicates(dupAccept);
  FVrn = std::make_unique<TvxVrn>();
  FConvert = std::make_unique<TvxConvert>();
}

void TvxStr::DoUnInit() {
  FConvert.reset();
  FVrn.reset();
  FistResourceStrings.reset();
}

QString TvxStr::Trim(const QString& AText) {
  // Everything up to U+0020 counts as blank: the space and control characters such as tab and line
  // breaks. When nothing is cut, the original text is returned.
  int b = 0, e = AText.size();
  while (b < e && AText[b].unicode() <= u' ') ++b;
  while (e > b && AText[e - 1].unicode() <= u' ') --e;
  return b == 0 && e == AText.size() ? AText : AText.mid(b, e - b);
}

// ---------------------------------------------------------------------------------------
// Item lists

void TvxStr::ItemsToList(const QString& AText, QChar ADelimiter, TStringList& AList) {
  // A null quote leaves the list's quote character as it was.
  ItemsToList(AText, ADelimiter, QChar(), AList);
}

void TvxStr::ItemsToList(const QString& AText, QChar ADelimiter, QChar AQuoteChar, TStringList& AList) {
  AList.SetStrictDelimiter(true);
  AList.SetDelimiter(ADelimiter);
  if (!AQuoteChar.isNull()) AList.SetQuoteChar(AQuoteChar);
  AList.SetDelimitedText(AText);
}

int TvxStr::ItemCount(const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  int n = 0;
  // Counts the items without building a list.
  TStrings::ReadDelimited(AText, ADelimiter, quoteOrDefault(AQuoteChar), true, [&n](QString&&) { ++n; });
  return n;
}

QString TvxStr::ItemAtIndex(const QString& AText, int AIndex, QChar ADelimiter, QChar AQuoteChar) {
  const QStringList items = readItems(AText, ADelimiter, AQuoteChar);
  // An index past the end, or any index into an empty list, gives the empty text; only a negative
  // index into a non-empty list raises.
  if (items.isEmpty() || AIndex >= items.size()) return QString();
  if (AIndex < 0) throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  return items[AIndex];
}

QString TvxStr::ItemAtIndex1(const QString& AText, int AIndex, QChar ADelimiter, QChar AQuoteChar) {
  // One-based: 1 is the first item, and 0 becomes -1, which raises on a non-empty list.
  return ItemAtIndex(AText, AIndex - 1, ADelimiter, AQuoteChar);
}

QString TvxStr::ItemFirst(const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  return ItemAtIndex(AText, 0, ADelimiter, AQuoteChar);
}

QString TvxStr::ItemLast(const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  const QStringList items = readItems(AText, ADelimiter, AQuoteChar);
  return items.isEmpty() ? QString() : items.last();
}

int TvxStr::ItemIndex(const QString& AItem, const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  TStringList l;
  setUp(l, ADelimiter, AQuoteChar);
  l.SetDelimitedText(AText);
  // The list's own comparison decides; the result is -1 when the item is absent.
  return l.IndexOf(AItem);
}

bool TvxStr::ItemExists(const QString& AItem, const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  return ItemIndex(AItem, AText, ADelimiter, AQuoteChar) >= 0;
}

QString TvxStr::ItemAtIndexRemove(QString& AText, int AIndex, QChar ADelimiter, QChar AQuoteChar) {
  QStringList items = readItems(AText, ADelimiter, AQuoteChar);
  // An index past the end gives the empty text and leaves AText unchanged.
  if (AIndex >= items.size()) return QString();
  if (AIndex < 0) throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  const QString item = items.takeAt(AIndex);
  // AText is rewritten from the remaining items: removing index 1 from "a,b,c" leaves "a,c".
  AText = writeItems(items, ADelimiter, AQuoteChar);
  return item;
}

QString TvxStr::ItemsRemoveDuplicates(const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  TStringList l;
  setUp(l, ADelimiter, AQuoteChar);
  // Sorted with dupIgnore, an item the list's comparison already finds is skipped, and the result
  // comes out sorted: "b,a,b" gives "a,b".
  l.SetSorted(true);
  l.SetDuplicates(dupIgnore);
  for (const QString& s : readItems(AText, ADelimiter, AQuoteChar)) l.Add(s);
  return l.DelimitedText();
}

QString TvxStr::ItemsRemoveEmpty(const QString& AText, QChar ADelimiter, QChar AQuoteChar) {
  QStringList kept;
  for (const QString& s : readItems(AText, ADelimiter, AQuoteChar))
    if (!Trim(s).isEmpty()) kept << s;
  return writeItems(kept, ADelimiter, AQuoteChar);
}

bool TvxStr::Items1and2Same(QString& AItems1, QString& AItems2, QChar ADelimiter, QChar AQuoteChar) {
  TStringList l1, l2;
  // Both lists are sorted, so the result does not depend on item order; dupError governs repeats
  // within one text.
  for (TStringList* l : {&l1, &l2}) {
    setUp(*l, ADelimiter, AQuoteChar);
    l->SetSorted(true);
    l->SetDuplicates(dupError);
  }
  for (const QString& s : readItems(AItems1, ADelimiter, AQuoteChar)) l1.Add(s);
  for (const QString& s : readItems(AItems2, ADelimiter, AQuoteChar)) l2.Add(s);
  // Both texts are written back sorted, even when the result is false.
  AItems1 = l1.DelimitedText();
  AItems2 = l2.DelimitedText();
  if (l1.Count() != l2.Count()) return false;
  for (int i = 0; i < l1.Count(); ++i)
    if (l1.CompareStrings(l1.Strings(i), l2.Strings(i)) != 0) return false;
  return true;
}

void TvxStr::ItemsTrim(TStringList& AList) {
  const bool sorted = AList.Sorted();
  // Sorting is turned off while the items are replaced in place, and the flag is restored
  // afterwards.
  AList.SetSorted(false);
  for (int i = 0; i < AList.Count(); ++i) AList.SetStrings(i, Trim(AList.Strings(i)));
  AList.SetSorted(sorted);
}

QString TvxStr::ItemsTrim(const QString& ADelimitedText, QChar ADelimiter) {
  QStringList items = readItems(ADelimitedText, ADelimiter, QChar());
  for (QString& s : items) s = Trim(s);
  return writeItems(items, ADelimiter, QChar());
}

QString TvxStr::QuotedStr(const QString& AText, QChar AQuote) {
  QString out;
  out.reserve(AText.size() + 2);
  AppendQuoted(out, AText, AQuote);
  return out;
}

void TvxStr::AppendQuoted(QString& AOut, QStringView AText, QChar AQuote) {
  // Each quote inside the text is doubled: ab'c with ' gives 'ab''c'.
  AOut += AQuote;
  for (qsizetype from = 0;;) {
    const qsizetype q = AText.indexOf(AQuote, from);
    if (q < 0) {
      AOut += AText.mid(from);
      break;
    }
    // Copies up to and including the found quote, then adds a second one.
    AOut += AText.mid(from, q + 1 - from);
    AOut += AQuote;
    from = q + 1;
  }
  AOut += AQuote;
}

QString TvxStr::DequotedStr(QStringView AText, QChar AQuote) {
  // Text shorter than two characters, or not wrapped in the quote, comes back unchanged.
  if (AText.size() < 2 || AText[0] != AQuote || AText.back() != AQuote) return AText.toString();
  QString out;
  out.reserve(AText.size());
  const qsizetype n = AText.size();
  for (qsizetype i = 1; i < n;) {
    // The last character is a quote, so a quote is always found from any i below n.
    const qsizetype q = AText.indexOf(AQuote, i);
    out += AText.mid(i, q - i);
    // A doubled quote stands for one quote: 'it''s' gives it's.
    if (q + 1 < n && AText[q + 1] == AQuote) {
      out += AQuote;
      i = q + 2;
      continue;
    }
    // The closing quote: only a quote at the very end makes the text one quoted string.
    return q == n - 1 ? out : AText.toString();
  }
  // Reached when the text ends in a doubled quote with no closing one, e.g. 'ab'' comes back
  // unchanged.
  return AText.toString();
}

QString TvxStr::ItemsQuote(const QString& AText, QChar ADelimiter) {
  QString out;
  const QString d(ADelimiter);
  // Items are read with ' as the quote; those already starting with ' are kept as they are, and
  // the others are quoted.
  for (const QString& s : readItems(AText, ADelimiter, u'\''))
    out = AddToText(s.startsWith(u'\'') ? s : QuotedStr(s), out, d);
  return out;
}

QString TvxStr::ItemsDeQuote(const QString& AText, QChar ADelimiter) {
  QString out;
  const QString d(ADelimiter);
  for (QString s : readItems(AText, ADelimiter, u'\'')) {
    DeQuoute(s, u'\'');
    out = AddToText(s, out, d);
  }
  return out;
}

QString TvxStr::ItemsToLength(QString& AItems, int ALength, QChar ADelimiter, QChar AQuoteChar) {
  QStringList items = readItems(AItems, ADelimiter, AQuoteChar);
  QString out;
  const QString d(ADelimiter);
  int taken = 0;
  // One delimiter is counted per item, even for the first. With items a, bb, ccc and ALength 6:
  // "a" is taken (0+1+1=2), then "a,bb" (1+1+2=4), and ccc stops it (4+1+3=8). The result is
  // "a,bb", and AItems keeps "ccc".
  while (taken < items.size() && out.size() + 1 + items[taken].size() < ALength) {
    out = AddToText(items[taken], out, d);
    ++taken;
  }
  // AItems keeps only the items not taken.
  AItems = writeItems(items.mid(taken), ADelimiter, AQuoteChar);
  return out;
}

bool TvxStr::ItemNext(QString& AText, const QString& ADelimiter, QString& ANext) {
  ANext.clear();
  // Blank text gives false and an empty ANext, and leaves AText unchanged.
  if (Trim(AText).isEmpty()) return false;
  const int n = AText.size();
  bool inQuotes = false;
  int i = 0;
  int found = -1;
  while (i < n) {
    const QChar c = AText[i];
    // Double quotes only switch quote mode and are not copied; \" gives a literal quote.
    if (c == u'"') {
      inQuotes = !inQuotes;
      ++i;
    } else if (c == u'\\' && i + 1 < n && AText[i + 1] == u'"') {
      ANext += u'"';
      i += 2;
    } else if (!inQuotes && !ADelimiter.isEmpty() && QStringView(AText).mid(i).startsWith(ADelimiter)) {
      found = i;
      break;
    } else {
      ANext += c;
      ++i;
    }
  }
  // The item and its delimiter are cut from AText; when no delimiter was found, the whole text was
  // the item and AText is emptied.
  if (found >= 0) AText.remove(0, found + ADelimiter.size());
  else AText.clear();
  return true;
}

bool TvxStr::ItemNextWithDelimiter(QString& AText, const QString& ADelimiter, QString& ANext) {
  // The result is judged before AText is cut.
  const bool result = !Trim(AText).isEmpty();
  const int p = ADelimiter.isEmpty() ? -1 : AText.indexOf(ADelimiter);
  // A delimiter at position 0 does not split, so ";ab" is taken whole. "ab;cd" gives ANext "ab;"
  // and AText "cd".
  if (p >= 1) {
    ANext = AText.left(p) + ADelimiter;
    AText.remove(0, p + ADelimiter.size());
  } else {
    ANext = AText;
    AText.clear();
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Values and operators

bool TvxStr::CompareValueOperatorValue(const QString& AValue1, const QString& AOperator, const QString& AValue2,
                                       bool ACompareNum) const {
  // The position in this list is the operator code used below.
  static const QStringList known{"=", "<>", "<", "<=", ">", ">=", " "};
  const int op = known.indexOf(AOperator);
  if (op < 0) {
    // An unknown operator is reported to the debug output and gives false.
    OutputDebugString(QStringLiteral("Add support for AOperator! ") + AOperator);
    return false;
  }
  if (op == 6) return true;
  int c;
  if (ACompareNum) {
    // The numeric comparison converts both texts with ToNum, passing -1 as the second argument.
    const double a = TvxConvert::ToNum(AValue1, -1), b = TvxConvert::ToNum(AValue2, -1);
    c = a < b ? -1 : (a > b ? 1 : 0);
  } else if (op <= 1) {
    const bool equal = AValue1 == AValue2 ||
                       (!AValue1.isEmpty() && !AValue2.isEmpty() && sameTextAscii(AValue1, AValue2));
    c = equal ? 0 : 1;
  } else {
    // The ordering operators compare code units case-sensitively.
    c = QString::compare(AValue1, AValue2, Qt::CaseSensitive);
  }
  switch (op) {
    case 0: return c == 0;
    case 1: return c != 0;
    case 2: return c < 0;
    case 3: return c <= 0;
    case 4: return c > 0;
    default: return c >= 0;
  }
}

bool TvxStr::FindValueOperatorValue(const QString& ACondition, QString& AControlName, QString& AOperator,
                                    QString& AValue) {
  AControlName.clear();
  AOperator.clear();
  AValue.clear();
  // Operator characters are collected wherever they appear. Other characters go to the name until
  // a non-blank operator character has been seen, and to the value after it.
  for (QChar c : ACondition) {
    if (IsOperatorChar(c)) AOperator += c;
    else if (Trim(AOperator).isEmpty()) AControlName += c;
    else AValue += c;
  }
  AControlName = Trim(AControlName);
  AOperator = Trim(AOperator);
  AValue = Trim(AValue);
  // All three parts must be non-empty after trimming.
  return !AControlName.isEmpty() && !AOperator.isEmpty() && !AValue.isEmpty();
}

Variant TvxStr::Coalesce(const QStringList& AStringArray, const QString& AReturnIfNoReult, int AStartWithIndex) {
  // A negative start counts from 0; the first non-blank element is returned untrimmed.
  for (int i = AStartWithIndex < 0 ? 0 : AStartWithIndex; i < AStringArray.size(); ++i)
    if (!Trim(AStringArray[i]).isEmpty()) return Variant(AStringArray[i]);
  return Variant(AReturnIfNoReult);
}

bool TvxStr::IsEmpty(const QString& AValue, bool ATrim) {
  return ATrim ? Trim(AValue).isEmpty() : AValue.isEmpty();
}

QString TvxStr::AddToText(const QString& AAddToText, const QString& AText, const QString& ADelimiter,
                          bool AAddBefore) {
  // Empty parts are skipped, so no stray delimiter appears. Adding "c" to "a,b" gives "a,b,c", or
  // "c,a,b" with AAddBefore; adding to "" gives "c".
  if (IsEmpty(AAddToText)) return AText;
  if (IsEmpty(AText)) return AAddToText;
  return AAddBefore ? AAddToText + ADelimiter + AText : AText + ADelimiter + AAddToText;
}

QString TvxStr::AddToText(const QStringList& AAddToText, QString& AText, const QString& ADelimiter, bool AAddBefore) {
  // AText is changed in place and also returned.
  for (const QString& s : AAddToText) AText = AddToText(s, AText, ADelimiter, AAddBefore);
  return AText;
}

QString TvxStr::ArrayToDelimted(const Variant& AArray, QChar ADelimiter) const {
  // A value that is not an array becomes one text. For arrays both bounds are included, and empty
  // item texts are skipped by AddToText.
  if (!AArray.IsArray()) return FVrn->ToStr(AArray, QString());
  QString out;
  const QString d(ADelimiter);
  for (int i = AArray.ArrayLowBound(); i <= AArray.ArrayHighBound(); ++i)
    out = AddToText(FVrn->ToStr(AArray.ArrayItem(i), QString()), out, d);
  return out;
}

// ---------------------------------------------------------------------------------------
// Searching

int TvxStr::ItemIndexInArray(const QString& AText, const QStringList& AFindArray, TvxSearchKinds ASearchKinds,
                             int AStartWithIndex) {
  const Qt::CaseSensitivity cs = ASearchKinds.testFlag(sckCaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive;
  // When none of the four kinds is set, items are compared for equality.
  const bool onlyEquals =
      !(ASearchKinds & (TvxSearchKinds(sckStartsWith) | sckEndsWith | sckContains | sckEquals));
  for (int i = AStartWithIndex < 0 ? 0 : AStartWithIndex; i < AFindArray.size(); ++i) {
    const QString& e = AFindArray[i];
    bool pass = false;
    if (ASearchKinds.testFlag(sckStartsWith)) pass = e.startsWith(AText, cs);
    if (ASearchKinds.testFlag(sckEndsWith)) pass = e.endsWith(AText, cs);
    if (ASearchKinds.testFlag(sckContains)) pass = e.contains(AText, cs);
    if (ASearchKinds.testFlag(sckEquals) || onlyEquals)
      pass = cs == Qt::CaseSensitive ? e == AText : sameTextAscii(e, AText);
    if (pass) return i;
  }
  return -1;
}

bool TvxStr::ItemInArray(const QString& AText, const QStringList& AFindArray, TvxSearchKinds ASearchKinds,
                         int AStartWithIndex) {
  return ItemIndexInArray(AText, AFindArray, ASearchKinds, AStartWithIndex) >= 0;
}

bool TvxStr::ItemInArray(QChar AText, const QVector<QChar>& AFindArray, int AStartWithIndex) {
  for (int i = AStartWithIndex < 0 ? 0 : AStartWithIndex; i < AFindArray.size(); ++i)
    if (AFindArray[i] == AText) return true;
  return false;
}

int TvxStr::Pos(const QString& ASubString, const QString& AStr, int ASkipChars) {
  // An empty substring gives 0.
  if (ASubString.isEmpty()) return 0;
  const int skip = ASkipChars < 0 ? 0 : ASkipChars;
  if (skip >= AStr.size()) return 0;
  // The position is one-based within the text after the skipped characters, and 0 when absent:
  // Pos("b", "abcb", 2) searches "cb" and gives 2.
  return QStringView(AStr).mid(skip).indexOf(ASubString) + 1;
}

QChar TvxStr::FirstDifferentChar(const QString& AStr, const QString& ACharSet) {
  for (QChar c : AStr)
    if (c.unicode() > 255 || !ACharSet.contains(c)) return c;
  return QChar();
}

namespace {
QRegularExpression compile(const QString& pattern, QRegularExpression::PatternOptions options) {
  QRegularExpression re(pattern, options);
  // An invalid pattern raises ERegularExpressionError with Qt's message and the offset of the
  // error.
  if (!re.isValid())
    throw ERegularExpressionError(
        QStringLiteral("%1 at offset %2").arg(re.errorString()).arg(re.patternErrorOffset()));
  return re;
}
}  // namespace

bool TvxStr::MatchesFilter(const QString& AText, const QString& AFilter, TRegExOptions AOptions) {
  QRegularExpression::PatternOptions o;
  if (AOptions.testFlag(roIgnoreCase)) o |= QRegularExpression::CaseInsensitiveOption;
  if (AOptions.testFlag(roMultiLine)) o |= QRegularExpression::MultilineOption;
  if (AOptions.testFlag(roExplicitCapture)) o |= QRegularExpression::DontCaptureOption;
  if (AOptions.testFlag(roSingleLine)) o |= QRegularExpression::DotMatchesEverythingOption;
  if (AOptions.testFlag(roIgnorePatternSpace)) o |= QRegularExpression::ExtendedPatternSyntaxOption;
  // match finds the pattern anywhere in the text; a whole-text match needs anchors in the filter.
  return compile(AFilter, o).match(AText).hasMatch();
}

void TvxStr::ListFilter(TStringList& AList, const QString& AFilter) {
  // A blank filter leaves the list as it is.
  if (Trim(AFilter).isEmpty()) return;
  const QRegularExpression re = compile(AFilter, QRegularExpression::CaseInsensitiveOption);
  // Walking from the end keeps the indices of unvisited items valid while deleting; matching
  // ignores case.
  for (int i = AList.Count() - 1; i >= 0; --i)
    if (!re.match(AList.Strings(i)).hasMatch()) AList.Delete(i);
}

// ---------------------------------------------------------------------------------------
// Cutting and padding

QString TvxStr::CutToLength(const QString& AStr, int AToLength, bool AFromRight) {
  if (AToLength < 0) AToLength = 0;
  // AFromRight true keeps the left part: "abcdef" cut to 3 gives "abc", and otherwise "def".
  if (AStr.size() <= AToLength) return AStr;
  return AFromRight ? AStr.left(AToLength) : AStr.right(AToLength);
}

QString TvxStr::ReplicateChars(QChar AChar, int ACount) { return ACount > 0 ? QString(ACount, AChar) : QString(); }

QString TvxStr::CutOrReplicate(const QString& AStr, int ALength, bool ACutFromRight, QChar AReplicateChar,
                               bool AAddFromRight) {
  const QString s = CutToLength(AStr, ALength, ACutFromRight);
  // Fills up to ALength on the chosen side: "7" at length 3 with '0' on the left gives "007".
  const QString fill = ReplicateChars(AReplicateChar, ALength - s.size());
  return AAddFromRight ? s + fill : fill + s;
}

QString TvxStr::ReplaceShorterOrReplicate(const QString& AStr, int ALength, bool ACutFromRight,
                                          QChar AReplicateChar, bool AAddFromRight) {
  // Text longer than ALength is replaced entirely by fill characters: "abcd" at 2 with '*' gives
  // "**".
  if (ALength < AStr.size()) return ReplicateChars(AReplicateChar, ALength);
  return CutOrReplicate(AStr, ALength, ACutFromRight, AReplicateChar, AAddFromRight);
}

QString TvxStr::FixLengthStrL(const QString& AStr, int ALength, QChar AChar, bool ACut) {
  // With ACut, text is cut and padded on the right; without it, text that is too long becomes fill
  // characters.
  if (ACut) return CutOrReplicate(AStr, ALength, true, AChar, true);
  return ReplaceShorterOrReplicate(AStr, ALength, true, AChar, true);
}

QString TvxStr::AddLeadingChars(const QString& AStr, QChar AChar, int AMaxLength) {
  return CutOrReplicate(AStr, AMaxLength, true, AChar, false);
}

QString TvxStr::SuppressLeadingChars(const QString& AValue, QChar AChar) {
  int run = 0;
  while (run < AValue.size() && AValue[run] == AChar) ++run;
  // One character of the leading run is kept: "0007" with '0' gives "07".
  return run > 1 ? AValue.mid(run - 1) : AValue;
}

// ---------------------------------------------------------------------------------------
// Quoting and replacing

bool TvxStr::DeQuoute(QString& AText, QChar AQuote) {
  // The result tells whether the text began with '; the loop also runs only while it does.
  const bool result = AText.startsWith(u'\'');
  while (AText.startsWith(u'\'')) {
    const QString next = DequotedStr(AText, AQuote);
    // Stops once dequoting no longer shortens the text, e.g. after 'x' has become x.
    if (next.size() >= AText.size()) break;
    AText = next;
  }
  return result;
}

QString TvxStr::Replace(const QString& AString, const Variant& AFind, const Variant& AReplace,
                        TReplaceFlags AFlags) const {
  auto text = [](const Variant& v) {
    try {
      // Empty, null or unconvertible values become the empty text.
      return v.IsEmptyOrNull() ? QString() : v.ToString();
    } catch (const Exception&) {
      return QString();
    }
  };
  const QString find = text(AFind);
  // An empty search text returns AString unchanged.
  if (find.isEmpty()) return AString;
  const QString repl = text(AReplace);
  const Qt::CaseSensitivity cs = AFlags.testFlag(rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  QString out = AString;
  // Without rfReplaceAll, only the first occurrence is replaced.
  if (AFlags.testFlag(rfReplaceAll)) return out.replace(find, repl, cs);
  const int p = out.indexOf(find, 0, cs);
  if (p >= 0) out.replace(p, find.size(), repl);
  return out;
}

QString TvxStr::ToRichText(const QString& AStr) {
  static const char hex[] = "0123456789abcdef";
  QString out;
  out.reserve(AStr.size());
  for (QChar c : AStr) {
    const char16_t u = c.unicode();
    // Backslash and braces get a backslash before them. Characters 128-255 become \' and two
    // lowercase hex digits, so é (U+00E9) gives \'e9. All other characters are copied.
    if (u == u'\\' || u == u'{' || u == u'}') {
      out += u'\\';
      out += c;
    } else if (u >= 128 && u <= 255) {
      out += QStringLiteral("\\'");
      out += QLatin1Char(hex[u >> 4]);
      out += QLatin1Char(hex[u & 15]);
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Process, clipboard and files

void TvxStr::HookResourceString(PResStringRec AResStringRec, const QString& ANewStr) {
  // A null record is ignored.
  if (!AResStringRec) return;
  FistResourceStrings->Add(ANewStr);
  const QString* stored;
  {
    // The store is process-wide, so additions from several objects and threads are serialized.
    std::lock_guard<std::mutex> g(gResLock);
    hookedTexts().push_back(ANewStr);
    stored = &hookedTexts().back();
  }
  // Release ordering makes the stored text visible to a thread that loads the pointer with acquire
  // ordering.
  AResStringRec->FHooked.store(stored, std::memory_order_release);
}

bool TvxStr::CopyToClipboard(const QString& AText) {
  // Only a GUI application has a clipboard here.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(AText);
  const QMimeData* data = clipboard->mimeData();
  // True when the clipboard then reports text.
  return data && data->hasText();
}

void TvxStr::StringToFile(const QString& AText, const QString& AFileName, bool ARewrite) {
  // The text is written in the ANSI code page.
  const QByteArray bytes = vxAnsi::FromUnicode(AText);
  // Rewriting, or a missing file, creates the file. Otherwise CR LF and the text are appended, so
  // "a" plus "b" gives "a\r\nb".
  if (ARewrite || !QFileInfo::exists(AFileName)) {
    TFileStream f(AFileName, fmCreate);
    f.WriteBytes(bytes);
    return;
  }
  TFileStream f(AFileName, fmOpenWrite);
  f.Seek(0, soEnd);
  f.WriteBytes(QByteArray("\r\n") + bytes);
}

QString TvxStr::FileToString(const QString& AFileName) {
  // A missing file gives the empty text; the file's bytes are decoded as UTF-8.
  if (!QFileInfo::exists(AFileName)) return QString();
  TFileStream f(AFileName, fmOpenRead);
  return QString::fromUtf8(f.ReadBytes());
}

bool TvxStr::IsAlphaNumeric(const QString& AText) {
  if (AText.isEmpty()) return false;
  for (QChar c : AText) {
    const char16_t u = c.unicode();
    // Only ASCII letters and digits pass, and the empty text fails.
    if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))) return false;
  }
  return true;
}

// Decides whether the text's code units, read as two bytes each (low byte first), look
// like UTF-16 text rather than 8-bit text. Four tests; passing any one means Unicode:
//  - ASCII16: every unit is zero-extended ASCII (high byte 0, low byte 1..127);
//  - reverse ASCII16: every unit is byte-swapped ASCII (low byte 0, high byte 1..127);
//  - statistics: from one unit to the next the low bytes change at least three times as
//    much in total as the high bytes (in UTF-16 text of one script the high byte, the
//    block, stays nearly constant while the low byte, the letter, varies);
//  - reverse statistics: the same with the bytes swapped.
// The empty text is not Unicode. A single unit passes only the ASCII tests.
bool TvxStr::IsTextUnicode(const QString& AText) {
  const int n = AText.size();
  if (n == 0) return false;
  bool ascii = true, reverseAscii = true;
  long lowDelta = 0, highDelta = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned u = AText[i].unicode();
    // Each 16-bit unit is split into two bytes: U+0434 gives lo 0x34 and hi 0x04.
    const unsigned lo = u & 0xFF, hi = u >> 8;
    if (!(hi == 0 && lo >= 1 && lo <= 127)) ascii = false;
    if (!(lo == 0 && hi >= 1 && hi <= 127)) reverseAscii = false;
    if (i > 0) {
      const unsigned p = AText[i - 1].unicode();
      lowDelta += std::abs(static_cast<int>(lo) - static_cast<int>(p & 0xFF));
      highDelta += std::abs(static_cast<int>(hi) - static_cast<int>(p >> 8));
    }
  }
  if (ascii || reverseAscii) return true;
  if (n < 2) return false;
  // The +1 makes two zero sums fail, so "ЖЖ" (both deltas 0) is not Unicode. "да" (U+0434, U+0430)
  // has a low delta of 4 and a high delta of 0, so it is.
  return lowDelta >= 3 * highDelta + 1 || highDelta >= 3 * lowDelta + 1;
}
