// The lock manager: grants, conversions, FIFO waits, deadlock detection.
#include "tools/standin/engine/Locks.h"

#include <algorithm>

namespace standin::eng {

namespace {

// The tables below are indexed with int(LockMode), so the enum must list None, IS, IX, S, SIX, U
// and X in this order.
constexpr int kModes = 7;   // None, IS, IX, S, SIX, U, X

// SQL Server's compatibility of a held mode (row) with a requested mode (column).
constexpr bool kCompatible[kModes][kModes] = {
    //          None  IS     IX     S      SIX    U      X
    /* None */ {true, true,  true,  true,  true,  true,  true},
    /* IS   */ {true, true,  true,  true,  true,  true,  false},
    /* IX   */ {true, true,  true,  false, false, false, false},
    /* S    */ {true, true,  false, true,  false, true,  false},
    /* SIX  */ {true, true,  false, false, false, false, false},
    /* U    */ {true, true,  false, true,  false, false, false},
    /* X    */ {true, false, false, false, false, false, false},
};

// The weakest mode that is at least as strong as both.
constexpr LockMode kStrongest[kModes][kModes] = {
    //          None            IS              IX              S               SIX             U               X
    /* None */ {LockMode::None, LockMode::IS,   LockMode::IX,   LockMode::S,    LockMode::SIX,  LockMode::U,    LockMode::X},
    /* IS   */ {LockMode::IS,   LockMode::IS,   LockMode::IX,   LockMode::S,    LockMode::SIX,  LockMode::U,    LockMode::X},
    /* IX   */ {LockMode::IX,   LockMode::IX,   LockMode::IX,   LockMode::SIX,  LockMode::SIX,  LockMode::X,    LockMode::X},
    /* S    */ {LockMode::S,    LockMode::S,    LockMode::SIX,  LockMode::S,    LockMode::SIX,  LockMode::U,    LockMode::X},
    /* SIX  */ {LockMode::SIX,  LockMode::SIX,  LockMode::SIX,  LockMode::SIX,  LockMode::SIX,  LockMode::X,    LockMode::X},
    /* U    */ {LockMode::U,    LockMode::U,    LockMode::X,    LockMode::U,    LockMode::X,    LockMode::U,    LockMode::X},
    /* X    */ {LockMode::X,    LockMode::X,    LockMode::X,    LockMode::X,    LockMode::X,    LockMode::X,    LockMode::X},
};

// A waiter wakes at least every kPoll to check for a grant, victim status, cancellation or
// timeout. The deadlock search is repeated at most once per kRedetect.
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kRedetect = std::chrono::milliseconds(100);

}  // namespace

const char* lockModeName(LockMode m) {
  static const char* names[kModes] = {"NL", "IS", "IX", "S", "SIX", "U", "X"};
  return names[int(m)];
}
bool compatible(LockMode held, LockMode requested) { return kCompatible[int(held)][int(requested)]; }
LockMode strongest(LockMode a, LockMode b) { return kStrongest[int(a)][int(b)]; }
// A held mode covers a request when combining them adds nothing. Held U with requested S gives
// strongest = U, so it is covered. Held S with requested U gives U, which differs from S, so a
// conversion is needed.
bool covers(LockMode held, LockMode requested) { return strongest(held, requested) == held; }

// The owner's own grant is ignored, so a conversion is tested only against other owners.
bool LockManager::grantable(const Entry& e, const LockOwner* o, LockMode mode, bool conversion) const {
  for (auto& g : e.granted)
    if (g.owner != o && !compatible(g.mode, mode)) return false;
  if (conversion) return true;
  // first come, first served: a new request waits behind the waiting ones
  for (auto& w : e.waiting)
    if (w.owner != o) return false;
  return true;
}

// Each owner has at most one granted record per entry, and it is overwritten in place.
void LockManager::setGranted(Entry& e, LockOwner& o, LockMode mode) {
  for (auto& g : e.granted)
    if (g.owner == &o) { g.mode = mode; return; }
  e.granted.push_back({&o, mode});
}

// Transaction and statement holdings are tracked separately, and the entry shows their
// combination. Statement S followed by transaction IX leaves txn=IX and stmt=S, so SIX is granted.
void LockManager::grant(Entry& e, const LockResource& res, LockOwner& o, LockMode mode, LockDuration d) {
  auto& h = o.held_[res];
  if (d == LockDuration::Transaction) h.txn = strongest(h.txn, mode);
  else h.stmt = strongest(h.stmt, mode);
  setGranted(e, o, strongest(h.txn, h.stmt));
}

// This call never blocks. It returns Held when the request is already covered, New on a first
// grant, Held on a granted conversion, and WouldWait otherwise.
LockManager::Grant LockManager::tryAcquire(LockOwner& o, const LockResource& res, LockMode mode, LockDuration d) {
  std::lock_guard<std::mutex> lock(mu_);
  auto hi = o.held_.find(res);
  LockMode cur = hi == o.held_.end() ? LockMode::None : strongest(hi->second.txn, hi->second.stmt);
  if (cur != LockMode::None && covers(cur, mode)) {
    // A covered request for transaction duration still extends the transaction part. A statement S
    // followed by a transaction S keeps S past the statement.
    if (d == LockDuration::Transaction) hi->second.txn = strongest(hi->second.txn, mode);
    return Grant::Held;
  }
  Entry& e = table_[res];
  if (!grantable(e, &o, strongest(cur, mode), cur != LockMode::None)) {
    // try_emplace-like access through table_[res] may have created an empty entry, so it is
    // dropped again.
    if (e.granted.empty() && e.waiting.empty()) table_.erase(res);
    return Grant::WouldWait;
  }
  grant(e, res, o, mode, d);
  return cur == LockMode::None ? Grant::New : Grant::Held;
}

// Returns true only when the resource is new to the owner. The call blocks on o.cv_ with mu_ and
// throws LockWaitFailed on timeout, deadlock or cancellation. A timeout of 0 fails at once, and a
// negative one waits without limit.
bool LockManager::acquire(LockOwner& o, const LockResource& res, LockMode mode, LockDuration d, int64_t timeoutMs,
                          const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mu_);
  auto hi = o.held_.find(res);
  LockMode cur = hi == o.held_.end() ? LockMode::None : strongest(hi->second.txn, hi->second.stmt);
  if (cur != LockMode::None && covers(cur, mode)) {
    if (d == LockDuration::Transaction) hi->second.txn = strongest(hi->second.txn, mode);
    return false;
  }
  bool conversion = cur != LockMode::None;
  LockMode target = strongest(cur, mode);
  auto it = table_.try_emplace(res).first;
  Entry& e = it->second;
  if (grantable(e, &o, target, conversion)) {
    grant(e, res, o, mode, d);
    return !conversion;
  }
  // Leaving the queue may unblock new requests that were queued behind this one, so wakeWaiters
  // runs before an empty entry is erased.
  auto fail = [&](LockWaitFailed::Why why) {
    removeWaiter(e, o);
    o.waitingFor_ = nullptr;
    wakeWaiters(res, e);
    if (e.granted.empty() && e.waiting.empty()) table_.erase(res);
    throw LockWaitFailed{why};
  };
  // queue up: conversions ahead of new requests, each in arrival order
  Waiter w{&o, target, d, conversion};
  if (conversion) {
    // A conversion goes ahead of the first waiting new request and behind earlier conversions.
    auto pos = std::find_if(e.waiting.begin(), e.waiting.end(), [](const Waiter& x) { return !x.conversion; });
    e.waiting.insert(pos, w);
  } else {
    e.waiting.push_back(w);
  }
  // findDeadlock and waitInfo use this pointer to the key stored in table_ to find the entry being
  // waited on.
  o.waitingFor_ = &it->first;
  o.waitMode_ = target;
  // The flags are reset so that a grant or victim mark left from an earlier wait is not seen as
  // fresh.
  o.granted_ = o.victim_ = o.interrupted_ = false;
  if (timeoutMs == 0) fail(LockWaitFailed::Timeout);
  auto start = std::chrono::steady_clock::now();
  auto lastCheck = start;
  // every cycle through this wait gets a victim (a victim no longer counts: it is leaving)
  auto detect = [&] {
    // Victims are excluded from the edges, so each marked victim breaks its cycle and the loop
    // ends.
    while (LockOwner* victim = findDeadlock(o)) {
      if (victim == &o) fail(LockWaitFailed::Deadlock);
      victim->victim_ = true;
      victim->cv_.notify_all();
    }
  };
  detect();
  for (;;) {
    if (o.granted_) break;
    if (o.victim_) fail(LockWaitFailed::Deadlock);
    if (cancelled()) fail(LockWaitFailed::Cancelled);
    auto now = std::chrono::steady_clock::now();
    if (timeoutMs > 0 && now - start >= std::chrono::milliseconds(timeoutMs)) fail(LockWaitFailed::Timeout);
    if (now - lastCheck >= kRedetect) {
      lastCheck = now;
      detect();
    }
    // wait_for releases mu_ while sleeping. It returns on a notify from wakeWaiters, from another
    // waiter's detect, from interrupt, or after kPoll.
    o.cv_.wait_for(lock, kPoll);
  }
  o.waitingFor_ = nullptr;
  return !conversion;
}

