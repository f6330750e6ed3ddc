#pragma once
// The result columns of a statement without running it: SQL Server describes the first
// result set of a batch with sp_describe_first_result_set. The statement's '?' markers
// become @P1, @P2, ... declared with types taken from the values they would be bound
// to. A batch without a result set describes to no columns.

#include <QString>
#include <QVector>

#include "platform/Variant.h"
#include "platform/odbc/MSStatement.h"

struct TParsedSQL;

struct TMSDescribedColumn {
  TMSColumnDesc Desc;     // as ODBC would describe the column of the executed statement
  QString TypeName;       // the server's type name ("money", "varbinary(max)", ...)
  bool Hidden = false;    // a column the server added for browsing, not selected
};

// The parsed statement's text with @P1.. in place of its markers.
QString NamedMarkersText(const TParsedSQL& AParsed);
// "@P1 int, @P2 nvarchar(max)" for the values bound to the markers.
QString ParameterDeclarations(const QVector<Variant>& AValues);
// Runs the description on AStatement; the server's errors propagate.
QVector<TMSDescribedColumn> DescribeFirstResultSet(TMSStatement& AStatement, const TParsedSQL& AParsed,
                                                   const QVector<Variant>& AValues);
