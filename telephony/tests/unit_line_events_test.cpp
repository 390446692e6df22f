// The order in which the line fires its events, one table per kind of TAPI message. Each case
// starts from a fresh incoming call (OFFERING, active) and dispatches one injected message;
// OnTapiMessage, fired after the line's own handling, closes every list.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "telephony/tests/unit_line_fixture.h"

using namespace linetest;

namespace {

class LineEvents : public LineTest {
 protected:
  // A fresh line with one incoming call; the log starts empty.
  TTapiCall* Start() {
    // Frees the line and the module, then resets the simulator, so each case starts with a new
    // session and a single ringing call.
    line.reset();
    FinalizeTapiModule();
    sim::Reset();
    AddDevice("Accueil");
    NewLine();
    OpenLine();
    TTapiCall* call = Ring();
    EXPECT_NE(call, nullptr);
    // Status and info are fetched here, before the log is cleared, so the case's message is
    // handled with both cached.
    call->Status()->Update();
    call->Info()->Update();
    log.clear();
    // From here on each dispatched message adds "TapiMessage <id>" after the line's own events.
    recordMessages = true;
    return call;
  }
};

TEST_F(LineEvents, CallState) {
  constexpr DWORD O = LINECALLPRIVILEGE_OWNER;
  struct Case {
    DWORD firstState;  // delivered before the logged one; 0: none
    DWORD state, privilege;
    Events events;
  } cases[] = {
      {0, LINECALLSTATE_CONNECTED, 0, {"CallState 100", "Connected"}},
      {0, LINECALLSTATE_OFFERING, O, {"CallState 2", "Offering", "CallPrivilege 4"}},
      {0, LINECALLSTATE_ACCEPTED, 0, {"CallState 4", "Accepted"}},
      {0, LINECALLSTATE_DIALTONE, 0, {"CallState 8", "Dialtone"}},
      {0, LINECALLSTATE_DIALING, 0, {"CallState 10", "Dialing"}},
      {0, LINECALLSTATE_RINGBACK, 0, {"CallState 20", "Ringback"}},
      {0, LINECALLSTATE_BUSY, 0, {"CallState 40", "Busy"}},
      {0, LINECALLSTATE_SPECIALINFO, 0, {"CallState 80", "SpecialInfo"}},
      {0, LINECALLSTATE_PROCEEDING, 0, {"CallState 200", "Proceeding"}},
      {0, LINECALLSTATE_ONHOLD, 0, {"CallState 400", "Hold"}},
      {0, LINECALLSTATE_CONFERENCED, 0, {"CallState 800", "Conferenced"}},
      {0, LINECALLSTATE_ONHOLDPENDCONF, 0, {"CallState 1000", "HoldPendConf"}},
      {0, LINECALLSTATE_ONHOLDPENDTRANSFER, 0, {"CallState 2000", "HoldPendTrans"}},
      {0, LINECALLSTATE_DISCONNECTED, 0, {"CallState 4000", "Disconnected"}},
      {0, LINECALLSTATE_UNKNOWN, 0, {"CallState 8000", "UnknownState"}},
      {0, 0x10000, 0, {"CallState 10000"}},  // no event of its own
      {0, LINECALLSTATE_IDLE, 0, {"CallState 1", "Idle", "CallEnd"}},
      {0, LINECALLSTATE_IDLE, O, {"CallState 1", "Idle", "CallPrivilege 4", "CallEnd"}},
      {LINECALLSTATE_IDLE, LINECALLSTATE_CONNECTED, 0, {"CallState 100", "Connected", "CallBegin"}},
      {LINECALLSTATE_IDLE, LINECALLSTATE_IDLE, 0, {"CallState 1", "Idle"}},
      {0, 0, O, {}},  // state 0 is ignored
  };
  // The log order is the raw state, the state's named event, then the privilege event when a
  // privilege came, then CallEnd for IDLE. After an earlier IDLE, a new state adds CallBegin, and
  // a second IDLE adds no CallEnd.
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.firstState) + " then " + Hex(c.state) + " privilege " + Hex(c.privilege));
    TTapiCall* call = Start();
    if (c.firstState) {
      Inject(LINE_CALLSTATE, call->Handle(), c.firstState);
      log.clear();
    }
    // Parameters are the new state, the state's mode 0x1 and the privilege.
    Inject(LINE_CALLSTATE, call->Handle(), c.state, 0x1, c.privilege);
    Events expected = c.events;
    expected.push_back("TapiMessage 2");
    EXPECT_EQ(log, expected);
    if (c.state) {
      // The call's state bits are ORed in, so the tested bit stays set whatever came before.
      EXPECT_TRUE(call->CallStates() & c.state) << "ORed in after the events";
    }
  }
}

