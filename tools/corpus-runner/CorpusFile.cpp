/*
 * Parses the text of a corpus file into Records: each record is an optional run of modifier lines,
 * a header line, SQL text, and an optional expected block after "----", with records separated by
 * blank lines and "#" lines skipped between them. State that outlives one record (the current
 * connection name and the credentials declared for each name) is kept across the loop, so a
 * connection line affects every later record until the next one. Problems are collected as
 * "file:line: text" instead of ending the parse; a malformed record is passed over up to the next
 * blank line, and the remaining records are still returned.
 */
#include "tools/corpus-runner/CorpusFile.h"

#include <map>
#include <sstream>

namespace corpus {

namespace {

// Splits on any whitespace, so runs of spaces or tabs between header words don't matter.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Trailing spaces, tabs and CR are dropped, so CRLF files parse like LF files and expected lines
// carry no trailing blanks.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

// "user U password P [database D]" starting at words[i].
bool readCredentials(const std::vector<std::string>& w, size_t i, Record& r) {
  // Reads key/value pairs from word i on; any key other than user, password or database fails. The
  // final test rejects a dangling word: in "connection c user U password" the loop stops at index
  // 4 of 5 words, so it returns false.
  for (; i + 1 < w.size(); i += 2) {
    if (w[i] == "user") r.user = w[i + 1];
    else if (w[i] == "password") r.password = w[i + 1];
    else if (w[i] == "database") r.database = w[i + 1];
    else return false;
    // Set after any accepted pair, even if later pairs fail.
    r.hasCredentials = true;
  }
  return i == w.size();
}

}  // namespace

ParseResult parseCorpus(const std::string& text, const std::string& fileName, const std::string& flavor) {
  ParseResult res;
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(rtrim(l));
  }
  auto problem = [&](int line, const std::string& what) {
    res.problems.push_back(fileName + ":" + std::to_string(line) + ": " + what);
  };

  std::string connection = "main";
  std::map<std::string, Record> credentials;   // connection name -> user/password/database
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& l = lines[i];
    // Blank and "#" lines between records are skipped before modifiers are looked for.
    if (isBlank(l) || l[0] == '#') { ++i; continue; }

    Record r;
    bool skip = false;
    // Modifier lines.
    for (;;) {
      // Modifiers stack before one header, e.g. "skipif mssql", then "background", then "query";
      // the first line that is no modifier ends the run without being consumed and becomes the
      // header.
      std::vector<std::string> w = words(lines[i]);
      if (w.size() == 1 && w[0] == "background") {
        r.background = true;
      } else if (w.size() == 2 && w[0] == "timeout") {
        try { r.timeoutSeconds = std::stoi(w[1]); } catch (...) { problem(int(i + 1), "bad timeout line: " + lines[i]); }
        if (r.timeoutSeconds <= 0) problem(int(i + 1), "a timeout is a number of seconds above 0: " + lines[i]);
      } else if (w.size() == 2 && (w[0] == "onlyif" || w[0] == "skipif")) {
        // onlyif X skips the record unless the runner's flavor is X; skipif X skips it when the
        // flavor is X.
        bool match = w[1] == flavor;
        if ((w[0] == "onlyif" && !match) || (w[0] == "skipif" && match)) skip = true;
      } else if (!w.empty() && w[0] == "connection" && w.size() >= 2) {
        // The name stays current for all later records, not just the next; extra words declare the
        // credentials used when that name's connection is first opened.
        connection = w[1];
        if (w.size() > 2) {
          Record c;
          if (!readCredentials(w, 2, c)) problem(int(i + 1), "bad connection line: " + lines[i]);
          else credentials[connection] = c;
        }
      } else {
        break;
      }
      ++i;
      if (i >= lines.size() || isBlank(lines[i])) break;
    }
    // Modifiers followed by a blank line or the end make no record; a connection switch or
    // credentials they set stay in effect, while background, timeout and skip are dropped with r.
    if (i >= lines.size() || isBlank(lines[i])) continue;   // modifiers alone (e.g. a bare connection switch)