void LockManager::removeWaiter(Entry& e, LockOwner& o) {
  // Only the owner's first queued request is removed.
  for (auto it = e.waiting.begin(); it != e.waiting.end(); ++it)
    if (it->owner == &o) { e.waiting.erase(it); return; }
}

// Waiters are checked in order against the current grants, including grants made earlier in this
// pass. A conflicting new request stops the scan so later new requests cannot pass it, while a
// conflicting conversion is skipped. With S granted to A and a queue of X for B then S for C, both
// new, B blocks and C keeps waiting.
void LockManager::wakeWaiters(const LockResource& res, Entry& e) {
  for (auto it = e.waiting.begin(); it != e.waiting.end();) {
    bool ok = true;
    for (auto& g : e.granted)
      if (g.owner != it->owner && !compatible(g.mode, it->mode)) { ok = false; break; }
    if (!ok) {
      if (!it->conversion) return;   // first come, first served
      ++it;
      continue;
    }
    LockOwner& w = *it->owner;
    LockMode mode = it->mode;
    LockDuration d = it->duration;
    it = e.waiting.erase(it);
    grant(e, res, w, mode, d);
    w.granted_ = true;
    w.victim_ = false;   // no longer waits: no longer in a cycle
    w.waitingFor_ = nullptr;
    w.cv_.notify_all();
  }
}

