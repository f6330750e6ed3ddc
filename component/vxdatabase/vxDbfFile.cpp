/*
 * Writes a dataset as a dBASE table with memos in a separate block file, and reads such tables
 * back. On export ColumnFor picks each field's dBASE type and width, NameColumns makes the names
 * unique, and TDbfExport::Execute builds the header and padded records while TMemoWriter stores
 * memo contents and returns the block numbers written into the cells. On import TDbfReader checks
 * the header and descriptors, loads the memo file only when a memo column exists and turns records
 * into Variant rows; TDbfImport::Execute then lets OnCreateStructure or CreateMappings fill
 * FMappings, turns memo bytes into text for text fields and appends the rows.
 */
#include "component/vxdatabase/vxDbfFile.h"

#include <QDate>
#include <QFileInfo>
#include <QSet>
#include <cstring>

#include "component/vxdatabase/vxDatasetFiles.h"
#include "lib/vxLibAnsi.h"
#include "platform/DateTime.h"
#include "platform/FloatText.h"
#include "platform/Streams.h"

namespace {

constexpr int HeaderSize = 32;
constexpr int DescriptorSize = 32;
// Memo files are written and read in blocks of this size; a memo's block number times 512 is its
// byte offset.
constexpr int MemoBlockSize = 512;
// Widest character column; longer string fields become memos, and every width fits the one
// descriptor byte.
constexpr int MaxCharWidth = 254;
// Written at the start of each memo; the reader checks only its first two bytes.
constexpr char MemoStart[4] = {'\xFF', '\xFF', '\x08', '\x00'};

void PutLe(QByteArray& b, int at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

uint32_t GetLe(const QByteArray& b, qsizetype at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
  return v;
}

// The memo file sits beside the table: "DATA.DBF" uses "DATA.DBT" when that file exists;
// otherwise, and for any lower- or mixed-case suffix, the ".dbt" name.
QString MemoFileOf(const QString& ADbfName) {
  const QFileInfo fi(ADbfName);
  const QString base = fi.path() + u'/' + fi.completeBaseName();
  const QString upper = base + QStringLiteral(".DBT");
  return fi.suffix() == fi.suffix().toUpper() && !fi.suffix().isEmpty() && QFileInfo::exists(upper)
             ? upper
             : base + QStringLiteral(".dbt");
}

// ---- Writing ----

struct TDbfColumn {
  QByteArray Name;
  char Type = 'C';
  int Width = 0;
  int Decimals = 0;
  TField* Field = nullptr;
};

bool IsTimeKind(TFieldType t) {
  return t == TFieldType::ftDateTime || t == TFieldType::ftTimeStamp || t == TFieldType::ftTime;
}

// Strings of up to 254 characters stay character columns of the field's size (254 when size is 0),
// longer ones become memos; large integers get 20 digits, currency and BCD 20 with 4 decimals,
// floats 20 with the field's precision when 1 to 15, else 10; other numbers 11; times and
// date-times are text of 12 and 23 characters; unknown types 254-character text.
TDbfColumn ColumnFor(TField* f) {
  TDbfColumn c;
  c.Field = f;
  const TFieldType t = f->DataType();
  auto set = [&c](char type, int width, int decimals) {
    c.Type = type;
    c.Width = width;
    c.Decimals = decimals;
  };
  // Memo columns hold a 10-character block number; a field named BMP goes to a memo whatever its
  // type.
  if (f->IsBlob() || t == TFieldType::ftBytes || t == TFieldType::ftVarBytes ||
      f->FieldName().compare(QLatin1String("BMP"), Qt::CaseInsensitive) == 0)
    set('M', 10, 0);
  else if (IsStringType(t))
    f->Size() > MaxCharWidth ? set('M', 10, 0) : set('C', f->Size() > 0 ? f->Size() : MaxCharWidth, 0);
  else if (t == TFieldType::ftLargeint || t == TFieldType::ftLongWord)
    set('N', 20, 0);
  else if (t == TFieldType::ftCurrency || t == TFieldType::ftBCD)
    set('N', 20, 4);
  else if (t == TFieldType::ftFloat || t == TFieldType::ftSingle || t == TFieldType::ftExtended ||
           t == TFieldType::ftFMTBcd)
    set('N', 20, f->Precision() > 0 && f->Precision() <= 15 ? f->Precision() : 10);
  else if (IsNumericType(t))
    set('N', 11, 0);
  else if (t == TFieldType::ftBoolean)
    set('L', 1, 0);
  else if (t == TFieldType::ftDate)
    set('D', 8, 0);
  else if (t == TFieldType::ftTime)
    set('C', 12, 0);
  else if (IsTimeKind(t))
    set('C', 23, 0);
  else
    set('C', MaxCharWidth, 0);
  return c;
}

// Names of at most 10 bytes, unique (case-insensitive) in the table.
void NameColumns(QVector<TDbfColumn>& AColumns) {
  QSet<QByteArray> used;
  for (TDbfColumn& c : AColumns) {
    QByteArray name = vxAnsi::FromUnicode(c.Field->FieldName()).left(10);
    // Names are cut to 10 bytes and, on a clash ignoring case, get a number in place of their last
    // characters: "CUSTOMERNAME2" after "CUSTOMERNAME1" becomes "CUSTOMERN1", a third such name
    // "CUSTOMERN2".
    for (int n = 1; used.contains(name.toUpper()); ++n) {
      const QByteArray suffix = QByteArray::number(n);
      name = vxAnsi::FromUnicode(c.Field->FieldName()).left(10 - suffix.size()) + suffix;
    }
    used.insert(name.toUpper());
    c.Name = name;
  }
}

QByteArray NumberText(const TDbfColumn& c) {
  const Variant v = c.Field->Value();
  if (c.Decimals == 0) return QByteArray::number(qlonglong(v.ToInt64()));
  if (v.Type() == VarType::Currency) {
    // Currency is formatted with invariant settings so the decimal separator is a point.
    TFormatSettings fs = TFormatSettings::Invariant();
    ScopedFormatSettings point(fs);
    return v.ToString().toLatin1();
  }
  // Other floats are tried with 15 digits and fewer until the text fits the column; at 1 digit the
  // text is returned as it is and the caller cuts it to the width.
  for (int digits = 15;; --digits) {
    const QByteArray s = FloatToText(v.ToDouble(), u'.', digits).toLatin1();
    if (s.size() <= c.Width || digits == 1) return s;
  }
}

class TMemoWriter {
public:
  // Block 0 is the memo header, so the first memo gets block 1, and the reader treats block 0 as
  // no memo.
  TMemoWriter() : FData(MemoBlockSize, '\0') {}
  // The block number of a new memo.
  uint32_t Add(const QByteArray& AContent) {
    const uint32_t block = uint32_t(FData.size() / MemoBlockSize);
    QByteArray head(8, '\0');
    std::memcpy(head.data(), MemoStart, 4);
    // The stored length counts the 8-byte head but not the 0x1F end byte.
    PutLe(head, 4, uint32_t(AContent.size() + 8), 4);
    FData += head;
    FData += AContent;
    FData += '\x1F';
    // Pads to the next boundary: 100 bytes of content take 8 + 100 + 1 = 109 bytes, padded to 512,
    // so the next memo starts one block later; 600 bytes take two blocks.
    FData += QByteArray((MemoBlockSize - FData.size() % MemoBlockSize) % MemoBlockSize, '\0');
    return block;
  }
  QByteArray Finish(const QString& ADbfName) {
    // Called once after every Add: offset 0 gets the next free block, offset 8 up to 8 bytes of
    // the table's base name, offset 20 the block size.
    PutLe(FData, 0, uint32_t(FData.size() / MemoBlockSize), 4);
    const QByteArray base = vxAnsi::FromUnicode(QFileInfo(ADbfName).completeBaseName()).left(8);
    std::memcpy(FData.data() + 8, base.constData(), size_t(base.size()));
    PutLe(FData, 20, MemoBlockSize, 2);
    return FData;
  }

private:
  QByteArray FData;
};

QByteArray CellBytes(const TDbfColumn& c, TMemoWriter& memo) {
  TField* f = c.Field;
  // Logical columns write "?" for null; any other null cell is empty and becomes all blanks.
  if (c.Type == 'L') return f->IsNull() ? QByteArray("?") : QByteArray(f->AsBoolean() ? "T" : "F");
  if (f->IsNull()) return QByteArray();
  switch (c.Type) {
    case 'M': {
      QByteArray content;
      if (f->IsBlob()) {
        TMemoryStream m;
        static_cast<TBlobField*>(f)->SaveToStream(m);
        // Text blobs are read as UTF-8 and stored as ANSI, other blobs as raw bytes; the cell then
        // holds only the block number.
        content = static_cast<TBlobField*>(f)->IsText() ? vxAnsi::FromUnicode(QString::fromUtf8(m.Data())) : m.Data();
      } else {
        content = IsStringType(f->DataType()) ? vxAnsi::FromUnicode(f->AsString()) : f->AsBytes();
      }
      return QByteArray::number(memo.Add(content));
    }
    case 'N': return NumberText(c);
    case 'D': {
      int y, m, d;
      DateTime::DecodeDate(f->AsDateTime(), y, m, d);
      return QStringLiteral("%1%2%3").arg(y, 4, 10, QChar(u'0')).arg(m, 2, 10, QChar(u'0')).arg(d, 2, 10, QChar(u'0')).toLatin1();
    }
    default:
      // Date-times and times go through IsoDateTimeText, told by its second argument whether the
      // field is ftTime.
      if (IsTimeKind(f->DataType())) return vxDatasetFiles::IsoDateTimeText(f->AsDateTime(), f->DataType() != TFieldType::ftTime).toLatin1();
      return vxAnsi::FromUnicode(f->AsString());
  }
}

void WriteFile(const QString& AName, const QByteArray& AData) {
  TFileStream out(AName, fmCreate);
  out.WriteBytes(AData);
}

}  // namespace

void TDbfExport::Execute(const QString& AFileName) {
  QVector<TDbfColumn> columns;
  for (int i = 0; i < FDataSet->FieldCount(); ++i) columns.append(ColumnFor(FDataSet->Fields(i)));
  NameColumns(columns);
  bool hasMemo = false;
  int recordSize = 1;
  for (const TDbfColumn& c : columns) {
    hasMemo = hasMemo || c.Type == 'M';
    recordSize += c.Width;
  }
  // Records start at 1 for the deletion flag; the header is 32 bytes, one 32-byte descriptor per
  // column and the 0x0D terminator, so three columns give 32 + 96 + 1 = 129 bytes.
  const int headerSize = HeaderSize + DescriptorSize * int(columns.size()) + 1;
  QByteArray out(headerSize, '\0');
  const QDate today = QDate::currentDate();
  // The first byte differs when the table has memo columns; bytes 1 to 3 hold today's date with
  // the year counted from 1900.
  out[0] = hasMemo ? char(0x8B) : char(0x03);
  out[1] = char(today.year() - 1900);
  out[2] = char(today.month());
  out[3] = char(today.day());
  PutLe(out, 8, uint32_t(headerSize), 2);
  PutLe(out, 10, uint32_t(recordSize), 2);
  for (int i = 0; i < columns.size(); ++i) {
    const int at = HeaderSize + DescriptorSize * i;
    std::memcpy(out.data() + at, columns[i].Name.constData(), size_t(columns[i].Name.size()));
    out[at + 11] = columns[i].Type;
    out[at + 16] = char(columns[i].Width);
    out[at + 17] = char(columns[i].Decimals);
  }
  out[headerSize - 1] = '\x0D';

  TMemoWriter memo;
  uint32_t count = 0;
  FDataSet->DisableControls();
  try {
    FDataSet->First();
    while (!FDataSet->Eof()) {
      // Each record starts with a blank, the not-deleted flag the reader requires.
      out += ' ';
      for (const TDbfColumn& c : columns) {
        // Cells longer than the column are cut; numbers and memo block numbers are right-aligned,
        // everything else left-aligned.
        const QByteArray cell = CellBytes(c, memo).left(c.Width);
        const QByteArray pad(c.Width - cell.size(), ' ');
        out += (c.Type == 'N' || c.Type == 'M') ? pad + cell : cell + pad;
      }
      ++count;
      FDataSet->Next();
    }
  } catch (...) {
    // Controls are turned back on before a failure propagates; no file is written then.
    FDataSet->EnableControls();
    throw;
  }
  FDataSet->EnableControls();
  // The record count is known only after the loop and is patched into bytes 4 to 7.
  PutLe(out, 4, count, 4);
  out += '\x1A';
  WriteFile(AFileName, out);
  // The table is written before the memo file, and the memo file only when a memo column exists.
  if (hasMemo) WriteFile(MemoFileOf(AFileName), memo.Finish(AFileName));
}

// ---- Reading ----

namespace {

// Column layout read from a table header; Offsets start at 1, after the deletion flag.
struct TDbfLayout {
  QVector<TDbfColumn> Columns;
  QVector<int> Offsets;   // of each column inside a record
  int HeaderSize = 0;
  int RecordSize = 0;
  uint32_t RecordCount = 0;
};

class TDbfReader {
public:
  // The whole file is held in memory; calls go ReadLayout, then LoadMemo when HasMemo, then
  // ReadRows.
  explicit TDbfReader(const QString& AFileName)
      : FFileName(AFileName), FData(vxDatasetFiles::ReadWholeFile(AFileName)) {}

