// The ODBC catalog procedures that drivers call for SQLTables and SQLColumns (sp_tables,
// sp_columns), answered from the current database's catalog with the result columns of
// SQL Server's documentation.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {

int odbcDataType(SqlType t, int odbcVersion) {
  const bool v3 = odbcVersion >= 3;
  switch (t) {
    case SqlType::Int: return 4; case SqlType::BigInt: return -5; case SqlType::SmallInt: return 5; case SqlType::TinyInt: return -6;
    case SqlType::Bit: return -7; case SqlType::Decimal: case SqlType::Money: case SqlType::SmallMoney: return 3; case SqlType::Numeric: return 2;
    case SqlType::Float: return 6; case SqlType::Real: return 7;
    case SqlType::DateTime: case SqlType::SmallDateTime: case SqlType::DateTime2: return v3 ? 93 : 11;
    case SqlType::Char: return 1; case SqlType::VarChar: return 12; case SqlType::NChar: return -8; case SqlType::NVarChar: return -9;
    case SqlType::Text: return -1; case SqlType::NText: return -10; case SqlType::Binary: return -2; case SqlType::VarBinary: return -3;
    case SqlType::Image: return -4; case SqlType::UniqueIdentifier: return -11;
    default: return -9;   // date, time, xml, sql_variant: what sp_columns reports for the types ODBC 3.0 lacks
  }
}

namespace {

constexpr TypeInfo kSmall{SqlType::SmallInt, 2, 5, 0};

u16 argText(const Exec::Arg* a) { return a && !isNull(a->value) ? toText(a->value, a->type) : u16(); }

// A name argument: a LIKE pattern unless usePattern is off; no argument matches everything.
struct NameMatch {
  const Exec::Arg* arg;
  bool usePattern;
  bool operator()(const u16& name) const {
    if (!arg || isNull(arg->value)) return true;
    u16 p = argText(arg);
    return usePattern ? likeMatch(text::key(name), text::key(p), 0) : text::equal(name, p);
  }
};

// @table_type: a list of types, quoted or not: "'TABLE','VIEW'"
bool typeWanted(const Exec::Arg* arg, const char* type) {
  if (!arg || isNull(arg->value)) return true;
  u16 list = text::key(argText(arg)), item;
  const u16 wanted = text::key(w(type));
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == u',') {
      if (item == wanted) return true;
      item.clear();
    } else if (list[i] != u'\'' && list[i] != u' ') {
      item.push_back(list[i]);
    }
  }
  return false;
}

}  // namespace

