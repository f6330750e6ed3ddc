#include "platform/odbc/MSDataSet.h"

#include <sql.h>
#include <sqlext.h>

#include <QSet>

#include "platform/SqlMonitor.h"
#include "platform/odbc/MSDescribe.h"
#include "platform/odbc/MSStatement.h"

namespace {
bool IsIdentStart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }
bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@'; }

QString StatementTypeName(TStatementType t) {
  switch (t) {
    case TStatementType::stInsert: return QStringLiteral("SQLInsert");
    case TStatementType::stUpdate: return QStringLiteral("SQLUpdate");
    case TStatementType::stDelete: return QStringLiteral("SQLDelete");
    case TStatementType::stRefresh: return QStringLiteral("SQLRefresh");
    case TStatementType::stLock: return QStringLiteral("SQLLock");
    case TStatementType::stQuery: break;
  }
  return QStringLiteral("SQL");
}

void TrimRight(QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1) == u' ') --n;
  if (n != s.size()) s.truncate(n);
}

// Exact decimal text ("-12.3456", ".5", "1e3" not expected) to currency; false when
// the text is not a plain decimal number.
bool ParseCurrencyText(const QString& t, Currency& out) {
  qsizetype i = 0;
  const qsizetype n = t.size();
  while (i < n && t.at(i).isSpace()) ++i;
  bool neg = false;
  if (i < n && (t.at(i) == u'-' || t.at(i) == u'+')) neg = t.at(i++) == u'-';
  uint64_t whole = 0;
  int digits = 0;
  while (i < n && t.at(i).isDigit()) {
    whole = whole * 10 + uint64_t(t.at(i++).digitValue());
    if (++digits > 15) return false;
  }
  uint64_t frac = 0;
  int fracDigits = 0;
  bool roundUp = false;
  if (i < n && t.at(i) == u'.') {
    ++i;
    while (i < n && t.at(i).isDigit()) {
      if (fracDigits < 4) frac = frac * 10 + uint64_t(t.at(i).digitValue());
      else if (fracDigits == 4) roundUp = t.at(i).digitValue() >= 5;
      ++fracDigits;
      ++i;
      ++digits;
    }
  }
  if (digits == 0 || i != n) return false;
  for (int k = fracDigits; k < 4; ++k) frac *= 10;
  int64_t scaled = int64_t(whole * 10000 + frac + (roundUp ? 1 : 0));
  out.Scaled = neg ? -scaled : scaled;
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------

int MSDataTypes::FromSQLType(int sqlType) {
  switch (sqlType) {
    case SQL_CHAR: return msChar;
    case SQL_VARCHAR: return msVarchar;
    case SQL_LONGVARCHAR: return msText;
    default: return 0;
  }
}

const TDataTypeMap::Rule* TDataTypeMap::Find(int ADBType) const {
  for (const Rule& r : FRules)
    if (r.DBType == ADBType) return &r;
  return nullptr;
}

QStringList TParsedSQL::Names() const {
  QStringList names;
  for (const QString& p : Positions)
    if (!names.contains(p, Qt::CaseInsensitive)) names << p;
  return names;
}

TParsedSQL ParseSQLParams(const QString& ASQL) {
  TParsedSQL r;
  r.Text.reserve(ASQL.size());
  const qsizetype n = ASQL.size();
  qsizetype i = 0;
  auto copyUntil = [&](qsizetype end) {
    r.Text.append(QStringView(ASQL).mid(i, end - i));
    i = end;
  };
  while (i < n) {
    const QChar c = ASQL.at(i);
    if (c == u'\'' || c == u'"' || c == u'[') {
      // Literal, quoted name or bracketed name: up to the closing character; a doubled
      // closing character stays inside.
      const QChar close = c == u'[' ? QChar(u']') : c;
      qsizetype j = i + 1;
      while (j < n) {
        if (ASQL.at(j) == close) {
          if (j + 1 < n && ASQL.at(j + 1) == close) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      copyUntil(qMin(j, n));
    } else if (c == u'-' && i + 1 < n && ASQL.at(i + 1) == u'-') {
      qsizetype j = i + 2;
      while (j < n && ASQL.at(j) != u'\n') ++j;
      copyUntil(j);
    } else if (c == u'/' && i + 1 < n && ASQL.at(i + 1) == u'*') {
      const qsizetype end = ASQL.indexOf(QLatin1String("*/"), i + 2);
      copyUntil(end < 0 ? n : end + 2);
    } else if (c == u':' && i + 1 < n && ASQL.at(i + 1) == u':') {
      copyUntil(i + 2);
    } else if (c == u':' && i + 1 < n && IsIdentStart(ASQL.at(i + 1)) &&
               !(i > 0 && IsIdentChar(ASQL.at(i - 1)))) {
      qsizetype j = i + 1;
      while (j < n && (ASQL.at(j).isLetterOrNumber() || ASQL.at(j) == u'_')) ++j;
      r.Positions << ASQL.mid(i + 1, j - i - 1);
      r.Offsets << r.Text.size();
      r.Text.append(u'?');
      i = j;
    } else {
      r.Text.append(c);
      ++i;
    }
  }
  return r;
}

// ---------------------------------------------------------------------------
// TCustomMSDataSet

TCustomMSDataSet::TCustomMSDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TCustomMSDataSet::~TCustomMSDataSet() {
  Destroying();
  try {
    if (Active()) Close();
  } catch (...) {
  }
  DropStatement();
  if (FConnection) FConnection->RemoveFreeNotification(this);
}

void TCustomMSDataSet::SetConnection(TMSConnection* AConnection) {
  if (AConnection == FConnection) return;
  if (Active()) Close();
  DropStatement();
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = AConnection;
  if (FConnection) FConnection->FreeNotification(this);
}

void TCustomMSDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FConnection) {
    // The connection's statements died with its session.
    try {
      if (Active()) Close();
    } catch (...) {
    }
    FStatement.reset();
    FConnection = nullptr;
  }
}

TStringList& TCustomMSDataSet::SQLFor(TStatementType AType) {
  switch (AType) {
    case TStatementType::stInsert: return FSQLInsert;
    case TStatementType::stUpdate: return FSQLUpdate;
    case TStatementType::stDelete: return FSQLDelete;
    case TStatementType::stRefresh: return FSQLRefresh;
    case TStatementType::stLock: return FSQLLock;
    case TStatementType::stQuery: break;
  }
  return FSQL;
}

TParams& TCustomMSDataSet::Params() {
  const QString text = FSQL.Text();
  if (!FParamsValid || text != FParamsText) {
    TParams fresh;
    if (FParamCheck) {
      for (const QString& name : ParseSQLParams(text).Names()) fresh.Add(name);
    }
    fresh.AssignValues(FParams);
    FParams = fresh;
    FParamsText = text;
    FParamsValid = true;
  }
  return FParams;
}

TParsedSQL TCustomMSDataSet::ParsedSQL() const {
  if (!FParamCheck) return TParsedSQL{FSQL.Text(), {}, {}};
  return ParseSQLParams(FSQL.Text());
}

void TCustomMSDataSet::CheckConnection() const {
  if (!FConnection) DatabaseError(QStringLiteral("No connection is assigned to the dataset"));
}

QVector<Variant> TCustomMSDataSet::BindValues(const TParsedSQL& AParsed, TParams& AParams) const {
  QVector<Variant> values;
  values.reserve(AParsed.Positions.size());
  for (const QString& name : AParsed.Positions) {
    TParam* p = AParams.FindParam(name);
    if (!p) DatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
    if (p->Value().IsEmpty() && p->DataType() == TFieldType::ftUnknown)
      DatabaseError(QStringLiteral("No value for parameter '%1'").arg(name));
    values << (p->Value().IsEmpty() ? Variant::Null() : p->Value());
  }
  return values;
}

void TCustomMSDataSet::RunStatement(TMSStatement& AStatement, const TParsedSQL& AParsed, TParams& AParams) {
  const QVector<Variant> values = BindValues(AParsed, AParams);
  if (SqlMonitor::Active() && !values.isEmpty()) {
    QStringList shown;
    for (int i = 0; i < AParsed.Positions.size(); ++i)
      shown << QStringLiteral(":%1 = %2").arg(AParsed.Positions[i],
                                              values[i].IsNull() ? QStringLiteral("<NULL>") : values[i].ToString());
    SqlMonitor::Trace(this, shown.join(QLatin1Char('\n')), TDATraceFlag::tfParams);
  }
  try {
    AStatement.Execute(AParsed.Text, values);
  } catch (const Exception& e) {
    if (SqlMonitor::Active()) SqlMonitor::Trace(this, e.Message(), TDATraceFlag::tfError);
    throw;
  }
}

void TCustomMSDataSet::ApplyCommandTimeout(TMSStatement& AStatement) const {
  if (FCommandTimeout > 0) AStatement.SetQueryTimeout(FCommandTimeout);
}

void TCustomMSDataSet::DropStatement() {
  FStatement.reset();
  FStatementReady = false;
  FEndOfRows = true;
}

void TCustomMSDataSet::ExecuteQuery() {
  CheckConnection();
  DropStatement();
  auto st = std::make_unique<TMSStatement>(FConnection);
  ApplyCommandTimeout(*st);
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, FSQL.Text(), TDATraceFlag::tfStmt);
  RunStatement(*st, ParsedSQL(), Params());
  // Leading results without columns are the row counts of earlier statements of the batch.
  while (st->ColumnCount() == 0) {
    if (!st->MoreResults()) DatabaseError(QStringLiteral("The statement returns no result set to open"));
  }
  FStatement = std::move(st);
  FStatementReady = true;
}

