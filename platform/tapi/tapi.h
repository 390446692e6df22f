/*
 * Declares a Linux version of the telephony API, answered by the simulated provider: handle
 * aliases, an event object that signals waiting messages, the message, flag and error constants,
 * the fixed and variable-size structures, and the line* and phone* entry points. An application
 * initializes with lineInitializeExA or phoneInitializeExA, which give it an app handle and, in
 * event mode, a TapiEvent through the init params' Handles.hEvent. It then opens lines and loops
 * on lineGetMessage, reading LINEMESSAGE records whose dwMessageID is one of the message
 * constants. Asynchronous calls return a positive request identifier, and failures come back as
 * negative LINEERR or PHONEERR codes. The static_asserts pin the byte layout of the variable-size
 * structures, so offset-based indexing stays valid.
 */
#pragma once
// The telephony service: the line* and phone* calls, their structures, messages and error codes,
// answered by the simulated service provider of tapi_sim.h (there is no telephony service on
// Linux). Variable-size structures keep their 32-bit field layout, since callers index them by
// byte offset; handles and callback instances are pointer-sized.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sync/sync.h"

namespace platform {

using LONG = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using HLINEAPP = std::uintptr_t;
using HPHONEAPP = std::uintptr_t;
using HLINE = std::uintptr_t;
using HCALL = std::uintptr_t;
using HPHONE = std::uintptr_t;
using HINSTANCE = void*;

// A level-triggered event handle: set while messages wait for the application, reset when the
// last one has been read. Waits follow the tick clock (driven in tests).
class TapiEvent {
 public:
  // A new event starts reset, because set_ defaults to false, so a wait made before any message
  // arrives lasts until Set or the timeout.
  TapiEvent();
  ~TapiEvent();
  // Copying is deleted because a HANDLE is a raw TapiEvent pointer: a copy would be a separate
  // object that a Set on the original never reaches.
  TapiEvent(const TapiEvent&) = delete;
  TapiEvent& operator=(const TapiEvent&) = delete;
  // Marks messages as waiting; a second Set while already set leaves the level unchanged, so there
  // is no count of Sets to balance.
  void Set();
  // Belongs after the last queued message has been read; resetting earlier would leave waiters
  // blocked while messages still wait.
  void Reset();
  // Reads the level without waiting and without changing it.
  bool IsSet() const;
  // timeoutMs counts ticks of the tick clock, not real milliseconds, so a test that drives the
  // clock decides when the wait times out; because the event is level-triggered, a wait that
  // succeeds does not clear it.
  WaitResult Wait(int timeoutMs);
  // Object0 when a is set, Object1 when b is set (a wins a tie), Timeout after timeoutMs ticks.
  static WaitResult WaitAny(TapiEvent* a, TapiEvent* b, int timeoutMs);
  // Index of the first set event among count (null entries are skipped), or -1 after timeoutMs.
  static int WaitAnyOf(TapiEvent* const* events, int count, int timeoutMs);
  // Blocks in real time until at least count threads wait in these waits and have seen the
  // driven clock's latest move (so a test knows a worker reacted to it). False after safetyMs.
  static bool WaitForWaiters(int count, int safetyMs = 30000);
 private:
  // The level that Set, Reset and IsSet act on.
  bool set_ = false;
};
using HANDLE = TapiEvent*;

// Callback mode is not offered: the stand-in only runs in event mode.
using LINECALLBACK = void (*)(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                              DWORD_PTR dwParam2, DWORD_PTR dwParam3);
using PHONECALLBACK = LINECALLBACK;

// --- versions, options ---------------------------------------------------------------------
constexpr DWORD TAPI_VERSION1_0 = 0x00010003;
// The version values rise numerically in release order, 1.0 < 1.4 < 2.0 < 2.1 < 2.2, so a low/high
// negotiation range can be checked with plain comparisons.
constexpr DWORD TAPI_VERSION1_4 = 0x00010004;
constexpr DWORD TAPI_VERSION2_0 = 0x00020000;
constexpr DWORD TAPI_VERSION2_1 = 0x00020001;
constexpr DWORD TAPI_VERSION2_2 = 0x00020002;
// Values for LINEINITIALIZEEXPARAMS::dwOptions. They are enumerated, not bits: USECOMPLETIONPORT
// (3) equals USEHIDDENWINDOW|USEEVENT (1|2), so a bit test would match it against both, and the
// value must be compared with ==.
constexpr DWORD LINEINITIALIZEEXOPTION_USEHIDDENWINDOW = 1;
constexpr DWORD LINEINITIALIZEEXOPTION_USEEVENT = 2;
constexpr DWORD LINEINITIALIZEEXOPTION_USECOMPLETIONPORT = 3;
// The phone options reuse the line values, matching PHONEINITIALIZEEXPARAMS being the same type as
// LINEINITIALIZEEXPARAMS.
constexpr DWORD PHONEINITIALIZEEXOPTION_USEHIDDENWINDOW = 1;
constexpr DWORD PHONEINITIALIZEEXOPTION_USEEVENT = 2;

// --- messages ------------------------------------------------------------------------------
constexpr DWORD LINE_ADDRESSSTATE = 0;
// Message identifiers run consecutively from 0 and arrive in LINEMESSAGE::dwMessageID; line and
// phone messages share this one numbering, so no two messages have the same value.
constexpr DWORD LINE_CALLINFO = 1;
constexpr DWORD LINE_CALLSTATE = 2;
constexpr DWORD LINE_CLOSE = 3;
constexpr DWORD LINE_DEVSPECIFIC = 4;
constexpr DWORD LINE_DEVSPECIFICFEATURE = 5;
constexpr DWORD LINE_GATHERDIGITS = 6;
constexpr DWORD LINE_GENERATE = 7;
constexpr DWORD LINE_LINEDEVSTATE = 8;
constexpr DWORD LINE_MONITORDIGITS = 9;
constexpr DWORD LINE_MONITORMEDIA = 10;
constexpr DWORD LINE_MONITORTONE = 11;
constexpr DWORD LINE_REPLY = 12;
constexpr DWORD LINE_REQUEST = 13;
// The phone messages occupy 14 to 18, with later line messages continuing from 19, so a range test
// such as id >= PHONE_BUTTON cannot tell phone messages from line messages; each one must be
// matched by name.
constexpr DWORD PHONE_BUTTON = 14;
constexpr DWORD PHONE_CLOSE = 15;
constexpr DWORD PHONE_DEVSPECIFIC = 16;
constexpr DWORD PHONE_REPLY = 17;
constexpr DWORD PHONE_STATE = 18;
constexpr DWORD LINE_CREATE = 19;
constexpr DWORD PHONE_CREATE = 20;
constexpr DWORD LINE_AGENTSPECIFIC = 21;
constexpr DWORD LINE_AGENTSTATUS = 22;
constexpr DWORD LINE_APPNEWCALL = 23;
constexpr DWORD LINE_PROXYREQUEST = 24;
constexpr DWORD LINE_REMOVE = 25;
constexpr DWORD PHONE_REMOVE = 26;

// --- flags ---------------------------------------------------------------------------------
constexpr DWORD LINECALLSTATE_IDLE = 0x1;
// Each call state is a single bit from 0x1 to 0x8000, so a set of states such as
// LINEADDRESSCAPS::dwCallStates is an OR of them, e.g. CONNECTED|ONHOLD = 0x500.
constexpr DWORD LINECALLSTATE_OFFERING = 0x2;
constexpr DWORD LINECALLSTATE_ACCEPTED = 0x4;
constexpr DWORD LINECALLSTATE_DIALTONE = 0x8;
constexpr DWORD LINECALLSTATE_DIALING = 0x10;
constexpr DWORD LINECALLSTATE_RINGBACK = 0x20;
constexpr DWORD LINECALLSTATE_BUSY = 0x40;
constexpr DWORD LINECALLSTATE_SPECIALINFO = 0x80;
constexpr DWORD LINECALLSTATE_CONNECTED = 0x100;
constexpr DWORD LINECALLSTATE_PROCEEDING = 0x200;
constexpr DWORD LINECALLSTATE_ONHOLD = 0x400;
constexpr DWORD LINECALLSTATE_CONFERENCED = 0x800;
constexpr DWORD LINECALLSTATE_ONHOLDPENDCONF = 0x1000;
constexpr DWORD LINECALLSTATE_ONHOLDPENDTRANSFER = 0x2000;
constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x4000;
constexpr DWORD LINECALLSTATE_UNKNOWN = 0x8000;

// Privilege bits for lineOpenA's dwPrivileges and for lineSetCallPrivilege; NONE is its own bit
// (0x1), so "no privilege" is not zero.
constexpr DWORD LINECALLPRIVILEGE_NONE = 0x1;
constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x2;
constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x4;

// Bits for the ...IDFlags fields of LINECALLINFO and LINEADDRESSCAPS; a party with both name and
// number known sets NAME|ADDRESS = 0xC.
constexpr DWORD LINECALLPARTYID_BLOCKED = 0x1;
constexpr DWORD LINECALLPARTYID_OUTOFAREA = 0x2;
constexpr DWORD LINECALLPARTYID_NAME = 0x4;
constexpr DWORD LINECALLPARTYID_ADDRESS = 0x8;
constexpr DWORD LINECALLPARTYID_PARTIAL = 0x10;
constexpr DWORD LINECALLPARTYID_UNKNOWN = 0x20;
constexpr DWORD LINECALLPARTYID_UNAVAIL = 0x40;

// Bits naming which part of the call information changed. They are fixed bits with gaps (0x10,
// 0x100, then 0x8000 onward), so they must be used by name and cannot be produced by shifting an
// index.
constexpr DWORD LINECALLINFOSTATE_OTHER = 0x1;
constexpr DWORD LINECALLINFOSTATE_MEDIAMODE = 0x10;
constexpr DWORD LINECALLINFOSTATE_ORIGIN = 0x100;
constexpr DWORD LINECALLINFOSTATE_CALLERID = 0x8000;
constexpr DWORD LINECALLINFOSTATE_CALLEDID = 0x10000;
constexpr DWORD LINECALLINFOSTATE_CONNECTEDID = 0x20000;

// Origin bits for LINECALLINFO::dwOrigin; INBOUND (0x80) sits above UNKNOWN and UNAVAIL, so the
// numeric order does not follow the listed meanings.
constexpr DWORD LINECALLORIGIN_OUTBOUND = 0x1;
constexpr DWORD LINECALLORIGIN_INTERNAL = 0x2;
constexpr DWORD LINECALLORIGIN_EXTERNAL = 0x4;
constexpr DWORD LINECALLORIGIN_UNKNOWN = 0x10;
constexpr DWORD LINECALLORIGIN_UNAVAIL = 0x20;
constexpr DWORD LINECALLORIGIN_INBOUND = 0x80;

// Disconnect-mode bits. The one-value mode constants that follow (offering, connected, dial tone)
// all use 0x1 and are only meaningful next to the call state they qualify.
constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x1;
constexpr DWORD LINEDISCONNECTMODE_UNKNOWN = 0x2;
constexpr DWORD LINEDISCONNECTMODE_REJECT = 0x4;
constexpr DWORD LINEDISCONNECTMODE_BUSY = 0x10;
constexpr DWORD LINEDISCONNECTMODE_NOANSWER = 0x20;
constexpr DWORD LINEOFFERINGMODE_ACTIVE = 0x1;
constexpr DWORD LINECONNECTEDMODE_ACTIVE = 0x1;
constexpr DWORD LINEDIALTONEMODE_NORMAL = 0x1;

// Media modes start at 0x2, so a media mode of 0 or 0x1 matches none of these constants.
constexpr DWORD LINEMEDIAMODE_UNKNOWN = 0x2;
constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
constexpr DWORD LINEMEDIAMODE_AUTOMATEDVOICE = 0x8;
constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x10;
constexpr DWORD LINEBEARERMODE_VOICE = 0x1;
constexpr DWORD LINEADDRESSMODE_ADDRESSID = 0x1;
// Digit-mode bits for lineMonitorDigits; DTMFEND is a separate bit from DTMF, so asking for both
// is DTMF|DTMFEND = 0x6.
constexpr DWORD LINEDIGITMODE_PULSE = 0x1;
constexpr DWORD LINEDIGITMODE_DTMF = 0x2;
constexpr DWORD LINEDIGITMODE_DTMFEND = 0x4;

// Values for the dwSelect of lineGetNewCalls and lineGetIDA, naming whether the line, an address
// or a call is meant.
constexpr DWORD LINECALLSELECT_LINE = 0x1;
constexpr DWORD LINECALLSELECT_ADDRESS = 0x2;
constexpr DWORD LINECALLSELECT_CALL = 0x4;
// The mode for lineGetRequestA, whose buffer is untyped, so the caller must size it for the
// request kind; the make-call request structure, LINEREQMAKECALL, takes 240 bytes.
constexpr DWORD LINEREQUESTMODE_MAKECALL = 0x1;

// Line-device state bits for lineSetStatusMessages. LINEDEVSTATE_ALL (0x1FFFFFF) sets bits 0
// through 24, so it covers REMOVED (0x1000000, bit 24).
constexpr DWORD LINEDEVSTATE_OTHER = 0x1;
constexpr DWORD LINEDEVSTATE_RINGING = 0x2;
constexpr DWORD LINEDEVSTATE_INSERVICE = 0x20;
constexpr DWORD LINEDEVSTATE_OUTOFSERVICE = 0x40;
constexpr DWORD LINEDEVSTATE_REINIT = 0x40000;
constexpr DWORD LINEDEVSTATE_CAPSCHANGE = 0x100000;
constexpr DWORD LINEDEVSTATE_TRANSLATECHANGE = 0x400000;
constexpr DWORD LINEDEVSTATE_REMOVED = 0x1000000;
constexpr DWORD LINEDEVSTATE_ALL = 0x1FFFFFF;
// LINEADDRESSSTATE_ALL (0x1FF) sets bits 0 through 8 and so includes CAPSCHANGE (0x100, bit 8).
constexpr DWORD LINEADDRESSSTATE_CAPSCHANGE = 0x100;
constexpr DWORD LINEADDRESSSTATE_ALL = 0x1FF;

// Enumerated values for the dwStringFormat fields of VARSTRING, LINEDEVCAPS and PHONECAPS; compare
// them with ==, because BINARY (4) is not a combination of the others.
constexpr DWORD STRINGFORMAT_ASCII = 1;
constexpr DWORD STRINGFORMAT_DBCS = 2;
constexpr DWORD STRINGFORMAT_UNICODE = 3;
constexpr DWORD STRINGFORMAT_BINARY = 4;

// --- error codes (negative LONG values; written as unsigned like the service writes them) ---
constexpr LONG E(DWORD v) { return static_cast<LONG>(v); }
// E reinterprets the unsigned code as LONG. With the top bit set every code is negative, e.g.
// E(0x80000001) = 0x80000001 - 2^32 = -2147483647, so a result below zero marks an error, while
// zero or a positive request identifier does not.
constexpr LONG LINEERR_ALLOCATED = E(0x80000001);
constexpr LONG LINEERR_BADDEVICEID = E(0x80000002);
constexpr LONG LINEERR_BEARERMODEUNAVAIL = E(0x80000003);
// The codes jump from 0x80000003 to 0x80000005 here, and from 0x80000030 to 0x80000032 at
// INVALPARAM, so a code cannot be derived from its position in this list.
constexpr LONG LINEERR_CALLUNAVAIL = E(0x80000005);
constexpr LONG LINEERR_COMPLETIONOVERRUN = E(0x80000006);
constexpr LONG LINEERR_CONFERENCEFULL = E(0x80000007);
constexpr LONG LINEERR_DIALBILLING = E(0x80000008);
constexpr LONG LINEERR_DIALDIALTONE = E(0x80000009);
constexpr LONG LINEERR_DIALPROMPT = E(0x8000000A);
constexpr LONG LINEERR_DIALQUIET = E(0x8000000B);
constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = E(0x8000000C);
constexpr LONG LINEERR_INCOMPATIBLEEXTVERSION = E(0x8000000D);
constexpr LONG LINEERR_INIFILECORRUPT = E(0x8000000E);
constexpr LONG LINEERR_INUSE = E(0x8000000F);
constexpr LONG LINEERR_INVALADDRESS = E(0x80000010);
constexpr LONG LINEERR_INVALADDRESSID = E(0x80000011);
constexpr LONG LINEERR_INVALADDRESSMODE = E(0x80000012);
constexpr LONG LINEERR_INVALADDRESSSTATE = E(0x80000013);
constexpr LONG LINEERR_INVALAPPHANDLE = E(0x80000014);
constexpr LONG LINEERR_INVALAPPNAME = E(0x80000015);
constexpr LONG LINEERR_INVALBEARERMODE = E(0x80000016);
constexpr LONG LINEERR_INVALCALLCOMPLMODE = E(0x80000017);
constexpr LONG LINEERR_INVALCALLHANDLE = E(0x80000018);
constexpr LONG LINEERR_INVALCALLPARAMS = E(0x80000019);
constexpr LONG LINEERR_INVALCALLPRIVILEGE = E(0x8000001A);
constexpr LONG LINEERR_INVALCALLSELECT = E(0x8000001B);
constexpr LONG LINEERR_INVALCALLSTATE = E(0x8000001C);
constexpr LONG LINEERR_INVALCALLSTATELIST = E(0x8000001D);
constexpr LONG LINEERR_INVALCARD = E(0x8000001E);
constexpr LONG LINEERR_INVALCOMPLETIONID = E(0x8000001F);
constexpr LONG LINEERR_INVALCONFCALLHANDLE = E(0x80000020);
constexpr LONG LINEERR_INVALCONSULTCALLHANDLE = E(0x80000021);
constexpr LONG LINEERR_INVALCOUNTRYCODE = E(0x80000022);
constexpr LONG LINEERR_INVALDEVICECLASS = E(0x80000023);
constexpr LONG LINEERR_INVALDEVICEHANDLE = E(0x80000024);
constexpr LONG LINEERR_INVALDIALPARAMS = E(0x80000025);
constexpr LONG LINEERR_INVALDIGITLIST = E(0x80000026);
constexpr LONG LINEERR_INVALDIGITMODE = E(0x80000027);
constexpr LONG LINEERR_INVALDIGITS = E(0x80000028);
constexpr LONG LINEERR_INVALEXTVERSION = E(0x80000029);
constexpr LONG LINEERR_INVALGROUPID = E(0x8000002A);
constexpr LONG LINEERR_INVALLINEHANDLE = E(0x8000002B);
constexpr LONG LINEERR_INVALLINESTATE = E(0x8000002C);
constexpr LONG LINEERR_INVALLOCATION = E(0x8000002D);
constexpr LONG LINEERR_INVALMEDIALIST = E(0x8000002E);
constexpr LONG LINEERR_INVALMEDIAMODE = E(0x8000002F);
constexpr LONG LINEERR_INVALMESSAGEID = E(0x80000030);
constexpr LONG LINEERR_INVALPARAM = E(0x80000032);
constexpr LONG LINEERR_INVALPARKID = E(0x80000033);
constexpr LONG LINEERR_INVALPARKMODE = E(0x80000034);
constexpr LONG LINEERR_INVALPOINTER = E(0x80000035);
constexpr LONG LINEERR_INVALPRIVSELECT = E(0x80000036);
constexpr LONG LINEERR_INVALRATE = E(0x80000037);
constexpr LONG LINEERR_INVALREQUESTMODE = E(0x80000038);
constexpr LONG LINEERR_INVALTERMINALID = E(0x80000039);
constexpr LONG LINEERR_INVALTERMINALMODE = E(0x8000003A);
constexpr LONG LINEERR_INVALTIMEOUT = E(0x8000003B);
constexpr LONG LINEERR_INVALTONE = E(0x8000003C);
constexpr LONG LINEERR_INVALTONELIST = E(0x8000003D);
constexpr LONG LINEERR_INVALTONEMODE = E(0x8000003E);
constexpr LONG LINEERR_INVALTRANSFERMODE = E(0x8000003F);
constexpr LONG LINEERR_LINEMAPPERFAILED = E(0x80000040);
constexpr LONG LINEERR_NOCONFERENCE = E(0x80000041);
constexpr LONG LINEERR_NODEVICE = E(0x80000042);
constexpr LONG LINEERR_NODRIVER = E(0x80000043);
constexpr LONG LINEERR_NOMEM = E(0x80000044);
constexpr LONG LINEERR_NOREQUEST = E(0x80000045);
constexpr LONG LINEERR_NOTOWNER = E(0x80000046);
constexpr LONG LINEERR_NOTREGISTERED = E(0x80000047);
constexpr LONG LINEERR_OPERATIONFAILED = E(0x80000048);
constexpr LONG LINEERR_OPERATIONUNAVAIL = E(0x80000049);
constexpr LONG LINEERR_RATEUNAVAIL = E(0x8000004A);
constexpr LONG LINEERR_RESOURCEUNAVAIL = E(0x8000004B);
constexpr LONG LINEERR_REQUESTOVERRUN = E(0x8000004C);
constexpr LONG LINEERR_STRUCTURETOOSMALL = E(0x8000004D);
constexpr LONG LINEERR_TARGETNOTFOUND = E(0x8000004E);
constexpr LONG LINEERR_TARGETSELF = E(0x8000004F);
constexpr LONG LINEERR_UNINITIALIZED = E(0x80000050);
constexpr LONG LINEERR_USERUSERINFOTOOBIG = E(0x80000051);
constexpr LONG LINEERR_REINIT = E(0x80000052);
constexpr LONG LINEERR_ADDRESSBLOCKED = E(0x80000053);
constexpr LONG LINEERR_BILLINGREJECTED = E(0x80000054);
constexpr LONG LINEERR_INVALFEATURE = E(0x80000055);
constexpr LONG LINEERR_NOMULTIPLEINSTANCE = E(0x80000056);
constexpr LONG LINEERR_INVALAGENTID = E(0x80000057);
constexpr LONG LINEERR_INVALAGENTGROUP = E(0x80000058);
constexpr LONG LINEERR_INVALPASSWORD = E(0x80000059);
constexpr LONG LINEERR_INVALAGENTSTATE = E(0x8000005A);
constexpr LONG LINEERR_INVALAGENTACTIVITY = E(0x8000005B);
constexpr LONG LINEERR_DIALVOICEDETECT = E(0x8000005C);

// Phone errors use the 0x9 prefix and are still negative, e.g. PHONEERR_ALLOCATED = 0x90000001 =
// -1879048191, so they never collide with a line error.
constexpr LONG PHONEERR_ALLOCATED = E(0x90000001);
constexpr LONG PHONEERR_BADDEVICEID = E(0x90000002);
constexpr LONG PHONEERR_INCOMPATIBLEAPIVERSION = E(0x90000003);
constexpr LONG PHONEERR_INCOMPATIBLEEXTVERSION = E(0x90000004);
constexpr LONG PHONEERR_INIFILECORRUPT = E(0x90000005);
constexpr LONG PHONEERR_INUSE = E(0x90000006);
constexpr LONG PHONEERR_INVALAPPHANDLE = E(0x90000007);
constexpr LONG PHONEERR_INVALAPPNAME = E(0x90000008);
constexpr LONG PHONEERR_INVALBUTTONLAMPID = E(0x90000009);
constexpr LONG PHONEERR_INVALBUTTONMODE = E(0x9000000A);
constexpr LONG PHONEERR_INVALBUTTONSTATE = E(0x9000000B);
constexpr LONG PHONEERR_INVALDATAID = E(0x9000000C);
constexpr LONG PHONEERR_INVALDEVICECLASS = E(0x9000000D);
constexpr LONG PHONEERR_INVALEXTVERSION = E(0x9000000E);
constexpr LONG PHONEERR_INVALHOOKSWITCHDEV = E(0x9000000F);
constexpr LONG PHONEERR_INVALHOOKSWITCHMODE = E(0x90000010);
constexpr LONG PHONEERR_INVALLAMPMODE = E(0x90000011);
constexpr LONG PHONEERR_INVALPARAM = E(0x90000012);
constexpr LONG PHONEERR_INVALPHONEHANDLE = E(0x90000013);
constexpr LONG PHONEERR_INVALPHONESTATE = E(0x90000014);
constexpr LONG PHONEERR_INVALPOINTER = E(0x90000015);
constexpr LONG PHONEERR_INVALPRIVILEGE = E(0x90000016);
constexpr LONG PHONEERR_INVALRINGMODE = E(0x90000017);
constexpr LONG PHONEERR_NODEVICE = E(0x90000018);
constexpr LONG PHONEERR_NODRIVER = E(0x90000019);
constexpr LONG PHONEERR_NOMEM = E(0x9000001A);
constexpr LONG PHONEERR_NOTOWNER = E(0x9000001B);
constexpr LONG PHONEERR_OPERATIONFAILED = E(0x9000001C);
constexpr LONG PHONEERR_OPERATIONUNAVAIL = E(0x9000001D);
// The phone codes skip 0x9000001E here, so they too are not contiguous.
constexpr LONG PHONEERR_RESOURCEUNAVAIL = E(0x9000001F);
constexpr LONG PHONEERR_REQUESTOVERRUN = E(0x90000020);
constexpr LONG PHONEERR_STRUCTURETOOSMALL = E(0x90000021);
constexpr LONG PHONEERR_UNINITIALIZED = E(0x90000022);
constexpr LONG PHONEERR_REINIT = E(0x90000023);

// English message text of a message-resource identifier in one of the service's modules
// ("TAPI32.DLL" holds the line and phone error texts, "TAPIUI.DLL" none); empty when the
// module or the identifier is unknown. Stands in for the message tables of those libraries.
std::string TapiModuleMessage(const std::string& moduleName, DWORD messageId);

// --- fixed structures ----------------------------------------------------------------------
struct LINEMESSAGE {
  // Pointer-sized like the handle aliases, so an HLINE, HCALL or HPHONE fits without truncation.
  DWORD_PTR hDevice;
  // One of the message constants above; it decides how the three parameters are read.
  DWORD dwMessageID;
  // Pointer-sized, so an application can store a pointer here and get it back whole.
  DWORD_PTR dwCallbackInstance;
  DWORD_PTR dwParam1;
  DWORD_PTR dwParam2;
  DWORD_PTR dwParam3;
};
using PHONEMESSAGE = LINEMESSAGE;

// dwOptions picks which member of Handles is meaningful, and in event mode hEvent is a TapiEvent*.
// Because the union holds a pointer, the size of this structure follows the pointer width, and it
// has no layout assert below.
struct LINEINITIALIZEEXPARAMS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwOptions;
  union {
    HANDLE hEvent;
    HANDLE hCompletionPort;
  } Handles;
  DWORD dwCompletionKey;
};
using PHONEINITIALIZEEXPARAMS = LINEINITIALIZEEXPARAMS;

