/*
 * Writes a one-sheet workbook as a record stream inside a compound file and reads it back before
 * saving. The Write methods append each cell record to FCells at once, collecting shared strings,
 * fonts, palette colours and cell formats on the side, and note in FExpected what each cell should
 * read back as. Close builds the global records, which need the sheet's offset, and the sheet,
 * wraps them with CompoundFile::Build, checks every expected cell through TXlsReader, and only
 * then writes the file through QSaveFile. Styles must come from CreateStyle before a cell uses
 * them.
 */
#include "platform/workbook/BiffWriter.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QSaveFile>
#include <QtEndian>
#include <cmath>
#include <cstring>

#include "platform/workbook/CompoundFile.h"
#include "platform/workbook/WorkbookReader.h"

namespace {
// Record types.
constexpr quint16 rtBOF = 0x0809, rtEOF = 0x000A, rtCodePage = 0x0042, rtWindow1 = 0x003D, rtDateMode = 0x0022,
                  rtFont = 0x0031, rtFormat = 0x041E, rtXF = 0x00E0, rtStyle = 0x0293, rtPalette = 0x0092,
                  rtBoundSheet = 0x0085, rtSST = 0x00FC, rtContinue = 0x003C, rtColInfo = 0x007D,
                  rtDimensions = 0x0200, rtWindow2 = 0x023E, rtNumber = 0x0203, rtLabelSST = 0x00FD,
                  rtBoolErr = 0x0205, rtBlank = 0x0201;
// Most bytes of data in one record; SharedStrings continues a longer table in CONTINUE records.
constexpr int kMaxRecord = 8224;
// User colours start at slot 8: palette entry i is colour index 8 + i.
constexpr int kFirstPaletteSlot = 8;
constexpr int kPaletteSize = 56;
constexpr quint16 kAutomaticColor = 0x7FFF;
constexpr int kDateTimeFormat = 164;   // the first number format a file may define
const char16_t* const kDateTimePattern = u"yyyy-mm-dd hh:mm:ss";

// Appends little-endian values to a byte array it does not own; calls chain.
class Bytes {
public:
  explicit Bytes(QByteArray& AOut) : FOut(AOut) {}
  Bytes& u8(int v) { FOut.append(static_cast<char>(v)); return *this; }
  Bytes& u16(int v) { char b[2]; qToLittleEndian<quint16>(static_cast<quint16>(v), b); FOut.append(b, 2); return *this; }
  Bytes& u32(quint32 v) { char b[4]; qToLittleEndian<quint32>(v, b); FOut.append(b, 4); return *this; }
  Bytes& f64(double v) { char b[8]; qToLittleEndian<double>(v, b); FOut.append(b, 8); return *this; }

private:
  QByteArray& FOut;
};

// A record is its type and data length, two little-endian bytes each, followed by the data.
void Record(QByteArray& out, quint16 type, const QByteArray& data) {
  Bytes(out).u16(type).u16(data.size());
  out += data;
}

// Decides the compressed form: when every character is at most U+00FF each goes as one byte,
// otherwise all go as two.
bool FitsLatin1(const QString& s) {
  for (QChar c : s)
    if (c.unicode() > 0xFF) return false;
  return true;
}

void Chars(QByteArray& out, const QString& s, bool latin1) {
  if (latin1) {
    out += s.toLatin1();
  } else {
    for (QChar c : s) Bytes(out).u16(c.unicode());
  }
}

// A string with a one-byte (short) or two-byte length, flags and characters.
QByteArray UnicodeString(const QString& s, bool shortLength) {
  // Example: "Arial" with a short length is 7 bytes: length 5, flag 0, then the five Latin-1
  // characters.
  QByteArray out;
  const bool latin1 = FitsLatin1(s);
  if (shortLength) Bytes(out).u8(s.size()); else Bytes(out).u16(s.size());
  Bytes(out).u8(latin1 ? 0 : 1);
  Chars(out, s, latin1);
  return out;
}

// How many characters of a string that starts after AUsed bytes of a record fit there
// and in one more record: freexl loses the string table at a string continued twice.
constexpr int TwoRecordChars(int AUsed, int ACharSize) {
  // The first record loses 3 bytes to the length and flags, the second 1 to its flag byte; from an
  // empty record that is 8221 + 8223 = 16444 one-byte or 4110 + 4111 = 8221 two-byte characters.
  return (kMaxRecord - AUsed - 3) / ACharSize + (kMaxRecord - 1) / ACharSize;
}

// The shared string table: SST and CONTINUE records, a string's characters split
// between records where they do not fit, its header never; a string that would span
// three records starts a record of its own.
void SharedStrings(QByteArray& out, const QStringList& strings, quint32 refs) {
  QByteArray rec;
  // The SST data opens with the total reference count and the number of distinct strings.
  Bytes(rec).u32(refs).u32(static_cast<quint32>(strings.size()));
  quint16 type = rtSST;
  auto flush = [&] {
    Record(out, type, rec);
    rec.clear();
    type = rtContinue;
  };
  for (const QString& s : strings) {
    const bool latin1 = FitsLatin1(s);
    const int charSize = latin1 ? 1 : 2;
    // A new record starts when the header and one character do not fit or the string would need a
    // third record: with 8000 bytes used, 221 + 8223 = 8444 one-byte characters fit, so a
    // 9000-character string moves on.
    if (rec.size() + 3 + charSize > kMaxRecord || TwoRecordChars(rec.size(), charSize) < s.size()) flush();
    Bytes(rec).u16(s.size()).u8(latin1 ? 0 : 1);
    int done = 0;
    while (done < s.size()) {
      int room = (kMaxRecord - rec.size()) / charSize;
      // A continued string repeats its flag byte at the start of the CONTINUE record, leaving 8223
      // bytes for characters.
      if (room == 0) {
        flush();
        Bytes(rec).u8(latin1 ? 0 : 1);
        room = (kMaxRecord - 1) / charSize;
      }
      const int n = qMin(room, static_cast<int>(s.size()) - done);
      Chars(rec, s.mid(done, n), latin1);
      done += n;
    }
  }
  // The last, partly filled record; with no strings it is the 8-byte SST header alone.
  flush();
}

// Without a set alignment the horizontal bits stay 0; right gives 3, centre 2, and left or any
// other set value 1.
quint16 AlignmentBits(const TCellStyle& s) {
  int alc = 0;   // general
  if (s.AlignmentSet)
    alc = s.Alignment == TAlignment::taRightJustify ? 3 : s.Alignment == TAlignment::taCenter ? 2 : 1;
  return static_cast<quint16>(alc | (2 << 4));   // bottom
}

// One XF record. AParentOrStyle: a style XF when true.
QByteArray XfRecord(int font, int format, bool styleXf, quint16 align, int fill) {
  QByteArray d;
  Bytes b(d);
  b.u16(font).u16(format).u16(styleXf ? 0xFFF5 : 0x0001).u8(align).u8(0);
  b.u8(0).u8(styleXf ? 0x00 : 0xFC);   // which attributes the cell format sets
  b.u32(0);                             // no borders
  // fill is 0 without a background, otherwise a palette index of 8 or more from ColorIndex, which
  // turns the solid pattern on and goes into the last field's low bits.
  b.u32(fill ? (1u << 26) : 0);         // solid fill pattern
  b.u16(fill ? (fill | (0x41 << 7)) : (0x40 | (0x41 << 7)));
  return d;
}

// Currency, date and time use fixed format numbers; date-time uses the pattern Globals writes at
// kDateTimeFormat; anything else gives 0.
int NumberFormatIndex(TCellNumberFormat f) {
  switch (f) {
    case TCellNumberFormat::nfCurrency: return 4;
    case TCellNumberFormat::nfDate: return 14;
    case TCellNumberFormat::nfTime: return 21;
    case TCellNumberFormat::nfDateTime: return kDateTimeFormat;
    default: return 0;
  }
}
}  // namespace

