// Procedures: EXEC of user and system procedures, sp_executesql and prepared
// statements, dynamic SQL.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {


// ---------------- procedures ----------------

std::vector<const Exec::Arg*> bindArgs(const std::vector<ParamSpec>& specs, std::vector<Exec::Arg>& args, const u16& procName) {
  // Maps the caller's arguments onto the parameter specs and returns one slot per spec, in spec
  // order. A slot stays null when its argument is missing or passed as DEFAULT. Positional
  // arguments fill slots from the left and stop at the first named argument. For example, specs
  // (@a, @b) with args (1, @b = 2) give {&args[0], &args[1]}. The pointers point into args, so
  // args must outlive the result.
  std::vector<const Exec::Arg*> out(specs.size(), nullptr);
  size_t pos = 0;
  bool named = false;
  for (auto& a : args) {
    if (a.name.empty()) {
      // After any named argument, a positional one is refused. The message uses pos + 1 to say
      // which parameter number the caller had reached.
      if (named) raise(119, 15, w("Must pass parameter number ") + text::num(int64_t(pos + 1)) +
                                    w(" and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'."), true);
      // More positional arguments than specs gives 8144, before any required parameter is checked.
      if (pos >= specs.size()) raise(8144, 16, w("Procedure or function ") + procName + w(" has too many arguments specified."));
      // DEFAULT leaves the slot null, so the required-parameter check below treats it like an
      // argument that was left out.
      out[pos++] = a.isDefault ? nullptr : &a;
      continue;
    }
    named = true;
    bool found = false;
    // Names are matched with text::equal against the UTF-8 spec names. A second argument naming
    // the same parameter overwrites the first one's slot.
    for (size_t i = 0; i < specs.size(); ++i)
      if (text::equal(a.name, text::fromUtf8(specs[i].name))) { out[i] = a.isDefault ? nullptr : &a; found = true; break; }
    if (!found) raise(8145, 16, a.name + w(" is not a parameter for procedure ") + procName + u".");
  }
  // Missing required parameters can only be found once every argument is placed. Optional ones
  // stay null, and the caller reads null as absent.
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].required && !out[i])
      raise(201, 16, w("Procedure or function '") + procName + w("' expects parameter '") + text::fromUtf8(specs[i].name) + w("', which was not supplied."));
  return out;
}

// Parses nested SQL text into a Batch held by shared_ptr, so the statements that point into its
// AST stay valid while it is owned. A ParseError becomes an SqlError with the same number,
// severity, text and line, so syntax errors in dynamic SQL reach callers like runtime errors.
std::shared_ptr<Batch> parseNested(const u16& sql, bool quotedIdentifier) {
  try {
    return std::make_shared<Batch>(parseBatch(sql, quotedIdentifier));
  } catch (ParseError& pe) {
    SqlError err; err.number = pe.number; err.severity = pe.severity; err.text = pe.text; err.line = pe.line;
    throw err;
  }
}

// Runs dynamic SQL in frame f. Restore captures the current batch owner and database before the
// swap. Its destructor puts both back on a normal return and on an exception.
void Exec::runDynamic(const u16& sql, Frame& f) {
  auto owner = parseNested(sql, quotedIdentifier());
  // dynamic SQL keeps its own batch alive and its USE to itself
  struct Restore {
    Exec* x; std::shared_ptr<Batch> owner; u16 db;
    ~Restore() { x->batchOwner_ = owner; x->s.db = db; }
  } restore{this, batchOwner_, s.db};
  // The new batch must own the AST while its statements run, because they point into it.
  batchOwner_ = owner;
  runScope(owner->stmts, f);
}