// Four DWORDs, 16 bytes: the lpExtensionID type taken by lineNegotiateAPIVersion and
// phoneNegotiateAPIVersion.
struct LINEEXTENSIONID {
  DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};
using PHONEEXTENSIONID = LINEEXTENSIONID;

// Four DWORDs, 16 bytes. It is embedded three times in LINEDEVCAPS and once each in LINECALLINFO
// and LINECALLPARAMS, so its size shifts every later offset in those structures.
struct LINEDIALPARAMS {
  DWORD dwDialPause, dwDialSpeed, dwDigitDuration, dwWaitForDialtone;
};

// --- variable-size structures (32-bit layout; offsets checked below) ----------------------------
struct VARSTRING {
  // The string is dwStringSize bytes at dwStringOffset, in dwStringFormat (a STRINGFORMAT value);
  // the header takes 24 bytes, so data placed directly after it starts at offset 24.
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwStringFormat, dwStringSize, dwStringOffset;
};

// Each ...Size/...Offset pair names a block of variable data in the same caller buffer, after the
// 252-byte fixed part, e.g. the line name at dwLineNameOffset.
struct LINEDEVCAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwProviderInfoSize, dwProviderInfoOffset;
  DWORD dwSwitchInfoSize, dwSwitchInfoOffset;
  DWORD dwPermanentLineID;
  DWORD dwLineNameSize, dwLineNameOffset;
  DWORD dwStringFormat, dwAddressModes, dwNumAddresses, dwBearerModes, dwMaxRate, dwMediaModes;
  DWORD dwGenerateToneModes, dwGenerateToneMaxNumFreq, dwGenerateDigitModes;
  DWORD dwMonitorToneMaxNumFreq, dwMonitorToneMaxNumEntries, dwMonitorDigitModes;
  DWORD dwGatherDigitsMinTimeout, dwGatherDigitsMaxTimeout;
  DWORD dwMedCtlDigitMaxListSize, dwMedCtlMediaMaxListSize, dwMedCtlToneMaxListSize;
  DWORD dwMedCtlCallStateMaxListSize;
  DWORD dwDevCapFlags, dwMaxNumActiveCalls, dwAnswerMode, dwRingModes, dwLineStates;
  DWORD dwUUIAcceptSize, dwUUIAnswerSize, dwUUIMakeCallSize, dwUUIDropSize;
  DWORD dwUUISendUserUserInfoSize, dwUUICallInfoSize;
  LINEDIALPARAMS MinDialParams, MaxDialParams, DefaultDialParams;
  DWORD dwNumTerminals, dwTerminalCapsSize, dwTerminalCapsOffset;
  DWORD dwTerminalTextEntrySize, dwTerminalTextSize, dwTerminalTextOffset;
  DWORD dwDevSpecificSize, dwDevSpecificOffset;
  DWORD dwLineFeatures, dwSettableDevStatus, dwDeviceClassesSize, dwDeviceClassesOffset;
};