void TCustomMSDataSet::UpdateFieldDefs() {
  if (Active()) return;
  CheckConnection();
  DropStatement();
  const TParsedSQL parsed = ParsedSQL();
  const QVector<Variant> values = BindValues(parsed, Params());
  TMSStatement st(FConnection);
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, FSQL.Text(), TDATraceFlag::tfStmt);
  const QVector<TMSDescribedColumn> described = DescribeFirstResultSet(st, parsed, values);
  QVector<TMSColumnDesc> cols;
  for (const TMSDescribedColumn& c : described) cols << c.Desc;
  DescribeColumns(cols, [&described](int i) { return described[i].TypeName; });
  for (int i = 0; i < described.size(); ++i) FieldDefs().Items(i).Hidden = described[i].Hidden;
  FReaders.clear();
}

void TCustomMSDataSet::InternalInitFieldDefs() {
  if (!FStatement || !FStatementReady) ExecuteQuery();
  void* handle = FStatement->Handle();
  DescribeColumns(FStatement->Columns(), [handle](int i) {
    SQLWCHAR name[64] = {0};
    SQLSMALLINT len = 0;
    SQLColAttributeW(handle, SQLUSMALLINT(i + 1), SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(name));
  });
}

void TCustomMSDataSet::DescribeColumns(const QVector<TMSColumnDesc>& cols,
                                       const std::function<QString(int)>& typeName) {
  FieldDefs().Clear();
  FReaders.clear();
  QSet<QString> used;
  for (int i = 0; i < cols.size(); ++i) {
    const TMSColumnDesc& c = cols[i];
    TFieldType type = TFieldType::ftUnknown;
    int size = 0;
    int precision = 0;
    switch (c.SQLType) {
      case SQL_BIT: type = TFieldType::ftBoolean; break;
      case SQL_TINYINT: type = TFieldType::ftByte; break;
      case SQL_SMALLINT: type = TFieldType::ftSmallint; break;
      case SQL_INTEGER: type = TFieldType::ftInteger; break;
      case SQL_BIGINT: type = TFieldType::ftLargeint; break;
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: type = TFieldType::ftFloat; break;
      case SQL_DECIMAL: case SQL_NUMERIC: {
        // money and smallmoney arrive as decimal(19,4) / decimal(10,4): the type name tells.
        if (typeName(i).contains(QLatin1String("money"), Qt::CaseInsensitive)) {
          type = TFieldType::ftCurrency;
        } else if (c.Scale <= 4 && c.Precision <= 18) {
          type = TFieldType::ftBCD;
          size = c.Scale;
          precision = c.Precision;
        } else {
          type = TFieldType::ftFMTBcd;
          size = c.Scale;
          precision = c.Precision;
        }
        break;
      }
      case SQL_TYPE_DATE: case SQL_DATE: type = TFieldType::ftDate; break;
      case SQL_TYPE_TIME: case SQL_TIME: case kSqlSsTime2: type = TFieldType::ftTime; break;
      case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: type = TFieldType::ftDateTime; break;
      case SQL_GUID: type = TFieldType::ftGuid; size = 38; break;
      case SQL_CHAR: type = TFieldType::ftFixedChar; size = int(c.Size); break;
      case SQL_VARCHAR:
        if (c.Size == 0) type = TFieldType::ftMemo;
        else { type = TFieldType::ftString; size = int(c.Size); }
        break;
      case SQL_LONGVARCHAR: type = TFieldType::ftMemo; break;
      case SQL_WCHAR: type = TFieldType::ftFixedWideChar; size = int(c.Size); break;
      case SQL_WVARCHAR:
        if (c.Size == 0) type = TFieldType::ftWideMemo;
        else { type = TFieldType::ftWideString; size = int(c.Size); }
        break;
      case SQL_WLONGVARCHAR: case kSqlSsXml: type = TFieldType::ftWideMemo; break;
      case SQL_BINARY: type = TFieldType::ftBytes; size = int(c.Size); break;
      case SQL_VARBINARY:
        if (c.Size == 0) type = TFieldType::ftBlob;
        else { type = TFieldType::ftVarBytes; size = int(c.Size); }
        break;
      case SQL_LONGVARBINARY: type = TFieldType::ftBlob; break;
      case kSqlSsVariant: type = TFieldType::ftVariant; break;
      case kSqlSsTimestampOffset: type = TFieldType::ftWideString; size = 34; break;
      default: type = TFieldType::ftWideString; size = c.Size > 0 ? int(c.Size) : 255; break;
    }
    if (const TDataTypeMap::Rule* rule = FDataTypeMap.Find(MSDataTypes::FromSQLType(c.SQLType)))
      type = rule->FieldType;

    // Unnamed and repeated columns get names of their own, so that every field can be found.
    QString name = c.Name.isEmpty() ? QStringLiteral("Column%1").arg(i + 1) : c.Name;
    if (used.contains(name.toLower())) {
      int k = 1;
      while (used.contains(QStringLiteral("%1_%2").arg(name).arg(k).toLower())) ++k;
      name = QStringLiteral("%1_%2").arg(name).arg(k);
    }
    used.insert(name.toLower());
    TFieldDef& d = FieldDefs().Add(name, type, size, false);
    d.Precision = precision;
    d.FieldNo = i + 1;

    ColumnReader r{ReadKind::Any, false};
    switch (type) {
      case TFieldType::ftBoolean: r.Kind = ReadKind::Bool; break;
      case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftSmallint: case TFieldType::ftWord:
      case TFieldType::ftInteger:
        r.Kind = ReadKind::Int32;
        break;
      case TFieldType::ftLongWord: case TFieldType::ftLargeint: case TFieldType::ftAutoInc: r.Kind = ReadKind::Int64; break;
      case TFieldType::ftFloat: case TFieldType::ftSingle: case TFieldType::ftExtended: case TFieldType::ftFMTBcd:
        r.Kind = ReadKind::Double;
        break;
      case TFieldType::ftCurrency: case TFieldType::ftBCD: r.Kind = ReadKind::Currency; break;
      case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
        r.Kind = ReadKind::DateTime;
        break;
      case TFieldType::ftGuid: r.Kind = ReadKind::Guid; break;
      case TFieldType::ftString: case TFieldType::ftWideString:
        r.Kind = ReadKind::String;
        r.Trim = FOptions.TrimVarChar;
        break;
      case TFieldType::ftFixedChar: case TFieldType::ftFixedWideChar:
        r.Kind = ReadKind::FixedString;
        r.Trim = FOptions.TrimFixedChar;
        break;
      case TFieldType::ftMemo: case TFieldType::ftWideMemo: r.Kind = ReadKind::Memo; break;
      case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftBlob: case TFieldType::ftGraphic:
        r.Kind = ReadKind::Bytes;
        break;
      default: break;
    }
    FReaders << r;
  }
}