// The caller holds mu_ and updates held_ itself. None removes the owner's grant entirely.
void LockManager::downgrade(const LockResource& res, LockOwner& o, LockMode mode) {
  auto it = table_.find(res);
  if (it == table_.end()) return;
  Entry& e = it->second;
  if (mode == LockMode::None) {
    e.granted.erase(std::remove_if(e.granted.begin(), e.granted.end(), [&](const GrantEntry& g) { return g.owner == &o; }),
                    e.granted.end());
  } else {
    setGranted(e, o, mode);
  }
  wakeWaiters(res, e);
  if (e.granted.empty() && e.waiting.empty()) table_.erase(it);
}

void LockManager::release(LockOwner& o, const LockResource& res) {
  std::lock_guard<std::mutex> lock(mu_);
  if (o.held_.erase(res)) downgrade(res, o, LockMode::None);
}

// Only the statement part is dropped, and the entry is changed only if the combined mode changes.
// With txn=IS and stmt=S, S becomes IS. With txn=X and stmt=S, nothing changes.
void LockManager::releaseStatement(LockOwner& o) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = o.held_.begin(); it != o.held_.end();) {
    if (it->second.stmt == LockMode::None) { ++it; continue; }
    LockMode before = strongest(it->second.txn, it->second.stmt);
    it->second.stmt = LockMode::None;
    LockResource res = it->first;
    LockMode after = it->second.txn;
    if (after == LockMode::None) it = o.held_.erase(it);
    else ++it;
    if (after != before) downgrade(res, o, after);
  }
}