TBiffWriter::TBiffWriter(const QString& AFileName, const QString& ASheetName)
    : TWorkbookWriter(AFileName), FSheetName(ASheetName.left(31)) {}

TCellFont TBiffWriter::DefaultFont() const {
  TCellFont f;
  f.Name = QStringLiteral("Arial");
  f.Size = 10;
  return f;
}

// A font equal to DefaultFont is 0; any other is added once and found again by equality, the first
// one giving 5.
int TBiffWriter::FontIndex(const TCellFont& AFont) {
  if (AFont == DefaultFont()) return 0;
  int i = FFonts.indexOf(AFont);
  if (i < 0) {
    FFonts.append(AFont);
    i = FFonts.size() - 1;
  }
  return 5 + i;   // font index 4 does not exist: the four built-in fonts are 0 to 3
}

int TBiffWriter::ColorIndex(TCellColor AColor) {
  // A colour is looked up first, so a repeated colour takes one slot.
  int i = FPalette.indexOf(AColor);
  if (i < 0 && FPalette.size() < kPaletteSize) {
    FPalette.append(AColor);
    i = FPalette.size() - 1;
  }
  // With 56 colours held, a new one takes the held colour with the smallest squared red, green and
  // blue distance; on a tie the lower slot wins.
  if (i < 0) {   // the palette is full: the nearest colour in it
    auto dist = [AColor](TCellColor c) {
      const int dr = ((c >> 16) & 0xFF) - ((AColor >> 16) & 0xFF), dg = ((c >> 8) & 0xFF) - ((AColor >> 8) & 0xFF),
                db = (c & 0xFF) - (AColor & 0xFF);
      return dr * dr + dg * dg + db * db;
    };
    i = 0;
    for (int k = 1; k < FPalette.size(); ++k)
      if (dist(FPalette[k]) < dist(FPalette[i])) i = k;
  }
  return kFirstPaletteSlot + i;
}

