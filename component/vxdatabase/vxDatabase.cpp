/*
 * Implements the database component TvxDatabase, which serves connections only for the ctSDAC
 * connection type, through its own TvxMSConnectionPool. Every instance registers in a global list
 * from construction to destruction. Its SpecificOptions string list and its AutoCommit, Charset,
 * Schema and UseUnicode fields are kept in step in both directions. The file also reads and writes
 * connection settings in a section of an INI file. It also keeps a nesting counter for the main
 * thread's wait cursor, and runs a self-freeing thread that hands transaction-log text to the
 * default database's OnSaveTransToLog handler.
 */
#include "component/vxdatabase/vxDatabase.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QSaveFile>
#include <QTextStream>
#include <mutex>

#include "component/log/vxlog.h"
#include "component/vxdatabase/vxDataset.h"
#include "platform/odbc/MSStatement.h"

// Cleared by the destructor of the database it points to, and read by TSaveTransLogThread::Execute
// when that thread runs.
TvxDatabase* DefaultDatabase = nullptr;
// Reset to an empty Variant by ClearConnectionVariables on every Disconnect.
Variant RLSSwitchValue;

namespace {
// Guards gDatabases. The constructor appends to it, the destructor removes from it, and
// DatabaseList copies it.
std::mutex gListMutex;
QVector<TvxDatabase*> gDatabases;

// The Windows locale id of the user's locale, for the few locales the business
// application runs in; LOCALE_USER_DEFAULT otherwise.
int UserDefaultLCID() {
  const QLocale l = QLocale::system();
  struct Entry { QLocale::Language lang; QLocale::Territory terr; int lcid; };
  // An entry matches only when both language and territory match. German in Switzerland, for
  // example, matches no entry and falls through to the default.
  static const Entry table[] = {
      {QLocale::English, QLocale::UnitedStates, 1033}, {QLocale::English, QLocale::UnitedKingdom, 2057},
      {QLocale::German, QLocale::Germany, 1031},       {QLocale::German, QLocale::Austria, 3079},
      {QLocale::Slovenian, QLocale::Slovenia, 1060},   {QLocale::Croatian, QLocale::Croatia, 1050},
      {QLocale::Serbian, QLocale::Serbia, 9242},       {QLocale::Italian, QLocale::Italy, 1040},
      {QLocale::French, QLocale::France, 1036},
  };
  for (const Entry& e : table)
    if (e.lang == l.language() && e.terr == l.territory()) return e.lcid;
  return 0x0400;
}

// Writes upper case. ApplySpecificOptions compares without regard to case, so these values read
// back as true.
QString BoolText(bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }
}  // namespace

// Returns a copy taken under the lock, so callers walk it without holding gListMutex.
QVector<TvxDatabase*> DatabaseList() {
  std::lock_guard<std::mutex> l(gListMutex);
  return gDatabases;
}

// ---------------------------------------------------------------------------
// SpecificOptions: a string list that tells its component about every change.

class TvxDatabase::TOptionList : public TStringList {
public:
  explicit TOptionList(TvxDatabase* db) : FDb(db) {}
  // Each mutating override first lets TStringList change the list, then calls Changed, so every
  // edit reapplies the options to the fields.
  void SetStrings(int i, const QString& s) override { TStringList::SetStrings(i, s); Changed(); }
  int Add(const QString& s) override { const int i = TStringList::Add(s); Changed(); return i; }
  int AddObject(const QString& s, void* o) override { const int i = TStringList::AddObject(s, o); Changed(); return i; }
  void Insert(int i, const QString& s) override { TStringList::Insert(i, s); Changed(); }
  void InsertObject(int i, const QString& s, void* o) override { TStringList::InsertObject(i, s, o); Changed(); }
  void Delete(int i) override { TStringList::Delete(i); Changed(); }
  void Clear() override { TStringList::Clear(); Changed(); }
  // Set by SetSpecificOptions while it replaces the whole list, so that the lines are applied once
  // at the end instead of per line.
  bool FQuiet = false;

private:
  void Changed() {
    // Skips while an update is in progress (a nonzero UpdateCount), so edits made inside it do not
    // apply the options one by one.
    if (!FQuiet && UpdateCount() == 0) FDb->ApplySpecificOptions();
  }
  TvxDatabase* FDb;
};

