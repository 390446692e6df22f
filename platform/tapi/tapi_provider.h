#pragma once
// Internal state of the simulated provider (shared by the line, phone, script and socket code).
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_sim.h"

namespace platform::tapisim {

std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Quote(const char* s);

// Journals one call into the layer when it goes out of scope (declare it before taking the lock).
struct Rec {
  std::string function, args;
  LONG result = 0;
  Rec(std::string f, std::string a) : function(std::move(f)), args(std::move(a)) {}
  ~Rec();
  LONG operator()(LONG r) { return result = r; }
};

struct AppState {
  std::uintptr_t handle = 0;
  bool phone = false;
  std::string name;
  DWORD apiVersion = 0;
  std::deque<LINEMESSAGE> queue;
  std::unique_ptr<TapiEvent> event;
};

struct LineDevice {
  LineDeviceConfig cfg;
  bool removed = false;
};
struct PhoneDevice {
  PhoneDeviceConfig cfg;
  bool removed = false;
};

struct LineOpen {
  HLINE handle = 0;
  HLINEAPP app = 0;
  DWORD device = 0;
  DWORD_PTR instance = 0;
  DWORD privileges = 0;
  DWORD mediaModes = 0;
  DWORD lineStates = 0, addressStates = 0;
  DWORD apiVersion = 0;
};

struct SimCall {
  DWORD id = 0;
  DWORD device = 0;
  DWORD address = 0;
  DWORD state = 0, stateMode = 0, statesSeen = 0;
  std::string caller, callerName, called, connected;
  DWORD callerFlags = 0, calledFlags = 0;
  DWORD origin = 0;
  DWORD mediaMode = 0;
  bool outgoing = false;
};

// One application's handle on a call (each open line has its own).
struct CallView {
  HCALL handle = 0;
  DWORD callId = 0;
  HLINE line = 0;
  DWORD privilege = 0;
  DWORD monitorDigitModes = 0;
  bool announcedPrivilege = false;
};

struct Request {
  DWORD id = 0;
  std::string function;
  HLINE line = 0;
  HCALL call = 0;
  DWORD callId = 0;
  HCALL* out = nullptr;
  std::string dest;
  DWORD addressId = 0;
  DWORD mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  bool never = false;
};

struct Failure {
  std::string function;
  LONG code;
  int times;
  long deviceId;
};
struct StructScript {
  std::string function;
  DWORD neededSize;
  bool asError;
  int times;
};
// Bytes a structure-filling function delivers in place of the structure it builds.
struct RawStructure {
  std::string function;
  std::vector<std::uint8_t> bytes;
  DWORD usedSize;  // 0: the bytes' length
  int times;
};

// A variable-size structure being built: the fixed part, then its strings.
struct Image {
  std::vector<std::uint8_t> bytes;
  DWORD fixed;
  std::vector<std::pair<size_t, size_t>> pairs;
  explicit Image(DWORD fixedSize) : bytes(fixedSize, 0), fixed(fixedSize) {}
  void Put(size_t offset, DWORD v);
  void Str(size_t sizeOffset, size_t offOffset, const std::string& s);
  void Bin(size_t sizeOffset, size_t offOffset, const void* data, size_t n);
};

struct Provider {
  std::mutex mu;
  std::map<std::uintptr_t, std::unique_ptr<AppState>> apps;
  std::vector<std::unique_ptr<TapiEvent>> retiredEvents;  // a late waiter never sees a freed event
  std::vector<LineDevice> lines;
  std::vector<PhoneDevice> phones;
  std::map<HLINE, LineOpen> opens;
  std::map<HCALL, CallView> views;
  std::map<DWORD, SimCall> calls;
  std::map<DWORD, Request> requests;
  std::vector<Failure> failures;
  std::vector<StructScript> structScripts;
  std::vector<RawStructure> rawStructures;
  std::set<std::string> throwFrom;
  std::map<std::string, std::pair<ReplyMode, LONG>> replyModes;
  std::uintptr_t nextHandle = 0x1000;
  DWORD nextRequest = 1;
  DWORD nextCallId = 1;
  bool autoSetup = true;
  bool setupDone = false;
  bool configured = false;

  std::optional<LONG> Injected(const std::string& fn, long device = -1);
  std::optional<StructScript> TakeStructScript(const std::string& fn);
  // Replaces img by a scripted structure of fn when one waits and fits a buffer of total bytes
  // (the script is then used up); its dwUsedSize, 0 for the image's length.
  std::optional<DWORD> TakeRawStructure(const std::string& fn, Image& img, DWORD total);
  LONG Deliver(const std::string& fn, void* buffer, Image& img, LONG tooSmall = LINEERR_STRUCTURETOOSMALL);
  std::uintptr_t NewHandle();
  AppState* FindApp(std::uintptr_t h, bool phone);
  void Enqueue(AppState& app, const LINEMESSAGE& m);
  void SendToOpen(LineOpen& open, DWORD msg, DWORD_PTR hDevice, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  LineOpen* FindOpen(HLINE h);
  CallView* FindView(HCALL h);
  SimCall* FindCall(DWORD id);
  LineDevice* Line(DWORD id);
  CallView& AddView(SimCall& call, LineOpen& open, DWORD privilege, bool announce);
  std::vector<CallView*> ViewsOf(DWORD callId);
  void SetCallState(SimCall& call, DWORD state, DWORD mode);
  void SendCallInfo(SimCall& call, DWORD infoStates);
  void ForgetEndedCall(DWORD callId);
  void CloseOpen(HLINE h, bool notify);
  LONG StartRequest(Request r);
  void Complete(Request& r, LONG result);
  // Answers a held request (callId: the call it made or acted on); false when there is none.
  bool CompleteHeld(DWORD requestId, LONG result, DWORD* callId = nullptr);
  DWORD RingLocked(const RingSpec& spec, std::string* error);
  LONG ApplyEffect(Request& r);
  void AfterReply(Request& r);
  bool NeedsSetup();
};

Provider& P();

// SIP lines (tapi_sip_line.cpp). With the provider's lock held: takes a request for a SIP line
// over (it is held until the agent replies) or leaves it to the simulation (false).
bool SipTakeRequest(Provider& p, Request& r);
// Without the lock: fills a SIP line's addresses from its accounts; starts and stops agents.
void PrepareSipLine(LineDeviceConfig& cfg);
void StartSipLine(DWORD device, const SipLineConfig& cfg);
void StopSipLines(long device = -1);
// Starts the SIP lines of the configured devices that are not running (stopped with the last
// application, or never started).
void StartStoppedSipLines();
// Fills img with the scripted answer of lineGetID for a device class; false when none is set.
bool RelatedDeviceImage(DWORD lineDevice, const std::string& deviceClass, Image& img);
// Loads the device file, or the default devices when there is none, unless devices were set up
// already; run outside the lock.
void LoadConfiguredDevices();
std::string ProgramFolder();
const char* CallStateName(DWORD state);

}  // namespace platform::tapisim
