/*
 * Collects everything a ResultSink receives (result sets, messages, transaction and database
 * events, return statuses and return values) so tests can assert on it afterwards, and renders
 * values and rows as text. Each columns() call opens a new ResultSet that the following row()
 * calls fill, so sets keeps the order the engine produced them in. done() records every completion
 * twice: as a generic "done" event among the others, and as a kind-specific entry in dones.
 * Messages above severity 10 count as errors and the rest as informational texts.
 */
#pragma once
// A result sink that keeps everything the engine reports, for assertions.
#include "tools/standin/engine/EngineApi.h"
#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Values.h"

#include <string>
#include <vector>

namespace standin::test {

// One result set: the column descriptions handed to columns() and every row received after them.
struct ResultSet {
  std::vector<Column> cols;
  std::vector<std::vector<Value>> rows;
};

class RecordingSink : public ResultSink {
public:
  std::vector<ResultSet> sets;
  std::vector<Message> messages;
  std::vector<std::string> events;     // "begin", "commit", "rollback", "db:<name>", "done:<count>"...
  std::vector<int32_t> statuses;
  struct Ret { int ordinal; u16 name; Value value; };
  std::vector<Ret> returns;

  void columns(const std::vector<Column>& cols) override { sets.push_back(ResultSet{cols, {}}); }
  // Appends to the newest set, so the engine must call columns() before any row() of a result.
  void row(const std::vector<Value>& values) override { sets.back().rows.push_back(values); }
  void message(const Message& m) override { messages.push_back(m); }
  std::vector<std::string> dones;      // "DONE", "DONEINPROC:3", "DONEPROC-error"... in order
  // Example: a DoneInProc with the error flag and count 3 gives the event "done-error:3" and the
  // dones entry "DONEINPROC-error:3"; without a count the ":n" part is left out.
  void done(DoneKind kind, bool hasCount, uint64_t n, bool error, uint16_t) override {
    std::string suffix = std::string(error ? "-error" : "") + (hasCount ? ":" + std::to_string(n) : "");
    events.push_back("done" + suffix);
    dones.push_back((kind == DoneKind::Done ? "DONE" : kind == DoneKind::DoneProc ? "DONEPROC" : "DONEINPROC") + suffix);
  }
  void databaseChanged(const u16& db, const u16&) override { events.push_back("db:" + text::toUtf8(db)); }
  void languageChanged(const u16& l, const u16&) override { events.push_back("lang:" + text::toUtf8(l)); }
  void transactionBegun(uint64_t) override { events.push_back("begin"); }
  void transactionCommitted(uint64_t) override { events.push_back("commit"); }
  void transactionRolledBack(uint64_t) override { events.push_back("rollback"); }
  void returnStatus(int32_t s) override { statuses.push_back(s); }
  void returnValue(int ordinal, const u16& name, const TypeInfo&, const Value& v) override { returns.push_back({ordinal, name, v}); }

  // Severity above 10 marks an error; 10 and below are informational, which is how infos() splits
  // the same list.
  std::vector<int> errorNumbers() const {
    std::vector<int> r;
    for (auto& m : messages) if (m.severity > 10) r.push_back(m.number);
    return r;
  }
  std::string firstError() const {
    for (auto& m : messages) if (m.severity > 10) return std::to_string(m.number) + ": " + text::toUtf8(m.text);
    return "";
  }
  std::vector<std::string> infos() const {
    std::vector<std::string> r;
    for (auto& m : messages) if (m.severity <= 10) r.push_back(text::toUtf8(m.text));
    return r;
  }
};

// Text of a value as the corpus writes it (NULL for null).
inline std::string show(const Value& v, const TypeInfo& t) {
  // NULL is checked first, then bit prints as 1 or 0; other values go by their variant
  // alternative, with index 3 holding a Decimal, and datetime is rendered with style 121.
  if (isNull(v)) return "NULL";
  if (t.type == SqlType::Bit) return std::get<int64_t>(v) ? "1" : "0";
  if (v.index() == 5) return text::toUtf8(toText(v, t, 1));
  if (v.index() == 3) return text::toUtf8(decimalText(std::get<Decimal>(v)));
  TypeInfo tt = t;
  if (tt.type == SqlType::DateTime) return text::toUtf8(toText(v, tt, 121));
  return text::toUtf8(toText(v, tt));
}

inline std::vector<std::string> rowsOf(const ResultSet& rs) {
  std::vector<std::string> out;
  for (auto& r : rs.rows) {
    std::string line;
    // Cells are joined by " | " in column order, the line form the expected strings use.
    for (size_t i = 0; i < r.size(); ++i) line += (i ? " | " : "") + show(r[i], rs.cols[i].type);
    out.push_back(line);
  }
  return out;
}

}  // namespace standin::test