// 57 DWORDs with no embedded structures, hence the asserted 228 = 57 × 4; dwAddressStates is the
// tenth field, at 9 × 4 = 36.
struct LINEADDRESSCAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwLineDeviceID, dwAddressSize, dwAddressOffset, dwDevSpecificSize, dwDevSpecificOffset;
  DWORD dwAddressSharing, dwAddressStates, dwCallInfoStates;
  DWORD dwCallerIDFlags, dwCalledIDFlags, dwConnectedIDFlags, dwRedirectionIDFlags, dwRedirectingIDFlags;
  DWORD dwCallStates, dwDialToneModes, dwBusyModes, dwSpecialInfo, dwDisconnectModes;
  DWORD dwMaxNumActiveCalls, dwMaxNumOnHoldCalls, dwMaxNumOnHoldPendingCalls, dwMaxNumConference;
  DWORD dwMaxNumTransConf, dwAddrCapFlags, dwCallFeatures, dwRemoveFromConfCaps, dwRemoveFromConfState;
  DWORD dwTransferModes, dwParkModes, dwForwardModes, dwMaxForwardEntries, dwMaxSpecificEntries;
  DWORD dwMinFwdNumRings, dwMaxFwdNumRings, dwMaxCallCompletions, dwCallCompletionConds;
  DWORD dwCallCompletionModes, dwNumCompletionMessages, dwCompletionMsgTextEntrySize;
  DWORD dwCompletionMsgTextSize, dwCompletionMsgTextOffset, dwAddressFeatures;
  DWORD dwPredictiveAutoTransferStates, dwNumCallTreatments, dwCallTreatmentListSize;
  DWORD dwCallTreatmentListOffset, dwDeviceClassesSize, dwDeviceClassesOffset, dwMaxCallDataSize;
  DWORD dwCallFeatures2, dwMaxNoAnswerTimeout, dwConnectedModes, dwOfferingModes, dwAvailableMediaModes;
};