int TBiffWriter::CreateStyle(const TCellStyle& AStyle) {
  TXF xf{FontIndex(AStyle.Font), NumberFormatIndex(AStyle.NumberFormat), AStyle,
         AStyle.Background == clNoColor ? 0 : ColorIndex(AStyle.Background)};
  // The font colour is only registered here, so Globals finds it in FPalette when it writes the
  // font.
  if (AStyle.Font.Color != clNoColor) ColorIndex(AStyle.Font.Color);
  FXfs.append(xf);
  // The first style gives kDefaultXf + 1, the position of its XF record, which Globals writes
  // right after the default cell XF.
  return kDefaultXf + FXfs.size();
}

void TBiffWriter::Track(int ARow, int ACol) {
  CheckCell(ARow, ACol);
  // A negative minimum means no cell was tracked yet.
  if (FRowMin < 0 || ARow < FRowMin) FRowMin = ARow;
  if (ARow > FRowMax) FRowMax = ARow;
  if (FColMin < 0 || ACol < FColMin) FColMin = ACol;
  if (ACol > FColMax) FColMax = ACol;
}

void TBiffWriter::Cell(quint16 AType, int ARow, int ACol, int AStyle, int AExtra) {
  Track(ARow, ACol);
  // Cell header: type, data length (row, column and XF take 6 bytes, plus AExtra for the value),
  // row, column, XF; the caller appends the value.
  Bytes(FCells).u16(AType).u16(6 + AExtra).u16(ARow).u16(ACol).u16(Xf(AStyle));
}

void TBiffWriter::WriteBlank(int ARow, int ACol, int AStyle) {
  // Without a style no record is written: the cell only widens the sheet's range and is not
  // checked on read-back.
  if (AStyle < 0) return Track(ARow, ACol);
  Cell(rtBlank, ARow, ACol, AStyle, 0);
  FExpected.append({ARow, ACol, TCellType::ctBlank, 0, TCellNumberFormat::nfGeneral});
}

void TBiffWriter::WriteText(int ARow, int ACol, const QString& AText, int AStyle) {
  if (AText.isEmpty()) return WriteBlank(ARow, ACol, AStyle);
  // The same limit SharedStrings applies to a string that starts a fresh record, so a longer text
  // would need a third record.
  const int most = TwoRecordChars(0, FitsLatin1(AText) ? 1 : 2);
  if (AText.size() > most)
    Fail(QStringLiteral("a text of %1 characters is longer than this format's check can read back (%2 characters at "
                        "most here; the XML workbook format holds up to 32767)")
             .arg(AText.size())
             .arg(most));
  // Equal texts share one table entry; FStringRefs still counts every cell.
  auto it = FStringIndex.constFind(AText);
  int index;
  if (it != FStringIndex.constEnd()) {
    index = it.value();
  } else {
    index = FStrings.size();
    FStrings.append(AText);
    FStringIndex.insert(AText, index);
  }
  ++FStringRefs;
  Cell(rtLabelSST, ARow, ACol, AStyle, 4);
  Bytes(FCells).u32(static_cast<quint32>(index));
  // The string's table index is kept as the number, so Verify can compare the text.
  FExpected.append({ARow, ACol, TCellType::ctText, static_cast<double>(index), TCellNumberFormat::nfGeneral});
}