// ---------------------------------------------------------------------------
// TvxDatabase

TvxDatabase::TvxDatabase(TComponent* AOwner) : TvxDatabaseBase(AOwner) {
  FLCID = UserDefaultLCID();
  // The pool is made before the options, and it is deleted in the destructor before the owned
  // components.
  FConnectionPool = new TvxMSConnectionPool(this);
  FSpecificOptions = std::make_unique<TOptionList>(this);
  // The starting options. Schema and Charset start empty, and Direct is kept in the list but read
  // by nothing in ApplySpecificOptions.
  FSpecificOptions->SetValues(QStringLiteral("AutoCommit"), QStringLiteral("TRUE"));
  FSpecificOptions->SetValues(QStringLiteral("Charset"), QString());
  FSpecificOptions->SetValues(QStringLiteral("UseUnicode"), QStringLiteral("FALSE"));
  FSpecificOptions->SetValues(QStringLiteral("Schema"), QString());
  FSpecificOptions->SetValues(QStringLiteral("Direct"), QStringLiteral("TRUE"));
  // Registered last, so the global list only holds fully constructed instances.
  std::lock_guard<std::mutex> l(gListMutex);
  gDatabases.append(this);
}

TvxDatabase::~TvxDatabase() {
  // An open transaction is committed; nothing of this step may stop the destruction.
  try {
    // The commit runs before Disconnect, because Disconnect clears the pool and would leave no
    // connection to commit on.
    CommitOpenTransactionOnDestroy();
  } catch (...) {
  }
  try {
    Disconnect(QString());
  } catch (...) {
  }
  // Keeps DefaultDatabase from pointing at a freed object.
  if (DefaultDatabase == this) DefaultDatabase = nullptr;
  {
    std::lock_guard<std::mutex> l(gListMutex);
    gDatabases.removeAll(this);
  }
  // The pool goes before the connections it lists; the connections are freed with
  // the component (they are owned by it).
  delete FConnectionPool;
  // Nulled before DestroyComponents, so IntConnectionMS, ConnectedAlready and ClearConnectionPool,
  // if reached while components are destroyed, see no pool and do nothing.
  FConnectionPool = nullptr;
  DestroyComponents();
}

void TvxDatabase::CommitOpenTransactionOnDestroy() {
  // Through Commit, so that the transaction log gets the commit's text as for any other.
  if (FConnectionType == ctSDAC && ConnectedAlready() && InTransaction()) Commit(QStringLiteral("TvxDatabase.Destroy"));
}

TvxMSConnection* TvxDatabase::IntConnectionMS() {
  // AcquireConnection gives the calling thread's connection and may make one. The result is null
  // after the pool is gone or while it is being destroyed.
  return FConnectionPool ? FConnectionPool->AcquireConnection() : nullptr;
}

// Null for every connection type other than ctSDAC.
TvxMSConnection* TvxDatabase::Connection() { return FConnectionType == ctSDAC ? IntConnectionMS() : nullptr; }

void TvxDatabase::Connect() {
  FDisconnectMessage.clear();
  // Must come before opening, because a TvxMSConnection refuses to open while its component does
  // not allow connecting.
  SetCanConnect(true);
  // Read once, so that the matching SQLWaitCursorOff runs even if FVisualActive changes during the
  // connect.
  const bool cursor = FVisualActive;
  if (cursor) SQLWaitCursorOn();
  try {
    if (FConnectionType == ctSDAC) {
      SetDatabaseType(vxdbtMSSQL);
      if (TvxMSConnection* c = IntConnectionMS()) c->Connect();
    }
  } catch (...) {
    // Keeps the cursor counter balanced when opening fails. The error still propagates.
    if (cursor) SQLWaitCursorOff();
    throw;
  }
  if (cursor) SQLWaitCursorOff();
}