TEST_F(LineEvents, CallStateModesAreStoredBeforeTheEvents) {
  struct Case {
    DWORD state;
    std::function<DWORD(TTapiCall*)> mode;
  } cases[] = {
      {LINECALLSTATE_OFFERING, [](TTapiCall* c) { return c->OfferingMode(); }},
      {LINECALLSTATE_DIALTONE, [](TTapiCall* c) { return c->DialToneMode(); }},
      {LINECALLSTATE_BUSY, [](TTapiCall* c) { return c->BusyMode(); }},
      {LINECALLSTATE_SPECIALINFO, [](TTapiCall* c) { return c->SpecialInfo(); }},
      {LINECALLSTATE_CONNECTED, [](TTapiCall* c) { return c->ConnectedMode(); }},
      {LINECALLSTATE_DISCONNECTED, [](TTapiCall* c) { return c->DisconnectMode(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.state));
    TTapiCall* call = Start();
    DWORD seen = 0;
    line->OnCallState = [&](TTapiLine*, TTapiCall* x, DWORD) { seen = c.mode(x); };
    // Mode 0x20 goes with the state, and the handler already reads it through the matching getter.
    Inject(LINE_CALLSTATE, call->Handle(), c.state, 0x20);
    EXPECT_EQ(seen, 0x20u);
  }
}

TEST_F(LineEvents, CallInfo) {
  struct Case {
    DWORD states;
    Events events;
  } cases[] = {
      {0x8000, {"CallInfo 8000", "CallerID"}},
      {0x18000, {"CallInfo 18000", "CallerID", "CalledID"}},
      {0x18010, {"MediaMode", "CallInfo 18010", "CallerID", "CalledID"}},
      {0x10, {"MediaMode", "CallInfo 10"}},
      {0xF8000, {"CallInfo F8000", "CallerID", "CalledID", "ConnectedID", "RedirectionID", "RedirectingID"}},
      {0xA0000, {"CallInfo A0000", "ConnectedID", "RedirectingID"}},
      {0x1, {"CallInfo 1"}},
      {0, {"CallInfo 0"}},
  };
  // MediaMode (bit 0x10) fires before CallInfo, and the ID events always follow in the same order
  // for bits 0x8000 to 0x80000: 0xA0000 is 0x20000 plus 0x80000 and fires ConnectedID, then
  // RedirectingID.
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.states));
    TTapiCall* call = Start();
    Inject(LINE_CALLINFO, call->Handle(), c.states);
    Events expected = c.events;
    expected.push_back("TapiMessage 1");
    EXPECT_EQ(log, expected);
  }
}

// The handlers read the information the message announced, not what was cached before it.
TEST_F(LineEvents, CallInfoHandlersReadFreshInformation) {
  for (DWORD states : {0x8000u, 0x8010u}) {
    SCOPED_TRACE(Hex(states));
    TTapiCall* call = Start();
    ASSERT_EQ(call->Info()->GetInfoString(0), "0102030405");
    // A new LINECALLINFO with media mode DATAMODEM and an 11-byte caller ID, the text and its NUL
    // placed right after the fixed part.
    std::vector<std::uint8_t> info(sizeof(LINECALLINFO) + 11, 0);
    auto put = [&](size_t at, DWORD v) { std::memcpy(info.data() + at, &v, 4); };
    put(offsetof(LINECALLINFO, dwMediaMode), LINEMEDIAMODE_DATAMODEM);
    put(offsetof(LINECALLINFO, dwCallerIDFlags), LINECALLPARTYID_ADDRESS);
    put(offsetof(LINECALLINFO, dwCallerIDSize), 11);
    put(offsetof(LINECALLINFO, dwCallerIDOffset), sizeof(LINECALLINFO));
    std::memcpy(info.data() + sizeof(LINECALLINFO), "0600000000", 11);
    sim::DeliverStructure("lineGetCallInfoA", info, 0, 2);
    auto reading = [&](const std::string& name) {
      return [&, name](TTapiLine*, TTapiCall* c) { log.push_back(name + " " + c->Info()->GetInfoString(0)); };
    };
    line->OnMediaMode = reading("MediaMode");
    line->OnCallerID = reading("CallerID");
    line->OnCallInfo = [&](TTapiLine*, TTapiCall* c, DWORD) { log.push_back("CallInfo " + c->Info()->GetInfoString(0)); };
    // The TapiMessage entry is left out so that the log shows only what the handlers read.
    recordMessages = false;
    Inject(LINE_CALLINFO, call->Handle(), states);
    Events expected{"CallInfo 0600000000", "CallerID 0600000000"};
    if (states & LINECALLINFOSTATE_MEDIAMODE) expected.insert(expected.begin(), "MediaMode 0600000000");
    EXPECT_EQ(log, expected);
  }
}

