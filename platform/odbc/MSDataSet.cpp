/*
 * Runs a dataset's SQL through ODBC statements of its TMSConnection and turns the results into
 * fields and stored rows. ParseSQLParams replaces ":name" markers with positional '?' markers and
 * keeps each occurrence's name, so that BindValues and RunStatement can send the values in order.
 * Opening runs the query once (ExecuteQuery through RunOwnCall) and describes its columns into
 * field definitions plus one ColumnReader each. ReadRows then fetches rows into the store, all at
 * once or in batches. Posting and deleting go through the dataset service's updater. ApplyChange
 * and RefreshRecord run on a separate change statement, so the open query's statement keeps its
 * place.
 */
#include "platform/odbc/MSDataSet.h"

#include <sql.h>
#include <sqlext.h>

#include <QSet>

#include "platform/SqlMonitor.h"
#include "platform/odbc/MSDataSetService.h"
#include "platform/odbc/MSDescribe.h"
#include "platform/odbc/MSParams.h"
#include "platform/odbc/MSStatement.h"

namespace {
// A marker name must begin with a letter, digit or underscore, so ":=" or ": " stays plain text.
bool IsIdentStart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }
// A prefix right after one of these characters belongs to a word, not a marker: in "a:b" the ":b"
// is copied unchanged.
bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@'; }

// Gives the property name used in the "is empty" error of ApplyChange; stQuery falls through to
// "SQL".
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

// Removes trailing U+0020 spaces only; tabs and other whitespace stay, and the string is truncated
// only when something was removed.
void TrimRight(QString& s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1) == u' ') --n;
  if (n != s.size()) s.truncate(n);
}

}  // namespace

// ---------------------------------------------------------------------------

int MSDataTypes::FromSQLType(int sqlType) {
  // Only the three character types map to a code; every other SQL type gives 0.
  switch (sqlType) {
    case SQL_CHAR: return msChar;
    case SQL_VARCHAR: return msVarchar;
    case SQL_LONGVARCHAR: return msText;
    default: return 0;
  }
}

// Linear search: when two rules share a DBType the first one wins; returns null when none matches.
const TDataTypeMap::Rule* TDataTypeMap::Find(int ADBType) const {
  for (const Rule& r : FRules)
    if (r.DBType == ADBType) return &r;
  return nullptr;
}

// Distinct names in order of first appearance, compared case-insensitively: ":ID ... :id" yields
// the single name "ID". Positions keeps every occurrence for binding.
QStringList TParsedSQL::Names() const {
  QStringList names;
  for (const QString& p : Positions)
    if (!names.contains(p, Qt::CaseInsensitive)) names << p;
  return names;
}

// One left-to-right pass copies the text. It skips markers inside literals, quoted or bracketed
// names and comments. For each "prefix+name" it calls AOnMarker with the name and the output
// offset where the replacement starts, and the returned text takes the marker's place.
QString ReplaceSQLMarkers(const QString& ASQL, QChar APrefix,
                          const std::function<QString(const QString& AName, qsizetype AOffset)>& AOnMarker) {
  QString out;
  out.reserve(ASQL.size());
  const qsizetype n = ASQL.size();
  qsizetype i = 0;
  // Appends the untouched span from i up to end and moves i there.
  auto copyUntil = [&](qsizetype end) {
    out.append(QStringView(ASQL).mid(i, end - i));
    i = end;
  };
  while (i < n) {
    const QChar c = ASQL.at(i);
    if (c == u'\'' || c == u'"' || c == u'[') {
      // Literal, quoted name or bracketed name: up to the closing character; a doubled
      // closing character stays inside.
      const QChar close = c == u'[' ? QChar(u']') : c;
      // A doubled closing character is an escaped one: in "'it''s :x'" the scan continues past
      // "''", so ":x" stays inside the literal. An unterminated literal runs to the end of the
      // text.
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
      // A "--" comment runs to the newline; the newline itself is copied by the plain-character
      // branch.
      qsizetype j = i + 2;
      while (j < n && ASQL.at(j) != u'\n') ++j;
      copyUntil(j);
    } else if (c == u'/' && i + 1 < n && ASQL.at(i + 1) == u'*') {
      const qsizetype end = ASQL.indexOf(QLatin1String("*/"), i + 2);
      copyUntil(end < 0 ? n : end + 2);
    } else if (c == APrefix && i + 1 < n && ASQL.at(i + 1) == APrefix) {
      // A doubled prefix such as "::" is copied as both characters and is never a marker.
      copyUntil(i + 2);
    } else if (c == APrefix && i + 1 < n && IsIdentStart(ASQL.at(i + 1)) &&
               !(i > 0 && IsIdentChar(ASQL.at(i - 1)))) {
      // The name takes letters, digits and underscores only, so in ":id$x" the name is "id" and
      // "$x" is copied as text.
      qsizetype j = i + 1;
      while (j < n && (ASQL.at(j).isLetterOrNumber() || ASQL.at(j) == u'_')) ++j;
      // The offset is the output length before the replacement: "WHERE id = :id" reports offset
      // 11.
      out.append(AOnMarker(ASQL.mid(i + 1, j - i - 1), out.size()));
      i = j;
    } else {
      out.append(c);
      ++i;
    }
  }
  return out;
}

