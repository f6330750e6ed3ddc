/*
 * Translates between the dataset model's parameters and field types and the statement layer's ODBC
 * parameters and column descriptions. BuildCall looks up each marker's parameter through
 * BindableParam and converts it with BoundParamOf. It sends the text as parsed, unless an output
 * parameter appears outside a call escape; then it wraps the text in sp_executesql with
 * declarations from DeclaredTypeOf. The call's OutputTargets let TakeOutputs write the values read
 * back into the matching parameters through OutputValueFor. FieldTypeOfColumn goes the other way,
 * from a column's ODBC type to a field type, size and precision.
 */
#include "platform/odbc/MSParams.h"

#include <sql.h>
#include <sqlext.h>

#include <QRegularExpression>

#include "platform/odbc/MSDataSet.h"

namespace {
[[noreturn]] void ParamError(const QString& AMessage) { throw EDatabaseError(AMessage); }

bool IsCallEscape(const QString& AText) {
  // Matches "{call" or "{? = call" at the start, ignoring case and surrounding whitespace; call
  // must be followed by a whitespace character.
  static const QRegularExpression call(QStringLiteral("^\\s*\\{\\s*(\\?\\s*=\\s*)?call\\s"),
                                       QRegularExpression::CaseInsensitiveOption);
  return call.match(AText).hasMatch();
}

bool IsOutputType(TParamType t) {
  // ptResult counts as output, because a return value is read back like an output parameter.
  return t == TParamType::ptOutput || t == TParamType::ptInputOutput || t == TParamType::ptResult;
}

// 4000 and 8000 are the largest lengths nvarchar/nchar and binary/varbinary accept.
// SizedType("nvarchar", 5000, 4000, false) gives nvarchar(max), and a size of 20 gives
// nvarchar(20).
QString SizedType(const char* AName, int64_t ASize, int64_t ALimit, bool AMax) {
  if (AMax || ASize > ALimit) return QStringLiteral("%1(max)").arg(QLatin1String(AName));
  return QStringLiteral("%1(%2)").arg(QLatin1String(AName)).arg(ASize);
}
}  // namespace

TParam& BindableParam(TParams& AParams, const QString& AName) {
  TParam* p = AParams.FindParam(AName);
  if (!p) ParamError(QStringLiteral("Parameter '%1' not found").arg(AName));
  // A parameter is bindable when it has a data type or a non-empty value. The direction only
  // chooses the message.
  if (p->DataType() == TFieldType::ftUnknown && p->Value().IsEmpty()) {
    if (IsOutputType(p->ParamType()))
      ParamError(QStringLiteral("Parameter '%1' is an output parameter without a data type").arg(AName));
    ParamError(QStringLiteral("No value for parameter '%1'").arg(AName));
  }
  return *p;
}

int SQLTypeOfFieldType(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftString: case TFieldType::ftWideString: return SQL_WVARCHAR;
    case TFieldType::ftFixedChar: case TFieldType::ftFixedWideChar: return SQL_WCHAR;
    case TFieldType::ftMemo: case TFieldType::ftWideMemo: return SQL_WLONGVARCHAR;
    case TFieldType::ftShortint: case TFieldType::ftSmallint: return SQL_SMALLINT;
    case TFieldType::ftByte: return SQL_TINYINT;
    case TFieldType::ftWord: case TFieldType::ftInteger: case TFieldType::ftAutoInc: return SQL_INTEGER;
    case TFieldType::ftLongWord: case TFieldType::ftLargeint: return SQL_BIGINT;
    case TFieldType::ftBoolean: return SQL_BIT;
    case TFieldType::ftFloat: case TFieldType::ftExtended: return SQL_DOUBLE;
    case TFieldType::ftSingle: return SQL_REAL;
    case TFieldType::ftCurrency: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: return SQL_DECIMAL;
    case TFieldType::ftDate: return SQL_TYPE_DATE;
    case TFieldType::ftTime: return SQL_TYPE_TIME;
    case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: return SQL_TYPE_TIMESTAMP;
    case TFieldType::ftBytes: return SQL_BINARY;
    case TFieldType::ftVarBytes: return SQL_VARBINARY;
    case TFieldType::ftBlob: case TFieldType::ftGraphic: return SQL_LONGVARBINARY;
    case TFieldType::ftGuid: return SQL_GUID;
    case TFieldType::ftVariant: case TFieldType::ftUnknown: break;
  }
  // ftVariant and ftUnknown give 0, which DeclaredTypeOf reads as "take the type from the value".
  return 0;
}