// Everything a ring brings, in the order the service sends it, and the new-call message alone.
TEST_F(LineEvents, NewCallAndRinging) {
  Start();
  log.clear();
  const HCALL known = line->Calls.Items(0)->Handle();
  sim::RingSpec spec;
  spec.caller = "0611223344";
  ASSERT_NE(sim::Ring(spec), 0u);
  Pump();
  // A ring brings, in order, the new-call message, the OFFERING state with owner privilege, the
  // caller and called IDs, then the ringing device state with mode 0 and count 1.
  EXPECT_EQ(log, (Events{"NewCall", "CallBegin", "TapiMessage 23", "CallState 2", "Offering", "CallPrivilege 4",
                         "TapiMessage 2", "CallInfo 18000", "CallerID", "CalledID", "TapiMessage 1",
                         "DeviceState 2", "Ring 0 1", "TapiMessage 8"}));
  ASSERT_EQ(line->Calls.Count(), 2);

  struct Case {
    const char* name;
    HCALL handle;
    Events events;
  } cases[] = {
      {"handle 0", 0, {}},
      {"a known handle", known, {}},
      {"a handle TAPI does not know", 0xBAD0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // LINE_APPNEWCALL carries the call handle in its second parameter; here it creates no call,
    // whatever the handle, and only the message itself is logged.
    Inject(LINE_APPNEWCALL, line->DeviceHandle, 0, c.handle, LINECALLPRIVILEGE_OWNER);
    Events expected = c.events;
    expected.push_back("TapiMessage 23");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(line->Calls.Count(), 2);
  }

  struct RingCase {
    DWORD state, mode, count;
    Events events;
  } rings[] = {
      {LINEDEVSTATE_RINGING, 5, 3, {"DeviceState 2", "Ring 5 3"}},
      {LINEDEVSTATE_RINGING | 0x1, 0, 1, {"DeviceState 3", "Ring 0 1"}},
      {0x1, 0, 0, {"DeviceState 1"}},
  };
  for (const auto& r : rings) {
    SCOPED_TRACE(Hex(r.state));
    log.clear();
    // The third parameter is the ring mode, the fourth the ring count; the Ring event fires only
    // when the RINGING bit is in the states.
    Inject(LINE_LINEDEVSTATE, line->DeviceHandle, r.state, r.mode, r.count);
    Events expected = r.events;
    expected.push_back("TapiMessage 8");
    EXPECT_EQ(log, expected);
  }
}

TEST_F(LineEvents, TonesDigitsAndMedia) {
  struct Case {
    DWORD message;
    DWORD p1, p2, p3;
    bool unknownCall;
    Events events;
  } cases[] = {
      {LINE_MONITORTONE, 7, 0, 0, false, {"Tone 7"}},
      {LINE_MONITORTONE, 0xFFFFFFFF, 0, 0, false, {"Silence"}},
      {LINE_MONITORDIGITS, '5', LINEDIGITMODE_DTMF, 0, false, {"Digit 5"}},
      {LINE_MONITORDIGITS, 0x1223, LINEDIGITMODE_DTMFEND, 0, false, {"Digit #"}},  // the low byte
      {LINE_GATHERDIGITS, 0x4, 0, 0, false, {"Digits '' 4"}},
      {LINE_GENERATE, 0x1, 0, 0, false, {"Generate 1"}},
      {LINE_MONITORMEDIA, LINEMEDIAMODE_DATAMODEM, 0, 1234, false, {"MediaMode"}},
      {LINE_MONITORTONE, 7, 0, 0, true, {}},
      {LINE_MONITORDIGITS, '5', LINEDIGITMODE_DTMF, 0, true, {}},
      {LINE_GATHERDIGITS, 0x4, 0, 0, true, {}},
      {LINE_CALLINFO, 0x8000, 0, 0, true, {}},
      {LINE_CALLSTATE, LINECALLSTATE_IDLE, 0, 0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + " " + Hex(c.p1) + (c.unknownCall ? " unknown call" : ""));
    TTapiCall* call = Start();
    // Gathering is marked as running so that a LINE_GATHERDIGITS message can be seen to end it.
    call->GatherDigits()->SetRunning(true);
    // Handle 0xBAD0 belongs to no call, so such a message fires only OnTapiMessage and creates no
    // call object.
    Inject(c.message, c.unknownCall ? 0xBAD0 : call->Handle(), c.p1, c.p2, c.p3);
    Events expected = c.events;
    expected.push_back("TapiMessage " + std::to_string(c.message));
    EXPECT_EQ(log, expected);
    EXPECT_EQ(line->Calls.Count(), 1) << "no call object for a handle TAPI does not know";
    if (c.message == LINE_GATHERDIGITS && !c.unknownCall) {
      EXPECT_FALSE(call->GatherDigits()->Running()) << "gathering is flagged as over";
    }
  }
}

TEST_F(LineEvents, AddressState) {
  struct Case {
    DWORD address, states;
    bool capsDropped;
    Events events;
  } cases[] = {
      {0, LINEADDRESSSTATE_CAPSCHANGE, true, {"AddressState 0 100"}},
      {0, 0x4, false, {"AddressState 0 4"}},
      {5, LINEADDRESSSTATE_CAPSCHANGE, false, {}},
  };
  // A CAPSCHANGE for address 0 drops that address's cached caps; another state bit fires without
  // dropping them. Address 5 does not exist, so nothing fires and the cache stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.address) + " " + Hex(c.states));
    Start();
    ASSERT_EQ(line->Addresses.Count(), 1);
    ASSERT_TRUE(line->Addresses.Items(0)->Caps()->Cached());
    Inject(LINE_ADDRESSSTATE, line->DeviceHandle, c.address, c.states);
    Events expected = c.events;
    expected.push_back("TapiMessage 0");
    EXPECT_EQ(log, expected);
    EXPECT_EQ(line->Addresses.Items(0)->Caps()->Cached(), !c.capsDropped);
  }
}