// Each marker becomes '?', with names and offsets in order of occurrence: "a=:x or b=:x" gives
// Text "a=? or b=?" and Positions [x, x].
TParsedSQL ParseSQLParams(const QString& ASQL) {
  TParsedSQL r;
  r.Text = ReplaceSQLMarkers(ASQL, u':', [&r](const QString& AName, qsizetype AOffset) {
    r.Positions << AName;
    r.Offsets << AOffset;
    return QStringLiteral("?");
  });
  return r;
}

// ---------------------------------------------------------------------------
// TCustomMSDataSet

TCustomMSDataSet::TCustomMSDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

// Close errors are swallowed because a destructor must not throw. The statements are freed before
// the free notification is removed, while FConnection still points at the connection.
TCustomMSDataSet::~TCustomMSDataSet() {
  Destroying();
  try {
    if (Active()) Close();
  } catch (...) {
  }
  DropStatement(true);
  FChangeStatement.reset();
  if (FConnection) FConnection->RemoveFreeNotification(this);
}

// Changing the connection closes the dataset and drops the prepared state and both statements.
// Those statements were made on the old connection, so they are freed before FConnection changes.
void TCustomMSDataSet::SetConnection(TMSConnection* AConnection) {
  if (AConnection == FConnection) return;
  if (Active()) Close();
  FPrepared = false;
  DropStatement(true);
  FChangeStatement.reset();
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = AConnection;
  if (FConnection) FConnection->FreeNotification(this);
}

void TCustomMSDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  // Clearing FConnection here keeps the dataset from holding a pointer to a component being
  // removed; errors while closing are swallowed.
  if (Operation == TOperation::opRemove && AComponent == FConnection) {
    // The connection's statements died with its session.
    try {
      if (Active()) Close();
    } catch (...) {
    }
    FPrepared = false;
    DropStatement(true);
    FChangeStatement.reset();
    FConnection = nullptr;
  }
}

// stQuery, and any value without its own list, maps to the main SQL.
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
  // When parameters do not come from the SQL, the list is whatever the user built.
  if (!ParamsFromSQL()) return FParams;
  const QString text = ExpandedSQL();
  // The list is rebuilt only when the expanded text changed. AssignValues receives the old list so
  // existing values can carry over. With FParamCheck off, the rebuilt list is empty.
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

// Rebuilt from the raw SQL, not the expanded text, whenever that text differs from the cached
// FMacrosText.
TMacros& TCustomMSDataSet::Macros() {
  const QString text = FSQL.Text();
  if (!FMacrosValid || text != FMacrosText) {
    FMacros.Rebuild(text);
    FMacrosText = text;
    FMacrosValid = true;
  }
  return FMacros;
}

// Being const, it cannot rebuild the macros, so the text stays unexpanded until Macros() has been
// called for the current SQL.
QString TCustomMSDataSet::ExpandedSQL() const {
  const QString text = FSQL.Text();
  // Macros named by an older text are of no use for this one.
  if (!FMacrosValid || text != FMacrosText) return text;
  return FMacros.Expand(text);
}

