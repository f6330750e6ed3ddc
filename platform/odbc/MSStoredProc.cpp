/*
 * Checks and splits procedure names, reads a procedure's parameters from the driver's catalog and
 * writes the call text for TMSStoredProc. SetStoredProcName validates the name with
 * SplitProcedureName, drops the old parameters and SQL, and builds the call at once when
 * connected. PrepareSQL reads the parameters through ReadParams when none exist and none were
 * read, then chooses between the ODBC call escape and a named exec. ReadParams runs
 * SQLProcedureColumns on a separate TMSStatement and replaces Params only after the whole result
 * was read and the procedure was found.
 */
#include "platform/odbc/MSStoredProc.h"

#include <sql.h>
#include <sqlext.h>

#include <QRegularExpression>

#include "platform/odbc/MSParams.h"
#include "platform/odbc/MSStatement.h"

namespace {
// Columns of SQLProcedureColumns' result, by the positions ODBC gives them.
enum ProcedureColumn {
  // Indices into the vector GetRow returns, which counts from 0, so index 0 (the catalog) and
  // index 8 are not read.
  pcOwner = 1, pcName = 2, pcColumnName = 3, pcColumnType = 4, pcDataType = 5, pcTypeName = 6, pcColumnSize = 7,
  pcDecimalDigits = 9
};

// The ODBC SQL type of a server type name; 0 for names this list does not know (user
// types), whose DATA_TYPE then stands.
int SQLTypeOfTypeName(const QString& AName) {
  // Built once, on the first call; money and smallmoney go as SQL_DECIMAL, sysname as
  // SQL_WVARCHAR, and time and datetimeoffset as the SQL Server codes of MSStatement.h.
  static const QHash<QString, int> types = {
      {QStringLiteral("bit"), SQL_BIT}, {QStringLiteral("tinyint"), SQL_TINYINT},
      {QStringLiteral("smallint"), SQL_SMALLINT}, {QStringLiteral("int"), SQL_INTEGER},
      {QStringLiteral("bigint"), SQL_BIGINT}, {QStringLiteral("real"), SQL_REAL}, {QStringLiteral("float"), SQL_FLOAT},
      {QStringLiteral("decimal"), SQL_DECIMAL}, {QStringLiteral("numeric"), SQL_NUMERIC},
      {QStringLiteral("money"), SQL_DECIMAL}, {QStringLiteral("smallmoney"), SQL_DECIMAL},
      {QStringLiteral("date"), SQL_TYPE_DATE}, {QStringLiteral("time"), kSqlSsTime2},
      {QStringLiteral("datetime"), SQL_TYPE_TIMESTAMP}, {QStringLiteral("datetime2"), SQL_TYPE_TIMESTAMP},
      {QStringLiteral("smalldatetime"), SQL_TYPE_TIMESTAMP}, {QStringLiteral("datetimeoffset"), kSqlSsTimestampOffset},
      {QStringLiteral("char"), SQL_CHAR}, {QStringLiteral("varchar"), SQL_VARCHAR},
      {QStringLiteral("text"), SQL_LONGVARCHAR}, {QStringLiteral("nchar"), SQL_WCHAR},
      {QStringLiteral("nvarchar"), SQL_WVARCHAR}, {QStringLiteral("sysname"), SQL_WVARCHAR},
      {QStringLiteral("ntext"), SQL_WLONGVARCHAR}, {QStringLiteral("xml"), kSqlSsXml},
      {QStringLiteral("binary"), SQL_BINARY}, {QStringLiteral("timestamp"), SQL_BINARY},
      {QStringLiteral("rowversion"), SQL_BINARY}, {QStringLiteral("varbinary"), SQL_VARBINARY},
      {QStringLiteral("image"), SQL_LONGVARBINARY}, {QStringLiteral("uniqueidentifier"), SQL_GUID},
      {QStringLiteral("sql_variant"), kSqlSsVariant},
  };
  // The lookup ignores case and surrounding blanks: " NVarChar " gives SQL_WVARCHAR, a user type
  // such as "my_type" gives 0.
  return types.value(AName.trimmed().toLower(), 0);
}

// Kinds the switch does not name, SQL_PARAM_INPUT and SQL_PARAM_TYPE_UNKNOWN among them, become
// inputs; ReadParams drops SQL_RESULT_COL rows before calling it.
TParamType ParamTypeOf(int AColumnType) {
  switch (AColumnType) {
    case SQL_PARAM_INPUT_OUTPUT: return TParamType::ptInputOutput;
    case SQL_PARAM_OUTPUT: return TParamType::ptOutput;
    case SQL_RETURN_VALUE: return TParamType::ptResult;
    default: return TParamType::ptInput;
  }
}

// Catalog cells that are Empty or Null read as an empty string or 0, so a parameter without
// DECIMAL_DIGITS gets scale 0.
QString TextOf(const Variant& v) { return v.IsEmptyOrNull() ? QString() : v.ToString(); }
int IntOf(const Variant& v) { return v.IsEmptyOrNull() ? 0 : int(v.ToInt64()); }

// One part of a multi-part name: a regular identifier, [bracketed] or "quoted".
bool ReadNamePart(const QString& s, qsizetype& i, QString& part) {
  const qsizetype n = s.size();
  // At the end of the text there is no part to read, so a name ending in a dot fails here.
  if (i >= n) return false;
  const QChar c = s.at(i);
  // A [ part closes at ] and a " part at "; a doubled closing character stands for one, so [a]]b]
  // gives a]b.
  if (c == u'[' || c == u'"') {
    const QChar close = c == u'[' ? QChar(u']') : c;
    for (qsizetype j = i + 1; j < n; ++j) {
      if (s.at(j) != close) {
        part.append(s.at(j));
        continue;
      }
      if (j + 1 < n && s.at(j + 1) == close) {
        part.append(close);
        ++j;
        continue;
      }
      // i moves past the closing character; an empty [] or "" part is rejected.
      i = j + 1;
      return !part.isEmpty();
    }
    // The text ended before the closing character.
    return false;
  }
  // Otherwise a regular identifier anchored at i: a letter, _, @ or # and then letters, digits, _,
  // @, # or $; a part starting with a digit or a dot does not match.
  static const QRegularExpression ident(QStringLiteral("[\\p{L}_@#][\\p{L}\\p{N}_@#$]*"));
  const QRegularExpressionMatch m = ident.match(s, i, QRegularExpression::NormalMatch,
                                                QRegularExpression::AnchorAtOffsetMatchOption);
  if (!m.hasMatch()) return false;
  part = m.captured();
  // The match starts at i, so i lands on the first character after the identifier.
  i += part.size();
  return true;
}
}  // namespace

