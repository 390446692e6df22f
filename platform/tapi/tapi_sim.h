#pragma once
// The simulated service provider behind tapi.h: devices, scripted calls and replies, injected
// failures, a journal of every call into the layer, and a control socket through which another
// process rings and hangs up calls.
//
// Device file (the demo; "tapi-devices.txt" beside the program, or $OSTREL_TAPI_DEVICES):
//   # comment                      blank lines and lines starting with '#' are ignored
//   line <name>                    starts a line device; the name is the rest of the line (may be empty)
//   phone <name>                   starts a phone device
//   address <text>                 (line) adds an address with that text (none given: one empty address)
//   media <flags>                  (line) LINEMEDIAMODE_* flags, e.g. 0x4
//   linestates <flags>             (line) LINEDEVSTATE_* flags the device reports
//   addressstates <flags>          (line) LINEADDRESSSTATE_* flags its addresses report
//   privileges <flags>             (line) LINECALLPRIVILEGE_* bits lineOpen may ask for
//   digitmodes <flags>             (line) LINEDIGITMODE_* modes lineMonitorDigits accepts
//   api <low> <high>               API versions the device supports
//   sip [<host:port>]              (line) a real SIP line: its calls come from a SIP user agent that
//                                  the provider starts, listening there (none: the agent's default)
//   account <account line>         (SIP line) one SIP account in the agent's own format, e.g.
//                                  <sip:0556990001@pbx.example>;auth_pass=secret;regint=600
//                                  each account is an address; its text is the account's user part
//   audio <module,device>          (SIP line) the agent's sound, e.g. alsa,default (none: silent)
// Numbers are decimal or 0x-prefixed hexadecimal.
//
// Control socket: a Unix-domain stream socket at $OSTREL_TAPI_SOCKET, else
// $XDG_RUNTIME_DIR/ostrel-tapi-<uid>.sock, else control.sock in the private folder
// ${TMPDIR:-/tmp}/ostrel-tapi-<uid> (see DefaultControlSocketPath). One command per line,
// one reply line per command ("OK ..." or "ERR <text>"), except LIST and DEVICES, which send one
// line per item and then "END":
//   RING <line device id> <caller|-> <called|-> [blocked] [outofarea] [name=<caller name>]
//                                  rings an incoming call; "-" means no number; replies "OK <call id>"
//   ANSWER <call id>               the far end answers an outgoing call
//   HANGUP <call id>               the far end hangs up
//   DIGITS <call id> <digits> [pulse]  the far end keys digits on a connected call (tones unless pulse)
//   LIST                           "CALL <id> <device> <state name> <caller|-> <called|->" per call
//   DEVICES                        "LINE <id> <name>" and "PHONE <id> <name>" per device
//   QUIT                           closes the connection
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"