TMSBoundParam BoundParamOf(const TParam& AParam) {
  TMSBoundParam b;
  b.Name = AParam.Name();
  b.Value = AParam.Value();
  // ptInput and ptUnknown leave the direction as TMSBoundParam initializes it.
  switch (AParam.ParamType()) {
    case TParamType::ptOutput: b.Direction = TMSParamDirection::pdOutput; break;
    case TParamType::ptInputOutput: b.Direction = TMSParamDirection::pdInputOutput; break;
    case TParamType::ptResult: b.Direction = TMSParamDirection::pdReturnValue; break;
    case TParamType::ptInput: case TParamType::ptUnknown: break;
  }
  b.SQLType = SQLTypeOfFieldType(AParam.DataType());
  b.Size = AParam.Size();
  b.Precision = AParam.Precision();
  b.Scale = AParam.NumericScale();
  // Currency is always declared decimal(19,4), the shape of money, whatever precision the
  // parameter carries.
  if (AParam.DataType() == TFieldType::ftCurrency) {
    b.Precision = 19;
    b.Scale = 4;
  }
  return b;
}

QString DeclaredTypeOf(const TMSBoundParam& AParam) {
  const int type = AParam.SQLType != 0 ? AParam.SQLType : SQLTypeOfValue(AParam.Value);
  const int64_t size = AParam.Size;
  const bool output = AParam.IsOutput();
  // Fractional-second digits for time and datetime2 default to 3 when no scale is set, so a
  // ftDateTime parameter with scale 0 declares datetime2(3).
  const int scale = AParam.Scale > 0 ? AParam.Scale : 3;
  switch (type) {
    case SQL_BIT: return QStringLiteral("bit");
    case SQL_TINYINT: return QStringLiteral("tinyint");
    case SQL_SMALLINT: return QStringLiteral("smallint");
    case SQL_INTEGER: return QStringLiteral("int");
    case SQL_BIGINT: return QStringLiteral("bigint");
    case SQL_REAL: return QStringLiteral("real");
    case SQL_FLOAT: case SQL_DOUBLE: return QStringLiteral("float");
    case SQL_DECIMAL: case SQL_NUMERIC:
      // The scale goes in as given, even 0. An unset precision falls back to decimal(19,4).
      if (AParam.Precision > 0) return QStringLiteral("decimal(%1,%2)").arg(AParam.Precision).arg(AParam.Scale);
      return QStringLiteral("decimal(19,4)");
    case SQL_TYPE_DATE: case SQL_DATE: return QStringLiteral("date");
    case SQL_TYPE_TIME: case SQL_TIME: case kSqlSsTime2: return QStringLiteral("time(%1)").arg(scale);
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return QStringLiteral("datetime2(%1)").arg(scale);
    case SQL_GUID: return QStringLiteral("uniqueidentifier");
    case kSqlSsVariant: return QStringLiteral("sql_variant");
    // A binary without a size is declared varbinary(max) rather than an unsized binary.
    case SQL_BINARY: return size > 0 ? SizedType("binary", size, 8000, false) : QStringLiteral("varbinary(max)");
    case SQL_VARBINARY: return SizedType("varbinary", size, 8000, size <= 0);
    case SQL_LONGVARBINARY: return QStringLiteral("varbinary(max)");
    // Narrow and wide fixed text are both declared nchar, matching the UTF-16 binding. Without a
    // size they fall through to the nvarchar rules below.
    case SQL_CHAR: case SQL_WCHAR:
      if (size > 0) return SizedType("nchar", size, 4000, false);
      break;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case kSqlSsXml: return QStringLiteral("nvarchar(max)");
    default: break;
  }
  // The varchar kinds and every unlisted type end here. A set size gives nvarchar(n), or
  // nvarchar(max) above 4000. Without a size, an output or a string longer than 4000 characters
  // gives nvarchar(max), so a 5000-character input declares nvarchar(max); anything else gives
  // nvarchar(4000).
  if (size > 0) return SizedType("nvarchar", size, 4000, false);
  const qsizetype length = AParam.Value.Type() == VarType::String ? AParam.Value.StrRef().size() : 0;
  return output || length > 4000 ? QStringLiteral("nvarchar(max)") : QStringLiteral("nvarchar(4000)");
}