Variant TCustomMSDataSet::ReadColumn(int col, const ColumnReader& r) {
  TMSStatement& st = *FStatement;
  switch (r.Kind) {
    case ReadKind::Bool: {
      const auto v = st.GetBool(col);
      return v ? Variant(*v) : Variant::Null();
    }
    case ReadKind::Int32: {
      const auto v = st.GetInt64(col);
      return v ? Variant(int(*v)) : Variant::Null();
    }
    case ReadKind::Int64: {
      const auto v = st.GetInt64(col);
      return v ? Variant(int64_t(*v)) : Variant::Null();
    }
    case ReadKind::Double: {
      const auto v = st.GetDouble(col);
      return v ? Variant(*v) : Variant::Null();
    }
    case ReadKind::Currency: {
      const auto v = st.GetString(col);
      if (!v) return Variant::Null();
      Currency c;
      if (!ParseCurrencyText(*v, c)) c = Currency::FromDouble(v->toDouble());
      return Variant(c);
    }
    case ReadKind::DateTime: {
      const auto v = st.GetDateTime(col);
      return v ? Variant::FromDate(*v) : Variant::Null();
    }
    case ReadKind::Guid: {
      const auto v = st.GetGuid(col);
      return v ? Variant(v->toString(QUuid::WithBraces).toUpper()) : Variant::Null();
    }
    case ReadKind::String:
    case ReadKind::FixedString: {
      auto v = st.GetString(col);
      if (!v) return Variant::Null();
      if (r.Trim) TrimRight(*v);
      return Variant(*v);
    }
    case ReadKind::Memo: {
      const auto v = st.GetString(col);
      return v ? Variant(*v) : Variant::Null();
    }
    case ReadKind::Bytes: {
      const auto v = st.GetBytes(col);
      return v ? Variant(*v) : Variant::Null();
    }
    case ReadKind::Any: break;
  }
  return st.GetVariant(col);
}

