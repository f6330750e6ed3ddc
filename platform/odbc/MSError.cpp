/*
 * Takes the first non-informational record for the error's details and message, falling back to
 * the first record when that leaves no message.
 */
#include "platform/odbc/MSError.h"

EMSError::EMSError(const QVector<TMSErrorItem>& items) : EDatabaseError(QString()), FItems(items) {
  for (const TMSErrorItem& item : items)
    if (!item.IsInformational()) {
      FFirst = item;
      break;
    }
  if (FFirst.Message.isEmpty() && !items.isEmpty()) FFirst = items.first();
  SetMessage(FFirst.Message);
}
