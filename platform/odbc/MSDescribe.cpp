/*
 * Asks SQL Server for the columns a statement would return without running it, and turns the
 * answer into the ODBC column descriptions the statement layer uses. NamedMarkersText and
 * ParameterDeclarations turn the parsed markers and their values into the @tsql and @params
 * arguments. DescribeFirstResultSet runs sys.sp_describe_first_result_set and skips results
 * without columns. It then finds the description's columns by name, maps each row's system type
 * through DescribeSystemType and returns the columns in ordinal order.
 */
#include "platform/odbc/MSDescribe.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

#include "platform/odbc/MSDataSet.h"
#include "platform/odbc/MSParams.h"

namespace {
// The ODBC description of a column of a system type (sys.types ids); max_length is in
// bytes, -1 for the (max) types.
void DescribeSystemType(int typeId, int maxLength, TMSColumnDesc& d) {
  // A (max) type's -1 becomes size 0. FieldTypeOfColumn reads size 0 as a memo or blob, so
  // varbinary(max) gives SQL_VARBINARY with Size 0 and then ftBlob.
  const int64_t bytes = maxLength < 0 ? 0 : maxLength;
  switch (typeId) {
    case 34: d.SQLType = SQL_LONGVARBINARY; break;                    // image
    case 35: d.SQLType = SQL_LONGVARCHAR; break;                      // text
    case 36: d.SQLType = SQL_GUID; break;                             // uniqueidentifier
    case 40: d.SQLType = SQL_TYPE_DATE; break;                        // date
    case 41: d.SQLType = kSqlSsTime2; break;                          // time
    case 42: case 58: case 61: d.SQLType = SQL_TYPE_TIMESTAMP; break; // datetime2, smalldatetime, datetime
    case 43: d.SQLType = kSqlSsTimestampOffset; break;                // datetimeoffset
    case 48: d.SQLType = SQL_TINYINT; break;
    case 52: d.SQLType = SQL_SMALLINT; break;
    case 56: d.SQLType = SQL_INTEGER; break;
    case 59: d.SQLType = SQL_REAL; break;
    case 62: d.SQLType = SQL_FLOAT; break;
    case 60: case 122: d.SQLType = SQL_DECIMAL; break;                // money, smallmoney
    case 98: d.SQLType = kSqlSsVariant; break;                        // sql_variant
    case 99: d.SQLType = SQL_WLONGVARCHAR; break;                     // ntext
    case 104: d.SQLType = SQL_BIT; break;
    case 106: d.SQLType = SQL_DECIMAL; break;
    case 108: d.SQLType = SQL_NUMERIC; break;
    case 127: d.SQLType = SQL_BIGINT; break;
    case 165: d.SQLType = SQL_VARBINARY; d.Size = bytes; break;
    case 167: d.SQLType = SQL_VARCHAR; d.Size = bytes; break;
    case 173: case 189: d.SQLType = SQL_BINARY; d.Size = bytes; break;   // binary, rowversion
    case 175: d.SQLType = SQL_CHAR; d.Size = bytes; break;
    // The wide-character types take their size in characters, half the byte length: max_length 40
    // gives Size 20.
    case 231: d.SQLType = SQL_WVARCHAR; d.Size = bytes / 2; break;
    case 239: d.SQLType = SQL_WCHAR; d.Size = bytes / 2; break;
    case 241: d.SQLType = kSqlSsXml; break;
    default: d.SQLType = SQL_LONGVARBINARY; break;                    // CLR types arrive as bytes
  }
}

// Columns are looked up by name, ignoring case, so the order in which the procedure returns them
// does not matter. A missing one raises EDatabaseError before any row is read.
int ColumnIndex(const TMSStatement& st, const char* name) {
  const QVector<TMSColumnDesc>& cols = st.Columns();
  for (int i = 0; i < cols.size(); ++i)
    if (cols[i].Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return i;
  throw EDatabaseError(QStringLiteral("The server's description of the result set has no column %1")
                           .arg(QLatin1String(name)));
}

// Null reads as 0, so a row without precision or scale leaves Precision and Scale at 0.
int IntOf(const Variant& v) { return v.IsEmptyOrNull() ? 0 : int(v.ToInt64()); }
}  // namespace

QString NamedMarkersText(const TParsedSQL& AParsed) {
  QString text;
  // Reserves room for each one-character marker growing into "@Pn".
  text.reserve(AParsed.Text.size() + AParsed.Offsets.size() * 3);
  qsizetype from = 0;
  for (int i = 0; i < AParsed.Offsets.size(); ++i) {
    // Copies the text up to each marker, and the +1 below skips the single '?' at the offset.
    // Numbering is per marker, so "a=? and b=?" becomes "a=@P1 and b=@P2".
    text.append(QStringView(AParsed.Text).mid(from, AParsed.Offsets[i] - from));
    text.append(QStringLiteral("@P%1").arg(i + 1));
    from = AParsed.Offsets[i] + 1;
  }
  text.append(QStringView(AParsed.Text).mid(from));
  return text;
}

QString ParameterDeclarations(const QVector<Variant>& AValues) {
  QStringList items;
  for (int i = 0; i < AValues.size(); ++i) {
    // A fresh TMSBoundParam carries only the value, so the declaration comes from the value's own
    // type.
    TMSBoundParam p;
    p.Value = AValues[i];
    items << QStringLiteral("@P%1 %2").arg(i + 1).arg(DeclaredTypeOf(p));
  }
  return items.join(QStringLiteral(", "));
}

QVector<TMSDescribedColumn> DescribeFirstResultSet(TMSStatement& AStatement, const TParsedSQL& AParsed,
                                                   const QVector<Variant>& AValues) {
  const QString declarations = ParameterDeclarations(AValues);
  // With no values the declaration list is empty and @params is sent as NULL rather than as an
  // empty string.
  AStatement.Execute(QStringLiteral("exec sys.sp_describe_first_result_set @tsql = ?, @params = ?, "
                                    "@browse_information_mode = 0"),
                     {Variant(NamedMarkersText(AParsed)),
                      declarations.isEmpty() ? Variant::Null() : Variant(declarations)});
  // Skips results that carry no columns. When none has columns, the batch describes to nothing and
  // an empty list is returned.
  while (AStatement.ColumnCount() == 0)
    if (!AStatement.MoreResults()) return {};
  const int hidden = ColumnIndex(AStatement, "is_hidden"), ordinal = ColumnIndex(AStatement, "column_ordinal"),
            name = ColumnIndex(AStatement, "name"), nullable = ColumnIndex(AStatement, "is_nullable"),
            typeId = ColumnIndex(AStatement, "system_type_id"), typeName = ColumnIndex(AStatement, "system_type_name"),
            maxLength = ColumnIndex(AStatement, "max_length"), precision = ColumnIndex(AStatement, "precision"),
            scale = ColumnIndex(AStatement, "scale");
  // Rows are kept with their column_ordinal and stable-sorted afterwards, so the result follows
  // the ordinal, not the fetch order. Rows with equal ordinals keep their fetch order.
  QVector<std::pair<int, TMSDescribedColumn>> rows;
  while (AStatement.Fetch()) {
    const QVector<Variant> r = AStatement.GetRow();
    TMSDescribedColumn c;
    // Null text columns become empty strings, and null flags below read as false.
    c.Desc.Name = r[name].IsEmptyOrNull() ? QString() : r[name].ToString();
    c.Desc.Nullable = !r[nullable].IsEmptyOrNull() && r[nullable].ToBool();
    c.Desc.Precision = IntOf(r[precision]);
    c.Desc.Scale = IntOf(r[scale]);
    DescribeSystemType(IntOf(r[typeId]), IntOf(r[maxLength]), c.Desc);
    c.TypeName = r[typeName].IsEmptyOrNull() ? QString() : r[typeName].ToString();
    c.Hidden = !r[hidden].IsEmptyOrNull() && r[hidden].ToBool();
    rows.append({IntOf(r[ordinal]), c});
  }
  AStatement.Close();
  // The sort runs after the statement is closed, on rows already copied out of it.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QVector<TMSDescribedColumn> result;
  for (auto& row : rows) result << std::move(row.second);
  return result;
}