// Each party (caller, called, connected, redirection, redirecting) has a flags field of
// LINECALLPARTYID bits, then size/offset pairs for its number and its name.
struct LINECALLINFO {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD hLine;  // the stand-in's handles fit in 32 bits
  DWORD dwLineDeviceID, dwAddressID, dwBearerMode, dwRate, dwMediaMode, dwAppSpecific;
  DWORD dwCallID, dwRelatedCallID, dwCallParamFlags, dwCallStates;
  DWORD dwMonitorDigitModes, dwMonitorMediaModes;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigin, dwReason, dwCompletionID, dwNumOwners, dwNumMonitors, dwCountryCode, dwTrunk;
  DWORD dwCallerIDFlags, dwCallerIDSize, dwCallerIDOffset, dwCallerIDNameSize, dwCallerIDNameOffset;
  DWORD dwCalledIDFlags, dwCalledIDSize, dwCalledIDOffset, dwCalledIDNameSize, dwCalledIDNameOffset;
  DWORD dwConnectedIDFlags, dwConnectedIDSize, dwConnectedIDOffset, dwConnectedIDNameSize;
  DWORD dwConnectedIDNameOffset;
  DWORD dwRedirectionIDFlags, dwRedirectionIDSize, dwRedirectionIDOffset, dwRedirectionIDNameSize;
  DWORD dwRedirectionIDNameOffset;
  DWORD dwRedirectingIDFlags, dwRedirectingIDSize, dwRedirectingIDOffset, dwRedirectingIDNameSize;
  DWORD dwRedirectingIDNameOffset;
  DWORD dwAppNameSize, dwAppNameOffset, dwDisplayableAddressSize, dwDisplayableAddressOffset;
  DWORD dwCalledPartySize, dwCalledPartyOffset, dwCommentSize, dwCommentOffset;
  DWORD dwDisplaySize, dwDisplayOffset, dwUserUserInfoSize, dwUserUserInfoOffset;
  DWORD dwHighLevelCompSize, dwHighLevelCompOffset, dwLowLevelCompSize, dwLowLevelCompOffset;
  DWORD dwChargingInfoSize, dwChargingInfoOffset, dwTerminalModesSize, dwTerminalModesOffset;
  DWORD dwDevSpecificSize, dwDevSpecificOffset, dwCallTreatment;
  DWORD dwCallDataSize, dwCallDataOffset, dwSendingFlowspecSize, dwSendingFlowspecOffset;
  DWORD dwReceivingFlowspecSize, dwReceivingFlowspecOffset;
};

