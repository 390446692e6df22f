// The simulated service provider: the state behind every line*/phone* call, the scripting
// interface of tapi_sim.h and the journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/files/files.h"
#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_provider.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
#include "platform/text/control_characters.h"

namespace platform::tapisim {

// Returns the one provider for the process, built on first use. The function-local static is
// initialised once even when several threads call in together. Every scripting function below
// takes P().mu before it touches the provider's containers.
Provider& P() {
  static Provider* p = new Provider();  // never destroyed: threads may still call in at exit
  return *p;
}

// Formats printf-style into a 512-byte stack buffer. vsnprintf cuts longer output short and still
// terminates it, so the result holds at most 511 characters.
std::string Fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// A null pointer becomes the bare word null and any other string is wrapped in double quotes. This
// keeps a null argument apart from a quoted empty one in the journal.
std::string Quote(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// --- journal ---------------------------------------------------------------------------------
namespace {
// Guards both the journal and its listener. It is separate from P().mu, so recording never needs
// the provider's lock.
std::mutex g_journalMutex;
std::vector<JournalEntry> g_journal;
std::function<void(const JournalEntry&)> g_journalListener;
// Cap on the journal's length, applied in Rec's destructor.
constexpr size_t kJournalLimit = 100000;
}  // namespace

// Appends the finished call to the journal and copies the listener while holding the lock. The
// listener is called only after the lock is released, so it may itself call Journal() or
// SetJournalListener without deadlocking on g_journalMutex.
Rec::~Rec() {
  JournalEntry e{function, args, result};
  std::function<void(const JournalEntry&)> listener;
  {
    std::lock_guard<std::mutex> lk(g_journalMutex);
    // A program that runs for days keeps only the recent part.
    if (g_journal.size() >= kJournalLimit) g_journal.erase(g_journal.begin(), g_journal.begin() + kJournalLimit / 2);
    g_journal.push_back(e);
    listener = g_journalListener;
  }
  if (listener) listener(e);
}

// Returns a copy, so the caller can walk it without the lock while other threads keep recording.
std::vector<JournalEntry> Journal() {
  std::lock_guard<std::mutex> lk(g_journalMutex);
  return g_journal;
}
void ClearJournal() {
  std::lock_guard<std::mutex> lk(g_journalMutex);
  g_journal.clear();
}
std::vector<JournalEntry> JournalOf(const std::string& function) {
  std::vector<JournalEntry> out;
  // Filters a snapshot; entries recorded after Journal() returns are not included.
  for (auto& e : Journal())
    if (e.function == function) out.push_back(e);
  return out;
}
// A Rec destructor that has already copied the old listener may still call it once after it is
// replaced.
void SetJournalListener(std::function<void(const JournalEntry&)> listener) {
  std::lock_guard<std::mutex> lk(g_journalMutex);
  g_journalListener = std::move(listener);
}

// --- scripts -----------------------------------------------------------------------------------
std::optional<LONG> Provider::Injected(const std::string& fn, long device) {
  // A throw script fires once. It is erased before the exception is thrown, so the next call to
  // the same function goes through normally.
  auto t = throwFrom.find(fn);
  if (t != throwFrom.end()) {
    throwFrom.erase(t);
    throw std::runtime_error("simulated failure in " + fn);
  }
  // Scripts are matched in the order they were added, and the first match wins. A negative
  // deviceId matches any device. A positive times counts down: with times 2 the first call leaves
  // 1, the second reaches 0 and erases the entry, and the third gets nullopt. A times of zero or
  // less is never decremented, so that failure repeats for ever.
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->function != fn) continue;
    if (it->deviceId >= 0 && it->deviceId != device) continue;
    LONG code = it->code;
    if (it->times > 0 && --it->times == 0) failures.erase(it);
    return code;
  }
  return std::nullopt;
}

std::optional<StructScript> Provider::TakeStructScript(const std::string& fn) {
  for (auto it = structScripts.begin(); it != structScripts.end(); ++it) {
    if (it->function != fn) continue;
    // The copy is taken before the decrement, so the returned script still has its neededSize
    // after its list entry is erased.
    StructScript s = *it;
    if (it->times > 0 && --it->times == 0) structScripts.erase(it);
    return s;
  }
  return std::nullopt;
}