  TDbfLayout ReadLayout() {
    if (FData.size() < HeaderSize + 1) Damaged(QStringLiteral("header"), QStringLiteral("the file is shorter than a dBASE header"));
    const int version = uint8_t(FData[0]) & 0x07;
    // Only the low three bits are checked, so both first bytes the writer uses pass.
    if (version != 3 && version != 4) Damaged(QStringLiteral("byte 0"), QStringLiteral("not a dBASE III or IV table"));
    TDbfLayout l;
    l.RecordCount = GetLe(FData, 4, 4);
    l.HeaderSize = int(GetLe(FData, 8, 2));
    l.RecordSize = int(GetLe(FData, 10, 2));
    if (l.HeaderSize < HeaderSize + 1 || l.HeaderSize > FData.size())
      Damaged(QStringLiteral("header"), QStringLiteral("header size %1 does not fit the file").arg(l.HeaderSize));
    int offset = 1;
    // Descriptors run until the 0x0D marker, each checked to end inside the announced header.
    for (int at = HeaderSize; FData[at] != '\x0D'; at += DescriptorSize) {
      if (at + DescriptorSize >= l.HeaderSize) Damaged(QStringLiteral("column descriptors"), QStringLiteral("no end marker"));
      l.Columns.append(ReadDescriptor(at, int(l.Columns.size()) + 1));
      l.Offsets.append(offset);
      offset += l.Columns.back().Width;
    }
    // Widths plus the flag byte must equal the record size: widths 10 and 8 give offsets 1 and 11
    // and a size of 19.
    if (offset != l.RecordSize)
      Damaged(QStringLiteral("header"), QStringLiteral("record size %1 differs from the columns' %2").arg(l.RecordSize).arg(offset));
    const qint64 need = qint64(l.HeaderSize) + qint64(l.RecordCount) * l.RecordSize;
    if (need > FData.size())
      Damaged(QStringLiteral("record %1").arg((FData.size() - l.HeaderSize) / l.RecordSize + 1),
              QStringLiteral("the file ends early: %1 records announced").arg(l.RecordCount));
    return l;
  }

