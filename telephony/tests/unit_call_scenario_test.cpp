// One incoming call from the first ring to the call object's release, through the line
// component and the simulated service: the exact events each message fires, in order, with the
// call's information already current in every handler. Time is the driven tick clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_sim.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "telephony/tapi_party.h"
#include "telephony/tapi_utils.h"
#include "telephony/tests/tapi_device_fixture.h"

using namespace telephony;
using namespace platform;
namespace sim = platform::tapisim;

namespace {

using Events = std::vector<std::string>;

class CallScenario : public tapitest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    AddLine("Accueil");
    line_ = std::make_unique<TTapiLine>();
    line_->Options()->SetSyncMode(false);  // each reply is dispatched as its own message
    Record();
    line_->SetDeviceID(0);
    StopWorker();
    line_->SetActive(true);
    ASSERT_TRUE(line_->IsOpen());
    while (S()->DispatchOneGuarded()) {
    }
    ReadMessages();
    while (S()->DispatchOneGuarded()) {
    }
    log_.clear();
  }
  void TearDown() override {
    line_.reset();
    DeviceTest::TearDown();
  }

  // Every event the navigator may handle, with what its handler would read of the call.
  void Record() {
    TTapiLine& l = *line_;
    auto call = [this](const char* name) {
      return [this, name](TTapiLine*, TTapiCall* c) {
        Seen(c);
        log_.push_back(name);
      };
    };
    l.OnNewCall = call("NewCall");
    l.OnCallBegin = call("CallBegin");
    l.OnCallEnd = call("CallEnd");
    l.OnOffering = call("Offering");
    l.OnAccepted = call("Accepted");
    l.OnConnected = call("Connected");
    l.OnDisconnected = call("Disconnected");
    l.OnIdle = call("Idle");
    l.OnConnectedID = call("ConnectedID");
    l.OnCallDeallocate = [this](TTapiLine*, TTapiCall* c) {
      Seen(c);
      log_.push_back("CallDeallocate " + std::string(c->Active() ? "active" : "inactive"));
    };
    l.OnCallState = [this](TTapiLine*, TTapiCall* c, DWORD state) {
      Seen(c);
      // The status is read afresh: it already says the state the message brought.
      log_.push_back("CallState " + CallStateToStr(state) + " " + c->GetCallStateName());
    };
    l.OnCallPrivilege = [this](TTapiLine*, TTapiCall* c, DWORD p) {
      Seen(c);
      log_.push_back("CallPrivilege " + std::to_string(p));
    };
    l.OnCallInfo = [this](TTapiLine*, TTapiCall* c, DWORD infoState) {
      Seen(c);
      char buf[32];
      std::snprintf(buf, sizeof buf, "CallInfo 0x%X", infoState);
      log_.push_back(buf);
    };
    l.OnCallerID = [this](TTapiLine*, TTapiCall* c) {
      Seen(c);
      log_.push_back("CallerID " + Party(*c->CallerID()));
    };
    l.OnCalledID = [this](TTapiLine*, TTapiCall* c) {
      Seen(c);
      log_.push_back("CalledID " + Party(*c->CalledID()));
    };
    l.OnRing = [this](TTapiLine*, DWORD mode, DWORD count) {
      log_.push_back("Ring " + std::to_string(mode) + " " + std::to_string(count));
    };
    l.OnDeviceState = [this](toolkit::TObject*, DWORD state, DWORD, DWORD) {
      log_.push_back("DeviceState " + std::to_string(state));
    };
    l.OnTapiReply = [this](toolkit::TObject*, DWORD, LONG code) { log_.push_back("Reply " + std::to_string(code)); };
    l.OnTapiTimeout = [this](toolkit::TObject*, DWORD) { log_.push_back("Timeout"); };
  }
  // What the navigator shows of a party: the number, else why there is none.
  static std::string Party(TTapiCallPartyID& id) {
    switch (id.Presentation()) {
      case TTapiPartyPresentation::Number: return id.GetAddress();
      case TTapiPartyPresentation::Blocked: return "(blocked)";
      case TTapiPartyPresentation::OutOfArea: return "(out of area)";
      case TTapiPartyPresentation::None: break;
    }
    return "(none)";
  }
  void Seen(TTapiCall* c) {
    if (!call_) call_ = c;
    EXPECT_EQ(c, call_) << "one call object for the whole call";
  }

  // The events of each message the service holds now, one list per message.
  std::vector<Events> DispatchEach() {
    ReadMessages();
    std::vector<Events> out;
    for (;;) {
      log_.clear();
      if (!S()->DispatchOneGuarded()) break;
      out.push_back(log_);
    }
    log_.clear();
    return out;
  }
  // Moves the clock on and lets the line's timers run, as the session's tick does.
  Events Tick(DWORD ms) {
    clock_.Advance(ms);
    log_.clear();
    S()->TickLines(clock_.Now());
    Events out = log_;
    log_.clear();
    return out;
  }
  size_t Journaled(const char* function) { return sim::JournalOf(function).size(); }

  DrivenClock clock_{50000};
  std::unique_ptr<TTapiLine> line_;
  TTapiCall* call_ = nullptr;
  Events log_;
};