bool TCustomMSDataSet::ReadRows(int ACount) {
  if (!FStatement || FEndOfRows) return false;
  const int columns = FReaders.size();
  int read = 0;
  try {
    while (ACount < 0 || read < ACount) {
      if (!FStatement->Fetch()) {
        FEndOfRows = true;
        break;
      }
      TRecord rec;
      rec.reserve(columns);
      for (int c = 0; c < columns; ++c) rec.append(ReadColumn(c, FReaders[c]));
      Store().Insert(Store().Count(), std::move(rec));
      ++read;
    }
  } catch (const Exception& e) {
    if (SqlMonitor::Active()) SqlMonitor::Trace(this, e.Message(), TDATraceFlag::tfError);
    FailWhileFetching();
    throw;
  }
  FFetchedRows += read;
  if (FEndOfRows) {
    if (SqlMonitor::Active())
      SqlMonitor::Trace(this, QStringLiteral("Fetched %1 rows").arg(FFetchedRows), TDATraceFlag::tfQFetch);
    // Every row is here: the connection is free for other statements.
    DropStatement();
  }
  return read > 0;
}

void TCustomMSDataSet::FailWhileFetching() {
  DropStatement();
  // Rows read on demand: close the dataset rather than leave it with part of its rows.
  // While opening, the open sequence itself closes.
  if (!FInOpenCursor && Active()) {
    try {
      Close();
    } catch (...) {
    }
  }
}