Variant OutputValueFor(const TParam& AParam, const Variant& AValue) {
  // Empty and null results both come back as Null.
  if (AValue.IsEmptyOrNull()) return Variant::Null();
  switch (AParam.DataType()) {
    // Converts to the representation the data type keeps: ftBCD as currency, ftFMTBcd as double.
    // Types not listed, such as text and dates, keep the value as read.
    case TFieldType::ftCurrency: case TFieldType::ftBCD: return Variant(AValue.ToCurrency());
    case TFieldType::ftFloat: case TFieldType::ftSingle: case TFieldType::ftExtended: case TFieldType::ftFMTBcd:
      return Variant(AValue.ToDouble());
    case TFieldType::ftLongWord: case TFieldType::ftLargeint: return Variant(AValue.ToInt64());
    case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftSmallint: case TFieldType::ftWord:
    case TFieldType::ftInteger: case TFieldType::ftAutoInc:
      return Variant(AValue.ToInt());
    case TFieldType::ftBoolean: return Variant(AValue.ToBool());
    default: break;
  }
  return AValue;
}

TMSCall BuildCall(const TParsedSQL& AParsed, TParams& AParams) {
  TMSCall call;
  bool outputs = false;
  // BindableParam comes before "|| outputs", so every marker is still checked after an output is
  // found. A missing or unusable parameter raises before anything is built.
  for (const QString& name : AParsed.Positions) outputs = IsOutputType(BindableParam(AParams, name).ParamType()) || outputs;
  // Here each marker binds by position in order, so a name used twice is bound twice.
  if (!outputs || IsCallEscape(AParsed.Text)) {
    call.Text = AParsed.Text;
    for (const QString& name : AParsed.Positions) {
      call.Params << BoundParamOf(BindableParam(AParams, name));
      call.OutputTargets << (call.Params.last().IsOutput() ? name : QString());
    }
    return call;
  }
  // Through sp_executesql with the outputs declared: one @P per distinct name.
  const QStringList names = AParsed.Names();
  QString text;
  qsizetype from = 0;
  for (int i = 0; i < AParsed.Offsets.size(); ++i) {
    text.append(QStringView(AParsed.Text).mid(from, AParsed.Offsets[i] - from));
    int k = 0;
    while (names[k].compare(AParsed.Positions[i], Qt::CaseInsensitive) != 0) ++k;
    text.append(QStringLiteral("@P%1").arg(k + 1));
    from = AParsed.Offsets[i] + 1;
  }
  text.append(QStringView(AParsed.Text).mid(from));
  QStringList declarations;
  QVector<TMSBoundParam> values;
  // Values and declarations follow the order of names, for example "@P1 int OUTPUT, @P2
  // nvarchar(20)".
  for (int k = 0; k < names.size(); ++k) {
    values << BoundParamOf(BindableParam(AParams, names[k]));
    declarations << QStringLiteral("@P%1 %2%3")
                        .arg(k + 1)
                        .arg(DeclaredTypeOf(values.last()), values.last().IsOutput() ? QStringLiteral(" OUTPUT") : QString());
  }
  // sp_executesql takes the statement and the declaration list first, both sent as long wide text,
  // then the values.
  TMSBoundParam statement, definitions;
  statement.Value = text;
  statement.SQLType = SQL_WLONGVARCHAR;
  definitions.Value = declarations.join(QStringLiteral(", "));
  definitions.SQLType = SQL_WLONGVARCHAR;
  call.Params << statement << definitions << values;
  // Two empty targets keep OutputTargets aligned with Params, so TakeOutputs can pair them by
  // index.
  call.OutputTargets << QString() << QString();
  for (int k = 0; k < names.size(); ++k) call.OutputTargets << (values[k].IsOutput() ? names[k] : QString());
  // With two distinct names this gives {call sp_executesql(?, ?, ?, ?)}.
  call.Text = QStringLiteral("{call sp_executesql(?, ?") + QStringLiteral(", ?").repeated(names.size()) +
              QStringLiteral(")}");
  return call;
}

