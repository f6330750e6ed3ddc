/*
 * Allocates the process-wide ODBC 3 environment handle once, on first use.
 */
#include "platform/odbc/OdbcEnv.h"

#include <mutex>

#include "platform/odbc/MSError.h"

namespace MSAccess::detail {

SQLHENV Environment() {
  // Initialised once even with concurrent callers; if the allocation throws, the next call tries
  // again.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      throw EMSError(QStringLiteral("The ODBC driver manager could not allocate an environment"));
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

}  // namespace MSAccess::detail