  bool HasMemo(const TDbfLayout& l) const {
    for (const TDbfColumn& c : l.Columns)
      if (c.Type == 'M') return true;
    return false;
  }

  void LoadMemo() {
    FMemoName = MemoFileOf(FFileName);
    FMemo = vxDatasetFiles::ReadWholeFile(FMemoName);
  }

  // Every record from AFirstRow (deleted ones skipped).
  QVector<TRecord> ReadRows(const TDbfLayout& l, int AFirstRow) {
    QVector<TRecord> rows;
    for (uint32_t r = 0; r < l.RecordCount; ++r) {
      const qsizetype at = l.HeaderSize + qsizetype(r) * l.RecordSize;
      // AFirstRow is 1-based, so 3 skips records 1 and 2; records flagged "*" are deleted and
      // skipped, and any flag other than a blank is an error.
      if (int(r) + 1 < AFirstRow || FData[at] == '*') continue;
      if (FData[at] != ' ') Damaged(QStringLiteral("record %1").arg(r + 1), QStringLiteral("no deletion flag"));
      TRecord row;
      for (int c = 0; c < l.Columns.size(); ++c)
        row.append(ReadCell(l.Columns[c], FData.mid(at + l.Offsets[c], l.Columns[c].Width), int(r) + 1));
      rows.append(row);
    }
    return rows;
  }

private:
  [[noreturn]] void Damaged(const QString& APlace, const QString& AWhat) const {
    RaiseFileFormatError(FFileName, APlace, AWhat);
  }