struct LINECALLSTATUS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwCallState, dwCallStateMode, dwCallPrivilege, dwCallFeatures;
  DWORD dwDevSpecificSize, dwDevSpecificOffset, dwCallFeatures2;
  std::uint16_t tStateEntryTime[8];  // SYSTEMTIME
};

// Six DWORDs, 24 bytes. With 32-bit entries, n calls take 4 × n bytes starting at dwCallsOffset.
struct LINECALLLIST {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwCallsNumEntries, dwCallsSize, dwCallsOffset;  // entries are 32-bit call handles
};

// Taken only as const by lineOpenA and lineMakeCallA, so it starts with dwTotalSize alone and has
// no needed or used sizes; its optional strings are size/offset pairs into the same buffer.
struct LINECALLPARAMS {
  DWORD dwTotalSize, dwBearerMode, dwMinRate, dwMaxRate, dwMediaMode, dwCallParamFlags;
  DWORD dwAddressMode, dwAddressID;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigAddressSize, dwOrigAddressOffset, dwDisplayableAddressSize, dwDisplayableAddressOffset;
  DWORD dwCalledPartySize, dwCalledPartyOffset, dwCommentSize, dwCommentOffset;
  DWORD dwUserUserInfoSize, dwUserUserInfoOffset, dwHighLevelCompSize, dwHighLevelCompOffset;
  DWORD dwLowLevelCompSize, dwLowLevelCompOffset, dwDevSpecificSize, dwDevSpecificOffset;
  DWORD dwPredictiveAutoTransferStates, dwTargetAddressSize, dwTargetAddressOffset;
  DWORD dwSendingFlowspecSize, dwSendingFlowspecOffset, dwReceivingFlowspecSize;
  DWORD dwReceivingFlowspecOffset, dwDeviceClassSize, dwDeviceClassOffset, dwDeviceConfigSize;
  DWORD dwDeviceConfigOffset, dwCallDataSize, dwCallDataOffset, dwNoAnswerTimeout;
  DWORD dwCallingPartyIDSize, dwCallingPartyIDOffset;
};

