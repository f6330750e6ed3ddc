// The compatibility views of SQL Server 2000's system tables (sys.sysobjects, sys.systypes,
// sys.sysusers, also reached as dbo.sys* or without a schema), computed from the catalog
// views they correspond to.
#include "tools/standin/engine/Exec.h"

namespace standin::eng {

namespace {

// Column types for the tinyint and smallint columns of the views, laid out like the builtinTypes
// entries: {type, length, precision, scale}.
constexpr TypeInfo kTiny{SqlType::TinyInt, 1, 3, 0};
constexpr TypeInfo kSmall{SqlType::SmallInt, 2, 5, 0};

}  // namespace

// Each entry gives a name, its TypeInfo, the SQL Server 2000 usertype and whether the type is
// variable-length. The list is built once, on the first call, and its order is the row order of
// SYSTYPES. The entry with usertype 18 (sysname) is the one the SYSTYPES code treats as a user
// type.
const std::vector<BuiltinType>& builtinTypes() {
  static const std::vector<BuiltinType> k = {
      {"image", {SqlType::Image, 16, 0, 0}, 20, false},
      {"text", {SqlType::Text, 16, 0, 0}, 19, false},
      {"uniqueidentifier", {SqlType::UniqueIdentifier, 16, 0, 0}, 0, false},
      {"date", {SqlType::Date, 3, 10, 0}, 0, false},
      {"time", {SqlType::Time, 5, 16, 7}, 0, false},
      {"datetime2", {SqlType::DateTime2, 8, 27, 7}, 0, false},
      {"datetimeoffset", dateTimeOffsetType(7), 0, false},
      {"tinyint", {SqlType::TinyInt, 1, 3, 0}, 5, false},
      {"smallint", {SqlType::SmallInt, 2, 5, 0}, 6, false},
      {"int", {SqlType::Int, 4, 10, 0}, 7, false},
      {"smalldatetime", {SqlType::SmallDateTime, 4, 16, 0}, 22, false},
      {"real", {SqlType::Real, 4, 24, 0}, 23, false},
      {"money", {SqlType::Money, 8, 19, 4}, 11, false},
      {"datetime", {SqlType::DateTime, 8, 23, 3}, 12, false},
      {"float", {SqlType::Float, 8, 53, 0}, 8, false},
      {"sql_variant", {SqlType::SqlVariant, 8016, 0, 0}, 0, false},
      {"ntext", {SqlType::NText, 16, 0, 0}, 0, false},
      {"bit", {SqlType::Bit, 1, 1, 0}, 16, false},
      {"decimal", {SqlType::Decimal, 17, 38, 38}, 24, false},
      {"numeric", {SqlType::Numeric, 17, 38, 38}, 10, false},
      {"smallmoney", {SqlType::SmallMoney, 4, 10, 4}, 21, false},
      {"bigint", {SqlType::BigInt, 8, 19, 0}, 0, false},
      {"varbinary", {SqlType::VarBinary, 8000, 0, 0}, 4, true},
      {"varchar", {SqlType::VarChar, 8000, 0, 0}, 2, true},
      {"binary", {SqlType::Binary, 8000, 0, 0}, 3, false},
      {"char", {SqlType::Char, 8000, 0, 0}, 1, false},
      {"nvarchar", {SqlType::NVarChar, 8000, 0, 0}, 0, true},
      {"sysname", {SqlType::NVarChar, 256, 0, 0}, 18, true},
      {"nchar", {SqlType::NChar, 8000, 0, 0}, 0, false},
      {"xml", {SqlType::Xml, -1, 0, 0}, 0, false},
  };
  return k;
}

std::shared_ptr<Relation> Exec::compatibilityView(const std::shared_ptr<Database>& db, const u16& key, const u16* nameFilter,
                                                  bool columnsOnly) {
  // The key must already be the upper-case view name; any other name gives nullptr. The same key
  // always gives the same columns, so columnsOnly callers get the schema without reading the
  // catalog.
  if (key != u"SYSOBJECTS" && key != u"SYSTYPES" && key != u"SYSUSERS") return nullptr;
  auto rel = std::make_shared<Relation>();
  // The order of col calls is the column order. Each Row pushed below must list its values in that
  // same order, one per column.
  auto col = [&](const char* nm, TypeInfo t, bool nullable = true) { rel->cols.push_back(ColumnMeta{w(nm), t, nullable, false}); };
  // Shared value for the old columns that have no counterpart in the catalog views.
  const Value zero{int64_t(0)};
  if (key == u"SYSOBJECTS") {
    col("name", kSysname, false); col("id", kInt, false); col("xtype", chr(2), false); col("uid", kSmall); col("info", kSmall);
    col("status", kInt); col("base_schema_ver", kInt); col("replinfo", kInt); col("parent_obj", kInt, false);
    col("crdate", kDateTime, false); col("ftcatid", kSmall); col("schema_ver", kInt); col("stats_schema_ver", kInt);
    col("type", chr(2)); col("userstat", kSmall); col("sysstat", kSmall); col("indexdel", kSmall); col("refdate", kDateTime, false);
    col("version", kInt); col("deltrig", kInt); col("instrig", kInt); col("updtrig", kInt); col("seltrig", kInt);
    col("category", kInt); col("cache", kSmall);
    if (columnsOnly) return rel;
    // sys.objects: name, object_id, principal_id, schema_id, parent_object_id, type, type_desc, create_date, ...
    auto objects = systemView(db, u"objects", nameFilter);
    for (auto& o : objects->rows) {
      // The type arrives as a two-character string, so a user table is "U " with its trailing
      // space. That value fills both xtype and type.
      const Value& type = o[5];
      bool table = std::get<u16>(type) == u"U ";
      // Mapping from sys.objects: schema_id → uid, parent_object_id → parent_obj, create_date →
      // crdate and refdate. userstat is 1 for a user table and 0 otherwise.
      rel->rows.push_back(Row{o[0], o[1], type, o[3], zero, zero, zero, zero, o[4], o[7], zero, zero, zero, type,
                              Value{int64_t(table ? 1 : 0)}, zero, zero, o[7], zero, zero, zero, zero, zero, zero, zero});
    }
    return rel;
  }
  if (key == u"SYSTYPES") {
    col("name", kSysname, false); col("xtype", kTiny, false); col("status", kTiny); col("xusertype", kSmall); col("length", kSmall, false);
    col("xprec", kTiny, false); col("xscale", kTiny, false); col("tdefault", kInt, false); col("domain", kInt, false); col("uid", kSmall);
    col("reserved", kSmall); col("collationid", kInt); col("usertype", kSmall); col("variable", kBit, false); col("allownulls", kBit);
    col("type", kTiny, false); col("printfmt", varchar(255)); col("prec", kSmall); col("scale", kTiny); col("collation", kSysname);
    if (columnsOnly) return rel;
    for (const BuiltinType& b : builtinTypes()) {
      u16 name = w(b.name);
      // The filter is applied here, since this view does not come from a catalog view.
      if (nameFilter && !text::equal(name, *nameFilter)) continue;
      const TypeInfo& t = b.type;
      int xtype = systemTypeId(t.type);
      // sysname gets xusertype 256 and allownulls 0. Every other type gets xusertype equal to its
      // xtype and allownulls 1.
      bool sysname = b.userType == 18;
      bool collated = isStringType(t.type) || t.type == SqlType::Text || t.type == SqlType::NText;
      // prec is a length in characters for string, text and binary types. Unicode types halve the
      // byte length, so nvarchar 8000 gives 4000. Other types report their precision, so int gives
      // 10.
      int prec = collated || isBinaryType(t.type) ? (isUnicodeType(t.type) ? t.length / 2 : t.length) : t.precision;
      // Only the decimal types and the types with fractional seconds report a scale; the rest get
      // NULL. Only collated types carry the database's collation.
      bool scaled = isDecimalType(t.type) || t.type == SqlType::Time || t.type == SqlType::DateTime2 || t.type == SqlType::DateTimeOffset;
      rel->rows.push_back(Row{name, int64_t(xtype), zero, int64_t(sysname ? 256 : xtype), int64_t(t.length), int64_t(t.precision),
                              int64_t(t.scale), zero, zero, int64_t(4), zero, Value{},
                              int64_t(b.userType), Value{int64_t(b.variable ? 1 : 0)}, Value{int64_t(sysname ? 0 : 1)},
                              int64_t(xtype), Value{}, int64_t(prec), scaled ? Value{int64_t(t.scale)} : Value{}, collated ? Value{db->collation} : Value{}});
    }
    return rel;
  }
  col("uid", kSmall); col("status", kSmall); col("name", kSysname, false); col("sid", varbinary(85)); col("roles", varbinary(2048));
  col("createdate", kDateTime, false); col("updatedate", kDateTime, false); col("altuid", kSmall); col("password", varbinary(256));
  col("gid", kSmall); col("environ", varchar(255)); col("hasdbaccess", kInt); col("islogin", kInt); col("isntname", kInt);
  col("isntgroup", kInt); col("isntuser", kInt); col("issqluser", kInt); col("isaliased", kInt); col("issqlrole", kInt);
  col("isapprole", kInt);
  if (columnsOnly) return rel;
  // sys.database_principals: name, principal_id, type, type_desc, default_schema_name, create_date, modify_date,
  // owning_principal_id, sid, is_fixed_role, authentication_type, ...
  auto principals = systemView(db, u"database_principals", nameFilter);
  for (auto& p : principals->rows) {
    // Type "S" marks a SQL user; every other principal is reported as a SQL role (issqlrole 1).
    bool user = std::get<u16>(p[2]) == u"S";
    int64_t id = std::get<int64_t>(p[1]);
    // guest (2) and the schema users (3, 4) have no access until granted it
    bool access = user && id != 2 && id != 3 && id != 4;
    Value one{int64_t(1)};
    // Columns taken from sys.database_principals: p[1] principal_id → uid, p[0] → name, p[8] →
    // sid, p[5] and p[6] → the dates. Users get status 2, a NULL altuid and gid 0. Roles get
    // status 0, altuid set to their owning principal and gid set to their own id.
    rel->rows.push_back(Row{p[1], int64_t(user ? 2 : 0), p[0], p[8], Value{}, p[5], p[6], user ? Value{} : p[7], Value{},
                            user ? zero : p[1], Value{}, access ? one : zero, user ? one : zero, zero, zero, zero,
                            user ? one : zero, zero, user ? zero : one, zero});
  }
  return rel;
}

}  // namespace standin::eng