void TBiffWriter::WriteNumber(int ARow, int ACol, double AValue, int AStyle) {
  if (!std::isfinite(AValue)) Fail(QStringLiteral("a number that is not finite cannot be stored"));
  Cell(rtNumber, ARow, ACol, AStyle, 8);
  Bytes(FCells).f64(AValue);
  // A style number s picks FXfs[s - kDefaultXf - 1], the inverse of CreateStyle's numbering: style
  // kDefaultXf + 1 reads FXfs[0].
  const TCellNumberFormat f = AStyle < 0 ? TCellNumberFormat::nfGeneral : FXfs[AStyle - kDefaultXf - 1].Style.NumberFormat;
  const bool date = f == TCellNumberFormat::nfDate || f == TCellNumberFormat::nfTime || f == TCellNumberFormat::nfDateTime;
  // Date and time formats make Verify compare the value as a date to the second.
  FExpected.append({ARow, ACol, date ? TCellType::ctDateTime : TCellType::ctNumber, AValue, f});
}

void TBiffWriter::WriteBoolean(int ARow, int ACol, bool AValue, int AStyle) {
  Cell(rtBoolErr, ARow, ACol, AStyle, 2);
  Bytes(FCells).u8(AValue ? 1 : 0).u8(0);
  FExpected.append({ARow, ACol, TCellType::ctBoolean, AValue ? 1.0 : 0.0, TCellNumberFormat::nfGeneral});
}

void TBiffWriter::SetColumnWidth(int ACol, double AWidth) {
  // Widths of columns past MaxColumns are ignored; others are clamped to 0 to 255.
  if (ACol < MaxColumns()) FWidths.insert(ACol, qBound(0.0, AWidth, 255.0));
}

QByteArray TBiffWriter::Globals(quint32 ASheetOffset) const {
  QByteArray g;
  QByteArray d;
  Bytes(d).u16(0x0600).u16(0x0005).u16(0x0DBB).u16(0x07CC).u32(0).u32(6);
  Record(g, rtBOF, d);
  d.clear();
  Bytes(d).u16(1200);
  Record(g, rtCodePage, d);
  d.clear();
  Bytes(d).u16(0x0168).u16(0x001E).u16(0x3A5C).u16(0x2328).u16(0x0038).u16(0).u16(0).u16(1).u16(0x0258);
  Record(g, rtWindow1, d);
  d.clear();
  Bytes(d).u16(0);
  Record(g, rtDateMode, d);

  auto font = [&](const TCellFont& f) {
    QByteArray r;
    // The automatic colour without a font colour, otherwise its slot in FPalette counted from
    // kFirstPaletteSlot.
    const int colour = f.Color == clNoColor ? kAutomaticColor : kFirstPaletteSlot + FPalette.indexOf(f.Color);
    // Height goes in twentieths of a point: size 10 writes 200.
    Bytes(r).u16(qRound(f.Size * 20)).u16((f.Italic ? 0x02 : 0) | (f.StrikeOut ? 0x08 : 0)).u16(colour)
        .u16(f.Bold ? 700 : 400).u16(0).u8(f.Underline ? 1 : 0).u8(0).u8(0).u8(0);
    r += UnicodeString(f.Name.left(255), true);
    Record(g, rtFont, r);
  };
  // Four copies of the default font fill indexes 0 to 3; FFonts follow from index 5 as FontIndex
  // numbers them.
  for (int i = 0; i < 4; ++i) font(DefaultFont());
  for (const TCellFont& f : FFonts) font(f);

  d.clear();
  Bytes(d).u16(kDateTimeFormat);
  d += UnicodeString(QString::fromUtf16(kDateTimePattern), false);
  Record(g, rtFormat, d);

  const quint16 styleAlign = 0x20;
  // Style XFs 0 to kDefaultXf - 1, then the default cell XF at kDefaultXf, then the created styles
  // in order.
  for (int i = 0; i < kDefaultXf; ++i) Record(g, rtXF, XfRecord(i >= 1 && i <= 4 ? (i + 1) / 2 : 0, 0, true, styleAlign, 0));
  Record(g, rtXF, XfRecord(0, 0, false, styleAlign, 0));
  for (const TXF& xf : FXfs) Record(g, rtXF, XfRecord(xf.Font, xf.Format, false, AlignmentBits(xf.Style), xf.FillColor));

  d.clear();
  Bytes(d).u16(0x8000).u8(0).u8(0xFF);
  Record(g, rtStyle, d);

  // The palette is only written when a colour was used; unused slots are written as 0.
  if (!FPalette.isEmpty()) {
    d.clear();
    Bytes(d).u16(kPaletteSize);
    for (int i = 0; i < kPaletteSize; ++i) {
      const TCellColor c = i < FPalette.size() ? FPalette[i] : 0;
      Bytes(d).u8((c >> 16) & 0xFF).u8((c >> 8) & 0xFF).u8(c & 0xFF).u8(0);
    }
    Record(g, rtPalette, d);
  }

  d.clear();
  // The sheet's offset from the start of the stream, which Build finds by a first pass.
  Bytes(d).u32(ASheetOffset).u16(0);
  d += UnicodeString(FSheetName, true);
  Record(g, rtBoundSheet, d);

  // The shared string table comes last in the globals, after the sheet's entry.
  SharedStrings(g, FStrings, FStringRefs);
  Record(g, rtEOF, QByteArray());
  return g;
}