TParsedSQL TCustomMSDataSet::ParsedSQL() const {
  const QString text = ExpandedSQL();
  // With FParamCheck off, the text is sent as it stands and any ":name" reaches the server
  // literally.
  if (!FParamCheck) return TParsedSQL{text, {}, {}};
  return ParseSQLParams(text);
}

void TCustomMSDataSet::CheckConnection() const {
  if (!FConnection) DatabaseError(QStringLiteral("No connection is assigned to the dataset"));
}

// One value per marker occurrence, in Positions order, so a name used twice is bound twice; empty
// values are sent as Null.
QVector<Variant> TCustomMSDataSet::BindValues(const TParsedSQL& AParsed, TParams& AParams) const {
  QVector<Variant> values;
  values.reserve(AParsed.Positions.size());
  for (const QString& name : AParsed.Positions) {
    const TParam& p = BindableParam(AParams, name);
    values << (p.Value().IsEmpty() ? Variant::Null() : p.Value());
  }
  return values;
}

// Runs a parsed statement with parameters taken from AParams and returns the call's output
// targets. Only the dataset's own statement with FPrepared set uses prepare-then-execute, and it
// re-prepares only when the call text differs from what was prepared. Any other statement is
// executed directly. Errors are traced and rethrown unchanged.
QStringList TCustomMSDataSet::RunStatement(TMSStatement& AStatement, const TParsedSQL& AParsed, TParams& AParams) {
  const TMSCall call = BuildCall(AParsed, AParams);
  if (SqlMonitor::Active() && !AParsed.Positions.isEmpty()) {
    QStringList shown;
    for (const QString& name : AParsed.Positions) {
      const Variant& v = AParams.ParamByName(name).Value();
      shown << QStringLiteral(":%1 = %2").arg(name, v.IsEmptyOrNull() ? QStringLiteral("<NULL>") : v.ToString());
    }
    SqlMonitor::Trace(this, shown.join(QLatin1Char('\n')), TDATraceFlag::tfParams);
  }
  TRunningCall running(this, &AStatement);
  try {
    if (FPrepared && &AStatement == FStatement.get()) {
      if (!AStatement.Prepared() || AStatement.PreparedText() != call.Text) AStatement.Prepare(call.Text);
      AStatement.ExecutePrepared(call.Params);
    } else {
      AStatement.Execute(call.Text, call.Params);
    }
  } catch (const Exception& e) {
    if (SqlMonitor::Active()) SqlMonitor::Trace(this, e.Message(), TDATraceFlag::tfError);
    throw;
  }
  return call.OutputTargets;
}

// A negative FCommandTimeout also becomes -1; 30 gives 30.
void TCustomMSDataSet::ApplyCommandTimeout(TMSStatement& AStatement) const {
  // 0: the connection's statement timeout (the statement's -1)
  AStatement.SetQueryTimeout(FCommandTimeout > 0 ? FCommandTimeout : -1);
}

// Returns whether the batch reached a result set with columns. Row counts, output targets and
// informational messages are collected on the way, and an EMSError is handed to FinishFailedCall.
bool TCustomMSDataSet::RunOwnCall() {
  TMSStatement& st = CallStatement();
  QVector<TMSErrorItem> messages;
  bool found = false;
  try {
    StartCall(st);
    // Leading results without columns are the row counts of earlier statements of the batch.
    found = SeekResultSet(st, Params(), FOutputTargets, false, FRowCounts, messages);
  } catch (const EMSError& e) {
    FinishFailedCall(&st, e);
  }
  FMessages = messages;
  return found;
}

void TCustomMSDataSet::ExecuteQuery() {
  CheckConnection();
  // Without a result set the statement is dropped before raising, so no half-run call stays on the
  // session.
  if (!RunOwnCall()) {
    DropStatement();
    DatabaseError(QStringLiteral("The statement returns no result set to open"));
  }
  // Tells InternalInitFieldDefs that the statement already stands on its result set and must not
  // run again.
  FStatementReady = true;
}