// Binds sp_executesql arguments, from index firstValue on, to the parameters declared in
// paramDecl. Each one is stored as a variable in frame f. Returns, for each parameter, the index
// of the argument that fed it, or -1. An empty declaration leaves params as passed. executeSql
// passes an empty vector, so any value argument then fails with 8144 (positional) or 8145 (named).
std::vector<int> Exec::bindSqlParams(const u16& paramDecl, std::vector<ProcParamDef>& params, std::vector<Arg>& args,
                                     size_t firstValue, Frame& f) {
  if (!paramDecl.empty()) {
    // Parse errors in the declaration become SqlError the same way as in parseNested, except that
    // no line is copied.
    try { params = parseParamList(paramDecl); }
    catch (ParseError& pe) { SqlError err; err.number = pe.number; err.severity = pe.severity; err.text = pe.text; throw err; }
  }
  std::vector<int> argFor(params.size(), -1);
  size_t pos = 0;
  for (size_t i = firstValue; i < args.size(); ++i) {
    auto& a = args[i];
    int idx = -1;
    // No check here refuses a positional argument after a named one. pos counts positional
    // arguments only.
    if (a.name.empty()) { if (pos < params.size()) idx = int(pos++); }
    else {
      // Every declared parameter is compared, so if two declared names are equal, the last one
      // matches.
      for (size_t k = 0; k < params.size(); ++k) if (text::equal(params[k].name, a.name)) idx = int(k);
      if (idx < 0) raise(8145, 16, a.name + w(" is not a parameter for procedure sp_executesql."));
    }
    if (idx < 0) raise(8144, 16, w("Procedure or function sp_executesql has too many arguments specified."));
    argFor[size_t(idx)] = int(i);
  }
  // Each parameter gets the converted argument, or else its default evaluated as a constant, or
  // else error 8178. That message quotes at most the first 100 characters of the declaration.
  for (size_t k = 0; k < params.size(); ++k) {
    Variable v; v.type = params[k].type;
    if (argFor[k] >= 0 && !args[size_t(argFor[k])].isDefault) {
      auto& a = args[size_t(argFor[k])];
      v.value = convert(a.value, a.type, v.type);
    } else if (params[k].defaultValue) {
      TypedValue dv = evalConst(params[k].defaultValue.get());
      v.value = convert(dv.value, dv.type, v.type);
    } else {
      raise(8178, 16, w("The parameterized query '(") + paramDecl.substr(0, 100) + w(")' expects the parameter '") + params[k].name + w("', which was not supplied."));
    }
    // The variable is keyed by text::key of the parameter name, the same key executeSql uses to
    // read OUTPUT values back.
    f.vars[text::key(params[k].name)] = v;
  }
  return argFor;
}

// Runs a parameterized statement in a fresh frame one nesting level below the caller, then copies
// OUTPUT values back. A value flows back only when the declaration marks the parameter OUTPUT and
// the argument was also passed with OUTPUT. If the argument names a variable, that variable is set
// as well.
void Exec::executeSql(const u16& stmt, const u16& paramDecl, std::vector<Arg>& args, size_t firstValue) {
  Frame f; f.nest = nest() + 1;
  std::vector<ProcParamDef> params;
  std::vector<int> argFor = bindSqlParams(paramDecl, params, args, firstValue, f);
  // The frame f holds the bound parameters, and runDynamic hands it to runScope, so the statement
  // reads them as ordinary variables.
  runDynamic(stmt, f);
  for (size_t k = 0; k < params.size(); ++k) {
    // argFor < 0 means the parameter took its default, so there is no argument to write back.
    if (argFor[k] < 0 || !params[k].output) continue;
    auto& a = args[size_t(argFor[k])];
    if (!a.output) continue;
    const Variable& v = f.vars[text::key(params[k].name)];
    a.value = v.value; a.type = v.type;
    if (!a.var.empty()) setVar(a.var, v.value, v.type);
  }
}

