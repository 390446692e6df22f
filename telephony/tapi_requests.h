#pragma once
// Asynchronous TAPI requests recorded with their kind, time-out and linked objects; the list that
// matches replies and finds expired requests; the synchronous wait that pumps messages until a
// request's LINE_REPLY arrives.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/tapi/tapi.h"
#include "telephony/tapi_lists.h"
#include "telephony/tapi_utils.h"
#include "toolkit/classes.h"
#include "toolkit/component.h"

namespace telephony {

class TTapiDevice;

// Request kinds: TAPI operations (0x01000000 + operation number) and the line's internal timers.
constexpr DWORD TAPIREQ_ACCEPT = 0x01000001;
constexpr DWORD TAPIREQ_ANSWER = 0x01000003;
constexpr DWORD TAPIREQ_DEVSPECIFIC = 0x01000007;
constexpr DWORD TAPIREQ_DROP = 0x01000009;
constexpr DWORD TAPIREQ_MAKECALL = 0x0100000D;
constexpr DWORD TAPITIMER_FREEIDLE = 2;
constexpr DWORD TAPITIMER_DROPDISCONNECTED = 3;

// What a failed or expired request of a kind leaves to clean up.
enum class TTapiCleanup { None, FreeCalls, DevSpecific };
TTapiCleanup RequestCleanup(DWORD kind);

// Results of SyncWait.
constexpr DWORD TAPIWAIT_REPLIED = 0;
constexpr DWORD TAPIWAIT_CLOSED = 0x80;
constexpr DWORD TAPIWAIT_TIMEOUT = 0x102;

// Where TAPI writes the handle of a call that lineMakeCall creates. Its address is handed to the
// service, so it lives on its own, apart from the call object, until the reply has arrived or the
// line has been closed.
using TTapiHandleSlot = std::unique_ptr<platform::HCALL>;

class TTapiRequest : public toolkit::TObject {
 public:
  DWORD ID = 0;
  DWORD Kind = 0;
  DWORD Timeout = 0;    // ms; 0 never expires
  DWORD StartTick = 0;  // tick count when the request was made
  toolkit::TObject* Objects[3] = {nullptr, nullptr, nullptr};
  bool Done = false;     // reply or time-out processed
  bool Replied = false;  // its LINE_REPLY has arrived
  toolkit::TStringList Notes;

  bool Expired(DWORD tick) const;  // Timeout != 0 and StartTick + Timeout <= tick (wrap-safe)
  void AdoptHandleSlot(TTapiHandleSlot slot) { slot_ = std::move(slot); }
  bool HasHandleSlot() const { return slot_ != nullptr; }
  // The handle TAPI wrote (0 when none, or no slot).
  platform::HCALL SlotHandle() const { return slot_ ? *slot_ : 0; }
  // A slot that TAPI may still write into.
  bool SlotPending() const { return slot_ && !Replied; }

 private:
  friend class TTapiRequestList;
  TTapiHandleSlot slot_;
};

// Owns its requests. Handle slots of requests freed before their reply are kept until the reply
// comes after all or the line is closed.
class TTapiRequestList : public TProtectedObjectList<TTapiRequest> {
 public:
  ~TTapiRequestList() override;

  // Appends a request with StartTick now, kind 0 and no linked objects; an id <= 0 becomes
  // NextFreeID().
  TTapiRequest* NewRequest(LONG id, DWORD timeout);
  // Smallest positive id no request in the list has; constant time (the list keeps its free
  // ids as runs, updated as requests come and go).
  DWORD NextFreeID() const;
  // First index matching every given criterion (0 / 0 / nullptr mean any); -1 when none.
  int IndexOfRequest(DWORD id, DWORD kind = 0, const toolkit::TObject* object = nullptr) const;
  TTapiRequest* FindByID(DWORD id) const;
  // Frees the requests whose first linked object is object (nullptr: all). A request whose
  // handle slot TAPI may still write stays listed, unlinked, until its reply or time-out.
  void RemoveFor(const toolkit::TObject* object);

  // Clears every link to object, in listed requests and in those being processed: the object
  // is going away.
  void Unlink(const toolkit::TObject* object);

  // Takes the request at index out of the list; the caller owns it.
  std::unique_ptr<TTapiRequest> Take(int index);
  // Frees a request taken out; a pending handle slot is kept.
  void Dispose(std::unique_ptr<TTapiRequest> request);
  // A request taken out whose reply or time-out handlers run now: Unlink still reaches it, so
  // a handler that frees its call or closes the line leaves no dangling link behind.
  void BeginProcessing(TTapiRequest* request) { processing_.push_back(request); }
  void EndProcessing(TTapiRequest* request);

  void Delete(int index) override;
  void Clear() override;

  // Handle slots kept after their request went away.
  int RetiredSlotCount() const { return static_cast<int>(retired_.size()); }
  // The reply for id arrived: its kept slot can go. True when there was one.
  bool ReleaseRetiredSlot(DWORD id);
  // After lineClose nothing writes into the slots any more.
  void ReleaseRetiredSlots() { retired_.clear(); }

  // The line's LastRequestID := id; without SyncMode 0 at once, else the reply code, or
  // LINEERR_OPERATIONFAILED when the wait ended without a reply.
  static LONG WaitReply(TTapiDevice& line, LONG requestID);
  static LONG CheckReply(TTapiDevice& line, LONG requestID) { return CheckTapiResult(WaitReply(line, requestID)); }
  // Waits for the LINE_REPLY of requestID while messages are processed; returns TAPIWAIT_*.
  static DWORD SyncWait(TTapiDevice& line, DWORD requestID, LONG& replyCode);

 private:
  void Added(TTapiRequest* request) override;
  void Removed(TTapiRequest* request) override;
  void Retire(TTapiRequest* request);
  std::multimap<DWORD, TTapiHandleSlot> retired_;
  // Ids in use (with how many requests hold each) and the free ids as runs first -> last:
  // a line that keeps thousands of timers must not scan them for every new one.
  std::unordered_map<DWORD, unsigned> idUse_;
  std::map<DWORD, DWORD> freeRuns_{{1u, 0xFFFFFFFFu}};
  std::vector<TTapiRequest*> processing_;
};

}  // namespace telephony
