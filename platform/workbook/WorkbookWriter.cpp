#include "platform/workbook/WorkbookWriter.h"

int TWorkbookWriter::Style(const TCellStyle& AStyle) {
  auto it = FStyles.constFind(AStyle);
  if (it != FStyles.constEnd()) return it.value();
  const int handle = CreateStyle(AStyle);
  FStyles.insert(AStyle, handle);
  return handle;
}

void TWorkbookWriter::CheckCell(int ARow, int ACol) const {
  if (ARow >= MaxRows())
    Fail(QStringLiteral("the format holds at most %1 rows").arg(MaxRows()));
  if (ACol >= MaxColumns())
    Fail(QStringLiteral("the format holds at most %1 columns").arg(MaxColumns()));
}

void TWorkbookWriter::Fail(const QString& AWhy) const {
  throw EWorkbookError(QStringLiteral("Cannot write the workbook \"%1\": %2").arg(FFileName, AWhy));
}