// Describes the first result set on a temporary statement without running the query for rows.
// Readers are cleared so that the next open builds them from the executed statement.
void TCustomMSDataSet::UpdateFieldDefs() {
  // While OpenNext reopens the dataset its statement stands on the next result set.
  if (Active() || FOpeningNext) return;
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
  // Index i matches the field definitions because DescribeColumns clears them and adds one per
  // column in order.
  for (int i = 0; i < described.size(); ++i) FieldDefs().Items(i).Hidden = described[i].Hidden;
  FReaders.clear();
}

void TCustomMSDataSet::InternalInitFieldDefs() {
  if (!FStatement || !FStatementReady) ExecuteQuery();
  void* handle = FStatement->Handle();
  // The type name is asked from the driver per column. The zero-filled 64-character buffer yields
  // an empty name when the call fails, and sizeof passes its size in bytes.
  DescribeColumns(FStatement->Columns(), [handle](int i) {
    SQLWCHAR name[64] = {0};
    SQLSMALLINT len = 0;
    SQLColAttributeW(handle, SQLUSMALLINT(i + 1), SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(name));
  });
}

// Rebuilds FieldDefs and FReaders in parallel, so reader c serves column c. A data type map rule
// overrides only the type, never size or precision.
void TCustomMSDataSet::DescribeColumns(const QVector<TMSColumnDesc>& cols,
                                       const std::function<QString(int)>& typeName) {
  FieldDefs().Clear();
  FReaders.clear();
  QSet<QString> used;
  for (int i = 0; i < cols.size(); ++i) {
    const TMSColumnDesc& c = cols[i];
    const TMSFieldTypeInfo info = FieldTypeOfColumn(c, [&typeName, i] { return typeName(i); });
    TFieldType type = info.Type;
    const int size = info.Size;
    const int precision = info.Precision;
    if (const TDataTypeMap::Rule* rule = FDataTypeMap.Find(MSDataTypes::FromSQLType(c.SQLType)))
      type = rule->FieldType;

    // Unnamed and repeated columns get names of their own, so that every field can be found.
    QString name = c.Name.isEmpty() ? QStringLiteral("Column%1").arg(i + 1) : c.Name;
    // Names are unique ignoring case: columns "ID", "id" and an unnamed third become "ID", "id_1"
    // and "Column3".
    if (used.contains(name.toLower())) {
      int k = 1;
      while (used.contains(QStringLiteral("%1_%2").arg(name).arg(k).toLower())) ++k;
      name = QStringLiteral("%1_%2").arg(name).arg(k);
    }
    used.insert(name.toLower());
    TFieldDef& d = FieldDefs().Add(name, type, size, false);
    d.Precision = precision;
    // FieldNo is the 1-based position of the column in the result set.
    d.FieldNo = i + 1;

    // Types not listed keep Any and are read through GetVariant.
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

// Each kind uses a typed getter whose empty result means SQL NULL. Int32 columns are read as
// 64-bit and narrowed with int().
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
      // GUIDs become braced, upper-case text.
      return v ? Variant(v->toString(QUuid::WithBraces).toUpper()) : Variant::Null();
    }
    case ReadKind::String:
    case ReadKind::FixedString: {
      // Each column keeps its own text buffer across rows, so reading reuses its memory (see the
      // release after Insert).
      QString& text = FTexts[col];
      if (!st.GetString(col, text)) return Variant::Null();
      if (r.Trim) TrimRight(text);
      return Variant(text);
    }
    case ReadKind::Memo: {
      auto v = st.GetString(col);
      return v ? Variant(std::move(*v)) : Variant::Null();
    }
    case ReadKind::Bytes: {
      const auto v = st.GetBytes(col);
      return v ? Variant(*v) : Variant::Null();
    }
    case ReadKind::Any: break;
  }
  return st.GetVariant(col);
}