bool SplitProcedureName(const QString& AName, QString& ACatalog, QString& ASchema, QString& AProcedure) {
  const QString name = AName.trimmed();
  QStringList parts;
  qsizetype i = 0;
  // Reads parts while a dot follows: "db..p" reads db, finds a second dot right after the first
  // and stores an empty schema, then reads p.
  for (;;) {
    QString part;
    // A part left empty ("db..name") stands for the default schema.
    const bool empty = !parts.isEmpty() && i < name.size() && name.at(i) == u'.';
    // An empty part is only taken when another dot follows, so ".p" and "db.p." are rejected here.
    if (!empty && !ReadNamePart(name, i, part)) return false;
    parts << part;
    if (i >= name.size() || name.at(i) != u'.') break;
    ++i;
  }
  // Whatever follows the parts must be a procedure number such as ";1", so "p x" or "p;" fails.
  static const QRegularExpression number(QStringLiteral("^;\\d+$"));
  if (i < name.size() && !number.match(name.mid(i)).hasMatch()) return false;
  // At most server.catalog.schema.name; with four parts the first is read but not returned.
  if (parts.size() > 4 || parts.last().isEmpty()) return false;
  AProcedure = parts.value(parts.size() - 1);
  ASchema = parts.size() >= 2 ? parts.value(parts.size() - 2) : QString();
  ACatalog = parts.size() >= 3 ? parts.value(parts.size() - 3) : QString();
  return true;
}