// Eleven DWORDs, 44 bytes; the location list that follows is made of 68-byte LINELOCATIONENTRY
// records, so location i would start at dwLocationListOffset + 68 × i.
struct LINETRANSLATECAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwNumLocations, dwLocationListSize, dwLocationListOffset, dwCurrentLocationID;
  DWORD dwNumCards, dwCardListSize, dwCardListOffset, dwCurrentPreferredCardID;
};

struct LINELOCATIONENTRY {
  DWORD dwPermanentLocationID, dwLocationNameSize, dwLocationNameOffset, dwCountryCode;
  DWORD dwCityCodeSize, dwCityCodeOffset, dwPreferredCardID;
  DWORD dwLocalAccessCodeSize, dwLocalAccessCodeOffset;
  DWORD dwLongDistanceAccessCodeSize, dwLongDistanceAccessCodeOffset;
  DWORD dwTollPrefixListSize, dwTollPrefixListOffset, dwCountryID, dwOptions;
  DWORD dwCancelCallWaitingSize, dwCancelCallWaitingOffset;
};

// The country list is made of 44-byte LINECOUNTRYENTRY records, so dwNumCountries = 3 takes 132
// bytes from dwCountryListOffset.
struct LINECOUNTRYLIST {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwNumCountries, dwCountryListSize, dwCountryListOffset;
};