// Fetches up to ACount rows into the store (negative: all) and returns whether any was read. After
// the last row FEndOfRows makes further calls return false at once.
bool TCustomMSDataSet::ReadRows(int ACount) {
  if (!FStatement || FEndOfRows) return false;
  const int columns = FReaders.size();
  int read = 0;
  try {
    {
      TRunningCall running(this, FStatement.get());
      while (ACount < 0 || read < ACount) {
        if (!FStatement->Fetch()) {
          FEndOfRows = true;
          break;
        }
        FRowBuffer.resize(columns);
        FTexts.resize(columns);
        for (int c = 0; c < columns; ++c) FRowBuffer[c] = ReadColumn(c, FReaders[c]);
        Store().Insert(Store().Count(), FRowBuffer);
        // The store copied the texts: the buffer lets go of them, so that the next row's
        // texts are read into the same memory.
        for (int c = 0; c < columns; ++c)
          if (FRowBuffer[c].IsStr()) FRowBuffer[c] = Variant();
        ++read;
      }
    }
    // The running total is updated only when the loop ends without an exception.
    FFetchedRows += read;
    if (FEndOfRows) {
      if (SqlMonitor::Active())
        SqlMonitor::Trace(this, QStringLiteral("Fetched %1 rows").arg(FFetchedRows), TDATraceFlag::tfQFetch);
      EndOfResultSet();
    }
  } catch (const Exception& e) {
    if (SqlMonitor::Active()) SqlMonitor::Trace(this, e.Message(), TDATraceFlag::tfError);
    try {
      // FailWhileFetching runs whatever FinishFailedCall does, since the outer catch takes both
      // the rethrown original and any new exception.
      if (const auto* ms = dynamic_cast<const EMSError*>(&e)) FinishFailedCall(FStatement.get(), *ms);
      throw;
    } catch (...) {
      FailWhileFetching();
      throw;
    }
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

// FInOpenCursor stops FailWhileFetching from closing the dataset in the middle of the open
// sequence; a failed open drops the statement before rethrowing.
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
  // Clearing the flag makes the next open run the query again. Without FFetchAll, rows arrive
  // later through FetchMoreRows in batches of FFetchRows.
  FStatementReady = false;
  FEndOfRows = false;
  FFetchedRows = 0;
  if (FFetchAll) ReadRows(-1);
}

bool TCustomMSDataSet::FetchMoreRows() { return ReadRows(FFetchAll ? -1 : FFetchRows); }

void TCustomMSDataSet::InternalClose() {
  // During OpenNext the statement is kept because it stands on the next result set.
  if (!FOpeningNext) DropStatement();
  FReaders.clear();
  FRowBuffer.clear();
  FTexts.clear();
}

// Reopens by running the query again and restores the position by record number, not by key. If
// rows changed, the cursor may land on another record; positions 1 or lower stay where Open leaves
// them.
void TCustomMSDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  const int recNo = RecNo();
  Close();
  Open();
  if (Active() && recNo > 1) SetRecNo(recNo);
}

