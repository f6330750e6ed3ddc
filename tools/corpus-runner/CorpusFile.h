#pragma once
// Parser of the corpus format (tools/corpus/README.md).

#include <string>
#include <vector>

namespace corpus {

struct Record {
  enum Kind { StatementOk, StatementCount, StatementError, Query, Connect, Disconnect, Wait } kind = StatementOk;
  int line = 0;                 // line of the header in the file
  std::string header;           // the header line as written
  std::string connection = "main";
  std::string user, password, database;   // for a new named connection or a connect record
  bool hasCredentials = false;
  long long count = 0;          // statement count N
  int errorNumber = 0;          // statement error N / connect error N / query error N (0: any)
  bool connectShouldFail = false;
  bool rowsort = false, colnames = false;
  std::string sql;
  std::vector<std::vector<std::string>> resultSets;   // expected lines of each result set
  std::vector<std::string> infos, errors;             // expected info: / error: texts
  bool hasExpectedBlock = false;
  bool skip = false;            // onlyif/skipif said no
  bool background = false;      // runs on its connection while the file goes on; a later 'wait' checks it
  int timeoutSeconds = 0;       // the driver's query timeout for this record (0: the runner's default)
};

struct ParseResult {
  std::vector<Record> records;
  std::vector<std::string> problems;   // "file:line: text"
};

ParseResult parseCorpus(const std::string& text, const std::string& fileName, const std::string& flavor);

}  // namespace corpus