QByteArray TBiffWriter::Sheet() const {
  QByteArray s;
  QByteArray d;
  Bytes(d).u16(0x0600).u16(0x0010).u16(0x0DBB).u16(0x07CC).u32(0).u32(6);
  Record(s, rtBOF, d);
  for (auto it = FWidths.constBegin(); it != FWidths.constEnd(); ++it) {
    d.clear();
    // Width in 1/256 of a character: 12.5 writes 3200.
    Bytes(d).u16(it.key()).u16(it.key()).u16(qRound(it.value() * 256)).u16(kDefaultXf).u16(0).u16(0);
    Record(s, rtColInfo, d);
  }
  d.clear();
  const bool empty = FRowMin < 0;
  // The range ends one past the last row and column: cells in rows 2 to 5 write 2 and 6.
  Bytes(d).u32(empty ? 0 : FRowMin).u32(empty ? 0 : FRowMax + 1).u16(empty ? 0 : FColMin).u16(empty ? 0 : FColMax + 1).u16(0);
  Record(s, rtDimensions, d);
  s += FCells;
  d.clear();
  Bytes(d).u16(0x06B6).u16(0).u16(0).u32(0x40).u16(0).u16(0).u32(0);
  Record(s, rtWindow2, d);
  Record(s, rtEOF, QByteArray());
  return s;
}

QByteArray TBiffWriter::Build() const {
  // The sheet's offset goes into the globals, whose size does not depend on it.
  const QByteArray sheetless = Globals(0);
  // The offset is a four-byte field, so this pass has the measured size and the sheet starts right
  // after it.
  QByteArray stream = Globals(static_cast<quint32>(sheetless.size()));
  stream += Sheet();
  // Checked before wrapping, since CompoundFile takes at most kMaxStream bytes.
  if (stream.size() > CompoundFile::kMaxStream)
    Fail(QStringLiteral("the workbook is larger than this format can hold (%1 bytes)").arg(stream.size()));
  return CompoundFile::Build(QStringLiteral("Workbook"), stream);
}

void TBiffWriter::Verify(const QByteArray& AFile) const {
  // The built bytes are read back in memory before anything is written to disk.
  TXlsReader reader(AFile, FileName());
  for (const TExpected& e : FExpected) {
    const TSheetCell got = reader.Cell(e.Row, e.Col);
    // freexl reads Boolean cells as the numbers 0 and 1.
    bool same = got.Type == (e.Type == TCellType::ctBoolean ? TCellType::ctNumber : e.Type);
    if (same) {
      switch (e.Type) {
        // Text cells compare against the string at the recorded table index.
        case TCellType::ctText: same = got.Text == FStrings[static_cast<int>(e.Number)]; break;
        case TCellType::ctNumber:
        case TCellType::ctBoolean: same = got.Number == e.Number; break;
        // The written serial is converted with DateTimeFromSerial, and the difference in days
        // times 86400 must be under one second.
        case TCellType::ctDateTime:
          // freexl reads dates to the second.
          same = std::fabs(got.Number - Workbook::DateTimeFromSerial(e.Number)) * 86400.0 < 1.0; break;
        case TCellType::ctBlank: break;
      }
    }
    if (!same)
      Fail(QStringLiteral("the file did not read back as written (cell %1%2)").arg(Workbook::ColumnName(e.Col)).arg(e.Row + 1));
  }
}

void TBiffWriter::Close() {
  // FClosed is set before building, so after a failed build, check or save a second Close does
  // nothing.
  if (FClosed) return;
  FClosed = true;
  const QByteArray file = Build();
  Verify(file);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves any old file as it was.
  QSaveFile out(FileName());
  if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit())
    Fail(out.errorString());
}