void TMSStoredProc::SetStoredProcName(const QString& AName) {
  QString catalog, schema, procedure;
  // The name is checked before anything is dropped, so a rejected name leaves the dataset as it
  // was.
  if (!SplitProcedureName(AName, catalog, schema, procedure))
    DatabaseError(QStringLiteral("'%1' is not a stored procedure name").arg(AName));
  // The open result and any preparation belong to the old call and go first.
  if (Active()) Close();
  UnPrepare();
  FStoredProcName = AName.trimmed();
  // Clearing FParamsRead and Params makes PrepareSQL read the new procedure's parameters from the
  // server.
  FParamsRead = false;
  Params().Clear();
  SQL().Clear();
  // Without an open connection the call is built later, when PrepareSQL next runs.
  if (Connection() && Connection()->Connected()) PrepareSQL();
}

void TMSStoredProc::ReadParams() {
  CheckConnection();
  QString catalog, schema, procedure;
  if (!SplitProcedureName(FStoredProcName, catalog, schema, procedure))
    DatabaseError(QStringLiteral("'%1' is not a stored procedure name").arg(FStoredProcName));
  // A separate statement on the same connection carries the catalog result.
  TMSStatement st(Connection());
  st.ProcedureColumns(catalog, schema, procedure);
  TParams params;
  QString owner;
  bool found = false;
  while (st.Fetch()) {
    const QVector<Variant> row = st.GetRow();
    // The name argument is a pattern ('_' matches any character) and an unqualified
    // name matches in every schema: only the procedure itself counts, in the first
    // schema that has it.
    const QString name = TextOf(row.value(pcName)).section(u';', 0, 0);
    if (name.compare(procedure, Qt::CaseInsensitive) != 0) continue;
    const QString rowOwner = TextOf(row.value(pcOwner));
    if (!found) owner = rowOwner;
    found = true;
    if (rowOwner.compare(owner, Qt::CaseInsensitive) != 0) continue;
    const int columnType = IntOf(row.value(pcColumnType));
    // Rows describing result set columns are not parameters.
    if (columnType == SQL_RESULT_COL) continue;
    const TParamType type = ParamTypeOf(columnType);
    QString paramName = TextOf(row.value(pcColumnName));
    if (paramName.startsWith(u'@')) paramName.remove(0, 1);
    // The return value gets the name RESULT whatever the catalog reports; PrepareSQL puts it
    // before '=' under that name.
    if (type == TParamType::ptResult) paramName = QStringLiteral("RESULT");
    static const QRegularExpression plain(QStringLiteral("^[\\p{L}\\p{N}_]+$"));
    // PrepareSQL writes each name into the call text as :name, so only letters, digits and _ pass;
    // a name with a space raises here.
    if (!plain.match(paramName).hasMatch())
      DatabaseError(QStringLiteral("Parameter '%1' of %2: such a name cannot be bound").arg(paramName, FStoredProcName));

    const QString typeName = TextOf(row.value(pcTypeName));
    TMSColumnDesc desc;
    // The type name wins over DATA_TYPE, so money becomes SQL_DECIMAL whatever type code the
    // driver gives.
    desc.SQLType = SQLTypeOfTypeName(typeName);
    if (desc.SQLType == 0) desc.SQLType = IntOf(row.value(pcDataType));
    const int64_t size = row.value(pcColumnSize).IsEmptyOrNull() ? 0 : row.value(pcColumnSize).ToInt64();
    // A COLUMN_SIZE of 0x3fffffff or more becomes 0, the size TMSColumnDesc uses for (max) and
    // long types.
    desc.Size = size >= 0x3fffffff ? 0 : size;
    // For decimal and numeric COLUMN_SIZE holds the digits, so it doubles as the precision.
    desc.Precision = int(desc.Size);
    desc.Scale = IntOf(row.value(pcDecimalDigits));
    const TMSFieldTypeInfo info = FieldTypeOfColumn(desc, [&typeName] { return typeName; });
    TParam& p = params.Add(paramName, type);
    p.SetDataType(info.Type);
    const bool sized = IsStringType(info.Type) || info.Type == TFieldType::ftBytes ||
                       info.Type == TFieldType::ftVarBytes;
    // Only text and byte types keep a size; numbers and dates get 0.
    p.SetSize(sized ? int(desc.Size) : 0);
    p.SetPrecision(desc.Precision);
    p.SetNumericScale(desc.Scale);
  }
  st.Close();
  // Params are replaced only after this check, so any raise above leaves the previous parameters
  // in place.
  if (!found) DatabaseError(QStringLiteral("Stored procedure '%1' not found").arg(FStoredProcName));
  Params() = params;
  FParamsRead = true;
}