struct LINECOUNTRYENTRY {
  DWORD dwCountryID, dwCountryCode, dwNextCountryID;
  DWORD dwCountryNameSize, dwCountryNameOffset, dwSameAreaRuleSize, dwSameAreaRuleOffset;
  DWORD dwLongDistanceRuleSize, dwLongDistanceRuleOffset;
  DWORD dwInternationalRuleSize, dwInternationalRuleOffset;
};

// Fixed character arrays, not offsets: with the terminating null, a destination can hold at most
// 79 characters and the app name at most 39; the total is 80 + 40 + 40 + 80 = 240 bytes.
struct LINEREQMAKECALL {
  char szDestAddress[80];
  char szAppName[40];
  char szCalledParty[40];
  char szComment[80];
};

// Forty-five DWORDs, 180 bytes, all flat; names and other variable blocks are size/offset pairs
// into the caller buffer.
struct PHONECAPS {
  DWORD dwTotalSize, dwNeededSize, dwUsedSize;
  DWORD dwProviderInfoSize, dwProviderInfoOffset, dwPhoneInfoSize, dwPhoneInfoOffset;
  DWORD dwPermanentPhoneID, dwPhoneNameSize, dwPhoneNameOffset, dwStringFormat;
  DWORD dwPhoneStates, dwHookSwitchDevs, dwHandsetHookSwitchModes, dwSpeakerHookSwitchModes;
  DWORD dwHeadsetHookSwitchModes, dwVolumeFlags, dwGainFlags, dwDisplayNumRows, dwDisplayNumColumns;
  DWORD dwNumRingModes, dwNumButtonLamps, dwButtonModesSize, dwButtonModesOffset;
  DWORD dwButtonFunctionsSize, dwButtonFunctionsOffset, dwLampModesSize, dwLampModesOffset;
  DWORD dwNumSetData, dwSetDataSize, dwSetDataOffset, dwNumGetData, dwGetDataSize, dwGetDataOffset;
  DWORD dwDevSpecificSize, dwDevSpecificOffset, dwDeviceClassesSize, dwDeviceClassesOffset;
  DWORD dwPhoneFeatures, dwSettableHandsetHookSwitchModes, dwSettableSpeakerHookSwitchModes;
  DWORD dwSettableHeadsetHookSwitchModes, dwMonitoredHandsetHookSwitchModes;
  DWORD dwMonitoredSpeakerHookSwitchModes, dwMonitoredHeadsetHookSwitchModes;
};

// VARSTRING is six 4-byte fields, 6 × 4 = 24; every check here also presumes that DWORD is 4
// bytes.
static_assert(sizeof(VARSTRING) == 24);
// dwMediaModes is the sixteenth DWORD (15 × 4 = 60); dwNumTerminals follows 39 DWORDs (156 bytes)
// plus three 16-byte LINEDIALPARAMS, 156 + 48 = 204.
static_assert(sizeof(LINEDEVCAPS) == 252 && offsetof(LINEDEVCAPS, dwMediaModes) == 60 &&
              offsetof(LINEDEVCAPS, dwLineStates) == 128 && offsetof(LINEDEVCAPS, dwNumTerminals) == 204);
static_assert(sizeof(LINEADDRESSCAPS) == 228 && offsetof(LINEADDRESSCAPS, dwAddressStates) == 36 &&
              offsetof(LINEADDRESSCAPS, dwCallFeatures) == 108);
// dwOrigin follows 16 DWORDs (64 bytes) plus the 16-byte DialParams, 64 + 16 = 80; any field added
// before it moves every later assert.
static_assert(sizeof(LINECALLINFO) == 324 && offsetof(LINECALLINFO, dwOrigin) == 80 &&
              offsetof(LINECALLINFO, dwCallerIDFlags) == 108 && offsetof(LINECALLINFO, dwAppNameSize) == 208 &&
              offsetof(LINECALLINFO, dwCallTreatment) == 296);
// Ten DWORDs (40 bytes) plus eight uint16 values (16 bytes) give 56.
static_assert(sizeof(LINECALLSTATUS) == 56);
static_assert(sizeof(LINECALLLIST) == 24);
// dwTargetAddressSize follows 8 DWORDs (32), DialParams (16) and 17 more DWORDs (68): 32 + 16 + 68
// = 116.
static_assert(sizeof(LINECALLPARAMS) == 176 && offsetof(LINECALLPARAMS, dwTargetAddressSize) == 116 &&
              offsetof(LINECALLPARAMS, dwNoAnswerTimeout) == 164);