  TDbfColumn ReadDescriptor(int at, int index) {
    TDbfColumn c;
    const QByteArray raw = FData.mid(at, 11);
    // The name ends at the first zero byte inside its 11 bytes, or takes all 11.
    c.Name = raw.left(raw.indexOf('\0') < 0 ? 11 : raw.indexOf('\0'));
    c.Type = FData[at + 11];
    c.Width = uint8_t(FData[at + 16]);
    c.Decimals = uint8_t(FData[at + 17]);
    if (!QByteArray("CNFDLM").contains(c.Type))
      Damaged(QStringLiteral("column %1").arg(index), QStringLiteral("unsupported column type '%1'").arg(QChar::fromLatin1(c.Type)));
    if (c.Width == 0) Damaged(QStringLiteral("column %1").arg(index), QStringLiteral("width 0"));
    return c;
  }

  Variant ReadCell(const TDbfColumn& c, const QByteArray& raw, int record) {
    // Every type but C uses the trimmed text; C keeps its leading blanks and drops only trailing
    // ones.
    const QByteArray text = raw.trimmed();
    auto bad = [&](const QString& what) {
      Damaged(QStringLiteral("record %1, column %2").arg(record).arg(vxAnsi::ToUnicode(c.Name)), what);
    };
    switch (c.Type) {
      case 'C': {
        QByteArray s = raw;
        while (s.endsWith(' ')) s.chop(1);
        return vxAnsi::ToUnicode(s);
      }
      case 'N': case 'F': {
        if (text.isEmpty()) return Variant::Null();
        bool ok = false;
        // Text without a point or exponent is tried as a 64-bit integer first; one out of that
        // range falls through to double.
        if (!text.contains('.') && !text.contains('e') && !text.contains('E')) {
          const qlonglong v = text.toLongLong(&ok);
          if (ok) return Variant(int64_t(v));
        }
        const double d = text.toDouble(&ok);
        if (!ok) bad(QStringLiteral("'%1' is not a number").arg(QString::fromLatin1(text)));
        return d;
      }
      case 'D': {
        if (text.isEmpty()) return Variant::Null();
        const QDate d = QDate::fromString(QString::fromLatin1(text), QStringLiteral("yyyyMMdd"));
        if (!d.isValid()) bad(QStringLiteral("'%1' is not a date").arg(QString::fromLatin1(text)));
        return Variant::FromDate(DateTime::FromQDate(d));
      }
      case 'L': {
        if (text.isEmpty() || text == "?") return Variant::Null();
        // Only the first character decides: T, t, Y or y is true, F, f, N or n false.
        if (QByteArray("TtYy").contains(text[0])) return true;
        if (QByteArray("FfNn").contains(text[0])) return false;
        bad(QStringLiteral("'%1' is not a logical value").arg(QString::fromLatin1(text)));
        return Variant::Null();
      }
      default: return ReadMemo(text, [&](const QString& what) { bad(what); });
    }
  }