void LockManager::releaseAll(LockOwner& o) {
  std::lock_guard<std::mutex> lock(mu_);
  // held_ is moved out first so that downgrade runs over a private copy while the owner's map is
  // left empty.
  auto held = std::move(o.held_);
  o.held_.clear();
  for (auto& [res, h] : held) downgrade(res, o, LockMode::None);
}

// Sets the flag and wakes the owner; a waiting acquire then runs its checks again.
void LockManager::interrupt(LockOwner& o) {
  std::lock_guard<std::mutex> lock(mu_);
  o.interrupted_ = true;
  o.cv_.notify_all();
}

LockMode LockManager::heldMode(LockOwner& o, const LockResource& res) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = o.held_.find(res);
  return it == o.held_.end() ? LockMode::None : strongest(it->second.txn, it->second.stmt);
}

bool LockManager::heldByOthers(LockOwner& o, const LockResource& res, LockMode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(res);
  if (it == table_.end()) return false;
  for (auto& g : it->second.granted)
    if (g.owner != &o && !compatible(g.mode, mode)) return true;
  return false;
}

// The blockers are other owners with a conflicting grant. For a new request, every waiter queued
// ahead of it also counts, whatever its mode. A conversion is blocked only by grants.
std::vector<LockOwner*> LockManager::blockers(const LockResource&, const Entry& e, const LockOwner& w) const {
  std::vector<LockOwner*> out;
  for (auto& g : e.granted)
    if (g.owner != &w && !compatible(g.mode, w.waitMode_)) out.push_back(g.owner);
  // a new request also waits for every request ahead of it
  bool conversion = false;
  for (auto& q : e.waiting)
    if (q.owner == &w) { conversion = q.conversion; break; }
  if (!conversion)
    for (auto& q : e.waiting) {
      if (q.owner == &w) break;
      out.push_back(q.owner);
    }
  return out;
}

// Only cycles that pass through start are found. visited stops an owner from being explored twice.
LockOwner* LockManager::findDeadlock(LockOwner& start) {
  // depth-first over "waits for" edges; each waiting owner waits on one resource
  std::vector<LockOwner*> path{&start};
  std::vector<std::vector<LockOwner*>> next;
  std::vector<LockOwner*> visited;
  auto edges = [&](LockOwner* o) {
    std::vector<LockOwner*> out;
    if (!o->waitingFor_ || o->victim_) return out;
    auto it = table_.find(*o->waitingFor_);
    if (it != table_.end()) out = blockers(it->first, it->second, *o);
    out.erase(std::remove_if(out.begin(), out.end(), [](LockOwner* b) { return b->victim_; }), out.end());
    return out;
  };
  next.push_back(edges(&start));
  while (!path.empty()) {
    if (next.back().empty()) {
      path.pop_back();
      next.pop_back();
      continue;
    }
    LockOwner* o = next.back().back();
    next.back().pop_back();
    if (o == &start) {
      // a cycle: the victim is the lowest priority, then the cheapest to roll back
      LockOwner* victim = &start;
      for (LockOwner* c : path) {
        int pc = c->deadlockPriority.load(), pv = victim->deadlockPriority.load();
        // Ties keep the earlier candidate because the comparison is strict, and start is
        // considered first.
        if (pc < pv || (pc == pv && c->logUsed.load() < victim->logUsed.load())) victim = c;
      }
      return victim;
    }
    if (std::find(visited.begin(), visited.end(), o) != visited.end()) continue;
    visited.push_back(o);
    path.push_back(o);
    next.push_back(edges(o));
  }
  return nullptr;
}

WaitInfo LockManager::waitInfo(LockOwner& o) {
  std::lock_guard<std::mutex> lock(mu_);
  WaitInfo info;
  if (!o.waitingFor_) return info;
  info.waiting = true;
  // For example, an owner waiting for U reports "LCK_M_U". blockedBy is the spid of the first
  // blocker found.
  info.waitType = std::string("LCK_M_") + lockModeName(o.waitMode_);
  auto it = table_.find(*o.waitingFor_);
  if (it != table_.end()) {
    auto b = blockers(it->first, it->second, o);
    if (!b.empty()) info.blockedBy = b.front()->spid;
  }
  return info;
}

}  // namespace standin::eng