void FailCall(const std::string& function, LONG code, int times, long deviceId) {
  std::lock_guard<std::mutex> lk(P().mu);
  // Appended after any existing script, so an earlier script for the same function and device
  // takes precedence.
  P().failures.push_back({function, code, times, deviceId});
}
void AskBiggerStructure(const std::string& function, DWORD neededSize, bool asError, int times) {
  std::lock_guard<std::mutex> lk(P().mu);
  P().structScripts.push_back({function, neededSize, asError, times});
}
void ThrowFrom(const std::string& function) {
  std::lock_guard<std::mutex> lk(P().mu);
  P().throwFrom.insert(function);
}
// Drops every kind of script, including raw structures and reply modes. Devices, calls,
// applications and the journal are left alone, unlike Reset.
void ClearScripts() {
  std::lock_guard<std::mutex> lk(P().mu);
  P().failures.clear();
  P().structScripts.clear();
  P().rawStructures.clear();
  P().throwFrom.clear();
  P().replyModes.clear();
}

// --- image of a variable-size structure ---------------------------------------------------------
void Image::Put(size_t offset, DWORD v) { std::memcpy(bytes.data() + offset, &v, 4); }

// Records the size/offset field pair even for an empty string, so Deliver can zero it when it
// truncates. A non-empty string goes at the image's current end, and its size counts the
// terminating NUL. Example: a 64-byte image given "abc" gets offset 64 and size 4, and grows to 68
// bytes.
void Image::Str(size_t sizeOffset, size_t offOffset, const std::string& s) {
  pairs.push_back({sizeOffset, offOffset});
  if (s.empty()) return;
  Put(offOffset, static_cast<DWORD>(bytes.size()));
  Put(sizeOffset, static_cast<DWORD>(s.size() + 1));
  bytes.insert(bytes.end(), s.begin(), s.end());
  bytes.push_back(0);
}

// Works like Str, but the size is exactly n and no terminator is added.
void Image::Bin(size_t sizeOffset, size_t offOffset, const void* data, size_t n) {
  pairs.push_back({sizeOffset, offOffset});
  if (n == 0) return;
  Put(offOffset, static_cast<DWORD>(bytes.size()));
  Put(sizeOffset, static_cast<DWORD>(n));
  auto p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
}

// Copies an image into a caller's variable-size structure. The first DWORD of the buffer is the
// caller's total size; the needed size is written at offset 4 and the used size at offset 8. Image
// bytes are copied only from offset 12 on, so the caller's header is never overwritten with image
// data.
LONG Provider::Deliver(const std::string& fn, void* buffer, Image& img, LONG tooSmall) {
  auto* b = static_cast<std::uint8_t*>(buffer);
  DWORD total;
  std::memcpy(&total, b, 4);
  // Taken before padding, with the caller's total size. A non-zero result replaces the used size,
  // but only when the whole image fits.
  const std::optional<DWORD> rawUsed = TakeRawStructure(fn, img, total);
  while (img.bytes.size() % 4) img.bytes.push_back(0);
  // The needed size is measured after padding to a multiple of 4. Example: a 69-byte image becomes
  // 72.
  DWORD needed = static_cast<DWORD>(img.bytes.size());
  if (auto s = TakeStructScript(fn)) {
    // An error script reports its own needed size and copies nothing.
    if (s->asError) {
      std::memcpy(b + 4, &s->neededSize, 4);
      return tooSmall;
    }
    needed = std::max(needed, s->neededSize);
  }
  // When even the fixed part does not fit, nothing is copied. The needed size is written only if
  // the buffer reaches offset 8.
  if (total < img.fixed) {
    if (total >= 8) std::memcpy(b + 4, &needed, 4);
    return tooSmall;
  }
  if (needed <= total) {
    std::memcpy(b + 12, img.bytes.data() + 12, img.bytes.size() - 12);
  } else {
    // Only the fixed part fits. Each string and binary field's size and offset are zeroed, so the
    // caller gets no offset pointing past the bytes actually copied.
    for (auto& pr : img.pairs) {
      img.Put(pr.first, 0);
      img.Put(pr.second, 0);
    }
    std::memcpy(b + 12, img.bytes.data() + 12, img.fixed - 12);
  }
  DWORD used = needed <= total ? static_cast<DWORD>(img.bytes.size()) : img.fixed;
  if (rawUsed && *rawUsed && needed <= total) used = *rawUsed;
  // Returns success even when truncated. The caller tells truncation apart by the needed size
  // being larger than the total size.
  std::memcpy(b + 4, &needed, 4);
  std::memcpy(b + 8, &used, 4);
  return 0;
}

