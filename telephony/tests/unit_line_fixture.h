#pragma once
// A TTapiLine over the simulated service with the event thread stopped: tests move the
// service's messages into the session queue and dispatch them themselves (Pump), so every
// event of a message has fired when Pump returns. Every event of the line is recorded as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tests/tapi_device_fixture.h"

namespace linetest {

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;
using Events = std::vector<std::string>;

inline std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// The values of one journal argument ("privileges=0x6" gives 6), in order of the entries.
inline std::vector<DWORD> JournalValues(const std::string& function, const std::string& key) {
  std::vector<DWORD> out;
  for (const auto& e : sim::JournalOf(function)) {
    const size_t at = e.args.find(key + "=");
    if (at == std::string::npos) continue;
    out.push_back(static_cast<DWORD>(std::stoul(e.args.substr(at + key.size() + 1), nullptr, 0)));
  }
  return out;
}

class LineTest : public tapitest::DeviceTest {
 protected:
  void TearDown() override {
    line.reset();
    DeviceTest::TearDown();
  }

  static DWORD AddDevice(const std::string& name, DWORD media = LINEMEDIAMODE_INTERACTIVEVOICE,
                         DWORD privileges = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR |
                                            LINECALLPRIVILEGE_OWNER) {
    sim::LineDeviceConfig c;
    c.name = name;
    c.mediaModes = media;
    c.privileges = privileges;
    return sim::AddLineDevice(c);
  }

  // A line in asynchronous mode with both call timers off, unless the test sets them.
  TTapiLine& NewLine() {
    line = std::make_unique<TTapiLine>();
    line->Options()->SetSyncMode(false);
    line->Options()->SetAutoFreeIdleCalls(-1);
    line->Options()->SetAutoDropDiscCalls(-1);
    Record();
    return *line;
  }

  void Select(int id = 0) {
    line->SetDeviceID(id);
    StopWorker();
  }

  void OpenLine(int id = 0) {
    Select(id);
    line->SetActive(true);
    ASSERT_TRUE(line->IsOpen());
    Pump();
    log.clear();
  }

  // Everything the service holds for the session, dispatched now.
  void Pump() {
    ReadMessages();
    while (S()->DispatchOneGuarded()) {
    }
  }

  void Inject(DWORD message, DWORD_PTR hDevice, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0, DWORD_PTR p3 = 0) {
    ASSERT_TRUE(sim::InjectLineMessage(S()->LineApp, LINEMESSAGE{hDevice, message, line->CallbackInstance(), p1, p2, p3}));
    Pump();
  }

  // Rings a call on the device and dispatches its messages; the line's object for it.
  TTapiCall* Ring(const std::string& caller = "0102030405", const std::string& called = "0499", DWORD device = 0) {
    sim::RingSpec spec;
    spec.device = device;
    spec.caller = caller;
    spec.called = called;
    lastCallId = sim::Ring(spec);
    EXPECT_NE(lastCallId, 0u);
    Pump();
    return line->Calls.Count() ? line->Calls.Items(line->Calls.Count() - 1) : nullptr;
  }

  bool InCalls(TTapiCall* c) { return line->Calls.IndexOf(c) >= 0; }
  bool InPending(TTapiCall* c) { return line->PendingCalls.IndexOf(c) >= 0; }

  // A call is in exactly one list, and in Calls exactly when it has a handle.
  void ExpectFiledByHandle() {
    for (int i = 0; i < line->Calls.Count(); ++i) {
      EXPECT_TRUE(line->Calls.Items(i)->HasHandle());
      EXPECT_FALSE(InPending(line->Calls.Items(i)));
    }
    for (int i = 0; i < line->PendingCalls.Count(); ++i) EXPECT_FALSE(line->PendingCalls.Items(i)->HasHandle());
  }

  void Record() {
    TTapiLine& l = *line;
    auto call = [this](const std::string& name) {
      return [this, name](TTapiLine* sender, TTapiCall*) {
        EXPECT_EQ(sender, line.get());
        log.push_back(name);
      };
    };
    l.OnIdle = call("Idle");
    l.OnOffering = call("Offering");
    l.OnAccepted = call("Accepted");
    l.OnDialtone = call("Dialtone");
    l.OnDialing = call("Dialing");
    l.OnRingback = call("Ringback");
    l.OnBusy = call("Busy");
    l.OnSpecialInfo = call("SpecialInfo");
    l.OnConnected = call("Connected");
    l.OnProceeding = call("Proceeding");
    l.OnHold = call("Hold");
    l.OnHoldPendTrans = call("HoldPendTrans");
    l.OnDisconnected = call("Disconnected");
    l.OnConferenced = call("Conferenced");
    l.OnHoldPendConf = call("HoldPendConf");
    l.OnUnknownState = call("UnknownState");
    l.OnCallerID = call("CallerID");
    l.OnCalledID = call("CalledID");
    l.OnConnectedID = call("ConnectedID");
    l.OnRedirectionID = call("RedirectionID");
    l.OnRedirectingID = call("RedirectingID");
    l.OnMediaMode = call("MediaMode");
    l.OnNewCall = call("NewCall");
    l.OnCallDeallocate = call("CallDeallocate");
    l.OnCallBegin = call("CallBegin");
    l.OnCallEnd = call("CallEnd");
    l.OnSilence = call("Silence");
    l.OnCallState = [this](TTapiLine*, TTapiCall* c, DWORD state) {
      // The status cache was dropped before the event: what the handler reads is fresh.
      log.push_back("CallState " + Hex(state) + (c->Status()->Cached() ? " stale" : ""));
    };
    l.OnCallPrivilege = [this](TTapiLine*, TTapiCall*, DWORD p) { log.push_back("CallPrivilege " + Hex(p)); };
    l.OnCallInfo = [this](TTapiLine*, TTapiCall*, DWORD s) { log.push_back("CallInfo " + Hex(s)); };
    l.OnRing = [this](TTapiLine*, DWORD mode, DWORD count) { log.push_back("Ring " + Hex(mode) + " " + Hex(count)); };
    l.OnAddressState = [this](TTapiLine*, TTapiAddress* a, DWORD s) {
      log.push_back("AddressState " + Hex(a->AddressID()) + " " + Hex(s));
    };
    l.OnDigit = [this](TTapiLine*, TTapiCall*, char d) { log.push_back(std::string("Digit ") + d); };
    l.OnDigits = [this](TTapiLine*, TTapiCall*, const std::string& d, DWORD t) {
      log.push_back("Digits '" + d + "' " + Hex(t));
    };
    l.OnGenerate = [this](TTapiLine*, TTapiCall*, DWORD t) { log.push_back("Generate " + Hex(t)); };
    l.OnTone = [this](TTapiLine*, TTapiCall*, DWORD v) { log.push_back("Tone " + Hex(v)); };
    l.OnDeviceState = [this](toolkit::TObject*, DWORD s, DWORD, DWORD) { log.push_back("DeviceState " + Hex(s)); };
    l.OnDeviceClose = [this](toolkit::TObject*) { log.push_back("DeviceClose"); };
    l.OnDeviceRemove = [this](toolkit::TObject*) { log.push_back("DeviceRemove"); };
    l.OnTapiReply = [this](toolkit::TObject*, DWORD, LONG code) { log.push_back("TapiReply " + Hex(code)); };
    l.OnTapiMessage = [this](toolkit::TObject*, DWORD id, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
      if (recordMessages) log.push_back("TapiMessage " + std::to_string(id));
    };
  }

  std::unique_ptr<TTapiLine> line;
  Events log;
  bool recordMessages = false;
  DWORD lastCallId = 0;
};

}  // namespace linetest
