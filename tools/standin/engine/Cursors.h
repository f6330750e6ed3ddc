#pragma once
// API server cursors: what sp_cursoropen opens and sp_cursorfetch, sp_cursoroption and
// sp_cursorclose work on. A cursor is data of its session (SessionImpl::cursors), touched
// only by the request that runs in the session; it ends with sp_cursorclose, a reset of
// the connection or the session.
#include "tools/standin/engine/Bound.h"
#include "tools/standin/engine/Storage.h"

#include <memory>
#include <string>
#include <vector>

namespace standin::eng {

struct Frame;

// The scroll options (@scrollopt) of a cursor's type; one of them is the type a cursor has.
enum CursorType : int { kKeyset = 0x1, kDynamic = 0x2, kForwardOnly = 0x4, kStatic = 0x8, kFastForward = 0x10 };
// Fetch types of sp_cursorfetch.
enum FetchType : int {
  kFetchFirst = 0x1, kFetchNext = 0x2, kFetchPrev = 0x4, kFetchLast = 0x8, kFetchAbsolute = 0x10,
  kFetchRelative = 0x20, kFetchRefresh = 0x80, kFetchInfo = 0x100
};
// The row status of the hidden ROWSTAT column of a fetch.
enum RowStatus : int { kFetchSucceeded = 1, kFetchMissing = 2 };

struct ServerCursor {
  ServerCursor();
  ~ServerCursor();
  int handle = 0;
  int type = kStatic;        // a CursorType
  int concurrency = 1;       // @ccopt as opened (1 READ_ONLY, 2 SCROLL_LOCKS, 4/8 OPTIMISTIC)
  u16 name;                  // sp_cursoroption CURSOR_NAME
  std::vector<ColumnMeta> cols;
  // Static, forward-only and fast-forward cursors: the rows as the cursor was opened.
  std::vector<Row> rows;
  // Keyset cursors: the table, its rows' ids and primary keys in the cursor's order, and
  // the bound query (with the frame of its parameters) that projects a row as it is now.
  std::shared_ptr<TableDef> table;
  std::vector<std::pair<RowId, std::string>> keyset;
  std::shared_ptr<Batch> owner;
  std::unique_ptr<Frame> frame;
  std::unique_ptr<BoundQuery> query;
  // The fetch buffer: its first row (1-based; 0 before the first row, size()+1 after the
  // last) and how many rows the last fetch returned.
  int64_t position = 0;
  int64_t bufferRows = 0;

  int64_t size() const { return table ? int64_t(keyset.size()) : int64_t(rows.size()); }
};

}  // namespace standin::eng