void TCustomMSDataSet::OpenCursor() {
  FInOpenCursor = true;
  try {
    TDataSet::OpenCursor();
  } catch (...) {
    FInOpenCursor = false;
    DropStatement();
    throw;
  }
  FInOpenCursor = false;
}

void TCustomMSDataSet::InternalOpen() {
  FStatementReady = false;
  FEndOfRows = false;
  FFetchedRows = 0;
  if (FFetchAll) ReadRows(-1);
}

bool TCustomMSDataSet::FetchMoreRows() { return ReadRows(FFetchAll ? -1 : FFetchRows); }

void TCustomMSDataSet::InternalClose() {
  DropStatement();
  FReaders.clear();
}

void TCustomMSDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  const int recNo = RecNo();
  Close();
  Open();
  if (Active() && recNo > 1) SetRecNo(recNo);
}

void TCustomMSDataSet::UnPrepare() {
  if (!Active()) DropStatement();
}

void TCustomMSDataSet::Execute() {
  CheckConnection();
  if (Active()) Close();
  auto st = std::make_unique<TMSStatement>(FConnection);
  ApplyCommandTimeout(*st);
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, FSQL.Text(), TDATraceFlag::tfStmt);
  RunStatement(*st, ParsedSQL(), Params());
  int64_t total = -1;
  for (;;) {
    if (st->ColumnCount() > 0) {
      // The batch returns rows: the dataset opens on them.
      DropStatement();
      FStatement = std::move(st);
      FStatementReady = true;
      FRowsAffected = total;
      Open();
      break;
    }
    if (st->RowsAffected() >= 0) total = (total < 0 ? 0 : total) + st->RowsAffected();
    if (!st->MoreResults()) {
      FRowsAffected = total;
      break;
    }
  }
  if (AfterExecute) AfterExecute(this, true);
}