void TMSStoredProc::PrepareSQL() {
  if (FStoredProcName.isEmpty()) DatabaseError(QStringLiteral("No stored procedure name is set"));
  // Parameters set up by hand (a non-empty Params) are used as they are and never read from the
  // server.
  if (!FParamsRead && Params().Count() == 0) ReadParams();
  TParams& params = Params();
  // Inputs never given a value take the procedure's defaults: trailing ones are left
  // out of the call, one in the middle needs the call with parameter names.
  int last = params.Count() - 1;
  auto leftOut = [&params](int i) {
    const TParam& p = params.Items(i);
    return (p.ParamType() == TParamType::ptInput || p.ParamType() == TParamType::ptUnknown) && p.Value().IsEmpty();
  };
  while (last >= 0 && leftOut(last)) --last;
  // Example: RESULT, a = 1, b never set, c OUTPUT, d never set: d is trimmed, last stops at c, and
  // b in the middle makes the call named.
  bool named = false;
  for (int i = 0; i <= last; ++i) named = named || leftOut(i);

  QString result;
  QStringList args;
  for (int i = 0; i <= last; ++i) {
    const TParam& p = params.Items(i);
    // The return value is never an argument; it goes before '=' in either form.
    if (p.ParamType() == TParamType::ptResult) {
      result = QLatin1Char(':') + p.Name();
      continue;
    }
    if (!named) {
      args << QLatin1Char(':') + p.Name();
    } else if (!leftOut(i)) {
      const bool output = p.ParamType() == TParamType::ptOutput || p.ParamType() == TParamType::ptInputOutput;
      args << QStringLiteral("@%1 = :%1%2").arg(p.Name(), output ? QStringLiteral(" OUTPUT") : QString());
    }
  }
  // The example gives "exec :RESULT = dbo.p @a = :a, @c = :c OUTPUT"; with b given a value it
  // would be "{:RESULT = call dbo.p(:a, :b, :c)}".
  QString text;
  if (named) {
    text = QStringLiteral("exec ") + (result.isEmpty() ? QString() : result + QStringLiteral(" = ")) +
           FStoredProcName + (args.isEmpty() ? QString() : QLatin1Char(' ') + args.join(QStringLiteral(", ")));
  } else {
    text = QStringLiteral("{") + (result.isEmpty() ? QString() : result + QStringLiteral(" = ")) +
           QStringLiteral("call ") + FStoredProcName +
           (args.isEmpty() ? QString() : QLatin1Char('(') + args.join(QStringLiteral(", ")) + QLatin1Char(')')) +
           QLatin1Char('}');
  }
  // Set only when the current SQL text is not already this call followed by "\r\n", so an
  // unchanged call leaves it untouched.
  if (SQL().Text() != text + QStringLiteral("\r\n")) SQL().SetText(text);
}