// Dispatches a system procedure by its upper-cased key. Returns true when it handled the call and
// false for a name it does not know, and callProcedure then reports that name as unsupported.
// status is reset to 0 here, and cursorProcedure is the only callee that receives it.
bool Exec::callSystemProc(const u16& name, std::vector<Arg>& args, int& status) {
  u16 k = text::key(name);
  status = 0;
  if (k == u"SP_ADDROLEMEMBER" || k == u"SP_DROPROLEMEMBER" || k == u"SP_ADDSRVROLEMEMBER" || k == u"SP_DROPSRVROLEMEMBER" ||
      k == u"SP_CHANGE_USERS_LOGIN") {
    // SQL Server's security procedures refuse to run inside a user transaction
    if (s.trancount > 0)
      raise(15002, 16, w("The procedure 'sys.") + text::lower(name) + w("' cannot be executed within a transaction."));
    catalogIntent();
  }
  // Turns an optional bound argument into text. A null slot or a NULL value gives an empty string.
  auto argText = [&](const Exec::Arg* a) -> u16 { return a && !isNull(a->value) ? toText(a->value, a->type) : u16(); };
  if (k == u"SP_EXECUTESQL") {
    // @statement is args[0] and @params is args[1], taken by position. Values start at index 2,
    // which is the firstValue passed to executeSql.
    if (args.empty()) raise(201, 16, w("Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied."));
    auto& st = args[0];
    // @statement must be a Unicode string or sql_variant. A NULL passes this check and becomes
    // empty text through argText.
    if (!isNull(st.value) && !isUnicodeType(st.type.type) && st.type.type != SqlType::SqlVariant)
      raise(214, 16, w("Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'."));
    u16 decl;
    if (args.size() > 1) {
      if (!isNull(args[1].value) && !isUnicodeType(args[1].type.type) && args[1].type.type != SqlType::SqlVariant)
        raise(214, 16, w("Procedure expects parameter '@params' of type 'ntext/nchar/nvarchar'."));
      decl = argText(&args[1]);
    }
    executeSql(argText(&st), decl, args, 2);
    return true;
  }
  // @browse_information_mode is bound so a wrong name or too many arguments is reported, but its
  // value is not passed on.
  if (k == u"SP_DESCRIBE_FIRST_RESULT_SET") {
    auto b = bindArgs({{"@tsql", true}, {"@params", false}, {"@browse_information_mode", false}}, args,
                      u"sp_describe_first_result_set");
    describeFirstResultSet(argText(b[0]), argText(b[1]));
    return true;
  }
  if (k == u"SP_ADDROLEMEMBER" || k == u"SP_DROPROLEMEMBER") {
    bool add = k == u"SP_ADDROLEMEMBER";
    auto b = bindArgs({{"@rolename", true}, {"@membername", true}}, args, add ? u"sp_addrolemember" : u"sp_droprolemember");
    alterRoleMember(argText(b[0]), argText(b[1]), add);
    return true;
  }
  if (k == u"SP_ADDSRVROLEMEMBER" || k == u"SP_DROPSRVROLEMEMBER") {
    bool add = k == u"SP_ADDSRVROLEMEMBER";
    auto b = bindArgs({{"@loginame", true}, {"@rolename", true}}, args, add ? u"sp_addsrvrolemember" : u"sp_dropsrvrolemember");
    // The bound order is (@loginame, @rolename), so b[1] (the role) is passed before b[0] (the
    // login). This matches the role-then-member order used for alterRoleMember above.
    alterServerRoleMember(argText(b[1]), argText(b[0]), add);
    return true;
  }
  if (k == u"SP_CHANGE_USERS_LOGIN") {
    auto b = bindArgs({{"@Action", true}, {"@UserNamePattern", false}, {"@LoginName", false}, {"@Password", false}}, args, u"sp_change_users_login");
    // changeUsersLogin always receives four Args in declared order. An omitted or DEFAULT argument
    // stays a default-constructed Arg.
    std::vector<Arg> ordered(4);
    for (size_t i = 0; i < 4; ++i) if (b[i]) ordered[i] = *b[i];
    changeUsersLogin(ordered);
    return true;
  }
  // Catalog procedures are tried before cursor procedures. Only cursorProcedure can set a nonzero
  // status.
  if (catalogProcedure(k, args)) return true;
  if (cursorProcedure(k, args, status)) return true;
  // Builds a result like ODBC's procedure-columns listing: the return value and then each
  // parameter of one procedure, filtered by @column_name.
  if (k == u"SP_SPROC_COLUMNS") {
    auto b = bindArgs({{"@procedure_name", false}, {"@procedure_owner", false}, {"@procedure_qualifier", false},
                       {"@column_name", false}, {"@ODBCVer", false}, {"@fUsePattern", false}}, args, u"sp_sproc_columns");
    u16 pn = argText(b[0]);
    // @column_name is a LIKE pattern unless @fUsePattern is 0.
    const bool hasColumn = b[3] && !isNull(b[3]->value);
    const u16 columnPattern = argText(b[3]);
    // A missing or NULL @fUsePattern gives empty text, which is not "0", so pattern matching is
    // the default.
    const bool usePattern = argText(b[5]) != u"0";
    auto columnWanted = [&](const u16& name) {
      if (!hasColumn) return true;
      // Pattern matching compares the upper-cased keys and passes escape 0, which means no escape
      // character.
      return usePattern ? likeMatch(text::key(name), text::key(columnPattern), 0) : text::equal(name, columnPattern);
    };
    auto db = curDb();
    Relation rel;
    auto col = [&](const char* n, TypeInfo t) { rel.cols.push_back(ColumnMeta{w(n), t, true, false}); };
    TypeInfo sm{SqlType::SmallInt, 2, 5, 0};
    col("PROCEDURE_QUALIFIER", kSysname); col("PROCEDURE_OWNER", kSysname); col("PROCEDURE_NAME", TypeInfo{SqlType::NVarChar, 134, 0, 0});
    col("COLUMN_NAME", kSysname); col("COLUMN_TYPE", sm); col("DATA_TYPE", sm); col("TYPE_NAME", kSysname);
    col("PRECISION", kInt); col("LENGTH", kInt); col("SCALE", sm); col("RADIX", sm); col("NULLABLE", sm);
    col("REMARKS", TypeInfo{SqlType::VarChar, 254, 0, 0}); col("COLUMN_DEF", TypeInfo{SqlType::NVarChar, 4000, 0, 0});
    col("SQL_DATA_TYPE", sm); col("SQL_DATETIME_SUB", sm); col("CHAR_OCTET_LENGTH", kInt); col("ORDINAL_POSITION", kInt);
    col("IS_NULLABLE", TypeInfo{SqlType::VarChar, 254, 0, 0}); col("SS_DATA_TYPE", TypeInfo{SqlType::TinyInt, 1, 3, 0});
    // Only the last name part of @procedure_name is used, and only the current database is
    // searched. An unknown procedure still sends the column list, with no rows.
    auto it = db->procs.find(text::key(splitName(pn).back()));
    if (it != db->procs.end()) {
      auto& p = *it->second;
      // The reported PROCEDURE_NAME is the name followed by ";1".
      u16 pname = p.name + u";1";
      // When it is not filtered out, the return value comes first as an int row with ordinal 0.
      if (columnWanted(u"@RETURN_VALUE"))
        rel.rows.push_back(Row{db->name, u16(u"dbo"), pname, u16(u"@RETURN_VALUE"), int64_t(5), int64_t(4), u16(u"int"), int64_t(10), int64_t(4),
                             int64_t(0), int64_t(10), int64_t(0), Value{}, Value{}, int64_t(4), Value{}, Value{}, int64_t(0), u16(u"NO"), int64_t(56)});
      // ord starts at 1 and is increased before the filter, so ORDINAL_POSITION (ord - 1) stays
      // the parameter's declared position even when earlier parameters are skipped. The third
      // parameter reports 3.
      int ord = 1;
      for (auto& prm : p.def->params) {
        ++ord;
        if (!columnWanted(prm.name)) continue;
        const TypeInfo& t = prm.type;
        // Max types carry a negative length, which becomes 0 here.
        int len = t.length < 0 ? 0 : t.length;
        // Strings and binaries give their declared length (0 for the max types) as precision.
        const bool sized = isStringType(t.type) || isBinaryType(t.type);
        int prec = sized ? len : t.precision;
        // LENGTH doubles the character count for Unicode types, so nvarchar(20) gives 40. SCALE
        // and RADIX are filled only for numeric types.
        rel.rows.push_back(Row{db->name, u16(u"dbo"), pname, prm.name, int64_t(prm.output ? 2 : 1), int64_t(odbcDataType(t.type, 2)), w(typeName(t.type)),
                               int64_t(prec), int64_t(isUnicodeType(t.type) ? len * 2 : len), isNumericType(t.type) ? Value{int64_t(t.scale)} : Value{},
                               isNumericType(t.type) ? Value{int64_t(10)} : Value{}, int64_t(1), Value{}, Value{}, int64_t(odbcDataType(t.type, 2)), Value{},
                               sized ? Value{int64_t(isUnicodeType(t.type) ? len * 2 : len)} : Value{}, int64_t(ord - 1), u16(u"YES"), int64_t(0)});
      }
    }
    // The DONE that follows carries the number of rows just sent.
    sendResult(rel);
    done(true, rel.rows.size(), 0xC1);
    return true;
  }
  return false;
}