// A handler that frees the call it is given stops the events of that message for the call.
TEST_F(LineEvents, AHandlerMayFreeTheCall) {
  struct Case {
    const char* freeIn;
    DWORD message, p1;
    Events events;
  } cases[] = {
      {"CallState", LINE_CALLSTATE, LINECALLSTATE_IDLE, {"CallState 1"}},
      {"Idle", LINE_CALLSTATE, LINECALLSTATE_IDLE, {"CallState 1", "Idle"}},
      {"CallInfo", LINE_CALLINFO, 0x18000, {"CallInfo 18000"}},
      {"CallerID", LINE_CALLINFO, 0x18000, {"CallInfo 18000", "CallerID"}},
  };
  // Each case frees the call in one handler, and the log shows the events stop right after it:
  // with IDLE, freeing in OnCallState leaves out Idle and CallEnd.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeIn);
    TTapiCall* call = Start();
    const std::string freeIn = c.freeIn;
    auto freeing = [&](const std::string& name) {
      return [&, name](TTapiLine* l, TTapiCall* x) {
        log.push_back(name);
        if (name == freeIn) l->FreeCall(x);
      };
    };
    line->OnCallState = [&](TTapiLine* l, TTapiCall* x, DWORD s) {
      log.push_back("CallState " + Hex(s));
      if (freeIn == "CallState") l->FreeCall(x);
    };
    line->OnCallInfo = [&](TTapiLine* l, TTapiCall* x, DWORD s) {
      log.push_back("CallInfo " + Hex(s));
      if (freeIn == "CallInfo") l->FreeCall(x);
    };
    line->OnIdle = freeing("Idle");
    line->OnCallerID = freeing("CallerID");
    line->OnCalledID = freeing("CalledID");
    recordMessages = false;
    Inject(c.message, call->Handle(), c.p1);
    EXPECT_EQ(log, c.events);
    EXPECT_EQ(line->Calls.Count(), 0);
  }
}

}  // namespace