  template <class Bad>
  Variant ReadMemo(const QByteArray& text, Bad bad) {
    if (text.isEmpty()) return Variant::Null();
    bool ok = false;
    const qlonglong block = text.toLongLong(&ok);
    if (!ok || block < 0) bad(QStringLiteral("'%1' is not a memo block").arg(QString::fromLatin1(text)));
    if (block == 0) return Variant::Null();
    const qint64 at = qint64(block) * MemoBlockSize;
    if (at + 8 > FMemo.size() || std::memcmp(FMemo.constData() + at, MemoStart, 2) != 0)
      bad(QStringLiteral("memo block %1 is missing from \"%2\"").arg(block).arg(FMemoName));
    const qint64 length = GetLe(FMemo, at + 4, 4);
    if (length < 8 || at + length > FMemo.size())
      bad(QStringLiteral("memo block %1 of \"%2\" runs past its end").arg(block).arg(FMemoName));
    // The stored length includes the 8-byte head, so skipping the head returns exactly the
    // content, without the 0x1F end byte.
    return FMemo.mid(at + 8, length - 8);
  }

  QString FFileName;
  QByteArray FData;
  QString FMemoName;
  QByteArray FMemo;
};

TSMIFieldType ImportType(const TDbfColumn& c) {
  switch (c.Type) {
    // Wider whole numbers than an integer field holds are read as floats.
    case 'N': case 'F': return c.Decimals > 0 || c.Width > 11 ? itFloat : itInteger;
    case 'D': return itDate;
    case 'L': return itBoolean;
    case 'M': return itMemo;
    default: return itString;
  }
}

}  // namespace

void TDbfImport::CreateMappings(const TSMIColumns& Columns) {
  FMappings.clear();
  // One entry per column in file order: the column's name when the dataset has that field,
  // otherwise empty.
  for (const TSMIColumn& c : Columns) FMappings.append(DataSet->FindField(c.FieldName) ? c.FieldName : QString());
}

void TDbfImport::Execute() {
  TDbfReader reader(SourceFileName);
  const TDbfLayout layout = reader.ReadLayout();
  if (reader.HasMemo(layout)) reader.LoadMemo();
  QVector<TRecord> rows = reader.ReadRows(layout, FirstRow);
  TSMIColumns columns;
  for (const TDbfColumn& c : layout.Columns)
    columns.append(TSMIColumn{vxAnsi::ToUnicode(c.Name), ImportType(c), c.Width});
  // A handler replaces CreateMappings and must fill the mappings itself, as TDBFEventHelper does.
  if (OnCreateStructure) OnCreateStructure(this, columns);
  else CreateMappings(columns);
  if (!DataSet->Active()) DataSet->Open();
  // Memo bytes are ANSI text for text fields and stay bytes for binary ones.
  for (int c = 0; c < FMappings.size() && c < layout.Columns.size(); ++c) {
    const TField* f = FMappings[c].isEmpty() ? nullptr : DataSet->FindField(FMappings[c]);
    const bool text = f && (IsStringType(f->DataType()) || f->DataType() == TFieldType::ftMemo ||
                            f->DataType() == TFieldType::ftWideMemo);
    if (layout.Columns[c].Type != 'M' || !text) continue;
    for (TRecord& row : rows)
      if (row[c].Type() == VarType::ByteArray) row[c] = vxAnsi::ToUnicode(row[c].ToByteArray());
  }
  vxDatasetFiles::AppendRows(DataSet, SourceFileName, FMappings, rows);
}

void TDBFEventHelper::DoCreateStructure(TDbfImport* Sender, TSMIColumns& Columns) {
  // Fields are defined only when the dataset has none; existing definitions are kept, and the
  // dataset is closed first since its definitions change.
  if (FDataSet->FieldDefs().IsEmpty()) {
    if (FDataSet->Active()) FDataSet->Close();
    for (int i = 0; i < Columns.size(); ++i) {
      TSMIColumn& c = Columns[i];
      // Missing sizes default to 30 and missing names to "Field" plus the 0-based column index;
      // the size is used only for string fields.
      if (c.Size == 0) c.Size = 30;
      if (c.FieldName.isEmpty()) c.FieldName = QStringLiteral("Field%1").arg(i);
      switch (c.DataType) {
        case itInteger: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftInteger); break;
        case itFloat: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftFloat); break;
        case itDateTime: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftDateTime); break;
        case itDate: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftDate); break;
        case itTime: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftTime); break;
        case itBoolean: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftBoolean); break;
        case itMemo: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftMemo); break;
        default: FDataSet->FieldDefs().Add(c.FieldName, TFieldType::ftString, c.Size); break;
      }
    }
  }
  // The dataset is opened in both cases, then the mappings are rebuilt against its fields.
  FDataSet->Open();
  Sender->ClearMappings();
  Sender->CreateMappings(Columns);
}