// Pushes frame f, predeclares the body's variables and runs its statements. Leave is built right
// after the push, so the cleanup runs on a normal exit and on an exception. It pops the frame
// first, then drops temporary tables whose createdNest is above nest() at that point, then
// truncates contexts added during the scope.
void Exec::runScope(const std::vector<StmtPtr>& body, Frame& f) {
  frames.push_back(&f);
  struct Leave {
    Exec* x; size_t contexts;
    ~Leave() {
      x->frames.pop_back();
      // temporary tables created in the scope end with it
      auto& temps = x->s.temps->byName;
      for (auto it = temps.begin(); it != temps.end();) {
        if (it->second->createdNest > x->nest()) { it->second->dropped = true; it = temps.erase(it); }
        else ++it;
      }
      if (x->s.contexts.size() > contexts) x->s.contexts.resize(contexts);
    }
  } leave{this, s.contexts.size()};
  // The depth check runs after Leave exists, so the frame is popped even when 217 is raised. A
  // frame at nest 33 is the first one refused.
  if (f.nest > 32) raise(217, 16, w("Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32)."));
  predeclare(body, f);
  execList(body);
}

// Runs EXEC of a procedure named by up to four parts and returns its status. A system name (sys
// schema or SP_ prefix) is tried with callSystemProc first. Otherwise the procedure is looked up
// among session procedures or the database's, arguments are bound onto its parameters and the body
// runs in a new frame. OUTPUT values are then copied back.
int Exec::callProcedure(const std::vector<u16>& name, std::vector<Arg>& args, bool fromRpc) {
  const u16& pn = name.back();
  int status = 0;
  bool sysSchema = name.size() >= 2 && text::equal(name[name.size() - 2], u"sys");
  bool system = sysSchema || text::key(pn).rfind(u"SP_", 0) == 0;
  // under SET FMTONLY ON a system procedure runs only to pass a statement on
  if (system && fmtOnly() && !text::equal(pn, u"sp_executesql")) return 0;
  if (system && callSystemProc(pn, args, status)) {
    // For calls with fromRpc set, neither the return-status token nor DONEPROC is sent here.
    if (!fromRpc) { sink.returnStatus(status); sink.done(DoneKind::DoneProc, false, 0, false, 0xE0); }
    return status;
  }
  u16 o; bool sys;
  auto db = dbForName(name, o, sys);
  auto& procs = isSessionProcName(pn) ? s.temps->procs : db->procs;
  // Session procedures are keyed by the full last part pn. Database procedures are keyed by the
  // object name from dbForName.
  auto it = procs.find(text::key(isSessionProcName(pn) ? pn : o));
  // A sys or INFORMATION_SCHEMA schema never finds a user procedure. Names that look like system
  // or extended procedures get 40512; any other missing name gets 2812.
  if (sys || it == procs.end()) {
    u16 k = text::key(pn);
    if (sysSchema || k.rfind(u"SP_", 0) == 0 || k.rfind(u"XP_", 0) == 0)
      raise(40512, 16, w("The stand-in does not support the system procedure '") + pn + u"'.");
    raise(2812, 16, w("Could not find stored procedure '") + fullName(name) + u"'.");
  }
  auto proc = it->second;
  // keep holds a reference to the procedure's AST owner for the whole call, so def and its body
  // stay valid while they run.
  auto keep = proc->astOwner;
  const DdlStmt* def = proc->def;
  Frame f; f.nest = nest() + 1; f.procName = proc->name;
  std::vector<int> argFor(def->params.size(), -1);
  size_t pos = 0; bool named = false;
  // Same binding rules as bindArgs: positional arguments go first, then named ones (119 for a
  // positional after a named), 8144 for too many and 8145 for an unknown name. The difference is
  // that argFor stores indexes into args, because OUTPUT values are written back later.
  for (size_t i = 0; i < args.size(); ++i) {
    auto& a = args[i];
    int idx = -1;
    if (a.name.empty()) {
      if (named) raise(119, 15, w("Must pass parameter number ") + text::num(int64_t(pos + 1)) +
                                    w(" and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'."), true);
      if (pos >= def->params.size()) raise(8144, 16, w("Procedure or function ") + proc->name + w(" has too many arguments specified."));
      idx = int(pos++);
    } else {
      named = true;
      for (size_t k = 0; k < def->params.size(); ++k) if (text::equal(def->params[k].name, a.name)) idx = int(k);
      if (idx < 0) raise(8145, 16, a.name + w(" is not a parameter for procedure ") + proc->name + u".");
    }
    argFor[size_t(idx)] = int(i);
  }
  // Defaults are evaluated with evalConst on each call. A parameter with no argument and no
  // default raises 201.
  for (size_t k = 0; k < def->params.size(); ++k) {
    const auto& p = def->params[k];
    Variable v; v.type = p.type;
    if (argFor[k] >= 0 && !args[size_t(argFor[k])].isDefault) {
      auto& a = args[size_t(argFor[k])];
      v.value = convert(a.value, a.type, p.type);
    } else if (p.defaultValue) {
      TypedValue dv = evalConst(p.defaultValue.get());
      v.value = convert(dv.value, dv.type, p.type);
    } else {
      raise(201, 16, w("Procedure or function '") + proc->name + w("' expects parameter '") + p.name + w("', which was not supplied."));
    }
    f.vars[text::key(p.name)] = v;
  }
  // Recorded so the transaction count after the body can be compared with it for error 266.
  int tranBefore = s.trancount;
  // SET options a procedure sets (NOCOUNT among them) end with it, as in SQL Server
  struct KeepSettings {
    // Both values are copied before the body runs, and the destructor restores them on every exit
    // path, errors included.
    SessionImpl& s; bool nocount; std::map<std::string, std::string> options;
    ~KeepSettings() { s.nocount = nocount; s.options = std::move(options); }
  } keepSettings{s, s.nocount, s.options};
  auto savedOwner = batchOwner_;
  // The owner is kept type-erased and is cast back to Batch, so it can serve as batchOwner_ while
  // the body runs.
  batchOwner_ = std::static_pointer_cast<Batch>(std::const_pointer_cast<void>(keep));
  try {
    runScope(def->body->body, f);
    status = f.returnStatus;
  } catch (...) { batchOwner_ = savedOwner; throw; }
  batchOwner_ = savedOwner;
  // OUTPUT values are written back only for parameters declared OUTPUT whose argument was also
  // passed with OUTPUT, the same as in executeSql.
  for (size_t k = 0; k < def->params.size(); ++k) {
    if (argFor[k] < 0 || !def->params[k].output) continue;
    auto& a = args[size_t(argFor[k])];
    if (!a.output) continue;
    const Variable& v = f.vars[text::key(def->params[k].name)];
    a.value = v.value; a.type = v.type;
    if (!a.var.empty()) setVar(a.var, v.value, v.type);
  }
  // The return status and DONEPROC are sent before the transaction-count check, so error 266 comes
  // after the procedure's completion.
  if (!fromRpc) { sink.returnStatus(status); sink.done(DoneKind::DoneProc, false, 0, false, 0xE0); }
  if (s.trancount != tranBefore)
    raise(266, 16, w("Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. Previous count = ") +
                       text::num(tranBefore) + w(", current count = ") + text::num(s.trancount) + u".");
  return status;
}

}  // namespace standin::eng