void TvxDatabase::Disconnect(const QString& AMessage) {
  // The identity query's dataset goes first: it runs on the connection closed below.
  delete FDatasetIdentityInsert;
  FDatasetIdentityInsert = nullptr;
  FDisconnectMessage = AMessage;
  // Stops pooled connections from reopening until Connect allows it again.
  SetCanConnect(false);
  if (FConnectionType == ctSDAC && FConnectionPool) {
    // Closing needs no new connection: take the thread's one only if it exists.
    if (TvxMSConnection* c = FConnectionPool->ExistingConnection()) c->Disconnect();
  }
  // Frees worker connections of all thread groups that no other thread holds. The held ones are
  // freed once their threads have ended.
  ClearConnectionPool();
  ClearConnectionVariables();
}

bool TvxDatabase::Connected() {
  if (FConnectionType != ctSDAC) return false;
  // Unlike ConnectedAlready, this may make a connection for the calling thread just to answer the
  // question.
  TvxMSConnection* c = IntConnectionMS();
  return c && c->Connected();
}

void TvxDatabase::SetConnected(bool value) {
  // Ignored while the component is loading, so stored values never open or close a connection.
  if (IsLoading()) return;
  if (value) {
    if (!Connected()) Connect();
  } else if (Connected()) {
    Disconnect(QString());
  }
}

bool TvxDatabase::ConnectedAlready() {
  // The setters and the destructor check without making a connection for the thread.
  if (FConnectionType != ctSDAC || !FConnectionPool) return false;
  TvxMSConnection* c = FConnectionPool->ExistingConnection();
  return c && c->Connected();
}

void TvxDatabase::SetConnectionType(TvxconnType v) {
  // Writing the value it already has changes nothing and closes nothing.
  if (v != FConnectionType && ConnectedAlready()) Disconnect(QString());
  FConnectionType = v;
  // The database type follows the connection type: ctSDAC gives MSSQL, and every other type gives
  // Oracle.
  FDatabaseType = v == ctSDAC ? vxdbtMSSQL : vxdbtOracle;
}

void TvxDatabase::SetDatabaseType(TvxdbType v) {
  if (v != FDatabaseType && ConnectedAlready()) Disconnect(QString());
  FDatabaseType = v;
  // Oracle moves an SDAC connection to ctODACNET, while MSSQL forces ctSDAC. vxdbtSQL leaves the
  // connection type unchanged. The field is written directly, so SetConnectionType's disconnect
  // does not run a second time.
  if (v == vxdbtOracle && FConnectionType == ctSDAC) FConnectionType = ctODACNET;
  else if (v == vxdbtMSSQL) FConnectionType = ctSDAC;
}

int TvxDatabase::ConnectionSPID() {
  TvxMSConnection* c = Connection();
  // Zero when there is no connection, as for non-SDAC types.
  return c ? c->SPID() : 0;
}

QString TvxDatabase::ServerVersion() {
  TvxMSConnection* c = Connection();
  return c ? c->ServerVersion() : QString();
}

void TvxDatabase::GetDatabaseNames(QStringList& AList) {
  if (FConnectionType != ctSDAC) return;
  if (TvxMSConnection* c = IntConnectionMS()) c->GetDatabaseNames(AList);
}

bool TvxDatabase::MultipleActiveResultSets() {
  TvxMSConnection* c = IntConnectionMS();
  // Without a connection, the stored Mars value answers instead.
  return c ? c->MultipleActiveResultSets() : Mars();
}

void TvxDatabase::SetMultipleActiveResultSets(bool v) {
  // The option is part of the login: it takes effect when the connection next opens.
  if (TvxMSConnection* c = IntConnectionMS()) c->SetMultipleActiveResultSets(v);
  // Stored as well, so that the setting survives connections made later by the pool.
  SetMars(v);
}