void TakeOutputs(const TMSStatement& AStatement, const QStringList& ATargets, TParams& AParams) {
  // Nothing is taken until the statement reports its output values ready.
  if (!AStatement.OutputsReady()) return;
  const QVector<Variant>& values = AStatement.OutputValues();
  // Pairs targets and values by position, stopping at the shorter list. A target whose parameter
  // is no longer found is skipped.
  for (int i = 0; i < ATargets.size() && i < values.size(); ++i) {
    if (ATargets[i].isEmpty()) continue;
    if (TParam* p = AParams.FindParam(ATargets[i])) p->SetValue(OutputValueFor(*p, values[i]));
  }
}

TMSFieldTypeInfo FieldTypeOfColumn(const TMSColumnDesc& c, const std::function<QString()>& ATypeName) {
  TMSFieldTypeInfo r;
  switch (c.SQLType) {
    case SQL_BIT: r.Type = TFieldType::ftBoolean; break;
    case SQL_TINYINT: r.Type = TFieldType::ftByte; break;
    case SQL_SMALLINT: r.Type = TFieldType::ftSmallint; break;
    case SQL_INTEGER: r.Type = TFieldType::ftInteger; break;
    case SQL_BIGINT: r.Type = TFieldType::ftLargeint; break;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: r.Type = TFieldType::ftFloat; break;
    case SQL_DECIMAL: case SQL_NUMERIC:
      // money and smallmoney arrive as decimal(19,4) / decimal(10,4): the type name tells.
      if (ATypeName().contains(QLatin1String("money"), Qt::CaseInsensitive)) {
        r.Type = TFieldType::ftCurrency;
      } else {
        // Scale up to 4 and precision up to 18 give ftBCD, anything wider ftFMTBcd, with the scale
        // kept in Size. decimal(10,2) gives ftBCD, Size 2, Precision 10; decimal(38,10) gives
        // ftFMTBcd.
        r.Type = c.Scale <= 4 && c.Precision <= 18 ? TFieldType::ftBCD : TFieldType::ftFMTBcd;
        r.Size = c.Scale;
        r.Precision = c.Precision;
      }
      break;
    case SQL_TYPE_DATE: case SQL_DATE: r.Type = TFieldType::ftDate; break;
    case SQL_TYPE_TIME: case SQL_TIME: case kSqlSsTime2: r.Type = TFieldType::ftTime; break;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: r.Type = TFieldType::ftDateTime; break;
    case SQL_GUID: r.Type = TFieldType::ftGuid; r.Size = 38; break;
    case SQL_CHAR: r.Type = TFieldType::ftFixedChar; r.Size = int(c.Size); break;
    case SQL_VARCHAR:
      // Size 0, which DescribeSystemType gives the (max) types, makes a memo instead of a string.
      // The wide and binary variable types below follow the same rule.
      r.Type = c.Size == 0 ? TFieldType::ftMemo : TFieldType::ftString;
      r.Size = int(c.Size);
      break;
    case SQL_LONGVARCHAR: r.Type = TFieldType::ftMemo; break;
    case SQL_WCHAR: r.Type = TFieldType::ftFixedWideChar; r.Size = int(c.Size); break;
    case SQL_WVARCHAR:
      r.Type = c.Size == 0 ? TFieldType::ftWideMemo : TFieldType::ftWideString;
      r.Size = int(c.Size);
      break;
    case SQL_WLONGVARCHAR: case kSqlSsXml: r.Type = TFieldType::ftWideMemo; break;
    case SQL_BINARY: r.Type = TFieldType::ftBytes; r.Size = int(c.Size); break;
    case SQL_VARBINARY:
      r.Type = c.Size == 0 ? TFieldType::ftBlob : TFieldType::ftVarBytes;
      r.Size = int(c.Size);
      break;
    case SQL_LONGVARBINARY: r.Type = TFieldType::ftBlob; break;
    case kSqlSsVariant: r.Type = TFieldType::ftVariant; break;
    case kSqlSsTimestampOffset: r.Type = TFieldType::ftWideString; r.Size = 34; break;
    // Unrecognised types are read as wide text, 255 characters long when the column reports no
    // size.
    default: r.Type = TFieldType::ftWideString; r.Size = c.Size > 0 ? int(c.Size) : 255; break;
  }
  return r;
}