// --- applications, messages ----------------------------------------------------------------------
std::uintptr_t Provider::NewHandle() { return nextHandle++; }

// A handle of the other kind (line versus phone) counts as unknown, so a phone handle passed to a
// line function finds nothing.
AppState* Provider::FindApp(std::uintptr_t h, bool phone) {
  auto it = apps.find(h);
  if (it == apps.end() || it->second->phone != phone) return nullptr;
  return it->second.get();
}

void Provider::Enqueue(AppState& app, const LINEMESSAGE& m) {
  // Queues the message and then sets the application's event, so a waiter woken by the event
  // already finds the message queued.
  app.queue.push_back(m);
  app.event->Set();
}

// A message for an open whose application is gone is dropped silently. The callback instance comes
// from the open.
void Provider::SendToOpen(LineOpen& open, DWORD msg, DWORD_PTR hDevice, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  AppState* app = FindApp(open.app, false);
  if (app) Enqueue(*app, LINEMESSAGE{hDevice, msg, open.instance, p1, p2, p3});
}

LineOpen* Provider::FindOpen(HLINE h) {
  auto it = opens.find(h);
  return it == opens.end() ? nullptr : &it->second;
}

CallView* Provider::FindView(HCALL h) {
  auto it = views.find(h);
  return it == views.end() ? nullptr : &it->second;
}

SimCall* Provider::FindCall(DWORD id) {
  auto it = calls.find(id);
  return it == calls.end() ? nullptr : &it->second;
}

// A device id is an index into lines. Removed devices stay in the vector with their removed flag
// set, so ids stay stable, and callers must check that flag themselves.
LineDevice* Provider::Line(DWORD id) { return id < lines.size() ? &lines[id] : nullptr; }

// Creates a view, that is, one open's handle on a call. With announce set, LINE_APPNEWCALL carries
// the address id, the new call handle and the privilege. ApplyEffect passes false because the
// caller receives the handle through its out pointer.
CallView& Provider::AddView(SimCall& call, LineOpen& open, DWORD privilege, bool announce) {
  HCALL h = NewHandle();
  CallView& v = views[h];
  v.handle = h;
  v.callId = call.id;
  v.line = open.handle;
  v.privilege = privilege;
  if (announce) SendToOpen(open, LINE_APPNEWCALL, open.handle, call.address, h, privilege);
  return v;
}

std::vector<CallView*> Provider::ViewsOf(DWORD callId) {
  std::vector<CallView*> out;
  for (auto& [h, v] : views)
    if (v.callId == callId) out.push_back(&v);
  return out;
}

// Does nothing when the state is unchanged, so repeated calls send no duplicate messages.
// statesSeen collects every state the call has passed through. Each view gets its privilege in the
// third parameter only with its first LINE_CALLSTATE; later ones carry 0.
void Provider::SetCallState(SimCall& call, DWORD state, DWORD mode) {
  if (call.state == state) return;
  call.state = state;
  call.stateMode = mode;
  call.statesSeen |= state;
  for (CallView* v : ViewsOf(call.id)) {
    LineOpen* open = FindOpen(v->line);
    if (!open) continue;
    DWORD priv = v->announcedPrivilege ? 0 : v->privilege;
    v->announcedPrivilege = true;
    SendToOpen(*open, LINE_CALLSTATE, v->handle, state, mode, priv);
  }
}

void Provider::SendCallInfo(SimCall& call, DWORD infoStates) {
  for (CallView* v : ViewsOf(call.id)) {
    LineOpen* open = FindOpen(v->line);
    if (open) SendToOpen(*open, LINE_CALLINFO, v->handle, infoStates, 0, 0);
  }
}

void Provider::ForgetEndedCall(DWORD callId) {
  SimCall* c = FindCall(callId);
  // A call that has ended and that no application holds any more is gone.
  if (c && (c->state == LINECALLSTATE_IDLE || c->state == LINECALLSTATE_DISCONNECTED) && ViewsOf(callId).empty())
    calls.erase(callId);
}