void TvxDatabase::SetAllowFetchAllFalse(bool v) {
  FAllowFetchAllFalse = v;
  // Turning the permission off forces FModifyFetchAll back to faTrue.
  if (!v) FModifyFetchAll = faTrue;
}

void TvxDatabase::CopyConnSettingFromDatabase(TvxDatabase* Adb) {
  if (!Adb) return;
  SetUsername(Adb->Username());
  // SetConnectionType may close the current connection when the type differs. The settings copied
  // after it then apply to the next open.
  SetPassword(Adb->Password());
  SetConnectionType(Adb->ConnectionType());
  SetServer(Adb->Server());
  SetDatabaseName(Adb->DatabaseName());
  SetEncryption(Adb->Encryption());
}

void TvxDatabase::ClearConnectionPool() {
  if (FConnectionPool) FConnectionPool->Clear(AllThreadGroups);
}

void TvxDatabase::ClearConnectionVariables() { RLSSwitchValue = Variant(); }

// --- SpecificOptions -------------------------------------------------------

TStringList& TvxDatabase::SpecificOptions() { return *FSpecificOptions; }

void TvxDatabase::SetSpecificOptions(const QStringList& ALines) {
  FSpecificOptions->FQuiet = true;
  // The qualified calls bypass the overrides, and FQuiet covers any other path. Names missing from
  // ALines keep their previous field values, because ApplySpecificOptions only assigns names it
  // finds.
  FSpecificOptions->TStringList::Clear();
  for (const QString& line : ALines) FSpecificOptions->TStringList::Add(line);
  FSpecificOptions->FQuiet = false;
  ApplySpecificOptions();
}

void TvxDatabase::SetAutoCommit(bool v) {
  // The field is set directly, so it holds whatever the list's change notification does.
  FAutoCommit = v;
  FSpecificOptions->SetValues(QStringLiteral("AutoCommit"), BoolText(v));
}

void TvxDatabase::SetCharSet(const QString& v) {
  FCharSet = v;
  FSpecificOptions->SetValues(QStringLiteral("Charset"), v);
}

void TvxDatabase::SetUseUnicode(bool v) {
  FUseUnicode = v;
  FSpecificOptions->SetValues(QStringLiteral("UseUnicode"), BoolText(v));
}

// Names compare without case, and values count as true only for "True" in any case. For example,
// "AutoCommit=yes" or "=1" yields false. For repeated names the last line wins, and unknown names
// are ignored.
void TvxDatabase::ApplySpecificOptions() {
  for (int i = 0; i < FSpecificOptions->Count(); ++i) {
    const QString name = FSpecificOptions->Names(i);
    const QString value = FSpecificOptions->ValueFromIndex(i);
    if (name.compare(QLatin1String("AutoCommit"), Qt::CaseInsensitive) == 0)
      FAutoCommit = value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    else if (name.compare(QLatin1String("Charset"), Qt::CaseInsensitive) == 0)
      FCharSet = value;
    else if (name.compare(QLatin1String("Schema"), Qt::CaseInsensitive) == 0)
      FSchema = value;
    else if (name.compare(QLatin1String("UseUnicode"), Qt::CaseInsensitive) == 0)
      FUseUnicode = value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
  }
}

// --- INI section ------------------------------------------------------------
// A small reader and writer of the classic INI format: sections and key names
// compare without regard to case, values are taken as written (no list or escape
// syntax), other sections, keys and comments of the file are kept on saving.

namespace {
struct IniFile {
  QStringList lines;