// --- applying changes ---------------------------------------------------------

void TCustomMSDataSet::DoBeforeUpdateExecute(TStatementTypes StatementTypes, TParams& AParams) {
  if (BeforeUpdateExecute) BeforeUpdateExecute(this, StatementTypes, AParams);
}

void TCustomMSDataSet::DoAfterUpdateExecute(TStatementTypes StatementTypes, TParams& AParams) {
  if (AfterUpdateExecute) AfterUpdateExecute(this, StatementTypes, AParams);
}

void TCustomMSDataSet::InternalPost(bool inserting, TRecord& values, const TRecord*) {
  if (FReadOnly) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
  ApplyChange(inserting ? TStatementType::stInsert : TStatementType::stUpdate, &values);
  if (inserting && FRefreshOptions.Contains(TRefreshOption::roAfterInsert)) RefreshRecord(values);
}

void TCustomMSDataSet::InternalDelete(const TRecord&) {
  if (FReadOnly) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
  ApplyChange(TStatementType::stDelete, nullptr);
}

namespace {
// Fills the parameters of a change statement from the current record: ":field" is the
// field's value, ":OLD_field" its value before the edit.
void FillChangeParams(TDataSet* ds, const TParsedSQL& parsed, TParams& params) {
  for (const QString& name : parsed.Names()) {
    TParam& p = params.Add(name);
    if (TField* f = ds->FindField(name)) {
      p.AssignField(f);
      continue;
    }
    if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive)) {
      if (TField* f = ds->FindField(name.mid(4))) {
        p.SetDataType(f->DataType());
        p.SetValue(f->OldValue().IsEmpty() ? Variant::Null() : f->OldValue());
        continue;
      }
    }
    ds->DatabaseError(QStringLiteral("Parameter '%1' names no field of the dataset").arg(name));
  }
}
}  // namespace

void TCustomMSDataSet::ApplyChange(TStatementType AType, TRecord*) {
  CheckConnection();
  const QString text = SQLFor(AType).Text();
  if (text.trimmed().isEmpty())
    DatabaseError(QStringLiteral("%1 is empty: no statement to apply the change with").arg(StatementTypeName(AType)));
  const TParsedSQL parsed = ParseSQLParams(text);
  TParams params;
  FillChangeParams(this, parsed, params);
  const TStatementTypes types{AType};
  DoBeforeUpdateExecute(types, params);
  TMSStatement st(FConnection);
  ApplyCommandTimeout(st);
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, text, TDATraceFlag::tfStmt);
  RunStatement(st, parsed, params);
  int64_t total = -1;
  do {
    if (st.RowsAffected() >= 0) total = (total < 0 ? 0 : total) + st.RowsAffected();
  } while (st.MoreResults());
  FRowsAffected = total;
  if (FOptions.StrictUpdate && total == 0 &&
      (AType == TStatementType::stUpdate || AType == TStatementType::stDelete))
    DatabaseError(QStringLiteral("Update failed. Found %1 records").arg(total));
  DoAfterUpdateExecute(types, params);
}

void TCustomMSDataSet::RefreshRecord(TRecord& AValues) {
  const QString text = FSQLRefresh.Text();
  if (text.trimmed().isEmpty()) return;
  const TParsedSQL parsed = ParseSQLParams(text);
  TParams params;
  FillChangeParams(this, parsed, params);
  TMSStatement st(FConnection);
  ApplyCommandTimeout(st);
  RunStatement(st, parsed, params);
  while (st.ColumnCount() == 0)
    if (!st.MoreResults()) return;
  if (!st.Fetch()) return;
  for (int c = 0; c < st.ColumnCount(); ++c) {
    const int slot = FieldDefs().IndexOf(st.Columns()[c].Name);
    Variant v = st.GetVariant(c);
    if (slot < 0 || slot >= AValues.size()) continue;
    const TFieldType t = FieldDefs().Items(slot).DataType;
    if (!v.IsNull() && (t == TFieldType::ftCurrency || t == TFieldType::ftBCD)) v = Variant(v.ToCurrency());
    AValues[slot] = v;
  }
  st.Close();
}
