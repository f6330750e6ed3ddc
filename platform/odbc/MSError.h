#pragma once
// Server and driver messages as the access layer reports them. One ODBC diagnostic
// record becomes one TMSErrorItem; an error (class above 10, or a failure of the
// driver itself) is raised as EMSError carrying every record of the failed call.

#include <QString>
#include <QVector>

#include "platform/Exceptions.h"

struct TMSErrorItem {
  int ErrorCode = 0;      // the server's error number (native error); driver errors use the driver's own
  QString SQLState;       // five-character ODBC state
  int State = 0;          // the server's message state, when the driver reports it
  int Class = 0;          // severity; 0..10 informational, 11 and above errors
  QString Message;        // the message without the driver's "[vendor][component]" prefixes
  QString ServerName;
  QString ProcName;
  int LineNumber = 0;
  // A server message of severity 10 or less (PRINT, low RAISERROR, 5701...), not an error.
  bool Informational = false;

  bool IsInformational() const { return Informational; }
};

class EMSError : public EDatabaseError {
public:
  EMSError() : EDatabaseError(QString()) {}
  explicit EMSError(const QString& message) : EDatabaseError(message) {}
  // Builds the error from the records of one failed call; the first error record
  // decides number, state, class and text.
  explicit EMSError(const QVector<TMSErrorItem>& items);
  QString ClassName() const override { return QStringLiteral("EMSError"); }

  int ErrorCode() const { return FFirst.ErrorCode; }
  const QString& SQLState() const { return FFirst.SQLState; }
  int State() const { return FFirst.State; }
  int ErrorClass() const { return FFirst.Class; }
  const QString& ServerName() const { return FFirst.ServerName; }
  const QString& ProcName() const { return FFirst.ProcName; }
  int LineNumber() const { return FFirst.LineNumber; }
  const QVector<TMSErrorItem>& Errors() const { return FItems; }
  int ErrorCount() const { return FItems.size(); }

private:
  TMSErrorItem FFirst;
  QVector<TMSErrorItem> FItems;
};
