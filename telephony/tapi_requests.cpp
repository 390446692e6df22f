/*
 * Tracks outstanding asynchronous TAPI requests, each with an id, a timeout and the objects it
 * concerns. The list keeps a map of free id runs in step with its contents through the Added and
 * Removed hooks. A request whose slot is still pending loses that slot to a retired map when it is
 * freed, where it stays until ReleaseRetiredSlot drops it. In synchronous mode the caller waits by
 * dispatching queued messages and checking the session's reply copies, until the reply arrives,
 * the line closes, another wait result comes back, or the timeout passes.
 */
#include "telephony/tapi_requests.h"

#include <algorithm>
#include <iterator>

#include "platform/messages/messages.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_device.h"

namespace telephony {

using namespace platform;

// Maps a request kind to the cleanup its request needs; any kind not listed gets None.
TTapiCleanup RequestCleanup(DWORD kind) {
  switch (kind) {
    case 0x01000006:
    case TAPIREQ_MAKECALL:
    case 0x01000014:
    case 0x01000015:
    case 0x01000019:
      return TTapiCleanup::FreeCalls;
    case TAPIREQ_DEVSPECIFIC:
      return TTapiCleanup::DevSpecific;
    default:
      return TTapiCleanup::None;
  }
}

bool TTapiRequest::Expired(DWORD tick) const {
  // A Timeout of 0 means there is no limit.
  if (Timeout == 0) return false;
  // Signed distance: a tick posted a little before the request was made is not a wrap-around.
  const auto elapsed = static_cast<std::int32_t>(tick - StartTick);
  // Example: with StartTick 1000 and Timeout 500, tick 1499 gives 499 and is not expired, while
  // 1500 expires. Tick 998 gives -2 and does not expire.
  return elapsed >= 0 && static_cast<DWORD>(elapsed) >= Timeout;
}

// --- list ------------------------------------------------------------------------------------
TTapiRequestList::~TTapiRequestList() = default;

TTapiRequest* TTapiRequestList::NewRequest(LONG id, DWORD timeout) {
  auto r = std::make_unique<TTapiRequest>();
  // An id of 0 or below takes the lowest free id. NextFreeID returns 0 when no run is free, and id
  // 0 is ignored by the id bookkeeping.
  r->ID = id <= 0 ? NextFreeID() : static_cast<DWORD>(id);
  r->Timeout = timeout;
  r->StartTick = GetTickCount();
  TTapiRequest* p = r.get();
  Add(std::move(r));
  return p;
}

DWORD TTapiRequestList::NextFreeID() const {
  return freeRuns_.empty() ? 0 : freeRuns_.begin()->first;
}

void TTapiRequestList::Added(TTapiRequest* request) {
  const DWORD id = request->ID;
  // Only the first use of an id removes it from the free runs; a duplicate id just raises its
  // count.
  if (id == 0 || ++idUse_[id] > 1) return;
  // Example: with free runs {1-10}, adding id 4 splits the run into {1-3, 5-10}, and adding 1
  // afterwards leaves {2-3, 5-10}. An id outside every run leaves the runs unchanged.
  auto it = freeRuns_.upper_bound(id);
  if (it == freeRuns_.begin()) return;
  --it;
  const DWORD first = it->first, last = it->second;
  if (id > last) return;
  freeRuns_.erase(it);
  if (first < id) freeRuns_.emplace(first, id - 1);
  if (id < last) freeRuns_.emplace(id + 1, last);
}

void TTapiRequestList::Removed(TTapiRequest* request) {
  const DWORD id = request->ID;
  auto use = idUse_.find(id);
  // Only the last user of an id returns it to the free runs; an id never counted by Added is
  // ignored.
  if (id == 0 || use == idUse_.end() || --use->second > 0) return;
  idUse_.erase(use);
  DWORD first = id, last = id;
  // Example: with runs {1-3, 5-10}, removing 4 joins 5-10 on the right and then 1-3 on the left,
  // giving {1-10}.
  auto next = freeRuns_.upper_bound(id);
  if (next != freeRuns_.end() && next->first == id + 1) {
    last = next->second;
    next = freeRuns_.erase(next);
  }
  if (next != freeRuns_.begin()) {
    auto prev = std::prev(next);
    if (prev->second + 1 == id) {
      first = prev->first;
      freeRuns_.erase(prev);
    }
  }
  freeRuns_.emplace(first, last);
}

// An id of 0, a kind of 0 and a null object each match anything; the first match in list order
// wins.
int TTapiRequestList::IndexOfRequest(DWORD id, DWORD kind, const toolkit::TObject* object) const {
  for (int i = 0; i < Count(); ++i) {
    const TTapiRequest* r = items_[static_cast<size_t>(i)];
    if (id != 0 && r->ID != id) continue;
    if (kind != 0 && r->Kind != kind) continue;
    if (object && r->Objects[0] != object) continue;
    return i;
  }
  return -1;
}

TTapiRequest* TTapiRequestList::FindByID(DWORD id) const {
  if (id == 0) return nullptr;
  int i = IndexOfRequest(id);
  return i < 0 ? nullptr : Items(i);
}

void TTapiRequestList::RemoveFor(const toolkit::TObject* object) {
  for (int i = 0; i < Count();) {
    TTapiRequest* r = Items(i);
    // A null object matches every request, so RemoveFor(nullptr) deletes them all.
    if (object && r->Objects[0] != object) {
      ++i;
      continue;
    }
    if (object && r->SlotPending()) {
      // TAPI still owns the slot's address: keep the request, without the object going away.
      for (auto& o : r->Objects)
        if (o == object) o = nullptr;
      // i is advanced only when nothing was deleted, because Delete shifts the later items down.
      ++i;
      continue;
    }
    Delete(i);
  }
}

void TTapiRequestList::Unlink(const toolkit::TObject* object) {
  if (!object) return;
  auto unlink = [object](TTapiRequest* r) {
    for (auto& o : r->Objects)
      if (o == object) o = nullptr;
  };
  // Requests being processed are not in the list, so both collections are swept.
  for (TTapiRequest* r : items_) unlink(r);
  for (TTapiRequest* r : processing_) unlink(r);
}

void TTapiRequestList::EndProcessing(TTapiRequest* request) {
  // Searches from the back, so only the last occurrence is removed.
  auto it = std::find(processing_.rbegin(), processing_.rend(), request);
  if (it != processing_.rend()) processing_.erase(std::next(it).base());
}

std::unique_ptr<TTapiRequest> TTapiRequestList::Take(int index) { return std::unique_ptr<TTapiRequest>(Extract(index)); }

void TTapiRequestList::Dispose(std::unique_ptr<TTapiRequest> request) {
  if (!request) return;
  Retire(request.get());
  request.reset();
}

void TTapiRequestList::Retire(TTapiRequest* request) {
  // The slot is kept under the request's id, so it outlives the request being freed.
  if (request->SlotPending()) retired_.emplace(request->ID, std::move(request->slot_));
}

void TTapiRequestList::Delete(int index) { Dispose(Take(index)); }

// Each request goes through Delete and so through Dispose, which means pending slots are retired
// rather than freed.
void TTapiRequestList::Clear() {
  while (Count() > 0) Delete(Count() - 1);
}

bool TTapiRequestList::ReleaseRetiredSlot(DWORD id) {
  auto it = retired_.find(id);
  if (it == retired_.end()) return false;
  retired_.erase(it);
  return true;
}

// --- waiting ---------------------------------------------------------------------------------
LONG TTapiRequestList::WaitReply(TTapiDevice& line, LONG requestID) {
  // LastRequestID is recorded even in asynchronous mode, which returns 0 at once.
  if (requestID > 0) line.LastRequestID = static_cast<DWORD>(requestID);
  if (!line.GetSyncMode()) return 0;
  LONG code = 0;
  // A timeout, a close and any other wait result all become LINEERR_OPERATIONFAILED.
  return SyncWait(line, static_cast<DWORD>(requestID), code) == TAPIWAIT_REPLIED ? code : LINEERR_OPERATIONFAILED;
}

namespace {
bool FindReplyLocked(TTapiApplication& s, DWORD requestID, LONG& code) {
  // Waits at most 50 ms for the lock; a lock that is not obtained counts as no reply yet.
  TListLock<TTapiMsgStack> lock(s.ReplyStack, 50);
  return lock && s.ReplyStack.FindReply(requestID, code) >= 0;
}
}  // namespace

DWORD TTapiRequestList::SyncWait(TTapiDevice& line, DWORD requestID, LONG& replyCode) {
  TTapiApplication& s = line.Session ? *line.Session : *TapiApplication();
  // SyncDepth counts nested waits, since a message dispatched here may start another wait.
  ++s.SyncDepth;
  const bool outermost = s.SyncDepth == 1;
  struct End {
    TTapiApplication& s;
    bool outermost;
    ~End() {
      --s.SyncDepth;
      if (outermost) {
        // Reply copies are only wanted while a wait runs.
        TListLock<TTapiMsgStack> lock(s.ReplyStack, -1);
        if (lock) s.ReplyStack.Clear();
      }
      // Runs on every exit, including the early returns.
      s.PostToSession(TTapiApplication::kQueued, 0);
    }
  } end{s, outermost};

  // Only the outermost wait starts from an empty stack, so a nested wait keeps the copies an outer
  // wait may still be looking for.
  if (outermost) {
    TListLock<TTapiMsgStack> lock(s.ReplyStack, -1);
    if (lock) s.ReplyStack.Clear();
  }
  Sleep(1);
  // Dispatches everything already queued before the first check for the reply.
  while (s.DispatchOneGuarded()) {
  }
  if (FindReplyLocked(s, requestID, replyCode)) return TAPIWAIT_REPLIED;

  // The line's reply timeout bounds the loop and is checked after each 10 ms slice.
  const WaitLimit limit(static_cast<int>(line.GetReplyTimeout()));
  DWORD result = TAPIWAIT_TIMEOUT;
  do {
    WaitResult w = line.CloseEvent.Wait(10);
    if (w == WaitResult::Object0) {
      result = TAPIWAIT_CLOSED;
    } else if (w == WaitResult::Timeout) {
      ProcessMessages();
      while (s.DispatchOneGuarded()) {
        if (FindReplyLocked(s, requestID, replyCode)) return TAPIWAIT_REPLIED;
      }
      // A nested wait may have dispatched this reply already.
      if (FindReplyLocked(s, requestID, replyCode)) return TAPIWAIT_REPLIED;
    } else {
      // Any other wait result, neither the close event nor a timeout, ends the loop and is
      // returned as it is.
      result = static_cast<DWORD>(w);
    }
  } while (result == TAPIWAIT_TIMEOUT && !limit.Passed());
  return result;
}

}  // namespace telephony