bool Exec::catalogProcedure(const u16& key, std::vector<Arg>& args) {
  if (key != u"SP_TABLES" && key != u"SP_COLUMNS") return false;
  catalogRead();
  auto db = curDb();
  Relation rel;
  auto col = [&](const char* n, TypeInfo t, bool nullable = true) { rel.cols.push_back(ColumnMeta{w(n), t, nullable, false}); };
  auto checkQualifier = [&](const Arg* q) {
    if (q && !isNull(q->value) && !text::equal(argText(q), db->name))
      raise(15250, 16, w("The database name component of the object qualifier must be the name of the current database."));
  };
  if (key == u"SP_TABLES") {
    auto b = bindArgs({{"@table_name", false}, {"@table_owner", false}, {"@table_qualifier", false}, {"@table_type", false},
                       {"@fUsePattern", false}}, args, u"sp_tables");
    checkQualifier(b[2]);
    bool usePattern = argText(b[4]) != u"0";
    NameMatch name{b[0], usePattern}, owner{b[1], usePattern};
    col("TABLE_QUALIFIER", kSysname); col("TABLE_OWNER", kSysname); col("TABLE_NAME", kSysname);
    col("TABLE_TYPE", varchar(32)); col("REMARKS", varchar(254));
    auto add = [&](const u16& n, const char* type) {
      if (owner(u"dbo") && name(n) && typeWanted(b[3], type))
        rel.rows.push_back(Row{db->name, u16(u"dbo"), n, w(type), Value{}});
    };
    for (auto& [k, t] : db->tables) add(t->name, "TABLE");
    for (auto& [k, v] : db->views) add(v->name, "VIEW");
    std::sort(rel.rows.begin(), rel.rows.end(), [](const Row& a, const Row& b) {
      return std::tie(std::get<u16>(a[3]), std::get<u16>(a[2])) < std::tie(std::get<u16>(b[3]), std::get<u16>(b[2]));
    });
  } else {
    auto b = bindArgs({{"@table_name", true}, {"@table_owner", false}, {"@table_qualifier", false}, {"@column_name", false},
                       {"@ODBCVer", false}, {"@fUsePattern", false}}, args, u"sp_columns");
    checkQualifier(b[2]);
    bool usePattern = argText(b[5]) != u"0";
    int odbcVersion = b[4] && !isNull(b[4]->value) ? int(std::get<int64_t>(convert(b[4]->value, b[4]->type, kInt))) : 2;
    NameMatch table{b[0], usePattern}, owner{b[1], usePattern}, column{b[3], usePattern};
    col("TABLE_QUALIFIER", kSysname); col("TABLE_OWNER", kSysname); col("TABLE_NAME", kSysname); col("COLUMN_NAME", kSysname);
    col("DATA_TYPE", kSmall, false); col("TYPE_NAME", kSysname); col("PRECISION", kInt); col("LENGTH", kInt); col("SCALE", kSmall);
    col("RADIX", kSmall); col("NULLABLE", kSmall, false); col("REMARKS", varchar(254)); col("COLUMN_DEF", nvarchar(4000));
    col("SQL_DATA_TYPE", kSmall, false); col("SQL_DATETIME_SUB", kSmall); col("CHAR_OCTET_LENGTH", kInt);
    col("ORDINAL_POSITION", kInt, false); col("IS_NULLABLE", varchar(254)); col("SS_DATA_TYPE", TypeInfo{SqlType::TinyInt, 1, 3, 0});
    if (owner(u"dbo")) {
      std::vector<std::shared_ptr<TableDef>> tables;
      for (auto& [k, t] : db->tables) if (table(t->name)) tables.push_back(t);
      std::sort(tables.begin(), tables.end(), [](auto& a, auto& c) { return a->name < c->name; });
      for (auto& t : tables) {
        for (size_t i = 0; i < t->cols.size(); ++i) {
          const ColumnMeta& c = t->cols[i];
          if (!column(c.name)) continue;
          const TypeInfo& ty = c.type;
          int dataType = odbcDataType(ty.type, odbcVersion);
          bool dated = dataType == 93 || dataType == 11;
          bool sized = isStringType(ty.type) || isBinaryType(ty.type) || ty.type == SqlType::Text || ty.type == SqlType::NText;
          int chars = ty.length < 0 ? 0 : ty.length;
          int bytes = isUnicodeType(ty.type) ? chars * 2 : chars;
          // approximate numbers give their decimal digits
          int precision = sized ? chars : ty.type == SqlType::Float ? 15 : ty.type == SqlType::Real ? 7 : ty.precision;
          int length = sized ? bytes : isDecimalType(ty.type) ? ty.precision + 2 : dated ? 16 : maxLengthBytes(ty);
          bool exact = isIntegerType(ty.type) || isDecimalType(ty.type);
          // bit has neither scale nor radix; approximate numbers a radix but no scale
          bool hasScale = (exact || dated) && ty.type != SqlType::Bit;
          bool hasRadix = (exact || ty.type == SqlType::Float || ty.type == SqlType::Real) && ty.type != SqlType::Bit;
          u16 typeName = w(standin::typeName(ty.type)) + (c.identity ? u" identity" : u"");
          rel.rows.push_back(Row{db->name, u16(u"dbo"), t->name, c.name, int64_t(dataType), typeName, int64_t(precision),
                                 int64_t(length), hasScale ? Value{int64_t(ty.scale)} : Value{}, hasRadix ? Value{int64_t(10)} : Value{}, int64_t(c.nullable ? 1 : 0), Value{}, Value{},
                                 int64_t(dated && odbcVersion >= 3 ? 9 : dataType), dated && odbcVersion >= 3 ? Value{int64_t(3)} : Value{},
                                 sized ? Value{int64_t(bytes)} : Value{}, int64_t(i + 1), u16(c.nullable ? u"YES" : u"NO"),
                                 Value{}});   // SS_DATA_TYPE (the old TDS type code) is not kept
        }
      }
    }
  }
  sendResult(rel);
  done(true, rel.rows.size(), 0xC1);
  return true;
}

}  // namespace standin::eng
