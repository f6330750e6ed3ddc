// Transactions: BEGIN, COMMIT, ROLLBACK and SAVE TRANSACTION.
#include "tools/standin/engine/Exec.h"

namespace standin::eng {

void undoTo(SessionImpl& s, size_t mark) {
  while (s.undo.size() > mark) {
    undo(s.undo.back(), s.eng);
    s.undo.pop_back();
  }
}

// ---------------- transactions ----------------

void Exec::beginTran(const u16& name) {
  if (s.trancount == 0) {
    s.descriptor = e.nextDescriptor++;
    s.tranName = name;
    s.savepoints.clear();
    ++s.trancount;
    sink.transactionBegun(s.descriptor);
    return;
  }
  ++s.trancount;
}
void Exec::commitTran() {
  if (s.trancount == 0) raise(3902, 16, w("The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  if (s.doomed)
    raise(3930, 16, w("The current transaction cannot be committed and cannot support operations that write to the log file. Roll back the transaction."));
  if (--s.trancount == 0) {
    s.undo.clear();
    s.savepoints.clear();
    sink.transactionCommitted(s.descriptor);
  }
}
void Exec::rollbackTran(const u16& name, bool hasName) {
  if (s.trancount == 0) raise(3903, 16, w("The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."));
  if (hasName && name != s.tranName) {
    // a savepoint of that name (names are case sensitive)
    for (size_t i = s.savepoints.size(); i-- > 0;) {
      if (s.savepoints[i].first == name) {
        size_t mark = s.savepoints[i].second;
        undoTo(s, mark);
        s.savepoints.resize(i + 1);
        return;
      }
    }
    raise(6401, 16, w("Cannot roll back ") + name + w(". No transaction or savepoint of that name was found."));
  }
  undoTo(s, 0);
  s.trancount = 0;
  s.doomed = false;
  s.savepoints.clear();
  sink.transactionRolledBack(s.descriptor);
}
void Exec::saveTran(const u16& name) {
  if (s.trancount == 0) raise(628, 16, w("Cannot issue SAVE TRANSACTION when there is no active transaction."));
  s.savepoints.push_back({name, s.undo.size()});
}

}  // namespace standin::eng
