#pragma once
// Types shared by the library's helper objects.

#include <QFlags>

enum TvxSearchKind {
  sckCaseSensitive = 0x01,
  sckStartsWith = 0x02,
  sckEndsWith = 0x04,
  sckContains = 0x08,
  sckEquals = 0x10,
};
Q_DECLARE_FLAGS(TvxSearchKinds, TvxSearchKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(TvxSearchKinds)

// Which SQL parser the clause operations of TvxSQL use; the access layer's is the only one.
enum TvxSQLParserType { sqpSDAC };
