/*
 * Shared steps of dataset file exports and imports: invariant date text, whole-file reads, a
 * writer of CR LF lines in the ANSI code page, row appending, and splitting of one delimited
 * record. TAnsiLineWriter gathers lines in one QString and converts and writes it once it reaches
 * 64K characters and in Close. Close must run for the last block to be written with its errors
 * reported.
 */
#include "component/vxdatabase/vxDatasetFiles.h"

#include "lib/vxLibAnsi.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"

namespace vxDatasetFiles {

namespace {
// Characters gathered before a block is converted and written.
constexpr qsizetype BlockChars = qsizetype{64} * 1024;
}  // namespace

QString IsoDateTimeText(TDateTime ADateTime, bool AWithDate) {
  // Invariant settings keep the separators independent of the user's locale.
  return DateTime::Format(AWithDate ? QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz") : QStringLiteral("hh:nn:ss.zzz"), ADateTime,
                          TFormatSettings::Invariant());
}

QByteArray ReadWholeFile(const QString& AFileName) {
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, f.errorString()));
  QByteArray data = f.readAll();
  // An empty result cannot tell an empty file from a failed read, so the device's error state
  // decides.
  if (f.error() != QFileDevice::NoError)
    throw EReadError(QStringLiteral("Cannot read file \"%1\". %2").arg(AFileName, f.errorString()));
  return data;
}

TAnsiLineWriter::TAnsiLineWriter(const QString& AFileName) : FFile(AFileName) {
  if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, FFile.errorString()));
  FBuffer.reserve(BlockChars + 1024);
}

TAnsiLineWriter::~TAnsiLineWriter() {
  if (!FFile.isOpen()) return;
  try {
    Close();
  } catch (const Exception&) {
    // The caller's own error is on its way; this one would only hide it.
  }
}

void TAnsiLineWriter::WriteLine(const QString& ALine) {
  FBuffer += ALine;
  EndLine();
}

void TAnsiLineWriter::EndLine() {
  FBuffer += QLatin1StringView("\r\n");
  // Tested only after CR LF, so no line is split between two conversions.
  if (FBuffer.size() >= BlockChars) WriteBuffered();
}

void TAnsiLineWriter::WriteBuffered() {
  const QByteArray bytes = vxAnsi::FromUnicode(FBuffer);
  FBuffer.clear();
  if (FFile.write(bytes) != bytes.size())
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(FFile.fileName(), FFile.errorString()));
}

void TAnsiLineWriter::Close() {
  if (!FFile.isOpen()) return;
  // The flush result is kept because close reports nothing. Once the file is closed, later calls
  // and the destructor return at once.
  WriteBuffered();
  const bool flushed = FFile.flush();
  FFile.close();
  if (!flushed) throw EWriteError(QStringLiteral("Cannot write file \"%1\".").arg(FFile.fileName()));
}

void AssignFieldValue(TField* AField, const Variant& AValue) {
  if (AField->IsBlob() && !AValue.IsEmptyOrNull()) {
    TMemoryStream m;
    // Text is stored as its UTF-8 bytes. The stream is rewound so LoadFromStream reads from its
    // start.
    m.WriteBytes(AValue.IsStr() ? AValue.StrRef().toUtf8() : AValue.ToByteArray());
    m.SetPosition(0);
    static_cast<TBlobField*>(AField)->LoadFromStream(m);
    return;
  }
  AField->SetValue(AValue);
}

void AppendRows(TDataSet* ADataset, const QString& AFileName, const QStringList& ANames,
                const QVector<TRecord>& ARows) {
  QVector<TField*> targets;
  // Null entries keep their place, so column indexes keep matching ANames.
  for (const QString& name : ANames) targets.append(ADataset->FindField(name));
  ADataset->DisableControls();
  int row = 0;
  int column = -1;
  try {
    for (; row < ARows.size(); ++row) {
      ADataset->Append();
      // Items past the last name are ignored, and names past the row's end leave their fields
      // unset.
      for (column = 0; column < targets.size() && column < ARows[row].size(); ++column)
        if (targets[column]) AssignFieldValue(targets[column], ARows[row][column]);
      // Reset before Post so that a failure there names no field.
      column = -1;
      ADataset->Post();
    }
  } catch (const Exception& e) {
    // Drops only the half-filled record; rows posted earlier stay. A failure in the third row at
    // column 1 reports record 3, field ANames[1], after 2 records.
    if (ADataset->State() == TDataSetState::dsInsert) ADataset->Cancel();
    ADataset->EnableControls();
    const QString field = column >= 0 ? QStringLiteral(", field %1").arg(ANames[column]) : QString();
    throw EDatabaseError(QStringLiteral("Import of \"%1\" stopped at record %2%3 after %4 records: %5")
                             .arg(AFileName)
                             .arg(row + 1)
                             .arg(field)
                             .arg(row)
                             .arg(e.Message()));
  }
  ADataset->EnableControls();
}

}  // namespace vxDatasetFiles

namespace vxDatasetFiles {

bool ReadRawRecord(const QString& AText, qsizetype& APos, QChar ADelimiter, QChar AQuote, QList<QStringView>& AItems,
                   int& ALines) {
  AItems.clear();
  const qsizetype n = AText.size();
  const QChar* s = AText.constData();
  qsizetype start = APos;
  qsizetype i = APos;
  bool quoted = false;
  bool itemStart = true;
  while (i < n) {
    const QChar c = s[i];
    if (quoted) {
      if (c == AQuote) {
        // A doubled quote is skipped as a pair and keeps the item quoted.
        if (i + 1 < n && s[i + 1] == AQuote) ++i;
        else quoted = false;
      } else if (c == u'\n') {
        ++ALines;
      }
      ++i;
      continue;
    }
    // A quote opens quoting only as an item's first character; elsewhere it is ordinary text.
    if (itemStart && c == AQuote) {
      quoted = true;
      itemStart = false;
      ++i;
      continue;
    }
    itemStart = false;
    if (c == ADelimiter) {
      AItems.append(QStringView(AText).mid(start, i - start));
      start = ++i;
      itemStart = true;
    } else if (c == u'\r' || c == u'\n') {
      break;
    } else {
      ++i;
    }
  }
  if (quoted) {
    APos = n;
    return false;
  }
  // An empty line yields no items, while a, yields two, the second of them empty.
  if (i > APos || !AItems.isEmpty()) AItems.append(QStringView(AText).mid(start, i - start));
  if (i < n) {
    // Example: in a,"b,c" CR LF x the record ends at index 7, and APos becomes 9, past the CR LF.
    i += (s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n') ? 2 : 1;
    ++ALines;
  }
  APos = i;
  return true;
}

}  // namespace vxDatasetFiles