  // A missing or unreadable file yields an empty list. Write then adds the section, and Save
  // creates the file.
  static IniFile Load(const QString& path) {
    IniFile f;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      QTextStream in(&file);
      while (!in.atEnd()) f.lines << in.readLine();
    }
    return f;
  }
  static bool IsSection(const QString& line, QString* name = nullptr) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return false;
    // "[ Db ]" yields the name "Db".
    if (name) *name = t.mid(1, t.size() - 2).trimmed();
    return true;
  }
  // [first line after the header, end) of the section; begin = -1 when absent.
  void Range(const QString& section, int& begin, int& end) const {
    begin = end = -1;
    for (int i = 0; i < lines.size(); ++i) {
      QString name;
      if (!IsSection(lines[i], &name)) continue;
      if (begin >= 0) {
        end = i;
        return;
      }
      if (name.compare(section, Qt::CaseInsensitive) == 0) begin = i + 1;
    }
    if (begin >= 0) end = lines.size();
  }
  int FindKey(const QString& section, const QString& key, int& begin, int& end) const {
    Range(section, begin, end);
    // The begin >= 0 test makes an absent section search nothing. Lines starting with ';' are
    // comments, eq > 0 ignores lines that start with '=', and the first match wins.
    for (int i = begin; begin >= 0 && i < end; ++i) {
      const QString t = lines[i].trimmed();
      if (t.startsWith(QLatin1Char(';'))) continue;
      const qsizetype eq = t.indexOf(QLatin1Char('='));
      if (eq > 0 && t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
  }
  bool Read(const QString& section, const QString& key, QString& value) const {
    int b, e;
    const int i = FindKey(section, key, b, e);
    if (i < 0) return false;
    const QString t = lines[i].trimmed();
    // Everything after the first '=' is the value, so "PASSWORD=a=b" reads "a=b". Surrounding
    // spaces are dropped.
    value = t.mid(t.indexOf(QLatin1Char('=')) + 1).trimmed();
    return true;
  }
  void Write(const QString& section, const QString& key, const QString& value) {
    int b, e;
    const int i = FindKey(section, key, b, e);
    // A replaced line loses its original spacing and indentation.
    const QString line = key + QLatin1Char('=') + value;
    if (i >= 0) lines[i] = line;
    else if (b >= 0) {
      int at = e;
      while (at > b && lines[at - 1].trimmed().isEmpty()) --at;   // before the blank lines ending the section
      lines.insert(at, line);
    } else {
      // Adds a blank line before the new section unless the file already ends with one.
      if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
      lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
    }
  }
  bool Save(const QString& path) const {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    for (const QString& l : lines) out << l << '\n';
    out.flush();
    return file.commit();
  }
};

int ReadInt(const IniFile& f, const QString& s, const QString& k, int def) {
  QString v;
  if (!f.Read(s, k, v)) return def;
  bool ok = false;
  const int n = v.toInt(&ok);
  // A missing key or non-integer text gives the default.
  return ok ? n : def;
}
}  // namespace

void TvxDatabase::LoadSettingsFromINI(const QString& AINIfile, const QString& ASection) {
  const IniFile f = IniFile::Load(AINIfile);
  auto text = [&](const char* key) {
    QString v;
    return f.Read(ASection, QLatin1String(key), v) ? v : QString();
  };
  // Missing keys read as empty strings and overwrite the current values.
  SetUsername(text("USERNAME"));
  SetPassword(text("PASSWORD"));
  SetDatabaseName(text("DATABASE"));
  SetServer(text("SERVER"));
  // The database type is set before the connection type, so an explicit CONNECTION_TYPE has the
  // last word. For example, 2 and 2 give Oracle with ctODAC. Numbers outside the cases leave the
  // current value.
  switch (ReadInt(f, ASection, QStringLiteral("DATABASE_TYPE"), 1)) {
    case 0: SetDatabaseType(vxdbtSQL); break;
    case 1: SetDatabaseType(vxdbtMSSQL); break;
    case 2: SetDatabaseType(vxdbtOracle); break;
    default: break;
  }
  switch (ReadInt(f, ASection, QStringLiteral("CONNECTION_TYPE"), 1)) {
    case 1: SetConnectionType(ctSDAC); break;
    case 2: SetConnectionType(ctODAC); break;
    case 3: SetConnectionType(ctODACNET); break;
    default: break;
  }
  SetUseWindowsAuthentication(ReadInt(f, ASection, QStringLiteral("WINDOWS_AUTH"), 0) != 0);
}

