#pragma once
// Types shared by the library's helper objects.

#include <QChar>
#include <QFlags>
#include <QString>

enum TvxSearchKind {
  sckCaseSensitive = 0x01,
  sckStartsWith = 0x02,
  sckEndsWith = 0x04,
  sckContains = 0x08,
  sckEquals = 0x10,
};
Q_DECLARE_FLAGS(TvxSearchKinds, TvxSearchKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(TvxSearchKinds)

// The open dialog's options. Of them the dialogs act on ofAllowMultiSelect (several
// files) and ofForceShowHidden (hidden files listed); a file to open must always exist.
enum TOpenOption {
  ofReadOnly = 0x0001,
  ofOverwritePrompt = 0x0002,
  ofHideReadOnly = 0x0004,
  ofNoChangeDir = 0x0008,
  ofAllowMultiSelect = 0x0010,
  ofPathMustExist = 0x0020,
  ofFileMustExist = 0x0040,
  ofCreatePrompt = 0x0080,
  ofNoDereferenceLinks = 0x0100,
  ofDontAddToRecent = 0x0200,
  ofForceShowHidden = 0x0400,
  ofEnableSizing = 0x0800,
};
Q_DECLARE_FLAGS(TOpenOptions, TOpenOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenOptions)

// Settings of an open dialog. Filter is in the framework's form: pairs of a description
// and its ";"-separated patterns, all separated by "|" ("Texts (*.txt)|*.txt|All|*.*").
struct TvxFileOpenOptions {
  QString Filter;
  QString InitialDir;
  QChar FileDelimiter = u';';     // between several chosen files
  QChar FileQuoteChar = u'"';     // around each chosen file; none when QChar(0)
  TOpenOptions OpenOptions;

  void Clear() {
    Filter.clear();
    InitialDir.clear();
    FileDelimiter = u';';
    FileQuoteChar = u'"';
    OpenOptions = {};
  }
};

// Which SQL parser the clause operations of TvxSQL use; the access layer's is the only one.
enum TvxSQLParserType { sqpSDAC };