void TCustomMSDataSet::Execute() {
  CheckConnection();
  if (Active()) Close();
  const bool found = RunOwnCall();
  // -1 when no count came back, otherwise the sum: counts [3, 2] give 5.
  FRowsAffected = FRowCounts.isEmpty() ? -1 : 0;
  for (int64_t c : FRowCounts) FRowsAffected += c;
  if (found) {
    // The batch returns rows: the dataset opens on them.
    FStatementReady = true;
    Open();
  } else {
    DropStatement();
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

// Created on first use and kept for the dataset's lifetime.
TMSDataSetService& TCustomMSDataSet::DataSetService() {
  if (!FService) FService = CreateDataSetService();
  return *FService;
}

std::unique_ptr<TMSDataSetService> TCustomMSDataSet::CreateDataSetService() {
  return std::make_unique<TMSDataSetService>(this);
}

// FPosting points at the record being posted so ApplyChange can write output parameters into it.
// The Posting guard resets it on every exit, exceptions included.
void TCustomMSDataSet::InternalPost(bool inserting, TRecord& values, const TRecord*) {
  if (FReadOnly) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
  struct Posting {
    TRecord*& slot;
    ~Posting() { slot = nullptr; }
  } posting{FPosting};
  FPosting = &values;
  TMSDataSetUpdater* updater = DataSetService().Updater();
  if (inserting) updater->PerformInsert();
  else updater->PerformUpdate();
  if (inserting && FRefreshOptions.Contains(TRefreshOption::roAfterInsert)) RefreshRecord(values);
}

// The record index is unused; the updater works from the dataset itself.
void TCustomMSDataSet::InternalDelete(int) {
  if (FReadOnly) DatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
  DataSetService().Updater()->PerformDelete();
}

namespace {
// Fills the parameters of a change statement from the current record: ":field" is the
// field's value, ":OLD_field" its value before the edit.
void FillChangeParams(TDataSet* ds, const TParsedSQL& parsed, TParams& params) {
  // A field with the parameter's exact name wins over the OLD_ reading, so a field named "OLD_X"
  // is used as itself. ":OLD_ID" gets field ID's pre-edit value and type. A name matching neither
  // raises.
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

// Runs one change statement on the change statement, not the query's, so the open cursor keeps its
// place. The parameters come from the current record, with the before/after update events around
// the run. Row counts are summed as in Execute.
void TCustomMSDataSet::ApplyChange(TStatementType AType, const QString& text) {
  CheckConnection();
  if (text.trimmed().isEmpty())
    DatabaseError(QStringLiteral("%1 is empty: no statement to apply the change with").arg(StatementTypeName(AType)));
  const TParsedSQL parsed = ParseSQLParams(text);
  TParams params;
  FillChangeParams(this, parsed, params);
  const TStatementTypes types{AType};
  DoBeforeUpdateExecute(types, params);
  TMSStatement& st = ChangeStatement();
  ApplyCommandTimeout(st);
  if (SqlMonitor::Active()) SqlMonitor::Trace(this, text, TDATraceFlag::tfStmt);
  QVector<int64_t> counts;
  QVector<TMSErrorItem> messages;
  QStringList targets;
  try {
    targets = RunStatement(st, parsed, params);
    DrainCall(st, params, targets, false, counts, messages);
  } catch (const EMSError& e) {
    FinishFailedCall(&st, e);
  }
  int64_t total = counts.isEmpty() ? -1 : 0;
  for (int64_t c : counts) total += c;
  FRowsAffected = total;
  // Only updates and deletes are checked, and only a reported 0 fails; -1 (no count) passes.
  if (FOptions.StrictUpdate && total == 0 &&
      (AType == TStatementType::stUpdate || AType == TStatementType::stDelete))
    DatabaseError(QStringLiteral("Update failed. Found %1 records").arg(total));
  // The values of output parameters go back into the row (an identity, say).
  if (FOptions.ReturnParams && FPosting)
    for (const QString& name : targets)
      if (!name.isEmpty()) StoreInRecord(*FPosting, name, params.ParamByName(name).Value());
  DoAfterUpdateExecute(types, params);
}

// Created on first use on the current connection; SetConnection and Notification free it.
TMSStatement& TCustomMSDataSet::ChangeStatement() {
  if (!FChangeStatement) FChangeStatement = std::make_unique<TMSStatement>(FConnection);
  return *FChangeStatement;
}

// Does nothing without refresh SQL. It skips results without columns, reads only the first row,
// and stores each column into AValues by column name.
void TCustomMSDataSet::RefreshRecord(TRecord& AValues) {
  const QString text = FSQLRefresh.Text();
  if (text.trimmed().isEmpty()) return;
  const TParsedSQL parsed = ParseSQLParams(text);
  TParams params;
  FillChangeParams(this, parsed, params);
  TMSStatement& st = ChangeStatement();
  // Whatever the refresh leaves unread goes, so that the session is free for the next call.
  struct Closing {
    TMSStatement& Statement;
    ~Closing() { Statement.Close(); }
  } closing{st};
  ApplyCommandTimeout(st);
  RunStatement(st, parsed, params);
  while (st.ColumnCount() == 0)
    if (!st.MoreResults()) return;
  if (!st.Fetch()) return;
  for (int c = 0; c < st.ColumnCount(); ++c) StoreInRecord(AValues, st.Columns()[c].Name, st.GetVariant(c));
}