void TvxDatabase::SaveSettingsToINI(const QString& AINIfile, const QString& ASection) {
  IniFile f = IniFile::Load(AINIfile);
  f.Write(ASection, QStringLiteral("USERNAME"), Username());
  // Kept in clear: existing files and the programs that read them expect it.
  f.Write(ASection, QStringLiteral("PASSWORD"), Password());
  f.Write(ASection, QStringLiteral("DATABASE"), DatabaseName());
  f.Write(ASection, QStringLiteral("SERVER"), Server());
  // Mirrors the load switch: vxdbtSQL gives 0, MSSQL gives 1, and every other type gives 2.
  const int dbType = FDatabaseType == vxdbtSQL ? 0 : FDatabaseType == vxdbtMSSQL ? 1 : 2;
  f.Write(ASection, QStringLiteral("DATABASE_TYPE"), QString::number(dbType));
  // The +1 pairs with the 1-based numbers the load switch reads.
  f.Write(ASection, QStringLiteral("CONNECTION_TYPE"), QString::number(int(FConnectionType) + 1));
  f.Write(ASection, QStringLiteral("WINDOWS_AUTH"), UseWindowsAuthentication() ? QStringLiteral("1") : QStringLiteral("0"));
  // Written through QSaveFile, so a failure here leaves the previous file intact.
  if (!f.Save(AINIfile))
    throw EDatabaseError(QStringLiteral("Cannot write the settings file %1").arg(AINIfile));
}

// ---------------------------------------------------------------------------
// SQL-wait cursor

namespace {
// The nesting depth of On calls. It is only touched on the main thread, so it takes no lock.
int gCursorCount = 0;
// Whether the outermost On found no override cursor. Only then does Off pop one.
bool gSavedDefault = false;

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

void SQLWaitCursorOn() {
  if (!IsMainThread()) return;
  // Only the outermost call changes the cursor. Nested calls just count.
  if (++gCursorCount != 1) return;
  // Without a GUI application, only the count is kept.
  if (!HaveGui()) {
    gSavedDefault = false;
    return;
  }
  const QCursor* current = QGuiApplication::overrideCursor();
  const Qt::CursorShape saved = current ? current->shape() : Qt::ArrowCursor;
  gSavedDefault = current == nullptr;
  if (saved != Qt::WaitCursor) QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
}

void SQLWaitCursorOff() {
  // Calls from workers and Off calls with nothing to match are ignored, so the count never goes
  // below zero.
  if (!IsMainThread() || gCursorCount == 0) return;
  if (--gCursorCount != 0) return;
  if (gSavedDefault && HaveGui()) QGuiApplication::restoreOverrideCursor();
  gSavedDefault = false;
}

int SQLWaitCursorCount() { return gCursorCount; }

// ---------------------------------------------------------------------------
// TSaveTransLogThread

void TSaveTransLogThread::ExecuteThreaded(int ATransactionsCount, const QString& AText) {
  const QString text = AText.trimmed();
  // Whitespace-only text starts no thread.
  if (text.isEmpty()) return;
  // Count 3 and " insert x " become "3: insert x".
  auto* t = new TSaveTransLogThread(QString::number(ATransactionsCount) + QStringLiteral(": ") + text);
  t->Start();
}

TSaveTransLogThread::TSaveTransLogThread(const QString& AText) : TThread(false), FText(AText) {
  // The thread frees itself after Execute, so ExecuteThreaded keeps no pointer to it.
  SetFreeOnTerminate(true);
}

void TSaveTransLogThread::Execute() {
  // DefaultDatabase is read when the thread runs, not when it was started. If there is then no
  // default database or no handler, nothing is written.
  TvxDatabase* db = DefaultDatabase;
  if (!db || !db->OnSaveTransToLog) return;
  try {
    db->OnSaveTransToLog(db, FText);
  } catch (const Exception& e) {
    // Handler errors derived from Exception are logged and go no further. The thread just ends.
    LogException(&e, nullptr, QStringLiteral("SaveTransLogError"), QString());
  }
}