namespace platform::tapisim {

// A line whose calls are real SIP calls of a user agent the provider runs (see tapi_sip.h).
struct SipLineConfig {
  bool enabled = false;
  std::string listen;                 // the agent's SIP address, host:port ("" = its default)
  std::vector<std::string> accounts;  // account lines in the agent's own format
  std::string audio;                  // "module,device" ("" = no sound)
  std::string program;                // the agent program ("" = $OSTREL_SIP_AGENT, else baresip)
};

struct LineDeviceConfig {
  std::string name;
  std::string providerInfo = "Ostrel simulated provider";
  std::string switchInfo;
  std::vector<std::string> addresses{""};
  DWORD mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
  DWORD lineStates = LINEDEVSTATE_ALL;
  DWORD addressStates = LINEADDRESSSTATE_ALL;
  DWORD privileges = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
  DWORD digitModes = LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND;
  DWORD apiLow = 0x00010003;
  DWORD apiHigh = 0x00020002;
  DWORD extLow = 0, extHigh = 0;  // no provider extension unless set
  SipLineConfig sip;
};

struct PhoneDeviceConfig {
  std::string name;
  std::string providerInfo = "Ostrel simulated provider";
  DWORD apiLow = 0x00010003;
  DWORD apiHigh = 0x00020002;
};

// Forgets everything: devices, applications, calls, scripts, the journal. Leaves the provider
// without devices and with automatic loading of the device file and control socket off.
void Reset();
// Loads devices from a file in the format above; false (and nothing changed) when unreadable.
bool LoadDevicesFromFile(const std::string& path, std::string* error = nullptr);
bool LoadDevicesFromText(const std::string& text, std::string* error = nullptr);

// Adds a device while running (LINE_CREATE / PHONE_CREATE to every application); returns its id.
DWORD AddLineDevice(const LineDeviceConfig& cfg);
DWORD AddPhoneDevice(const PhoneDeviceConfig& cfg);
// Removes a device (its open lines get LINE_CLOSE, then every application LINE_REMOVE); its id
// stays taken and answers LINEERR_NODEVICE.
bool RemoveLineDevice(DWORD id);
bool RemovePhoneDevice(DWORD id);
DWORD LineDeviceCount();
DWORD PhoneDeviceCount();

// --- scripted failures ---------------------------------------------------------------------
// The next `times` calls of `function` (e.g. "lineOpenA") fail with `code` (times -1: until
// cleared). deviceId limits it to calls for one device (-1: any).
void FailCall(const std::string& function, LONG code, int times = 1, long deviceId = -1);
// The next `times` calls of a structure-filling function report `neededSize` in dwNeededSize;
// with asError they also return LINEERR_STRUCTURETOOSMALL whatever the buffer's size.
void AskBiggerStructure(const std::string& function, DWORD neededSize, bool asError = false, int times = 1);
// The next `times` calls of a structure-filling function (e.g. "lineGetCallInfoA") that get a
// buffer large enough deliver `bytes` (from byte 12 on) in place of the structure they build;
// dwNeededSize is the bytes' length and dwUsedSize `usedSize` (0: that length too). The
// function's own checks (handles, versions, injected failures) still come first.
void DeliverStructure(const std::string& function, std::vector<std::uint8_t> bytes, DWORD usedSize = 0,
                      int times = 1);
// The next call of `function` throws std::runtime_error (stands in for a crash in the service).
void ThrowFrom(const std::string& function);
void ClearScripts();

// --- asynchronous replies --------------------------------------------------------------------
enum class ReplyMode { Immediate, Later, Never, Fail };
// How requests of `function` ("lineAnswer", "lineDrop", "lineAccept", "lineMakeCallA", or "" for
// all) are answered; Fail answers with failCode.
void SetReplyMode(const std::string& function, ReplyMode mode, LONG failCode = LINEERR_OPERATIONFAILED);
// Requests held by ReplyMode::Later.
std::vector<DWORD> PendingRequests();
// Answers a held request (0 = success) and applies its effect on success; false when unknown.
bool CompleteRequest(DWORD requestId, LONG result = 0);

// --- calls ---------------------------------------------------------------------------------
struct RingSpec {
  DWORD device = 0;
  DWORD addressId = 0;
  std::string caller;       // empty: no number
  std::string callerName;
  std::string called;
  bool blocked = false;
  bool outOfArea = false;
  DWORD mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  // The caller id's flags as a provider sends them (UNAVAIL, none, ADDRESS with an empty
  // number...); unset, they follow from the fields above.
  std::optional<DWORD> callerFlags;
};
// Rings an incoming call: every open line of the device with monitor or owner privilege gets
// LINE_APPNEWCALL, LINE_CALLSTATE OFFERING and LINE_CALLINFO (caller and called id); the call
// information is complete before the first of them is read. Returns the call id, 0 on failure.
DWORD Ring(const RingSpec& spec, std::string* error = nullptr);
bool FarAnswer(DWORD callId);
bool FarHangUp(DWORD callId);
// The far end of a connected call keys digits: every line that monitors digits of that kind on
// the call (lineMonitorDigits) gets LINE_MONITORDIGITS per digit (dwParam1 the digit, dwParam2
// the mode, dwParam3 the tick count): a DTMF key gives LINEDIGITMODE_DTMF, then DTMFEND, to the
// lines monitoring each; a PULSE digit (0-9 only) gives LINEDIGITMODE_PULSE. False when the call
// is not connected or a digit cannot be keyed in that mode (nothing is sent then).
bool PressDigits(DWORD callId, const std::string& digits, DWORD mode = LINEDIGITMODE_DTMF);
struct CallSnapshot {
  DWORD id = 0;
  DWORD device = 0;
  DWORD state = 0;
  std::string caller, called;
  DWORD origin = 0;
};
std::vector<CallSnapshot> Calls();

// What lineGetID answers for a device class of a line device (and its addresses and calls),
// e.g. "wave/in" or "comm/datamodem"; without an answer such a class is LINEERR_INVALDEVICECLASS.
struct RelatedDeviceAnswer {
  DWORD format = STRINGFORMAT_BINARY;
  std::string bytes;  // the returned string's bytes (binary: 32-bit values, little-endian)
};
void SetRelatedDevice(DWORD lineDevice, const std::string& deviceClass, const RelatedDeviceAnswer& answer);
void ClearRelatedDevices();

// Queues a raw message for one line application (its event is signalled).
bool InjectLineMessage(HLINEAPP app, const LINEMESSAGE& msg);
bool InjectPhoneMessage(HPHONEAPP app, const PHONEMESSAGE& msg);
// Messages waiting for an application (not yet read with lineGetMessage / phoneGetMessage).
size_t QueuedLineMessages(HLINEAPP app);

// --- journal ---------------------------------------------------------------------------------
// Every call into the layer with its arguments and result, oldest first (the most recent
// 50,000 to 100,000 calls are kept).
struct JournalEntry {
  std::string function;
  std::string args;
  LONG result = 0;
};
std::vector<JournalEntry> Journal();
void ClearJournal();
// Journal entries of one function.
std::vector<JournalEntry> JournalOf(const std::string& function);
// Sets a callback run (on the calling thread, outside the provider's lock) after each entry.
void SetJournalListener(std::function<void(const JournalEntry&)> listener);

// --- control socket --------------------------------------------------------------------------
// The control socket's path, the same for the service and the programs that reach it:
// $OSTREL_TAPI_SOCKET, else ostrel-tapi-<uid>.sock in $XDG_RUNTIME_DIR, else control.sock in
// ostrel-tapi-<uid>, a folder only this user can use under $TMPDIR (else /tmp), made with mode
// 0700 when make is true and it is missing. "" (with the folder and why in why) when that folder
// is not this user's own, private folder: another user may have made it, or a link, first.
std::string DefaultControlSocketPath(std::string* why = nullptr, bool make = false);
// Starts serving at path ("" = default path); false when it cannot bind (another live server).
bool StartControlServer(const std::string& path = "", std::string* error = nullptr);
void StopControlServer();
// True when a server (of this program or another) accepts connections at path.
bool ControlSocketServed(const std::string& path);
bool ControlServerRunning();
std::string ControlServerPath();
// Runs one command line as the socket would and returns the reply lines (without newlines).
std::vector<std::string> ExecuteControlCommand(const std::string& line);

// Whether the first lineInitializeExA loads the device file (or, when there is none, one line
// "Simulated line" and one phone "Simulated phone"), and whether start-up opens the control
// socket at its default path and the last shutdown closes it. On in the programs; Reset() turns
// it off. A control socket that another program of this user serves stops the service from
// starting (see tapi_service.h): initialisation then fails with LINEERR_RESOURCEUNAVAIL. A
// control socket that cannot be made does not: the devices load without it.
void SetAutoSetup(bool on);

}  // namespace platform::tapisim