// LINETRANSLATECAPS is 11 DWORDs (44); LINELOCATIONENTRY is 17 DWORDs (68).
static_assert(sizeof(LINETRANSLATECAPS) == 44 && sizeof(LINELOCATIONENTRY) == 68);
// LINECOUNTRYENTRY is 11 DWORDs (44); LINEREQMAKECALL is all char arrays, 240 bytes with no
// padding.
static_assert(sizeof(LINECOUNTRYENTRY) == 44 && sizeof(LINEREQMAKECALL) == 240);
// dwPhoneNameSize is the ninth DWORD, 8 × 4 = 32.
static_assert(sizeof(PHONECAPS) == 180 && offsetof(PHONECAPS, dwPhoneNameSize) == 32);

// --- line functions ------------------------------------------------------------------------
LONG lineInitializeExA(HLINEAPP* lphLineApp, HINSTANCE hInstance, LINECALLBACK lpfnCallback,
                       const char* lpszFriendlyAppName, DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                       LINEINITIALIZEEXPARAMS* lpLineInitializeExParams);
// Takes the handle that lineInitializeExA wrote through lphLineApp.
LONG lineShutdown(HLINEAPP hLineApp);
// Reading messages until none remain is what lets the app's TapiEvent go back to reset.
LONG lineGetMessage(HLINEAPP hLineApp, LINEMESSAGE* lpMessage, DWORD dwTimeout);
// The low and high bounds are compared as plain numbers, per the version constants; the agreed
// version is written to *lpdwAPIVersion.
LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                             DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID);
LONG lineNegotiateExtVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtLowVersion,
                             DWORD dwExtHighVersion, DWORD* lpdwExtVersion);
LONG lineGetDevCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                     LINEDEVCAPS* lpLineDevCaps);
LONG lineGetAddressCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAddressID, DWORD dwAPIVersion,
                         DWORD dwExtVersion, LINEADDRESSCAPS* lpAddressCaps);
// On success writes the line handle through lphLine; dwPrivileges takes LINECALLPRIVILEGE bits,
// and lpCallParams is only read.
LONG lineOpenA(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion, DWORD dwExtVersion,
               DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes,
               const LINECALLPARAMS* lpCallParams);
// After lineClose, no pending lineMakeCallA request writes through its lphCall any more, so that
// pointer may then be released.
LONG lineClose(HLINE hLine);
// dwLineStates takes LINEDEVSTATE bits and dwAddressStates takes LINEADDRESSSTATE bits, e.g. the
// two ..._ALL values to hear every change; lineGetStatusMessages reads the pair back.
LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates);
LONG lineGetStatusMessages(HLINE hLine, DWORD* lpdwLineStates, DWORD* lpdwAddressStates);
// dwSelect is a LINECALLSELECT value; the calls come back as 32-bit handles inside the
// LINECALLLIST.
LONG lineGetNewCalls(HLINE hLine, DWORD dwAddressID, DWORD dwSelect, LINECALLLIST* lpCallList);
LONG lineGetCallInfoA(HCALL hCall, LINECALLINFO* lpCallInfo);
LONG lineGetCallStatus(HCALL hCall, LINECALLSTATUS* lpCallStatus);
// dwSelect decides which of hLine, dwAddressID or hCall names the device; the identifier for
// lpszDeviceClass comes back in the VARSTRING.
LONG lineGetIDA(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
                const char* lpszDeviceClass);
// Asynchronous: a positive request identifier, answered later by LINE_REPLY.
LONG lineAccept(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineAnswer(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineDrop(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
// *lphCall is written when the request succeeds; it must stay valid until the reply or lineClose.
LONG lineMakeCallA(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD dwCountryCode,
                   const LINECALLPARAMS* lpCallParams);
LONG lineDeallocateCall(HCALL hCall);
LONG lineSetCallPrivilege(HCALL hCall, DWORD dwCallPrivilege);
LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes);
LONG lineGetTranslateCapsA(HLINEAPP hLineApp, DWORD dwAPIVersion, LINETRANSLATECAPS* lpTranslateCaps);
LONG lineGetCountryA(DWORD dwCountryID, DWORD dwAPIVersion, LINECOUNTRYLIST* lpLineCountryList);
// dwRequestMode is a LINEREQUESTMODE value that sets the layout of the untyped lpRequestBuffer.
LONG lineGetRequestA(HLINEAPP hLineApp, DWORD dwRequestMode, void* lpRequestBuffer);
// The device's icon (a handle the caller does not free); device class null or "tapi/line".
LONG lineGetIconA(DWORD dwDeviceID, const char* lpszDeviceClass, std::uintptr_t* lphIcon);
// The provider's configuration dialog for the device, owned by hwndOwner.
LONG lineConfigDialogA(DWORD dwDeviceID, std::uintptr_t hwndOwner, const char* lpszDeviceClass);

// --- phone functions -----------------------------------------------------------------------
LONG phoneInitializeExA(HPHONEAPP* lphPhoneApp, HINSTANCE hInstance, PHONECALLBACK lpfnCallback,
                        const char* lpszFriendlyAppName, DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                        PHONEINITIALIZEEXPARAMS* lpPhoneInitializeExParams);
// Takes the handle that phoneInitializeExA wrote through lphPhoneApp.
LONG phoneShutdown(HPHONEAPP hPhoneApp);
// PHONEMESSAGE is LINEMESSAGE, so one reader can serve both loops; here dwMessageID is expected
// among the PHONE_ values.
LONG phoneGetMessage(HPHONEAPP hPhoneApp, PHONEMESSAGE* lpMessage, DWORD dwTimeout);
// Mirrors lineNegotiateAPIVersion; PHONEEXTENSIONID is the same 16-byte LINEEXTENSIONID.
LONG phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                              DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion, PHONEEXTENSIONID* lpExtensionID);
// PHONECAPS has a 180-byte fixed part, followed by its variable blocks.
LONG phoneGetDevCapsA(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                      PHONECAPS* lpPhoneCaps);

}  // namespace platform