// LINE_CLOSE is sent before the open is erased, because SendToOpen needs the open's application
// and instance.
void Provider::CloseOpen(HLINE h, bool notify) {
  LineOpen* open = FindOpen(h);
  if (!open) return;
  if (notify) SendToOpen(*open, LINE_CLOSE, h, 0, 0, 0);
  std::vector<DWORD> touched;
  for (auto it = views.begin(); it != views.end();) {
    if (it->second.line == h) {
      touched.push_back(it->second.callId);
      it = views.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [id, r] : requests)
    if (r.line == h) r.out = nullptr;  // the caller's location may go away with the line
  opens.erase(h);
  // A call that has lost its last view is set to idle directly. No messages are sent, since no
  // views remain, and ForgetEndedCall then erases it.
  for (DWORD id : touched) {
    SimCall* c = FindCall(id);
    if (c && ViewsOf(id).empty()) {
      c->state = LINECALLSTATE_IDLE;
      ForgetEndedCall(id);
    }
  }
}

// --- requests ----------------------------------------------------------------------------------
LONG Provider::StartRequest(Request r) {
  ReplyMode mode = ReplyMode::Immediate;
  LONG failCode = LINEERR_OPERATIONFAILED;
  // Looks up a mode for this function first, then the catch-all entry. With neither, the request
  // completes at once with success.
  auto it = replyModes.find(r.function);
  if (it == replyModes.end()) it = replyModes.find("");
  if (it != replyModes.end()) {
    mode = it->second.first;
    failCode = it->second.second;
  }
  r.id = nextRequest++;
  // Ids wrap back to 1 once they pass 0x7FFFFFF0, so the id returned as a LONG stays positive and
  // apart from the negative LINEERR codes.
  if (nextRequest > 0x7FFFFFF0u) nextRequest = 1;
  DWORD id = r.id;
  // SIP gets the first chance at the request. If it takes it, the reply mode is ignored.
  if (SipTakeRequest(*this, r)) return static_cast<LONG>(id);
  switch (mode) {
    // Immediate and Fail queue LINE_REPLY before the caller even receives the id. Never requests
    // are held, but PendingRequests and CompleteRequest skip them.
    case ReplyMode::Immediate: Complete(r, 0); break;
    case ReplyMode::Fail: Complete(r, failCode); break;
    case ReplyMode::Later: requests[id] = r; break;
    case ReplyMode::Never: r.never = true; requests[id] = r; break;
  }
  return static_cast<LONG>(id);
}

// Applies the effect only on success, and the effect can turn success into an error code that the
// reply then carries. AfterReply runs after LINE_REPLY is queued, so the application sees the
// reply before any call-state messages.
void Provider::Complete(Request& r, LONG result) {
  LineOpen* open = FindOpen(r.line);
  if (result == 0) result = ApplyEffect(r);
  if (open) SendToOpen(*open, LINE_REPLY, 0, r.id, static_cast<DWORD_PTR>(static_cast<DWORD>(result)), 0);
  if (result == 0) AfterReply(r);
}

LONG Provider::ApplyEffect(Request& r) {
  // Only lineMakeCallA creates anything. Every other function just checks that its call handle
  // still leads to a call. The new call starts in state 0, so the first SetCallState does send a
  // message. The handle is written only if CloseOpen has not cleared the out pointer.
  if (r.function == "lineMakeCallA") {
    LineOpen* open = FindOpen(r.line);
    if (!open) return LINEERR_INVALLINEHANDLE;
    SimCall& c = calls[nextCallId];
    c.id = nextCallId++;
    c.device = open->device;
    c.address = r.addressId;
    c.called = r.dest;
    c.calledFlags = r.dest.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS;
    c.callerFlags = LINECALLPARTYID_UNKNOWN;
    c.origin = LINECALLORIGIN_OUTBOUND;
    c.outgoing = true;
    c.mediaMode = r.mediaMode;
    c.state = 0;
    CallView& v = AddView(c, *open, LINECALLPRIVILEGE_OWNER, false);
    r.call = v.handle;
    r.callId = c.id;
    if (r.out) *r.out = v.handle;
    return 0;
  }
  CallView* v = FindView(r.call);
  SimCall* c = v ? FindCall(v->callId) : nullptr;
  if (!c) return LINEERR_INVALCALLHANDLE;
  return 0;
}

void Provider::AfterReply(Request& r) {
  // A made call is found by the id ApplyEffect stored; other requests are found through their call
  // handle.
  SimCall* c = FindCall(r.callId);
  if (!c && r.function != "lineMakeCallA") {
    CallView* v = FindView(r.call);
    if (v) c = FindCall(v->callId);
  }
  if (!c) return;
  if (r.function == "lineMakeCallA") {
    // Monitors of the device learn of the new call too.
    for (auto& [h, open] : opens)
      if (open.device == c->device && open.handle != r.line &&
          (open.privileges & (LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER)))
        AddView(*c, open, LINECALLPRIVILEGE_MONITOR, true);
    // Two LINE_CALLSTATE messages follow in order, DIALING then RINGBACK.
    SetCallState(*c, LINECALLSTATE_DIALING, 0);
    SetCallState(*c, LINECALLSTATE_RINGBACK, 0);
  } else if (r.function == "lineAnswer") {
    SetCallState(*c, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
  } else if (r.function == "lineAccept") {
    SetCallState(*c, LINECALLSTATE_ACCEPTED, 0);
  } else if (r.function == "lineDrop") {
    SetCallState(*c, LINECALLSTATE_IDLE, 0);
  }
}

void SetReplyMode(const std::string& function, ReplyMode mode, LONG failCode) {
  std::lock_guard<std::mutex> lk(P().mu);
  // Replaces any earlier mode for the same function.
  P().replyModes[function] = {mode, failCode};
}

std::vector<DWORD> PendingRequests() {
  std::lock_guard<std::mutex> lk(P().mu);
  std::vector<DWORD> out;
  for (auto& [id, r] : P().requests)
    if (!r.never) out.push_back(id);
  return out;
}

bool CompleteRequest(DWORD requestId, LONG result) {
  std::lock_guard<std::mutex> lk(P().mu);
  auto it = P().requests.find(requestId);
  if (it == P().requests.end() || it->second.never) return false;
  return P().CompleteHeld(requestId, result);
}

// The request is erased before it is completed, so nothing run during completion finds it again.
// For lineMakeCallA, callId reports the call that was created.
bool Provider::CompleteHeld(DWORD requestId, LONG result, DWORD* callId) {
  auto it = requests.find(requestId);
  if (it == requests.end()) return false;
  Request r = it->second;
  requests.erase(it);
  Complete(r, result);
  if (callId) *callId = r.callId;
  return true;
}

// --- devices -------------------------------------------------------------------------------------
namespace {

// Base 0 accepts decimal, 0x hex and leading-zero octal. Any trailing character fails it, so "12x"
// is rejected. Values are narrowed to DWORD.
bool ParseNumber(const std::string& s, DWORD& out) {
  try {
    size_t pos = 0;
    unsigned long v = std::stoul(s, &pos, 0);
    if (pos != s.size()) return false;
    out = static_cast<DWORD>(v);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

// Parses the whole text into local configs first. Only if every line is valid are the devices
// appended after any existing ones, so a bad file adds nothing.
bool LoadDevicesFromText(const std::string& text, std::string* error) {
  std::vector<LineDeviceConfig> lines;
  std::vector<PhoneDeviceConfig> phones;
  enum { None, Line, Phone } current = None;
  bool explicitAddress = false;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    // Line numbers in the error count from 1, blank and comment lines included.
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string t = Trim(raw);
    // Only whole lines starting with # are comments.
    if (t.empty() || t[0] == '#') continue;
    size_t sp = t.find_first_of(" \t");
    std::string key = t.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : Trim(t.substr(sp));
    if (key == "line") {
      lines.emplace_back();
      lines.back().name = rest;
      current = Line;
      explicitAddress = false;
    } else if (key == "phone") {
      phones.emplace_back();
      phones.back().name = rest;
      current = Phone;
    } else if (current == None) {
      return fail("'" + key + "' before any device");
    } else if (key == "api") {
      std::istringstream ws(rest);
      std::string lo, hi;
      DWORD l, h;
      ws >> lo >> hi;
      if (!ParseNumber(lo, l) || !ParseNumber(hi, h)) return fail("bad api versions");
      if (current == Line) { lines.back().apiLow = l; lines.back().apiHigh = h; }
      else { phones.back().apiLow = l; phones.back().apiHigh = h; }
    } else if (current != Line) {
      return fail("'" + key + "' is not a phone setting");
    } else if (key == "address") {
      // The first address line of a device clears the config's starting address list; later
      // address lines append to it.
      if (!explicitAddress) lines.back().addresses.clear();
      explicitAddress = true;
      lines.back().addresses.push_back(rest);
    } else if (key == "sip") {
      // Written into the agent's configuration: one host:port, nothing else.
      if (rest.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.:-[]") !=
          std::string::npos)
        return fail("bad SIP address '" + rest + "'");
      lines.back().sip.enabled = true;
      lines.back().sip.listen = rest;
    } else if (key == "account" || key == "audio") {
      // account and audio are accepted only after a sip line in the same line device.
      if (!lines.back().sip.enabled) return fail("'" + key + "' outside a SIP line");
      if (key == "audio") {
        if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) return fail("bad audio '" + rest + "'");
        lines.back().sip.audio = rest;
      } else {
        if (SipAccountAor(rest).empty()) return fail("bad SIP account '" + rest + "'");
        lines.back().sip.accounts.push_back(rest);
      }
    } else {
      // Every other key needs a number and applies to line devices only.
      DWORD v;
      if (!ParseNumber(rest, v)) return fail("bad number '" + rest + "'");
      LineDeviceConfig& d = lines.back();
      if (key == "media") d.mediaModes = v;
      else if (key == "linestates") d.lineStates = v;
      else if (key == "addressstates") d.addressStates = v;
      else if (key == "privileges") d.privileges = v;
      else if (key == "digitmodes") d.digitModes = v;
      else return fail("unknown setting '" + key + "'");
    }
  }
  std::vector<std::pair<DWORD, SipLineConfig>> sipLines;
  {
    std::lock_guard<std::mutex> lk(P().mu);
    for (auto& l : lines) {
      PrepareSipLine(l);
      // The id is the index the line gets when it is pushed. SIP lines start after the lock is
      // released.
      if (l.sip.enabled) sipLines.push_back({static_cast<DWORD>(P().lines.size()), l.sip});
      P().lines.push_back({l, false});
    }
    for (auto& p : phones) P().phones.push_back({p, false});
    P().configured = true;
  }
  for (auto& [id, sip] : sipLines) StartSipLine(id, sip);
  return true;
}

bool LoadDevicesFromFile(const std::string& path, std::string* error) {
  // A FIFO or a device in the file's place would hold the program's start for ever.
  const int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  struct stat st{};
  // Checked before close. shared is true when any group or other permission bit is set.
  const bool shared = ::fstat(fd, &st) == 0 && (st.st_mode & 077);
  ::close(fd);
  if (n < 0) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  // Only a warning; loading still goes ahead.
  if (text.find("auth_pass") != std::string::npos && shared)
    std::fprintf(stderr, "%s holds SIP passwords and other users can read it (chmod 600 %s)\n", path.c_str(),
                 path.c_str());
  return LoadDevicesFromText(text, error);
}

// Announces LINE_CREATE, with the new id in the first parameter, to every line application. SIP
// starts outside the lock.
DWORD AddLineDevice(const LineDeviceConfig& config) {
  LineDeviceConfig cfg = config;
  PrepareSipLine(cfg);
  DWORD id;
  {
    std::lock_guard<std::mutex> lk(P().mu);
    Provider& p = P();
    p.configured = true;
    id = static_cast<DWORD>(p.lines.size());
    p.lines.push_back({cfg, false});
    for (auto& [h, app] : p.apps)
      if (!app->phone) p.Enqueue(*app, LINEMESSAGE{0, LINE_CREATE, 0, id, 0, 0});
  }
  if (cfg.sip.enabled) StartSipLine(id, cfg.sip);
  return id;
}

DWORD AddPhoneDevice(const PhoneDeviceConfig& cfg) {
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  p.configured = true;
  DWORD id = static_cast<DWORD>(p.phones.size());
  p.phones.push_back({cfg, false});
  for (auto& [h, app] : p.apps)
    if (app->phone) p.Enqueue(*app, LINEMESSAGE{0, PHONE_CREATE, 0, id, 0, 0});
  return id;
}

bool RemoveLineDevice(DWORD id) {
  // SIP is stopped before the mutex is taken. The id is never reused. Opens on the device get
  // LINE_CLOSE, the device's calls are erased without any call messages, and then every line
  // application gets LINE_REMOVE.
  StopSipLines(id);
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  LineDevice* d = p.Line(id);
  if (!d || d->removed) return false;
  d->removed = true;
  std::vector<HLINE> toClose;
  for (auto& [h, open] : p.opens)
    if (open.device == id) toClose.push_back(h);
  for (HLINE h : toClose) p.CloseOpen(h, true);
  for (auto it = p.calls.begin(); it != p.calls.end();)
    it = it->second.device == id ? p.calls.erase(it) : std::next(it);
  for (auto& [h, app] : p.apps)
    if (!app->phone) p.Enqueue(*app, LINEMESSAGE{0, LINE_REMOVE, 0, id, 0, 0});
  return true;
}

bool RemovePhoneDevice(DWORD id) {
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  if (id >= p.phones.size() || p.phones[id].removed) return false;
  p.phones[id].removed = true;
  for (auto& [h, app] : p.apps)
    if (app->phone) p.Enqueue(*app, LINEMESSAGE{0, PHONE_REMOVE, 0, id, 0, 0});
  return true;
}

// Counts include removed devices, since they stay in the vector.
DWORD LineDeviceCount() {
  std::lock_guard<std::mutex> lk(P().mu);
  return static_cast<DWORD>(P().lines.size());
}
DWORD PhoneDeviceCount() {
  std::lock_guard<std::mutex> lk(P().mu);
  return static_cast<DWORD>(P().phones.size());
}

void SetAutoSetup(bool on) {
  std::lock_guard<std::mutex> lk(P().mu);
  P().autoSetup = on;
}

void Reset() {
  // The control server, SIP lines and related devices are stopped before the provider lock is
  // taken. Application events are moved into retiredEvents instead of being destroyed with their
  // applications. The handle, call and request counters are not reset. The journal lock is taken
  // inside the provider lock.
  StopControlServer();
  StopSipLines();
  ClearRelatedDevices();
  std::lock_guard<std::mutex> lk(P().mu);
  Provider& p = P();
  for (auto& [h, app] : p.apps) p.retiredEvents.push_back(std::move(app->event));
  p.apps.clear();
  p.opens.clear();
  p.views.clear();
  p.calls.clear();
  p.requests.clear();
  p.lines.clear();
  p.phones.clear();
  p.failures.clear();
  p.structScripts.clear();
  p.rawStructures.clear();
  p.throwFrom.clear();
  p.replyModes.clear();
  p.autoSetup = false;
  p.setupDone = false;
  p.configured = false;
  {
    std::lock_guard<std::mutex> jl(g_journalMutex);
    g_journal.clear();
  }
}

// --- calls -----------------------------------------------------------------------------------------
DWORD Ring(const RingSpec& spec, std::string* error) {
  std::lock_guard<std::mutex> lk(P().mu);
  return P().RingLocked(spec, error);
}

// The caller must hold P().mu. The address check allows address 0 even on a device that lists no
// addresses. Example: with 2 addresses, ids 0 and 1 pass and 2 fails. Returns 0 on error.
DWORD Provider::RingLocked(const RingSpec& spec, std::string* error) {
  Provider& p = *this;
  LineDevice* d = p.Line(spec.device);
  if (!d || d->removed) {
    if (error) *error = "no line device " + std::to_string(spec.device);
    return 0;
  }
  if (spec.addressId >= std::max<size_t>(1, d->cfg.addresses.size())) {
    if (error) *error = "no address " + std::to_string(spec.addressId);
    return 0;
  }
  SimCall& c = p.calls[p.nextCallId];
  c.id = p.nextCallId++;
  c.device = spec.device;
  c.address = spec.addressId;
  // Every ring enters here (SIP, the control socket, the program's own): a peer's number or name
  // keeps no control character, so what the application shows is what it looks up.
  c.caller = WithoutControls(spec.caller);
  c.callerName = WithoutControls(spec.callerName);
  c.called = WithoutControls(spec.called);
  // Precedence is blocked, then out of area, then unknown for an empty number, then address. NAME
  // is added only when the caller is neither blocked nor out of area, and explicit callerFlags
  // override everything. Example: a blocked caller with a name gets BLOCKED with no NAME flag; its
  // number is cleared but the name is kept.
  c.callerFlags = spec.blocked ? LINECALLPARTYID_BLOCKED
                  : spec.outOfArea ? LINECALLPARTYID_OUTOFAREA
                  : c.caller.empty() ? LINECALLPARTYID_UNKNOWN
                                     : LINECALLPARTYID_ADDRESS;
  if (!spec.blocked && !spec.outOfArea && !c.callerName.empty()) c.callerFlags |= LINECALLPARTYID_NAME;
  if (spec.callerFlags) c.callerFlags = *spec.callerFlags;
  if (spec.blocked || spec.outOfArea) c.caller.clear();
  c.calledFlags = c.called.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS;
  c.origin = LINECALLORIGIN_INBOUND;
  c.mediaMode = spec.mediaMode;
  c.state = 0;
  // Everything the application reads about the call is in place before its first message.
  std::vector<LineOpen*> targets;
  for (auto& [h, open] : p.opens)
    if (open.device == spec.device && (open.privileges & (LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER)))
      targets.push_back(&open);
  for (LineOpen* open : targets) {
    // Every open holding owner privilege becomes an owner of the call, so a call can have several
    // owners.
    DWORD priv = (open->privileges & LINECALLPRIVILEGE_OWNER) ? LINECALLPRIVILEGE_OWNER : LINECALLPRIVILEGE_MONITOR;
    p.AddView(c, *open, priv, true);
  }
  // Order of messages: LINE_APPNEWCALL for each view, then OFFERING, then caller and called
  // information, then RINGING.
  p.SetCallState(c, LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE);
  p.SendCallInfo(c, LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID);
  for (LineOpen* open : targets)
    if (open->lineStates & LINEDEVSTATE_RINGING) p.SendToOpen(*open, LINE_LINEDEVSTATE, open->handle, LINEDEVSTATE_RINGING, 0, 1);
  return c.id;
}

bool FarAnswer(DWORD callId) {
  std::lock_guard<std::mutex> lk(P().mu);
  SimCall* c = P().FindCall(callId);
  // Only outgoing calls still dialing, in ringback or proceeding can be answered. The connected
  // party is copied from the called number.
  if (!c || !c->outgoing ||
      !(c->state & (LINECALLSTATE_DIALING | LINECALLSTATE_RINGBACK | LINECALLSTATE_PROCEEDING)))
    return false;
  c->connected = c->called;
  P().SetCallState(*c, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
  P().SendCallInfo(*c, LINECALLINFOSTATE_CONNECTEDID);
  return true;
}

bool FarHangUp(DWORD callId) {
  std::lock_guard<std::mutex> lk(P().mu);
  SimCall* c = P().FindCall(callId);
  if (!c || c->state == LINECALLSTATE_IDLE || c->state == LINECALLSTATE_DISCONNECTED) return false;
  P().SetCallState(*c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
  // The call is erased only if no view holds it. Otherwise it stays disconnected until its last
  // view goes away.
  P().ForgetEndedCall(callId);
  return true;
}

std::vector<CallSnapshot> Calls() {
  std::lock_guard<std::mutex> lk(P().mu);
  std::vector<CallSnapshot> out;
  for (auto& [id, c] : P().calls) out.push_back({c.id, c.device, c.state, c.caller, c.called, c.origin});
  return out;
}

// The message is queued as given, without any check beyond the application being a line
// application.
bool InjectLineMessage(HLINEAPP app, const LINEMESSAGE& msg) {
  std::lock_guard<std::mutex> lk(P().mu);
  AppState* a = P().FindApp(app, false);
  if (!a) return false;
  P().Enqueue(*a, msg);
  return true;
}

bool InjectPhoneMessage(HPHONEAPP app, const PHONEMESSAGE& msg) {
  std::lock_guard<std::mutex> lk(P().mu);
  AppState* a = P().FindApp(app, true);
  if (!a) return false;
  P().Enqueue(*a, msg);
  return true;
}

size_t QueuedLineMessages(HLINEAPP app) {
  std::lock_guard<std::mutex> lk(P().mu);
  AppState* a = P().FindApp(app, false);
  // Returns 0 for an unknown application as well, the same as for an empty queue.
  return a ? a->queue.size() : 0;
}

// --- start-up --------------------------------------------------------------------------------------
std::string ProgramFolder() {
  char buf[4096];
  // readlink does not terminate the buffer, so its returned length is used. Failure, or a path
  // with no slash, gives ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Returns true only once between resets, and only while autoSetup is on.
bool Provider::NeedsSetup() {
  if (!autoSetup || setupDone) return false;
  setupDone = true;
  return true;
}

// Any earlier load or AddLineDevice/AddPhoneDevice sets configured, and loading is then skipped.
// The flag is read under the lock, but the load itself runs after the lock is released. If the
// file cannot be loaded, no error is reported and one default line and one default phone are added
// instead.
void LoadConfiguredDevices() {
  bool configured;
  {
    std::lock_guard<std::mutex> lk(P().mu);
    configured = P().configured;
  }
  if (configured) return;
  const char* env = std::getenv("OSTREL_TAPI_DEVICES");
  std::string path = env && *env ? env : ProgramFolder() + "/tapi-devices.txt";
  if (LoadDevicesFromFile(path)) return;
  LineDeviceConfig line;
  line.name = "Simulated line";
  AddLineDevice(line);
  PhoneDeviceConfig phone;
  phone.name = "Simulated phone";
  AddPhoneDevice(phone);
}

}  // namespace platform::tapisim
