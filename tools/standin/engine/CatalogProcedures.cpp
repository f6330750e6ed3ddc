// The ODBC catalog procedures that drivers call for SQLTables, SQLColumns and SQLGetTypeInfo
// (sp_tables, sp_columns, sp_datatype_info and sp_datatype_info_100), answered from the
// current database's catalog and the built-in types with the result columns of SQL Server's
// documentation.
#include "tools/standin/engine/Exec.h"

#include <algorithm>

namespace standin::eng {

// The code sp_columns reports for a type. Date-time types depend on the version (ODBC 3 and later:
// 93, older: 11); every type without a case here falls to -9, the same code nvarchar gets.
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

// A smallint type, shared by most of the short-integer result columns below.
constexpr TypeInfo kSmall{SqlType::SmallInt, 2, 5, 0};

// An absent or NULL argument gives an empty string, so a missing @fUsePattern reads as not "0" and
// leaves patterns on.
u16 argText(const Exec::Arg* a) { return a && !isNull(a->value) ? toText(a->value, a->type) : u16(); }

// A name argument: a LIKE pattern unless usePattern is off; no argument matches everything.
struct NameMatch {
  const Exec::Arg* arg;
  bool usePattern;
  // Patterns compare collation keys of both name and pattern through likeMatch; with patterns off
  // the name must equal the argument under text::equal.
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
  // The loop runs one past the end so the last item is compared without a trailing comma, and
  // quotes and spaces are dropped anywhere. For example, "'TABLE', 'VIEW'" with type VIEW builds
  // TABLE (no match), then VIEW at the end, returning true.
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

// An integer argument (@ODBCVer, @data_type); 'absent' when it was not passed or is NULL.
int argInt(const Exec::Arg* a, int absent) {
  // The value is converted to int before its int64_t alternative is read and narrowed.
  return a && !isNull(a->value) ? int(std::get<int64_t>(convert(a->value, a->type, kInt))) : absent;
}

// Result columns are never identity columns.
void addColumn(Relation& rel, const char* name, TypeInfo t, bool nullable = true) {
  rel.cols.push_back(ColumnMeta{w(name), t, nullable, false});
}

// The type code sp_datatype_info gives. sp_datatype_info_100 gives SQL Server 2008's types
// codes of their own (ODBC 3's date, the driver-specific time, xml and sql_variant codes);
// sp_datatype_info shows them as older clients see them: the date and time types as
// nvarchar, xml as ntext.
int typeInfoDataType(SqlType t, int odbcVersion, bool sql2008) {
  switch (t) {
    // Only sp_datatype_info_100 reports date under its own code: 91 for ODBC 3 and later, 9
    // before.
    case SqlType::Date: return sql2008 ? (odbcVersion >= 3 ? 91 : 9) : -9;
    case SqlType::Time: return sql2008 ? -154 : -9;   // SQL_SS_TIME2
    // Under _100, datetime2 takes odbcDataType's code, so 93 or 11 by ODBC version.
    case SqlType::DateTime2: return sql2008 ? odbcDataType(t, odbcVersion) : -9;
    case SqlType::DateTimeOffset: return sql2008 ? -155 : -9;   // SQL_SS_TIMESTAMPOFFSET
    case SqlType::Xml: return sql2008 ? -152 : -10;   // SQL_SS_XML
    case SqlType::SqlVariant: return sql2008 ? -150 : odbcDataType(t, odbcVersion);   // SQL_SS_VARIANT
    default: return odbcDataType(t, odbcVersion);
  }
}

// The result columns of sp_datatype_info.
void typeInfoColumns(Relation& rel) {
  // The order must match the row built in typeInfo's add lambda, and the sort key there reads
  // positions 1, 11, 10 and 19 (DATA_TYPE, AUTO_INCREMENT, MONEY, USERTYPE).
  addColumn(rel, "TYPE_NAME", kSysname, false); addColumn(rel, "DATA_TYPE", kSmall, false); addColumn(rel, "PRECISION", kInt);
  addColumn(rel, "LITERAL_PREFIX", varchar(32)); addColumn(rel, "LITERAL_SUFFIX", varchar(32)); addColumn(rel, "CREATE_PARAMS", varchar(32));
  addColumn(rel, "NULLABLE", kSmall, false); addColumn(rel, "CASE_SENSITIVE", kSmall, false); addColumn(rel, "SEARCHABLE", kSmall, false);
  addColumn(rel, "UNSIGNED_ATTRIBUTE", kSmall); addColumn(rel, "MONEY", kSmall, false); addColumn(rel, "AUTO_INCREMENT", kSmall);
  addColumn(rel, "LOCAL_TYPE_NAME", kSysname); addColumn(rel, "MINIMUM_SCALE", kSmall); addColumn(rel, "MAXIMUM_SCALE", kSmall);
  addColumn(rel, "SQL_DATA_TYPE", kSmall, false); addColumn(rel, "SQL_DATETIME_SUB", kSmall); addColumn(rel, "NUM_PREC_RADIX", kInt);
  addColumn(rel, "INTERVAL_PRECISION", kSmall); addColumn(rel, "USERTYPE", kSmall);
}

// One row of sp_datatype_info per built-in type, and one more for each type that can be
// an identity column ("int identity", "decimal() identity"), ordered as SQL Server orders
// them: by DATA_TYPE, AUTO_INCREMENT, MONEY and USERTYPE (then by name).
Relation typeInfo(int wantedType, int odbcVersion, bool sql2008, bool caseSensitive) {
  Relation rel;
  typeInfoColumns(rel);
  const Value none;
  auto num = [](int64_t v) { return Value{v}; };
  for (const BuiltinType& b : builtinTypes()) {
    const TypeInfo& t = b.type;
    const SqlType st = t.type;
    // xml counts as a string type but is kept out of 'character', so it is neither LIKE-searchable
    // nor case sensitive, yet it is still quoted with an N' prefix.
    const bool character = isStringType(st) && st != SqlType::Xml, unicode = isUnicodeType(st);
    const bool binary = isBinaryType(st), money = st == SqlType::Money || st == SqlType::SmallMoney;
    // bit is an integer type but not exact here: it gets no identity row, no radix, no
    // AUTO_INCREMENT and no UNSIGNED_ATTRIBUTE.
    const bool exact = (isIntegerType(st) && st != SqlType::Bit) || isDecimalType(st);
    const bool approximate = st == SqlType::Float || st == SqlType::Real;
    const bool large = st == SqlType::Text || st == SqlType::NText || st == SqlType::Image || st == SqlType::Xml;
    const bool quoted = character || st == SqlType::Xml || isDateType(st) || st == SqlType::UniqueIdentifier;
    const bool fraction = st == SqlType::DateTime2 || st == SqlType::Time || st == SqlType::DateTimeOffset;   // a declared scale of seconds
    int dataType = typeInfoDataType(st, odbcVersion, sql2008);
    // The filter compares the code computed for this variant and ODBC version, so @data_type must
    // be given in those terms; 0, the default, keeps every type.
    if (wantedType != 0 && dataType != wantedType) continue;
    // Only codes 91 and 93 count as dated, so under ODBC 2 SQL_DATA_TYPE repeats DATA_TYPE and
    // SQL_DATETIME_SUB is NULL. In the precision below, a unicode type's length is in bytes and is
    // halved: 8000 bytes give 4000.
    bool dated = dataType == 91 || dataType == 93;   // ODBC 3's SQL_DATETIME family
    // the largest size: characters, bytes, digits (bits for approximate numbers)
    int64_t precision = st == SqlType::Text || st == SqlType::Image ? 2147483647
                        : st == SqlType::NText ? 1073741823
                        : st == SqlType::Xml ? 0
                        : st == SqlType::UniqueIdentifier ? 36
                        : st == SqlType::SqlVariant ? 8000
                        : character || binary ? (unicode ? t.length / 2 : t.length)
                        : t.precision;
    // The order decides the prefix: unicode types and xml get N', other quoted types a quote,
    // binary 0x, money $, and everything else NULL.
    const char* prefix = unicode || st == SqlType::Xml ? "N'" : quoted ? "'" : binary ? "0x" : money ? "$" : nullptr;
    // Fixed-length char, nchar and binary take "length" and variable types "max length", except
    // sysname (userType 18), which falls through to NULL. Identity rows replace a non-null value
    // with "precision" and keep NULL as NULL, so "int identity" has none.
    const char* params = st == SqlType::Char || st == SqlType::NChar || st == SqlType::Binary ? "length"
                         : b.variable && b.userType != 18 ? "max length"
                         : st == SqlType::Decimal || st == SqlType::Numeric ? "precision,scale"
                         : fraction ? "scale" : nullptr;
    // ODBC's searchability: LIKE (1) for character and date-time data, comparisons (2) but on large values
    int searchable = (large ? 0 : 2) | ((character || isDateType(st)) ? 1 : 0);
    // scales: fixed (minimum = maximum) but for decimal, numeric and fractions of seconds
    bool scaled = exact || st == SqlType::Bit || st == SqlType::DateTime || st == SqlType::SmallDateTime || fraction;
    // A type whose scale is declared reports a minimum scale of 0. decimal and numeric report
    // their precision as the maximum scale, and every other scaled type its own fixed scale as
    // both minimum and maximum.
    bool chosenScale = st == SqlType::Decimal || st == SqlType::Numeric || fraction;
    int maxScale = st == SqlType::Decimal || st == SqlType::Numeric ? t.precision : t.scale;
    // sysname rows, like identity rows, report NULLABLE 0.
    bool sysname = b.userType == 18;
    // Identity rows differ from the base row: NULLABLE 0, AUTO_INCREMENT 1 and both scales 0.
    // UNSIGNED_ATTRIBUTE is 1 only for tinyint, and LITERAL_SUFFIX is a single quote for quoted
    // types.
    auto add = [&](u16 name, bool identity) {
      rel.rows.push_back(Row{
          name, num(dataType), num(precision), prefix ? Value{w(prefix)} : none, quoted ? Value{u16(u"'")} : none,
          params ? Value{w(identity ? "precision" : params)} : none, num(identity || sysname ? 0 : 1),
          num(character && caseSensitive ? 1 : 0), num(searchable),
          isNumericType(st) && st != SqlType::Bit ? num(st == SqlType::TinyInt ? 1 : 0) : none, num(money ? 1 : 0),
          exact || approximate ? num(identity ? 1 : 0) : none, name,
          scaled ? num(identity || chosenScale ? 0 : maxScale) : none, scaled ? num(identity ? 0 : maxScale) : none,
          num(dated ? 9 : dataType), dated ? num(dataType == 91 ? 1 : 3) : none,
          exact ? num(10) : approximate ? num(2) : none, none, num(b.userType)});
    };
    add(w(b.name), false);
    // Exact numbers other than money get a second row; decimal types are named with "() identity",
    // integers with " identity".
    if (exact && !money) add(w(b.name) + (isDecimalType(st) ? u"() identity" : u" identity"), true);
  }
  // NULL sorts as -1, before 0 and 1. So types without AUTO_INCREMENT come first, and "int" (0)
  // precedes "int identity" (1) under the same DATA_TYPE. The name breaks the remaining ties.
  auto key = [](const Row& r) {
    auto n = [](const Value& v) { return isNull(v) ? int64_t(-1) : std::get<int64_t>(v); };
    return std::make_tuple(n(r[1]), n(r[11]), n(r[10]), n(r[19]), std::get<u16>(r[0]));
  };
  std::sort(rel.rows.begin(), rel.rows.end(), [&](const Row& a, const Row& c) { return key(a) < key(c); });
  return rel;
}

}  // namespace

// Returns false for any other key so the caller can handle it. The key is matched against
// upper-case names. The datatype branch reads only the built-in types and the current database's
// collation, so it runs before catalogRead.
bool Exec::catalogProcedure(const u16& key, std::vector<Arg>& args) {
  if (key == u"SP_DATATYPE_INFO" || key == u"SP_DATATYPE_INFO_100") {
    bool sql2008 = key == u"SP_DATATYPE_INFO_100";
    auto b = bindArgs({{"@data_type", false}, {"@ODBCVer", false}}, args, sql2008 ? u"sp_datatype_info_100" : u"sp_datatype_info");
    u16 collation = text::key(curDb()->collation);
    // A collation key containing _CS or _BIN makes character types report CASE_SENSITIVE 1, as a
    // ..._CS_AS collation would.
    bool caseSensitive = collation.find(u"_CS") != u16::npos || collation.find(u"_BIN") != u16::npos;
    // Defaults when absent or NULL: every type (0) and ODBC version 2.
    Relation rel = typeInfo(argInt(b[0], 0), argInt(b[1], 2), sql2008, caseSensitive);
    sendResult(rel);
    done(true, rel.rows.size(), 0xC1);
    return true;
  }
  if (key != u"SP_TABLES" && key != u"SP_COLUMNS") return false;
  // The branches below read db->tables and db->views, so this runs before them.
  catalogRead();
  auto db = curDb();
  Relation rel;
  auto col = [&](const char* n, TypeInfo t, bool nullable = true) { addColumn(rel, n, t, nullable); };
  // An absent or NULL qualifier passes, and so does one equal to the current database's name; any
  // other raises error 15250.
  auto checkQualifier = [&](const Arg* q) {
    if (q && !isNull(q->value) && !text::equal(argText(q), db->name))
      raise(15250, 16, w("The database name component of the object qualifier must be the name of the current database."));
  };
  if (key == u"SP_TABLES") {
    auto b = bindArgs({{"@table_name", false}, {"@table_owner", false}, {"@table_qualifier", false}, {"@table_type", false},
                       {"@fUsePattern", false}}, args, u"sp_tables");
    checkQualifier(b[2]);
    // Only the exact text "0" turns patterns off.
    bool usePattern = argText(b[4]) != u"0";
    NameMatch name{b[0], usePattern}, owner{b[1], usePattern};
    col("TABLE_QUALIFIER", kSysname); col("TABLE_OWNER", kSysname); col("TABLE_NAME", kSysname);
    col("TABLE_TYPE", varchar(32)); col("REMARKS", varchar(254));
    auto add = [&](const u16& n, const char* type) {
      // Every object is reported under owner dbo, so an owner argument that does not match "dbo"
      // yields no rows at all.
      if (owner(u"dbo") && name(n) && typeWanted(b[3], type))
        rel.rows.push_back(Row{db->name, u16(u"dbo"), n, w(type), Value{}});
    };
    for (auto& [k, t] : db->tables) add(t->name, "TABLE");
    for (auto& [k, v] : db->views) add(v->name, "VIEW");
    // Rows are sorted by TABLE_TYPE, then TABLE_NAME, comparing raw code units, so all TABLE rows
    // precede VIEW rows.
    std::sort(rel.rows.begin(), rel.rows.end(), [](const Row& a, const Row& b) {
      return std::tie(std::get<u16>(a[3]), std::get<u16>(a[2])) < std::tie(std::get<u16>(b[3]), std::get<u16>(b[2]));
    });
  } else {
    // Here @table_name is required, unlike in sp_tables.
    auto b = bindArgs({{"@table_name", true}, {"@table_owner", false}, {"@table_qualifier", false}, {"@column_name", false},
                       {"@ODBCVer", false}, {"@fUsePattern", false}}, args, u"sp_columns");
    checkQualifier(b[2]);
    bool usePattern = argText(b[5]) != u"0";
    int odbcVersion = argInt(b[4], 2);
    NameMatch table{b[0], usePattern}, owner{b[1], usePattern}, column{b[3], usePattern};
    col("TABLE_QUALIFIER", kSysname); col("TABLE_OWNER", kSysname); col("TABLE_NAME", kSysname); col("COLUMN_NAME", kSysname);
    col("DATA_TYPE", kSmall, false); col("TYPE_NAME", kSysname); col("PRECISION", kInt); col("LENGTH", kInt); col("SCALE", kSmall);
    col("RADIX", kSmall); col("NULLABLE", kSmall, false); col("REMARKS", varchar(254)); col("COLUMN_DEF", nvarchar(4000));
    col("SQL_DATA_TYPE", kSmall, false); col("SQL_DATETIME_SUB", kSmall); col("CHAR_OCTET_LENGTH", kInt);
    col("ORDINAL_POSITION", kInt, false); col("IS_NULLABLE", varchar(254)); col("SS_DATA_TYPE", TypeInfo{SqlType::TinyInt, 1, 3, 0});
    // Only tables are listed; views are not walked.
    if (owner(u"dbo")) {
      std::vector<std::shared_ptr<TableDef>> tables;
      for (auto& [k, t] : db->tables) if (table(t->name)) tables.push_back(t);
      // Tables are ordered by raw name code units, while columns keep declaration order with a
      // 1-based ORDINAL_POSITION (i + 1).
      std::sort(tables.begin(), tables.end(), [](auto& a, auto& c) { return a->name < c->name; });
      for (auto& t : tables) {
        for (size_t i = 0; i < t->cols.size(); ++i) {
          const ColumnMeta& c = t->cols[i];
          if (!column(c.name)) continue;
          const TypeInfo& ty = c.type;
          int dataType = odbcDataType(ty.type, odbcVersion);
          // Only codes 93 and 11 count, and date and time get -9 from odbcDataType, so they carry
          // no scale or datetime sub-code.
          bool dated = dataType == 93 || dataType == 11;
          bool sized = isStringType(ty.type) || isBinaryType(ty.type) || ty.type == SqlType::Text || ty.type == SqlType::NText;
          // A negative length becomes 0, and unicode lengths double into bytes: nvarchar(50) gives
          // PRECISION 50, LENGTH 100 and CHAR_OCTET_LENGTH 100.
          int chars = ty.length < 0 ? 0 : ty.length;
          int bytes = isUnicodeType(ty.type) ? chars * 2 : chars;
          // approximate numbers give their decimal digits
          int precision = sized ? chars : ty.type == SqlType::Float ? 15 : ty.type == SqlType::Real ? 7 : ty.precision;
          // decimal(10,2) gives LENGTH 12 (precision + 2); dated types give 16; the rest take
          // maxLengthBytes.
          int length = sized ? bytes : isDecimalType(ty.type) ? ty.precision + 2 : dated ? 16 : maxLengthBytes(ty);
          bool exact = isIntegerType(ty.type) || isDecimalType(ty.type);
          // bit has neither scale nor radix; approximate numbers a radix but no scale
          bool hasScale = (exact || dated) && ty.type != SqlType::Bit;
          bool hasRadix = (exact || ty.type == SqlType::Float || ty.type == SqlType::Real) && ty.type != SqlType::Bit;
          // Identity columns get a suffix, e.g. "int identity".
          u16 typeName = w(standin::typeName(ty.type)) + (c.identity ? u" identity" : u"");
          // SQL_DATA_TYPE is 9 with SQL_DATETIME_SUB 3 only for dated types under ODBC 3;
          // otherwise it repeats DATA_TYPE and the sub-code is NULL.
          rel.rows.push_back(Row{db->name, u16(u"dbo"), t->name, c.name, int64_t(dataType), typeName, int64_t(precision),
                                 int64_t(length), hasScale ? Value{int64_t(ty.scale)} : Value{}, hasRadix ? Value{int64_t(10)} : Value{}, int64_t(c.nullable ? 1 : 0), Value{}, Value{},
                                 int64_t(dated && odbcVersion >= 3 ? 9 : dataType), dated && odbcVersion >= 3 ? Value{int64_t(3)} : Value{},
                                 sized ? Value{int64_t(bytes)} : Value{}, int64_t(i + 1), u16(c.nullable ? u"YES" : u"NO"),
                                 Value{}});   // SS_DATA_TYPE (the old TDS type code) is not kept
        }
      }
    }
  }
  // Both listing procedures end like the datatype branch: the rows are sent, then completion with
  // their count.
  sendResult(rel);
  done(true, rel.rows.size(), 0xC1);
  return true;
}

}  // namespace standin::eng
