#pragma once
// Parameters of the dataset model (TParam) as the statement layer binds them, and the
// server's types of parameters and columns as the dataset model names them.
//
// Binding. A parameter's data type decides the ODBC SQL type it is sent as (text of
// every kind as UTF-16; (max) types when no size is set), its parameter type the
// direction (ptResult: the procedure's return value). A parameter without a data type
// is sent as its value says.
//
// Output parameters of statements. The driver wraps a statement with parameters into
// sp_executesql itself but declares none of them OUTPUT, so no value would come back.
// A statement with an output parameter is therefore sent as
//   {call sp_executesql(?, ?, ?...)}
// with the text (its markers named @P1, @P2... per distinct parameter name), the
// declarations ("@P1 int OUTPUT, @P2 nvarchar(20)") and the values, which is what SQL
// Server's own drivers send. A procedure call in the ODBC escape ("{? = call p(?)}")
// goes as it stands: the driver sends it as a remote procedure call that returns its
// outputs.

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "platform/Dataset.h"
#include "platform/odbc/MSStatement.h"

struct TParsedSQL;

// The ODBC SQL type a parameter of this data type is sent as (0: taken from the value).
int SQLTypeOfFieldType(TFieldType AType);
// The statement layer's parameter for a dataset parameter.
TMSBoundParam BoundParamOf(const TParam& AParam);
// The T-SQL type of a bound parameter for a declaration ("int", "nvarchar(20)",
// "decimal(19,4)", "nvarchar(max)"...).
QString DeclaredTypeOf(const TMSBoundParam& AParam);
// A value the statement read back for an output parameter, as the parameter's data
// type keeps it (currency for money and BCD, double for the float kinds...).
Variant OutputValueFor(const TParam& AParam, const Variant& AValue);

// The parameter a marker stands for; raises EDatabaseError when it is missing, is an
// input without a value and a data type, or an output without a data type.
TParam& BindableParam(TParams& AParams, const QString& AName);

// A call of a parsed statement: the text to run, its parameters by position and, by
// position, the name of the dataset parameter each output belongs to ("" for inputs).
struct TMSCall {
  QString Text;
  QVector<TMSBoundParam> Params;
  QStringList OutputTargets;
};
// Builds the call of AParsed with the values and types of AParams (see the top); raises
// EDatabaseError for a marker without a parameter, an input without a value and type,
// or an output without a data type.
TMSCall BuildCall(const TParsedSQL& AParsed, TParams& AParams);
// Gives each output parameter of AParams the value the statement read back for it.
void TakeOutputs(const TMSStatement& AStatement, const QStringList& ATargets, TParams& AParams);

// The field type, size (characters, bytes, or digits after the point for BCD) and
// precision for a column or parameter of the server; ATypeName gives the server's type
// name, asked only for decimal columns (it tells money from decimal).
struct TMSFieldTypeInfo {
  TFieldType Type = TFieldType::ftUnknown;
  int Size = 0;
  int Precision = 0;
};
TMSFieldTypeInfo FieldTypeOfColumn(const TMSColumnDesc& AColumn, const std::function<QString()>& ATypeName);
