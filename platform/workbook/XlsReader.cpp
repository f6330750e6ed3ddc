#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>

#include "platform/workbook/WorkbookReader.h"

namespace {
QString FreexlError(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return QStringLiteral("the file does not exist or cannot be read");
    case FREEXL_INSUFFICIENT_MEMORY: return QStringLiteral("out of memory");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return QStringLiteral("it holds no workbook");
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return QStringLiteral("it holds no worksheet");
    default: return QStringLiteral("it is damaged or not a workbook (freexl error %1)").arg(code);
  }
}

// freexl's date and time texts: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "HH:MM:SS".
TDateTime ParseDateTime(const char* text, int type) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  TDateTime date = 0;
  if (type == FREEXL_CELL_TIME) {
    std::sscanf(text, "%d:%d:%d", &h, &mi, &s);
  } else {
    std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    DateTime::TryEncodeDate(y, mo, d, date);
  }
  return date + (h * 3600 + mi * 60 + s) / 86400.0;
}
}  // namespace

TXlsReader::TXlsReader(const QString& AFileName) : FName(AFileName) { OpenPath(AFileName); }

TXlsReader::TXlsReader(const QByteArray& AFile, const QString& AName) : FName(AName) {
  // freexl reads only from a path: hand it an anonymous in-memory file by its /proc name.
  const int fd = memfd_create("workbook", MFD_CLOEXEC);
  if (fd < 0) Fail(FREEXL_INSUFFICIENT_MEMORY);
  qint64 done = 0;
  while (done < AFile.size()) {
    const ssize_t n = ::write(fd, AFile.constData() + done, static_cast<size_t>(AFile.size() - done));
    if (n <= 0) {
      ::close(fd);
      Fail(FREEXL_INSUFFICIENT_MEMORY);
    }
    done += n;
  }
  try {
    OpenPath(QStringLiteral("/proc/self/fd/%1").arg(fd));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);   // freexl keeps what it read
}

TXlsReader::~TXlsReader() {
  if (FHandle) freexl_close(FHandle);
}

void TXlsReader::OpenPath(const QString& APath) {
  int rc = freexl_open(QFile::encodeName(APath).constData(), &FHandle);
  if (rc != FREEXL_OK) {
    if (FHandle) freexl_close(FHandle);
    FHandle = nullptr;
    Fail(rc);
  }
  rc = freexl_select_active_worksheet(FHandle, 0);
  if (rc == FREEXL_OK) rc = freexl_worksheet_dimensions(FHandle, &FRows, &FColumns);
  if (rc != FREEXL_OK) Fail(rc);
}

void TXlsReader::Fail(int ACode) const {
  throw EWorkbookError(QStringLiteral("Cannot read the workbook \"%1\": %2").arg(FName, FreexlError(ACode)));
}

TSheetCell TXlsReader::Cell(int ARow, int ACol) const {
  TSheetCell cell;
  if (ARow < 0 || ACol < 0 || static_cast<unsigned>(ARow) >= FRows || ACol >= FColumns) return cell;
  FreeXL_CellValue v;
  const int rc = freexl_get_cell_value(FHandle, static_cast<unsigned>(ARow), static_cast<unsigned short>(ACol), &v);
  if (rc != FREEXL_OK) Fail(rc);
  switch (v.type) {
    case FREEXL_CELL_INT:
      cell.Type = TCellType::ctNumber;
      cell.Number = v.value.int_value;
      break;
    case FREEXL_CELL_DOUBLE:
      cell.Type = TCellType::ctNumber;
      cell.Number = v.value.double_value;
      break;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
      cell.Type = TCellType::ctText;
      cell.Text = QString::fromUtf8(v.value.text_value);
      break;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      cell.Type = TCellType::ctDateTime;
      cell.Number = ParseDateTime(v.value.text_value, v.type);
      break;
    default: break;
  }
  return cell;
}