    r.line = int(i + 1);
    r.header = lines[i];
    r.connection = connection;
    r.skip = skip;
    // Credentials declared for the current connection name are copied into every record that runs
    // on it.
    if (auto it = credentials.find(connection); it != credentials.end()) {
      r.user = it->second.user;
      r.password = it->second.password;
      r.database = it->second.database;
      r.hasCredentials = true;
    }
    std::vector<std::string> w = words(lines[i]);
    bool ok = true;
    bool needsSql = true;
    // halt ends parsing, so later records are never returned; a halt that onlyif or skipif marked
    // as skipped is passed over instead.
    if (w[0] == "halt") {
      if (!skip) break;
      ++i;
      continue;
    } else if (w[0] == "statement" && w.size() >= 2 && w[1] == "ok" && w.size() == 2) {
      r.kind = Record::StatementOk;
    } else if (w[0] == "statement" && w.size() == 3 && w[1] == "count") {
      r.kind = Record::StatementCount;
      try { r.count = std::stoll(w[2]); } catch (...) { ok = false; }
    } else if (w[0] == "statement" && w.size() >= 2 && w[1] == "error" && w.size() <= 3) {
      r.kind = Record::StatementError;
      if (w.size() == 3) { try { r.errorNumber = std::stoi(w[2]); } catch (...) { ok = false; } }
    } else if (w[0] == "query") {
      r.kind = Record::Query;
      // Query options may come in any order; nosort is accepted and changes nothing, and any other
      // unknown word makes the header invalid.
      for (size_t k = 1; k < w.size(); ++k) {
        if (w[k] == "rowsort") r.rowsort = true;
        else if (w[k] == "colnames") r.colnames = true;
        else if (w[k] == "error" && k + 1 < w.size()) {   // the results arrive, then this error
          try { r.errorNumber = std::stoi(w[++k]); } catch (...) { ok = false; }
        }
        else if (w[k] == "nosort") {}
        else ok = false;
      }
    } else if (w[0] == "connect" && w.size() >= 2) {
      r.kind = Record::Connect;
      // Credentials inherited from a connection line are cleared, so only those written on this
      // connect line apply.
      r.user.clear(); r.password.clear(); r.database.clear(); r.hasCredentials = false;
      needsSql = false;
      size_t k = 2;
      if (w[1] == "ok") r.connectShouldFail = false;
      else if (w[1] == "error") {
        r.connectShouldFail = true;
        // "connect error N user ..." takes N and reads credentials from the fourth word; "connect
        // error user ..." reads them from the third.
        if (w.size() > 2 && w[2] != "user") { try { r.errorNumber = std::stoi(w[2]); } catch (...) { ok = false; } k = 3; }
      } else ok = false;
      if (ok && !readCredentials(w, k, r)) ok = false;
    } else if (w[0] == "disconnect" && w.size() == 2) {
      r.kind = Record::Disconnect;
      r.connection = w[1];
      needsSql = false;
    } else if (w[0] == "wait" && w.size() == 2) {
      r.kind = Record::Wait;
      r.connection = w[1];
      needsSql = false;
    } else {
      ok = false;
    }
    if (!ok) {
      // The rest of the bad record is skipped up to the next blank line, so its SQL lines are not
      // read as headers.
      problem(r.line, "unknown record header: " + lines[i]);
      while (i < lines.size() && !isBlank(lines[i])) ++i;
      continue;
    }
    ++i;
    // SQL text up to ---- or a blank line.
    std::string sql;
    // Each SQL line keeps a trailing newline; a "----" line or a blank line ends the text.
    while (i < lines.size() && !isBlank(lines[i]) && lines[i] != "----") {
      sql += lines[i];
      sql += "\n";
      ++i;
    }
    r.sql = sql;
    if (needsSql && sql.empty()) problem(r.line, "record without SQL text");
    if (r.background && !needsSql) problem(r.line, "only a statement or query record can run in the background");
    if (i < lines.size() && lines[i] == "----") {
      r.hasExpectedBlock = true;
      r.resultSets.emplace_back();
      ++i;
      while (i < lines.size() && !isBlank(lines[i])) {
        const std::string& e = lines[i];
        // A further "----" opens another expected result set; info: and error: lines go to their
        // own lists wherever they appear, with one optional space after the colon, e.g. "info:
        // Changed" gives "Changed".
        if (e == "----") r.resultSets.emplace_back();
        else if (e.rfind("info:", 0) == 0) r.infos.push_back(e.size() > 5 && e[5] == ' ' ? e.substr(6) : e.substr(5));
        else if (e.rfind("error:", 0) == 0) r.errors.push_back(e.size() > 6 && e[6] == ' ' ? e.substr(7) : e.substr(6));
        else r.resultSets.back().push_back(e);
        ++i;
      }
      // Only a query may list result rows; info: and error: lines are allowed on any record.
      if (r.kind != Record::Query) {
        bool rows = false;
        for (auto& rs : r.resultSets) if (!rs.empty()) rows = true;
        if (rows) problem(r.line, "result rows after ---- in a record that is not a query");
      }
    }
    res.records.push_back(std::move(r));
  }
  return res;
}

}  // namespace corpus
