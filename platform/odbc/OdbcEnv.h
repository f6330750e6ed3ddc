#pragma once
// Internal helpers of the access layer: the process-wide ODBC environment and text
// conversion between QString and the driver manager's UTF-16 SQLWCHAR.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <QString>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the access layer expects a UTF-16 SQLWCHAR");

namespace MSAccess::detail {
// Allocated once, on first use, for ODBC 3 behaviour; lives until the process ends.
SQLHENV Environment();
// The text as a zero-terminated SQLWCHAR string (valid while s lives unchanged).
inline SQLWCHAR* W(const QString& s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(reinterpret_cast<const char16_t*>(s.utf16()))); }
inline QString FromW(const SQLWCHAR* p, qsizetype chars) { return QString(reinterpret_cast<const QChar*>(p), chars); }
// SQL Server diagnostic fields of the Microsoft drivers (also answered by some others).
constexpr SQLSMALLINT kDiagSsMsgState = -1150;
constexpr SQLSMALLINT kDiagSsSeverity = -1151;
constexpr SQLSMALLINT kDiagSsSrvName = -1152;
constexpr SQLSMALLINT kDiagSsProcName = -1153;
constexpr SQLSMALLINT kDiagSsLine = -1154;
}  // namespace MSAccess::detail