TEST_F(CallScenario, IncomingCallFromRingToRelease) {
  // Rung in by the phone simulator's command.
  const auto reply = sim::ExecuteControlCommand("RING 0 0612345678 0140000001");
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_EQ(reply[0].rfind("OK ", 0), 0u) << reply[0];
  const std::string callId = reply[0].substr(3);

  struct Step {
    const char* what;
    std::function<void()> action;
    std::vector<Events> expected;  // per message, in arrival order
  };
  const Step steps[] = {
      {"ring", [] {},
       {{"NewCall", "CallBegin"},
        {"CallState OFFERING OFFERING", "Offering", "CallPrivilege 4"},
        {"CallInfo 0x18000", "CallerID 0612345678", "CalledID 0140000001"},
        {"DeviceState 2", "Ring 0 1"}}},
      {"accept", [this] { call_->Accept(); },
       {{"Reply 0"}, {"CallState ACCEPTED ACCEPTED", "Accepted"}}},
      {"answer", [this] { call_->Answer(); },
       {{"Reply 0"}, {"CallState CONNECTED CONNECTED", "Connected"}}},
      {"far-end hang-up", [&] { ASSERT_EQ(sim::ExecuteControlCommand("HANGUP " + callId)[0].rfind("OK", 0), 0u); },
       {{"CallState DISCONNECTED DISCONNECTED", "Disconnected"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.action();
    EXPECT_EQ(DispatchEach(), s.expected);
    ASSERT_NE(call_, nullptr);
  }
  EXPECT_TRUE(call_->WasDisconnected());
  EXPECT_EQ(call_->DisconnectMode(), LINEDISCONNECTMODE_NORMAL);
  EXPECT_FALSE(call_->Connected());

  // Auto-drop: the call stays disconnected for AutoDropDiscCalls (500 ms), then the line drops it.
  EXPECT_EQ(Tick(490), Events{});
  EXPECT_EQ(Journaled("lineDrop"), 0u) << "not before its time";
  EXPECT_EQ(Tick(20), Events{});
  EXPECT_EQ(Journaled("lineDrop"), 1u);
  EXPECT_EQ(DispatchEach(), (std::vector<Events>{{"Reply 0"}, {"CallState IDLE IDLE", "Idle", "CallEnd"}}));
  EXPECT_FALSE(call_->Active());

  // Auto-free: idle for AutoFreeIdleCalls (500 ms), the line lets the call object go.
  ASSERT_EQ(line_->Calls.Count(), 1);
  EXPECT_EQ(Tick(490), Events{});
  EXPECT_EQ(line_->Calls.Count(), 1);
  EXPECT_EQ(Journaled("lineDeallocateCall"), 0u);
  EXPECT_EQ(Tick(20), Events{"CallDeallocate inactive"});
  EXPECT_EQ(line_->Calls.Count(), 0);
  EXPECT_EQ(line_->PendingCalls.Count(), 0);
  EXPECT_EQ(Journaled("lineDeallocateCall"), 1u);
  EXPECT_EQ(DispatchEach(), std::vector<Events>{}) << "nothing left to say about the call";

  // The service forgot the call once the line let it go.
  for (const auto& c : sim::Calls()) EXPECT_NE(std::to_string(c.id), callId);
}

// The caller's number as each kind of caller id reaches the line's handlers.
TEST_F(CallScenario, CallerIdAsTheHandlersSeeIt) {
  struct Case {
    const char* command;
    const char* caller;
  };
  const Case cases[] = {
      {"RING 0 0612345678 0140000001", "CallerID 0612345678"},
      {"RING 0 0612345678 0140000001 blocked", "CallerID (blocked)"},
      {"RING 0 0612345678 0140000001 outofarea", "CallerID (out of area)"},
      {"RING 0 - 0140000001", "CallerID (none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    call_ = nullptr;
    ASSERT_EQ(sim::ExecuteControlCommand(c.command)[0].rfind("OK", 0), 0u);
    const std::vector<Events> got = DispatchEach();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[2], (Events{"CallInfo 0x18000", c.caller, "CalledID 0140000001"}));
  }
}

// The navigator accepts an offered call from its call-state handler with the line in its
// default synchronous mode: the wait for the reply runs the messages already queued, so the
// caller id events come inside the handler, and the call is accepted once the handler returns.
TEST_F(CallScenario, AcceptFromTheCallStateHandlerInSynchronousMode) {
  line_->Options()->SetSyncMode(true);
  tapitest::ClockDriver driver(clock_);
  TTapiLine& l = *line_;
  auto previous = l.OnCallState;
  l.OnCallState = [&](TTapiLine* sender, TTapiCall* c, DWORD state) {
    previous(sender, c, state);
    if (state != LINECALLSTATE_OFFERING) return;
    // The service answers at once; its reply reaches the queue while the main thread waits.
    driver.At(clock_.Now() + 20, [this] { ReadMessages(); });
    c->Accept();
    log_.push_back("accepted");
  };
  driver.Start();
  ASSERT_EQ(sim::ExecuteControlCommand("RING 0 0612345678 0140000001")[0].rfind("OK", 0), 0u);
  ReadMessages();
  log_.clear();
  while (S()->DispatchOneGuarded()) {
  }
  driver.Stop();
  ReadMessages();
  while (S()->DispatchOneGuarded()) {
  }
  EXPECT_EQ(log_, (Events{"NewCall", "CallBegin", "CallState OFFERING OFFERING",
                          // inside the handler, while Accept waits for its reply
                          "CallInfo 0x18000", "CallerID 0612345678", "CalledID 0140000001", "DeviceState 2",
                          "Ring 0 1", "Reply 0", "accepted",
                          // the rest of the offering message, then the next message
                          "Offering", "CallPrivilege 4", "CallState ACCEPTED ACCEPTED", "Accepted"}));
  EXPECT_EQ(S()->SyncDepth, 0);
}

}  // namespace
