// Describing statements without running them: the first result set of a batch
// (sys.sp_describe_first_result_set, the column metadata of sp_prepare) and
// SET FMTONLY ON, under which queries send their metadata and nothing runs.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

namespace standin::eng {

int systemTypeId(SqlType t) {
  // Any type not listed returns 0.
  switch (t) {
    case SqlType::Int: return 56; case SqlType::BigInt: return 127; case SqlType::SmallInt: return 52; case SqlType::TinyInt: return 48;
    case SqlType::Bit: return 104; case SqlType::Decimal: return 106; case SqlType::Numeric: return 108; case SqlType::Money: return 60;
    case SqlType::SmallMoney: return 122; case SqlType::Float: return 62; case SqlType::Real: return 59; case SqlType::DateTime: return 61;
    case SqlType::SmallDateTime: return 58; case SqlType::DateTime2: return 42; case SqlType::Date: return 40; case SqlType::Time: return 41;
    case SqlType::Char: return 175; case SqlType::VarChar: return 167; case SqlType::NChar: return 239; case SqlType::NVarChar: return 231;
    case SqlType::Text: return 35; case SqlType::NText: return 99; case SqlType::Binary: return 173; case SqlType::VarBinary: return 165;
    case SqlType::Image: return 34; case SqlType::UniqueIdentifier: return 36; case SqlType::Xml: return 241; case SqlType::SqlVariant: return 98;
    case SqlType::DateTimeOffset: return 43;
  }
  return 0;
}

int maxLengthBytes(const TypeInfo& t) {
  switch (t.type) {
    case SqlType::Decimal: case SqlType::Numeric:
      // Decimal and numeric storage follows precision bands: precision 12 gives 9 bytes, 25 gives
      // 13, and 30 gives 17.
      return t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
    // Large-object types report 16 and xml reports -1, whatever their length field holds.
    case SqlType::Text: case SqlType::NText: case SqlType::Image: return 16;
    case SqlType::Xml: return -1;
    default: break;
  }
  // Unicode types report bytes, so nvarchar(20) gives 40. A length of 0 or less is returned
  // unchanged.
  if (isUnicodeType(t.type) && t.length > 0) return t.length * 2;
  return t.length;
}

std::vector<Column> wireColumns(const std::vector<ColumnMeta>& meta) {
  std::vector<Column> cols;
  cols.reserve(meta.size());
  for (auto& c : meta) {
    Column col; col.name = c.name; col.type = c.type; col.nullable = c.nullable; col.identity = c.identity;
    // a column whose type only its values tell (NULL everywhere) goes out as SQL Server's default
    if (col.type.type == SqlType::SqlVariant) col.type = TypeInfo{SqlType::NVarChar, 4000, 0, 0};
    cols.push_back(col);
  }
  return cols;
}

namespace {

// The query of a statement that sends rows to the client, or null.
const Select* rowQuery(const Stmt* st) {
  // Only a SELECT without INTO sends rows to the client.
  if (st->kind != StmtKind::Select) return nullptr;
  auto q = static_cast<const SelectStmt*>(st)->query.get();
  return q->into.empty() ? q : nullptr;
}

// The metadata goes through wireColumns, so a described column gets the same sql_variant
// replacement as one actually sent.
std::vector<ColumnMeta> described(const std::vector<ColumnMeta>& meta) {
  std::vector<ColumnMeta> out;
  for (auto& c : wireColumns(meta)) out.push_back(ColumnMeta{c.name, c.type, c.nullable, c.identity});
  return out;
}

// SQL Server's name of a type with its arguments: varchar(20), decimal(12,2), datetime2(7).
u16 declaredTypeName(const TypeInfo& t) {
  // datetime2, time and datetimeoffset get their scale appended; a datetime2 of scale 7 gets
  // "(7)". Other types show as typeDisplay gives them.
  if (t.type == SqlType::DateTime2 || t.type == SqlType::Time || t.type == SqlType::DateTimeOffset) return typeDisplay(t) + u"(" + text::num(t.scale) + u")";
  return typeDisplay(t);
}

// The TDS type code SQL Server describes a column with (the nullable, variable-length form).
int tdsTypeId(SqlType t) {
  switch (t) {
    // Integer types share one code, as do float and real, the money types, and datetime and
    // smalldatetime. Other types fall back to systemTypeId.
    case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt: return 38;
    case SqlType::Bit: return 104;
    case SqlType::Float: case SqlType::Real: return 109;
    case SqlType::Money: case SqlType::SmallMoney: return 110;
    case SqlType::DateTime: case SqlType::SmallDateTime: return 111;
    default: return systemTypeId(t);
  }
}

}  // namespace

bool Exec::fmtOnly() const {
  auto it = s.options.find("FMTONLY");
  // The option counts as on only when its stored value is exactly "ON".
  return it != s.options.end() && it->second == "ON";
}

bool Exec::firstResultColumns(const std::vector<StmtPtr>& list, std::vector<ColumnMeta>& out) {
  // The first statement that yields a result set wins, and the later statements are not looked at.
  for (auto& st : list)
    if (firstResultOf(st.get(), out)) return true;
  return false;
}

// Statements are looked at in their order; of IF, both branches (SQL Server describes the
// first that sends rows, whichever would run).
bool Exec::firstResultOf(const Stmt* st, std::vector<ColumnMeta>& out) {
  if (!st) return false;
  switch (st->kind) {
    case StmtKind::Select: {
      const Select* q = rowQuery(st);
      if (!q) return false;
      // A fresh binder binds the query without running it. A SELECT that assigns variables sends
      // no rows, so it is passed over.
      Binder b(*this);
      auto bq = b.query(q, nullptr);
      if (bq->assigns) return false;
      std::vector<ColumnMeta> meta;
      for (auto& item : bq->items) meta.push_back(item.meta);
      out = described(meta);
      return true;
    }
    case StmtKind::If: {
      auto i = static_cast<const IfStmt*>(st);
      // The THEN branch is tried first, and the ELSE branch only when THEN yields nothing.
      return firstResultOf(i->then.get(), out) || firstResultOf(i->otherwise.get(), out);
    }
    // A loop body is looked at whatever its condition, and of TRY...CATCH only the TRY body.
    case StmtKind::While: return firstResultOf(static_cast<const WhileStmt*>(st)->body.get(), out);
    case StmtKind::Block: return firstResultColumns(static_cast<const BlockStmt*>(st)->body, out);
    case StmtKind::TryCatch: return firstResultColumns(static_cast<const TryCatchStmt*>(st)->tryBody, out);
    default: return false;
  }
}

bool Exec::describeBatch(const u16& sql, const u16& paramDecl, std::vector<ColumnMeta>& out) {
  // The parameters live in a new frame one nesting level down, declared with empty values.
  Frame f; f.nest = nest() + 1;
  try {
    for (auto& p : parseParamList(paramDecl)) f.vars[text::key(p.name)] = Variable{p.type, Value{}, nullptr};
  } catch (ParseError& pe) {
    // A parse error in the parameter list is raised again as a SqlError with the same number,
    // severity, text and line.
    SqlError err; err.number = pe.number; err.severity = pe.severity; err.text = pe.text; err.line = pe.line;
    throw err;
  }
  // The batch parses under the session's quoted-identifier setting.
  auto owner = parseNested(sql, quotedIdentifier());
  // Restore runs on every exit, errors included. It puts back the previous batch owner and pops
  // the frame pushed below.
  struct Restore {
    Exec* x; std::shared_ptr<Batch> owner;
    ~Restore() { x->batchOwner_ = owner; x->frames.pop_back(); }
  } restore{this, batchOwner_};
  batchOwner_ = owner;
  frames.push_back(&f);
  // predeclare runs over the batch's statements with this frame before the first result is looked
  // for.
  predeclare(owner->stmts, f);
  return firstResultColumns(owner->stmts, out);
}

// sys.sp_describe_first_result_set: one row per column of the batch's first result set,
// in SQL Server's columns (no browse information: the source columns stay NULL).
void Exec::describeFirstResultSet(const u16& tsql, const u16& paramDecl) {
  std::vector<ColumnMeta> cols;
  // The result is ignored, so a batch without a result set sends a result with no rows.
  describeBatch(tsql, paramDecl, cols);
  Relation rel;
  // Columns are nullable unless declared otherwise. Their order here sets the order of each row's
  // values.
  auto col = [&](const char* n, TypeInfo t, bool nullable = true) { rel.cols.push_back(ColumnMeta{w(n), t, nullable, false}); };
  const TypeInfo sm = kSmallInt, ti = kTinyInt;
  col("is_hidden", kBit, false); col("column_ordinal", kInt, false); col("name", kSysname); col("is_nullable", kBit, false);
  col("system_type_id", kInt, false); col("system_type_name", nvarchar(256)); col("max_length", sm, false);
  col("precision", ti, false); col("scale", ti, false); col("collation_name", kSysname); col("user_type_id", kInt);
  col("user_type_database", kSysname); col("user_type_schema", kSysname); col("user_type_name", kSysname);
  col("assembly_qualified_type_name", nvarchar(4000)); col("xml_collection_id", kInt); col("xml_collection_database", kSysname);
  col("xml_collection_schema", kSysname); col("xml_collection_name", kSysname); col("is_xml_document", kBit, false);
  col("is_case_sensitive", kBit, false); col("is_fixed_length_clr_type", kBit, false); col("source_server", kSysname);
  col("source_database", kSysname); col("source_schema", kSysname); col("source_table", kSysname); col("source_column", kSysname);
  col("is_identity_column", kBit); col("is_part_of_unique_key", kBit); col("is_updateable", kBit); col("is_computed_column", kBit);
  col("is_sparse_column_set", kBit); col("ordinal_in_order_by_list", sm); col("order_by_list_length", sm);
  col("order_by_is_descending", sm); col("tds_type_id", kInt, false); col("tds_length", kInt, false); col("tds_collation_id", kInt);
  col("tds_collation_sort_id", ti);
  int ordinal = 0;
  for (auto& c : cols) {
    const TypeInfo& t = c.type;
    bool chars = isStringType(t.type) && t.type != SqlType::Xml;
    Value none;
    int typeId = systemTypeId(t.type);
    int maxLen = maxLengthBytes(t);
    // tds_length is 17 for every decimal and numeric, and otherwise the max_length.
    int tdsLength = t.type == SqlType::Decimal || t.type == SqlType::Numeric ? 17 : maxLen < 0 ? -1 : maxLen;
    // Precision and scale are 0 for string and binary types. The collation fields are filled only
    // for character types other than xml. Every column without browse information is NULL.
    rel.rows.push_back(Row{
        int64_t(0), int64_t(++ordinal), c.name.empty() ? none : Value{c.name}, int64_t(c.nullable ? 1 : 0), int64_t(typeId),
        declaredTypeName(t), int64_t(maxLen), int64_t(isStringType(t.type) || isBinaryType(t.type) ? 0 : t.precision),
        int64_t(isStringType(t.type) || isBinaryType(t.type) ? 0 : t.scale),
        chars ? Value{u16(u"SQL_Latin1_General_CP1_CI_AS")} : none, int64_t(typeId), none, none, none, none, none, none, none, none,
        int64_t(0), int64_t(0), int64_t(0), none, none, none, none, none, int64_t(c.identity ? 1 : 0), none, none, int64_t(0),
        int64_t(0), none, none, none, int64_t(tdsTypeId(t.type)), int64_t(tdsLength),
        chars ? Value{int64_t(13632521)} : none, chars ? Value{int64_t(52)} : none});
  }
  sendResult(rel);
  // The completion reports the number of rows sent.
  done(true, rel.rows.size(), 0xC1);
}

// Under SET FMTONLY ON: a query sends its columns and no rows; statements that change
// data or the catalog, and messages, do not run. Returns false for the statements that
// run as usual (SET, DECLARE, EXEC, control of flow).
bool Exec::describeOnly(const Stmt* st) {
  switch (st->kind) {
    case StmtKind::Select: {
      std::vector<ColumnMeta> cols;
      // A SELECT that sends no rows, because of INTO or assignment, is skipped entirely under
      // FMTONLY.
      if (!firstResultOf(st, cols)) return true;
      // Only the column metadata goes out, followed by a completion with a count of 0.
      sink.columns(wireColumns(cols));
      done(true, 0, 0xC1);
      return true;
    }
    // Data changes, catalog changes, messages, waits, kills and transaction statements are all
    // reported as handled without running.
    case StmtKind::Insert: case StmtKind::Update: case StmtKind::Delete: case StmtKind::Truncate:
    case StmtKind::Create: case StmtKind::Drop: case StmtKind::Alter: case StmtKind::AlterRole:
    case StmtKind::Print: case StmtKind::Raiserror: case StmtKind::Throw: case StmtKind::Waitfor: case StmtKind::Kill:
    case StmtKind::BeginTran: case StmtKind::CommitTran: case StmtKind::RollbackTran: case StmtKind::SaveTran:
      return true;
    // Every other statement returns false and runs as usual.
    default: return false;
  }
}

}  // namespace standin::eng
