// The simulated telephony service as an application sees it: start-up, messages and their
// level-triggered event, negotiation, caps, opening lines, ringing calls, replies, scripts.
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/tapi/tapi.h"
#include "platform/tapi/tapi_service.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/text/tests/control_family.h"
#include "testsupport/files.h"
#include "testsupport/odd_files.h"

using namespace platform;
namespace sim = platform::tapisim;

namespace {

class Provider : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override {
    if (app) lineShutdown(app);
    sim::Reset();
  }

  LONG Init(DWORD api = TAPI_VERSION2_1) {
    LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    LONG r = lineInitializeExA(&app, nullptr, nullptr, "ostrel", &numDevs, &api, &params);
    event = params.Handles.hEvent;
    return r;
  }

  std::vector<LINEMESSAGE> Drain() {
    std::vector<LINEMESSAGE> out;
    LINEMESSAGE m;
    while (lineGetMessage(app, &m, 0) == 0) out.push_back(m);
    return out;
  }

  HLINE Open(DWORD device, DWORD privileges = LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
             DWORD_PTR instance = 0x5150) {
    HLINE line = 0;
    EXPECT_EQ(lineOpenA(app, device, &line, TAPI_VERSION2_1, 0, instance, privileges,
                        LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
              0);
    return line;
  }

  HLINEAPP app = 0;
  DWORD numDevs = 0;
  HANDLE event = nullptr;
};

sim::LineDeviceConfig Line(const std::string& name) {
  sim::LineDeviceConfig c;
  c.name = name;
  return c;
}

std::string Str(const void* block, DWORD size, DWORD offset) {
  if (size == 0) return {};
  return std::string(static_cast<const char*>(block) + offset);
}

TEST_F(Provider, StartsInEventModeOnlyAndCountsDevices) {
  sim::AddLineDevice(Line("A"));
  sim::AddLineDevice(Line("B"));
  ASSERT_EQ(Init(), 0);
  EXPECT_NE(app, 0u);
  // numDevs counts both devices added before initialisation.
  EXPECT_EQ(numDevs, 2u);
  ASSERT_NE(event, nullptr);
  // No message is queued yet, so the level-triggered event starts clear.
  EXPECT_FALSE(event->IsSet());

  HLINEAPP other = 0;
  LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
  DWORD n = 0, api = TAPI_VERSION2_1;
  // Hidden-window mode is refused, because only the event option is served.
  EXPECT_EQ(lineInitializeExA(&other, nullptr, nullptr, "x", &n, &api, &params), LINEERR_OPERATIONUNAVAIL);
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  // A dwTotalSize of 8 is smaller than LINEINITIALIZEEXPARAMS, so the size check fails before
  // anything else is looked at.
  params.dwTotalSize = 8;
  EXPECT_EQ(lineInitializeExA(&other, nullptr, nullptr, "x", &n, &api, &params), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(lineShutdown(app), 0);
  // A second shutdown of the same handle fails, which shows the handle is gone after the first.
  EXPECT_EQ(lineShutdown(app), LINEERR_INVALAPPHANDLE);
  // Zeroed so TearDown skips its own lineShutdown.
  app = 0;
}

TEST_F(Provider, EventStaysSetWhileMessagesWait) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  // Three messages are queued with dwParam1 set to 0, 1 and 2, so the order of reading can be
  // checked.
  for (DWORD i = 0; i < 3; ++i) ASSERT_TRUE(sim::InjectLineMessage(app, LINEMESSAGE{0, LINE_CREATE, 0, i, 0, 0}));
  LINEMESSAGE m;
  for (DWORD i = 0; i < 3; ++i) {
    // The event is level-triggered: it stays set as long as any message waits, so a reader woken
    // once can keep reading.
    EXPECT_TRUE(event->IsSet()) << "before reading message " << i;
    EXPECT_EQ(event->Wait(0), WaitResult::Object0);
    ASSERT_EQ(lineGetMessage(app, &m, 0), 0);
    EXPECT_EQ(m.dwParam1, i);  // first in, first out
  }
  // Reading the last message clears the event.
  EXPECT_FALSE(event->IsSet());
  // An empty queue with a zero timeout gives LINEERR_OPERATIONFAILED instead of blocking.
  EXPECT_EQ(lineGetMessage(app, &m, 0), LINEERR_OPERATIONFAILED);
  EXPECT_EQ(lineGetMessage(app + 12345, &m, 0), LINEERR_INVALAPPHANDLE);
}

TEST_F(Provider, TimedWaitFollowsTheDrivenClock) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  // The driven clock starts at 5000 ms and moves only when Advance is called, so the timed wait
  // below ends at a point the test chooses.
  DrivenClock clock(5000);
  EXPECT_EQ(TapiEvent::WaitAny(event, nullptr, 0), WaitResult::Timeout);
  // -2 means the waiter has not returned yet; WaitAnyOf gives -1 on timeout.
  std::atomic<int> result{-2};
  std::thread waiter([&] {
    TapiEvent* list[1] = {event};
    result = TapiEvent::WaitAnyOf(list, 1, 100);
  });
  // Waits until the thread is really blocked, so the Advance below is seen by a waiting thread.
  ASSERT_TRUE(TapiEvent::WaitForWaiters(1));
  clock.Advance(60);
  // After 60 of the 100 ms the thread is blocked again, so the unchanged result can be checked
  // without a race.
  ASSERT_TRUE(TapiEvent::WaitForWaiters(1));
  EXPECT_EQ(result.load(), -2) << "60 of 100 ms passed";
  // The last 40 ms reach the 100 ms limit, and the wait ends with -1, a timeout.
  clock.Advance(40);
  waiter.join();
  EXPECT_EQ(result.load(), -1);
}

// The thread that drives the clock waits on the line's event (lineGetMessage's wait): nobody
// else moves the clock, so the wait ends when its time has passed in real time.
TEST_F(Provider, TheDrivingThreadsTimedWaitEndsByTheRealClock) {
  // The clock lives on the async thread, which makes that thread the one driving it; the promise
  // hands the clock's address back so this thread can release a stuck wait.
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  std::promise<DrivenClock*> installed;
  auto w = std::async(std::launch::async, [&] {
    DrivenClock clock(5000);
    installed.set_value(&clock);
    LINEMESSAGE m{};
    // A 50 ms wait with no message; no other thread calls Advance, so only the real clock can end
    // it.
    const LONG r = lineGetMessage(app, &m, 50);
    return std::make_pair(r, clock.Now());
  });
  DrivenClock* clock = installed.get_future().get();
  // A guard: if the wait never ends, advancing the driven clock by the 50 ms lets the test fail
  // instead of hanging.
  if (w.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after 10 s of real time";
    clock->Advance(50);
  }
  const auto [r, now] = w.get();
  EXPECT_EQ(r, LINEERR_OPERATIONFAILED) << "no message";
  // The clock still reads 5000 after the wait, so a timed wait on the driving thread does not
  // advance the driven clock.
  EXPECT_EQ(now, 5000u) << "the wait does not move the clock";
}

// One negotiation row: the range the device supports, the range the application asks for, the
// expected result and, on success, the agreed version.
struct NegotiationCase {
  DWORD devLow, devHigh, low, high;
  LONG expected;
  DWORD version;
};

TEST_F(Provider, NegotiatesTheHighestCommonVersion) {
  // Versions hold the major number in the high word and the minor in the low word. The agreed
  // version is the lower of the two highs, provided it is not below either low. Row 1 gives
  // min(0x20002, 0x20001) = 0x20001, and row 2 gives 0x10004. Row 3 fails because the device
  // starts at 0x20002, above the application's 0x20001. Row 4 fails because the application asks
  // only for 0x20001 and the device stops at 0x20000.
  const NegotiationCase cases[] = {
      {0x10003, 0x20002, 0x10000, 0x20001, 0, 0x20001},
      {0x10003, 0x10004, 0x10000, 0x20001, 0, 0x10004},
      {0x20002, 0x20002, 0x10000, 0x20001, LINEERR_INCOMPATIBLEAPIVERSION, 0},
      {0x10003, 0x20000, 0x20001, 0x20001, LINEERR_INCOMPATIBLEAPIVERSION, 0},
  };
  // One device is added per row, in order, so device id i carries the range of cases[i].
  for (const auto& c : cases) {
    auto cfg = Line("dev");
    cfg.apiLow = c.devLow;
    cfg.apiHigh = c.devHigh;
    sim::AddLineDevice(cfg);
  }
  ASSERT_EQ(Init(), 0);
  for (DWORD i = 0; i < std::size(cases); ++i) {
    DWORD v = 0;
    LINEEXTENSIONID ext;
    EXPECT_EQ(lineNegotiateAPIVersion(app, i, cases[i].low, cases[i].high, &v, &ext), cases[i].expected) << i;
    if (cases[i].expected == 0) {
      EXPECT_EQ(v, cases[i].version) << i;
    }
  }
  DWORD v;
  LINEEXTENSIONID ext;
  // Id 9 is past the four devices, so the result is LINEERR_BADDEVICEID.
  EXPECT_EQ(lineNegotiateAPIVersion(app, 9, 0x10000, 0x20001, &v, &ext), LINEERR_BADDEVICEID);
  // Removing device 1 keeps its id taken: asking for it afterwards gives LINEERR_NODEVICE, not
  // LINEERR_BADDEVICEID.
  sim::RemoveLineDevice(1);
  EXPECT_EQ(lineNegotiateAPIVersion(app, 1, 0x10000, 0x20001, &v, &ext), LINEERR_NODEVICE);
}

TEST_F(Provider, DevCapsFollowTheGrowingBufferConvention) {
  auto cfg = Line("Poste 12");
  // The mask is read back unchanged below in dwMediaModes.
  cfg.mediaModes = 0x14;
  cfg.addresses = {"201", "202"};
  sim::AddLineDevice(cfg);
  ASSERT_EQ(Init(), 0);

  // Too small even for the fixed part: an error with the size needed.
  std::vector<std::uint32_t> small(16, 0);
  // A dwTotalSize of 64 bytes is smaller than the fixed part of LINEDEVCAPS.
  small[0] = 64;
  EXPECT_EQ(lineGetDevCapsA(app, 0, TAPI_VERSION2_1, 0, reinterpret_cast<LINEDEVCAPS*>(small.data())),
            LINEERR_STRUCTURETOOSMALL);
  // small[1] is dwNeededSize, the second DWORD of the structure; it is filled in even though the
  // call fails.
  EXPECT_GT(small[1], sizeof(LINEDEVCAPS));

  // Room for the fixed part only: success, strings left out, dwNeededSize tells the full size.
  std::vector<std::uint32_t> fixed(sizeof(LINEDEVCAPS) / 4, 0);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(fixed.data());
  caps->dwTotalSize = sizeof(LINEDEVCAPS);
  ASSERT_EQ(lineGetDevCapsA(app, 0, TAPI_VERSION2_1, 0, caps), 0);
  // dwNeededSize counts the strings that did not fit, so it exceeds the fixed size.
  EXPECT_GT(caps->dwNeededSize, caps->dwTotalSize);
  EXPECT_EQ(caps->dwUsedSize, sizeof(LINEDEVCAPS));
  EXPECT_EQ(caps->dwLineNameSize, 0u);
  // Fixed fields are still filled when the strings are left out.
  EXPECT_EQ(caps->dwMediaModes, 0x14u);
  EXPECT_EQ(caps->dwNumAddresses, 2u);

  std::vector<std::uint32_t> big(256, 0);
  caps = reinterpret_cast<LINEDEVCAPS*>(big.data());
  // 1024 bytes matches the 256 four-byte words of the vector.
  caps->dwTotalSize = 1024;
  ASSERT_EQ(lineGetDevCapsA(app, 0, TAPI_VERSION2_1, 0, caps), 0);
  EXPECT_LE(caps->dwNeededSize, 1024u);
  EXPECT_EQ(caps->dwUsedSize, caps->dwNeededSize);
  EXPECT_EQ(Str(caps, caps->dwLineNameSize, caps->dwLineNameOffset), "Poste 12");
  // Nine bytes: the eight characters of "Poste 12" and the closing NUL.
  EXPECT_EQ(caps->dwLineNameSize, 9u);

  // Scripted: ask for more than the buffer holds.
  sim::AskBiggerStructure("lineGetDevCapsA", 3000);
  // The script makes the service report 3000 bytes needed, more than the 1024 given. It then
  // behaves as for a buffer too small for the strings: success, no name, and dwNeededSize of 3000.
  // The earlier result is cleared first, so the fields checked come from this call only.
  std::memset(big.data(), 0, 1024);
  caps->dwTotalSize = 1024;
  EXPECT_EQ(lineGetDevCapsA(app, 0, TAPI_VERSION2_1, 0, caps), 0);
  EXPECT_EQ(caps->dwNeededSize, 3000u);
  EXPECT_EQ(caps->dwLineNameSize, 0u);
  // One above 0x20002 is rejected as an API version.
  EXPECT_EQ(lineGetDevCapsA(app, 0, 0x20002 + 1, 0, caps), LINEERR_INCOMPATIBLEAPIVERSION);
}

TEST_F(Provider, EmptyNameGivesNoNameString) {
  sim::AddLineDevice(Line(""));
  ASSERT_EQ(Init(), 0);
  std::vector<std::uint32_t> big(256, 0);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(big.data());
  caps->dwTotalSize = 1024;
  ASSERT_EQ(lineGetDevCapsA(app, 0, TAPI_VERSION2_1, 0, caps), 0);
  // An empty name is left out altogether rather than stored as a lone NUL of size 1.
  EXPECT_EQ(caps->dwLineNameSize, 0u);
}

// One open row: the privileges the device accepts, the privileges asked for, the media modes asked
// for, and the expected result.
struct OpenCase {
  DWORD accepts;
  DWORD asked;
  DWORD media;
  LONG expected;
};

TEST_F(Provider, OpenHonoursTheAcceptedPrivileges) {
  // In TAPI the privilege bits are NONE 1, MONITOR 2 and OWNER 4. Row 1 asks for OWNER|MONITOR
  // from a device that accepts all three. Row 2's device lacks OWNER, and that refusal comes back
  // as LINEERR_INVALMEDIAMODE. Row 4's device lacks MONITOR. Row 7 mixes NONE with MONITOR. Row 8
  // asks for NONE alone, which needs no media mode.
  const OpenCase cases[] = {
      {0x7, 0x6, 0x4, 0},
      {0x3, 0x6, 0x4, LINEERR_INVALMEDIAMODE},  // refuses owner
      {0x3, 0x2, 0x4, 0},
      {0x1, 0x2, 0x4, LINEERR_INVALPRIVSELECT},  // refuses monitor
      {0x7, 0x4, 0x0, LINEERR_INVALMEDIAMODE},   // owner needs a media mode
      {0x7, 0x4, 0x10, LINEERR_INVALMEDIAMODE},  // one the device lacks
      {0x7, 0x3, 0x4, LINEERR_INVALPRIVSELECT},  // not a valid combination
      {0x7, 0x1, 0x0, 0},
  };
  // One device is added per row, so device i accepts cases[i].accepts.
  for (const auto& c : cases) {
    auto cfg = Line("d");
    cfg.privileges = c.accepts;
    sim::AddLineDevice(cfg);
  }
  ASSERT_EQ(Init(), 0);
  for (DWORD i = 0; i < std::size(cases); ++i) {
    HLINE line = 0;
    // Every row uses callback instance 1 and API 2.1; only the privileges and media modes vary.
    EXPECT_EQ(lineOpenA(app, i, &line, TAPI_VERSION2_1, 0, 1, cases[i].asked, cases[i].media, nullptr),
              cases[i].expected)
        << "case " << i;
    if (cases[i].expected == 0) {
      // Only lines that actually opened are closed, which keeps the rows independent.
      EXPECT_EQ(lineClose(line), 0);
    }
  }
}

// One ring row: the caller number, whether it is blocked or out of area, and the caller-id flags
// and text expected.
struct RingCase {
  const char* caller;
  bool blocked, outOfArea;
  DWORD callerFlags;
  const char* callerText;
};

TEST_F(Provider, RungCallHasItsInformationBeforeTheFirstMessage) {
  // Blocked and out-of-area calls hide the caller text even though a number was given. An empty
  // caller gives LINECALLPARTYID_UNKNOWN with no text.
  const RingCase cases[] = {
      {"0612345678", false, false, LINECALLPARTYID_ADDRESS, "0612345678"},
      {"0612345678", true, false, LINECALLPARTYID_BLOCKED, ""},
      {"0612345678", false, true, LINECALLPARTYID_OUTOFAREA, ""},
      {"", false, false, LINECALLPARTYID_UNKNOWN, ""},
  };
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  // Opens with the default privileges OWNER|MONITOR and instance 0x5150, both checked in the
  // messages below.
  HLINE line = Open(0);
  for (const auto& c : cases) {
    sim::RingSpec spec;
    spec.caller = c.caller;
    spec.called = "0140000001";
    spec.blocked = c.blocked;
    spec.outOfArea = c.outOfArea;
    // Ring returns the simulated call id, which is nonzero on success and is matched later against
    // dwCallID in the call info.
    DWORD id = sim::Ring(spec);
    ASSERT_NE(id, 0u);
    // All rows ring on the same line; draining after each ring keeps message 0 the new call of
    // this row.
    auto msgs = Drain();
    ASSERT_GE(msgs.size(), 3u);
    // The order matters. The new-call message comes first, with the line in hDevice and the call
    // handle in dwParam2. The state message follows, with the call in hDevice and the privilege in
    // dwParam3. The info message then says the caller and called ids are already set.
    EXPECT_EQ(msgs[0].dwMessageID, LINE_APPNEWCALL);
    EXPECT_EQ(msgs[0].hDevice, line);
    EXPECT_EQ(msgs[0].dwCallbackInstance, 0x5150u);
    const HCALL call = msgs[0].dwParam2;
    EXPECT_EQ(msgs[1].dwMessageID, LINE_CALLSTATE);
    EXPECT_EQ(msgs[1].hDevice, call);
    EXPECT_EQ(msgs[1].dwParam1, LINECALLSTATE_OFFERING);
    EXPECT_EQ(msgs[1].dwParam3, LINECALLPRIVILEGE_OWNER);
    EXPECT_EQ(msgs[2].dwMessageID, LINE_CALLINFO);
    EXPECT_EQ(msgs[2].dwParam1, LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID);

    std::vector<std::uint32_t> buf(256, 0);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = 1024;
    // The call info is read right after the messages, with no further event, so it was complete
    // before the first message.
    ASSERT_EQ(lineGetCallInfoA(call, info), 0);
    EXPECT_EQ(info->dwCallerIDFlags, c.callerFlags) << c.caller;
    EXPECT_EQ(Str(info, info->dwCallerIDSize, info->dwCallerIDOffset), c.callerText);
    EXPECT_EQ(info->dwCalledIDFlags, LINECALLPARTYID_ADDRESS);
    EXPECT_EQ(Str(info, info->dwCalledIDSize, info->dwCalledIDOffset), "0140000001");
    EXPECT_EQ(info->dwOrigin, LINECALLORIGIN_INBOUND);
    EXPECT_EQ(info->dwCallID, id);

    // status starts zeroed with dwTotalSize set, the size convention every structure here follows.
    LINECALLSTATUS status{};
    status.dwTotalSize = sizeof status;
    ASSERT_EQ(lineGetCallStatus(call, &status), 0);
    EXPECT_EQ(status.dwCallState, LINECALLSTATE_OFFERING);
    EXPECT_EQ(status.dwCallPrivilege, LINECALLPRIVILEGE_OWNER);
  }
}

TEST_F(Provider, MonitorsSeeCallsButCannotAnswer) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  // A monitor-only line: the call is reported, but ownership is not given.
  Open(0, LINECALLPRIVILEGE_MONITOR);
  sim::RingSpec spec;
  spec.caller = "1";
  sim::Ring(spec);
  auto msgs = Drain();
  ASSERT_GE(msgs.size(), 2u);
  // msgs[1] is the LINE_CALLSTATE message; its dwParam3 carries the privilege the application
  // received.
  EXPECT_EQ(msgs[1].dwParam3, LINECALLPRIVILEGE_MONITOR);
  EXPECT_EQ(lineAnswer(msgs[0].dwParam2, nullptr, 0), LINEERR_NOTOWNER);
  // A line opened with no privilege hears nothing about calls.
  sim::Reset();
  // app is zeroed so the handle from before the Reset is never passed to lineShutdown.
  app = 0;
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  // LINECALLPRIVILEGE_NONE with no media mode is accepted, as in the last OpenCase row, but the
  // line hears of no new call.
  Open(0, LINECALLPRIVILEGE_NONE);
  sim::Ring(spec);
  // Other messages may still arrive; only a new-call report is ruled out.
  for (const auto& m : Drain()) EXPECT_NE(m.dwMessageID, LINE_APPNEWCALL);
}

// One answer row: how the service is scripted to reply to lineAnswer, whether the reply comes at
// once, the reply code, and the call state afterwards.
struct ReplyCase {
  sim::ReplyMode mode;
  bool repliedAtOnce;
  LONG code;
  DWORD stateAfter;
};

TEST_F(Provider, AnswerRepliesAsScripted) {
  // Immediate and Fail reply during lineAnswer, and Later holds the request until CompleteRequest.
  // Never neither replies nor lists the request, so CompleteRequest fails and the call stays
  // offering.
  const ReplyCase cases[] = {
      {sim::ReplyMode::Immediate, true, 0, LINECALLSTATE_CONNECTED},
      {sim::ReplyMode::Fail, true, LINEERR_RESOURCEUNAVAIL, LINECALLSTATE_OFFERING},
      {sim::ReplyMode::Later, false, 0, LINECALLSTATE_CONNECTED},
      {sim::ReplyMode::Never, false, 0, LINECALLSTATE_OFFERING},
  };
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  Open(0);
  for (const auto& c : cases) {
    sim::SetReplyMode("lineAnswer", c.mode, c.code);
    sim::RingSpec spec;
    spec.caller = "1";
    DWORD callId = sim::Ring(spec);
    // Drain()[0] is the LINE_APPNEWCALL message, whose dwParam2 is the call handle.
    HCALL call = Drain()[0].dwParam2;
    // lineAnswer is asynchronous: it returns a positive request id now and the result later in a
    // LINE_REPLY.
    LONG request = lineAnswer(call, nullptr, 0);
    ASSERT_GT(request, 0);
    auto msgs = Drain();
    if (c.repliedAtOnce) {
      ASSERT_GE(msgs.size(), 1u);
      EXPECT_EQ(msgs[0].dwMessageID, LINE_REPLY);
      EXPECT_EQ(msgs[0].dwParam1, static_cast<DWORD_PTR>(request));
      // dwParam2 is a DWORD_PTR; narrowing it to DWORD and then to LONG brings back a negative
      // error code such as LINEERR_RESOURCEUNAVAIL exactly.
      EXPECT_EQ(static_cast<LONG>(static_cast<DWORD>(msgs[0].dwParam2)), c.code);
    } else {
      EXPECT_TRUE(msgs.empty());
      auto pending = sim::PendingRequests();
      bool listed = std::find(pending.begin(), pending.end(), DWORD(request)) != pending.end();
      EXPECT_EQ(listed, c.mode == sim::ReplyMode::Later);
      // CompleteRequest succeeds only for a request still pending, which is the Later case; the
      // Drain that follows takes its reply and state messages.
      EXPECT_EQ(sim::CompleteRequest(request, 0), c.mode == sim::ReplyMode::Later);
      msgs = Drain();
    }
    DWORD state = 0;
    // The call state is read from the simulator by call id, not through the application's handle.
    for (auto& s : sim::Calls())
      if (s.id == callId) state = s.state;
    EXPECT_EQ(state, c.stateAfter);
    // The far end hangs up and the queue is drained, so this row's messages never reach the next
    // row.
    sim::FarHangUp(callId);
    Drain();
  }
}

TEST_F(Provider, MakeCallWritesTheHandleThenReportsProgress) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  HLINE line = Open(0);
  HCALL call = 0;
  // The call handle is written during lineMakeCallA, before any reply arrives.
  LONG request = lineMakeCallA(line, &call, "0145", 0, nullptr);
  ASSERT_GT(request, 0);
  EXPECT_NE(call, 0u);
  auto msgs = Drain();
  // Exactly three messages arrive: the reply, then DIALING, then RINGBACK.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].dwMessageID, LINE_REPLY);
  EXPECT_EQ(msgs[1].dwParam1, LINECALLSTATE_DIALING);
  EXPECT_EQ(msgs[2].dwParam1, LINECALLSTATE_RINGBACK);
  auto calls = sim::Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The far end answers, which gives two messages with CONNECTED first.
  EXPECT_TRUE(sim::FarAnswer(calls[0].id));
  msgs = Drain();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].dwParam1, LINECALLSTATE_CONNECTED);
  // A connected call whose only owner is this application cannot be deallocated until it is
  // dropped.
  EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLSTATE) << "the only owner must drop first";
  ASSERT_GT(lineDrop(call, "", 0), 0);
  Drain();
  // After the drop, deallocating removes the last hold on the call, and the simulator forgets it.
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_TRUE(sim::Calls().empty());
}

// A number to dial that holds a control would be dialled as one thing and shown as another.
TEST_F(Provider, MakeCallRefusesADestinationHoldingAControl) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  HLINE line = Open(0);
  for (const auto& m : texttest::ControlMembers()) {
    // Members holding a NUL are skipped, because c_str() would end the number at that byte and the
    // control would never reach the service.
    if (m.bytes.find('\0') != std::string::npos) continue;  // a C string ends there
    HCALL call = 0;
    // The control sits between digits, so it is inside the number and not at either end.
    EXPECT_EQ(lineMakeCallA(line, &call, ("01" + m.bytes + "45").c_str(), 0, nullptr), LINEERR_INVALADDRESS) << m.name;
    // A refused call leaves the handle at 0.
    EXPECT_EQ(call, 0u) << m.name;
  }
  EXPECT_TRUE(sim::Calls().empty());
  // No call was created and no message was queued for any refused number.
  EXPECT_TRUE(Drain().empty());
}

TEST_F(Provider, InjectedFailuresAndJournal) {
  sim::AddLineDevice(Line("A"));
  sim::AddLineDevice(Line("B"));
  ASSERT_EQ(Init(), 0);
  // The expectations below show this script failing lineOpenA on device 1 only, for two calls,
  // with LINEERR_RESOURCEUNAVAIL.
  sim::FailCall("lineOpenA", LINEERR_RESOURCEUNAVAIL, 2, 1);
  HLINE line = 0;
  // Privilege 1 (NONE) with media 0 is a valid open, so only the script can make it fail.
  EXPECT_EQ(lineOpenA(app, 1, &line, TAPI_VERSION2_1, 0, 7, 1, 0, nullptr), LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 7, 1, 0, nullptr), 0) << "other device unaffected";
  EXPECT_EQ(lineOpenA(app, 1, &line, TAPI_VERSION2_1, 0, 7, 1, 0, nullptr), LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(lineOpenA(app, 1, &line, TAPI_VERSION2_1, 0, 7, 1, 0, nullptr), 0) << "two failures only";
  // The journal keeps every lineOpenA call in order, failed or not: four entries, device 0's
  // included.
  auto opens = sim::JournalOf("lineOpenA");
  ASSERT_EQ(opens.size(), 4u);
  // Arguments are recorded as text, with the instance in hex.
  EXPECT_NE(opens[0].args.find("device=1"), std::string::npos) << opens[0].args;
  EXPECT_NE(opens[0].args.find("instance=0x7"), std::string::npos) << opens[0].args;
  EXPECT_EQ(opens[0].result, LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(opens[3].result, 0);

  // The next lineGetMessage throws std::runtime_error instead of returning.
  sim::ThrowFrom("lineGetMessage");
  LINEMESSAGE m;
  EXPECT_THROW(lineGetMessage(app, &m, 0), std::runtime_error);
  // Only one call throws; the next one behaves normally and finds no message.
  EXPECT_EQ(lineGetMessage(app, &m, 0), LINEERR_OPERATIONFAILED) << "throws once";
}

TEST_F(Provider, DevicesComeAndGoWithMessages) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  HLINE line = Open(0);
  // AddLineDevice returns the new device's id, 1, after device 0.
  EXPECT_EQ(sim::AddLineDevice(Line("B")), 1u);
  EXPECT_TRUE(sim::RemoveLineDevice(0));
  // Removing an id that is already removed returns false and queues nothing more.
  EXPECT_FALSE(sim::RemoveLineDevice(0));
  auto msgs = Drain();
  // Messages come in event order: LINE_CREATE for the new id, LINE_CLOSE for the line open on
  // device 0, then LINE_REMOVE for device 0. LINE_REMOVE is a device message, so it carries no
  // callback instance.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].dwMessageID, LINE_CREATE);
  EXPECT_EQ(msgs[0].dwParam1, 1u);
  EXPECT_EQ(msgs[1].dwMessageID, LINE_CLOSE);
  EXPECT_EQ(msgs[1].hDevice, line);
  EXPECT_EQ(msgs[2].dwMessageID, LINE_REMOVE);
  EXPECT_EQ(msgs[2].dwParam1, 0u);
  EXPECT_EQ(msgs[2].dwCallbackInstance, 0u);
  // The removal closed the line, so its handle is no longer valid.
  EXPECT_EQ(lineClose(line), LINEERR_INVALLINEHANDLE);
}

// One device-text row: the text, whether it loads, and the line and phone counts expected
// afterwards.
struct FileCase {
  const char* text;
  bool ok;
  DWORD lines, phones;
};

// The device file is read at start: a FIFO nobody writes, a device or a socket in its place
// is refused at once, never waited on; a link to a file is read.
TEST_F(Provider, ADeviceFileThatIsNoFileIsRefusedAtOnce) {
  namespace fs = std::filesystem;
  // A scratch folder holds both the device path and the regular file it may link to.
  testsupport::Folder dir;
  const std::string file = dir / "tapi-devices.txt", target = dir / "devices.txt";
  testsupport::WriteFile(target, "line Poste accueil\n");
  // Each kind puts something else at the device path; only the link to a regular file should load.
  enum Kind { Fifo, Device, Socket, LinkToFile };
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"FIFO", Fifo}, {"link to /dev/zero", Device}, {"socket", Socket}, {"link to a file", LinkToFile}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    // Each kind starts from an empty service and an empty path.
    sim::Reset();
    fs::remove(file);
    // The socket must stay bound while loading, so its owner outlives the switch.
    std::unique_ptr<testsupport::SocketFile> socket;
    switch (k.kind) {
      case Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      // A link to /dev/zero stands for a device, and reading it would never end.
      case Device: fs::create_symlink("/dev/zero", file); break;
      case Socket:
        socket = std::make_unique<testsupport::SocketFile>(file);
        ASSERT_TRUE(socket->Ok());
        break;
      case LinkToFile: fs::create_symlink(target, file); break;
    }
    // FifoRescue watches the path; Rescued() being true means the load blocked on the file and had
    // to be released.
    testsupport::FifoRescue rescue(file);
    std::string error;
    const bool loaded = sim::LoadDevicesFromFile(file, &error);
    EXPECT_FALSE(rescue.Rescued()) << "the start waited on the file";
    if (k.kind == LinkToFile) {
      EXPECT_TRUE(loaded) << error;
      EXPECT_EQ(sim::LineDeviceCount(), 1u);
    } else {
      EXPECT_FALSE(loaded);
      // The error names the refused path.
      EXPECT_NE(error.find(file), std::string::npos) << error;
      // A refused file adds no device.
      EXPECT_EQ(sim::LineDeviceCount(), 0u);
    }
  }
  sim::Reset();
}

TEST_F(Provider, DeviceFileFormat) {
  // Row 1 is a full line with a comment, indented settings and a phone, and row 2 is a line with
  // no name. The others fail: a setting before any device, a media value that is no number, media
  // under a phone, and an unknown setting.
  const FileCase cases[] = {
      {"# demo\nline Poste accueil\n  address 201\n  address 202\n  media 0x4\n  privileges 3\nphone Casque\n", true, 1,
       1},
      {"line\n", true, 1, 0},
      {"media 4\n", false, 0, 0},
      {"line A\n  media four\n", false, 0, 0},
      {"phone P\n  media 4\n", false, 0, 0},
      {"line A\n  colour 4\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    sim::Reset();
    std::string error;
    // Loading is all or nothing: a failed row leaves both counts at 0, even when a line came
    // before the mistake.
    EXPECT_EQ(sim::LoadDevicesFromText(c.text, &error), c.ok) << c.text;
    EXPECT_EQ(sim::LineDeviceCount(), c.lines) << c.text;
    EXPECT_EQ(sim::PhoneDeviceCount(), c.phones) << c.text;
    if (!c.ok) {
      // Every failure explains itself in error.
      EXPECT_FALSE(error.empty());
    }
  }
  sim::Reset();
  ASSERT_TRUE(sim::LoadDevicesFromText(cases[0].text));
  ASSERT_EQ(Init(), 0);
  HLINE line = 0;
  // The file's privileges 3 accept NONE and MONITOR only. Asking for OWNER|MONITOR is therefore
  // refused, reported as LINEERR_INVALMEDIAMODE as in the open table.
  EXPECT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 1, 6, 4, nullptr), LINEERR_INVALMEDIAMODE);
  EXPECT_EQ(lineOpenA(app, 0, &line, TAPI_VERSION2_1, 0, 1, 2, 4, nullptr), 0);
  std::vector<std::uint32_t> buf(256, 0);
  auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
  caps->dwTotalSize = 1024;
  // Address id 1 is the file's second address, "202"; id 2 is past the two addresses.
  ASSERT_EQ(lineGetAddressCapsA(app, 0, 1, TAPI_VERSION2_1, 0, caps), 0);
  EXPECT_EQ(Str(caps, caps->dwAddressSize, caps->dwAddressOffset), "202");
  EXPECT_EQ(lineGetAddressCapsA(app, 0, 2, TAPI_VERSION2_1, 0, caps), LINEERR_INVALADDRESSID);
}

TEST(TapiModuleMessages, LineAndPhoneTextsLiveInOneModule) {
  // Module names match regardless of case, and the line and phone texts come from the one module.
  // Another module gives empty text, and so does a code the module lacks.
  EXPECT_EQ(TapiModuleMessage("TAPI32.DLL", 0xE048), "The operation failed.");
  EXPECT_EQ(TapiModuleMessage("tapi32.dll", 0xF018), "The phone device was removed or is not present.");
  EXPECT_EQ(TapiModuleMessage("TAPIUI.DLL", 0xE048), "");
  EXPECT_EQ(TapiModuleMessage("TAPI32.DLL", 0xE031), "");  // no such code
}

}  // namespace

namespace {

// Runs the service as it starts on its own: the socket and device paths are set in the environment
// before auto setup is switched on.
class AutoSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    // The process id keeps the paths apart from other processes running these tests.
    base = "/tmp/ostrel-tapi-auto-" + std::to_string(::getpid());
    ::setenv("OSTREL_TAPI_SOCKET", (base + ".sock").c_str(), 1);
    ::setenv("OSTREL_TAPI_DEVICES", (base + ".txt").c_str(), 1);
    sim::SetAutoSetup(true);
  }
  void TearDown() override {
    sim::Reset();
    ::unsetenv("OSTREL_TAPI_SOCKET");
    ::unsetenv("OSTREL_TAPI_DEVICES");
    // Only the device file is removed here.
    std::remove((base + ".txt").c_str());
  }
  // The same event-mode initialisation as the Provider fixture, but for any number of
  // applications; no event is kept.
  LONG Init(HLINEAPP& app, DWORD& n) {
    LINEINITIALIZEEXPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    DWORD api = TAPI_VERSION2_1;
    return lineInitializeExA(&app, nullptr, nullptr, "ostrel", &n, &api, &params);
  }
  std::string base;
};

TEST_F(AutoSetup, LoadsTheDeviceFileAndServesWhileAnApplicationRuns) {
  {
    // The device file is written before the first initialisation, which is when auto setup reads
    // it.
    std::FILE* f = std::fopen((base + ".txt").c_str(), "w");
    std::fputs("line Poste 1\nline Poste 2\nphone Casque\n", f);
    std::fclose(f);
  }
  HLINEAPP a = 0, b = 0;
  DWORD n = 0;
  ASSERT_EQ(Init(a, n), 0);
  // The file has two lines; its phone is not counted in n.
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(sim::ControlServerRunning());
  EXPECT_EQ(sim::ControlServerPath(), base + ".sock");
  // A second application finds the devices already there, so n stays 2 rather than 4.
  ASSERT_EQ(Init(b, n), 0);
  EXPECT_EQ(n, 2u) << "loaded once";
  EXPECT_EQ(lineShutdown(a), 0);
  // The control server lives as long as any application does; it stops and removes its socket file
  // only when the last one shuts down.
  EXPECT_TRUE(sim::ControlServerRunning()) << "one application still runs";
  EXPECT_EQ(lineShutdown(b), 0);
  EXPECT_FALSE(sim::ControlServerRunning());
  EXPECT_NE(::access((base + ".sock").c_str(), F_OK), 0);
}

TEST_F(AutoSetup, ASocketServedByAnotherProgramKeepsTheServiceFromStartingUntilItIsFree) {
  {
    std::FILE* f = std::fopen((base + ".txt").c_str(), "w");
    std::fputs("line Poste 1\n", f);
    std::fclose(f);
  }
  // Another program of this user serves the socket (as another navigator would).
  const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Another listening socket at the service's path stands for a second program serving it. Any
  // leftover file is unlinked first so bind can create the path.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (base + ".sock").c_str());
  ::unlink(addr.sun_path);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  HLINEAPP a = 0;
  DWORD n = 7;
  // With the socket held elsewhere, initialisation fails and loads no device.
  EXPECT_EQ(Init(a, n), LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(sim::LineDeviceCount(), 0u) << "no line that would take no call";
  std::string socket;
  // LastServiceFailure reports Held and names the socket in question.
  EXPECT_EQ(sim::LastServiceFailure(&socket), sim::ServiceFailure::Held);
  EXPECT_EQ(socket, base + ".sock");
  EXPECT_FALSE(sim::ControlServerRunning());
  // The other program ends: the next initialisation starts the service.
  ::close(other);
  // Closing the listener leaves its socket file on disk with nobody listening; this initialisation
  // still starts the service there.
  ASSERT_EQ(Init(a, n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(sim::LastServiceFailure(), sim::ServiceFailure::None);
  EXPECT_TRUE(sim::ControlServerRunning());
  EXPECT_EQ(lineShutdown(a), 0);
}

TEST_F(AutoSetup, ASocketThatCannotBeServedIsNoOtherNavigatorAndTheLinesLoadWithoutIt) {
  {
    std::FILE* f = std::fopen((base + ".txt").c_str(), "w");
    std::fputs("line Poste 1\n", f);
    std::fclose(f);
  }
  ::setenv("OSTREL_TAPI_SOCKET", "/nonexistent/folder/ostrel.sock", 1);
  // The socket path lies in a folder that does not exist. The server cannot start, but this is no
  // sign of another program, so initialisation goes on.
  HLINEAPP a = 0;
  DWORD n = 0;
  ASSERT_EQ(Init(a, n), 0);
  EXPECT_EQ(n, 1u);
  std::string socket;
  // The failure is recorded as Other, with the path, and no control server runs.
  EXPECT_EQ(sim::LastServiceFailure(&socket), sim::ServiceFailure::Other);
  EXPECT_EQ(socket, "/nonexistent/folder/ostrel.sock");
  EXPECT_FALSE(sim::ControlServerRunning());
  EXPECT_EQ(lineShutdown(a), 0);
}

TEST_F(AutoSetup, WithoutADeviceFileOneSimulatedLineAndPhone) {
  HLINEAPP a = 0;
  DWORD n = 0;
  // No device file is written here, so the service sets up its own one line and one phone.
  ASSERT_EQ(Init(a, n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(sim::PhoneDeviceCount(), 1u);
  // The DEVICES control command lists each device on its own row and ends with END.
  auto devices = sim::ExecuteControlCommand("DEVICES");
  EXPECT_EQ(devices, (std::vector<std::string>{"LINE 0 Simulated line", "PHONE 0 Simulated phone", "END"}));
  EXPECT_EQ(lineShutdown(a), 0);
}

}  // namespace

namespace {

TEST_F(Provider, ALineOpenedLaterFindsTheCallsAlreadyThere) {
  auto cfg = Line("A");
  cfg.addresses = {"201", "202"};
  sim::AddLineDevice(cfg);
  ASSERT_EQ(Init(), 0);
  HLINE first = Open(0);
  // Three calls ring while the first line is open: one on address 0 and two on address 1.
  for (DWORD address : {0u, 1u, 1u}) {
    sim::RingSpec spec;
    spec.caller = "06";
    spec.addressId = address;
    ASSERT_NE(sim::Ring(spec), 0u);
  }
  // The first line's messages are discarded; the later line opens only after the calls exist.
  Drain();
  // This line is monitor-only, with its own instance 0x77.
  HLINE later = Open(0, LINECALLPRIVILEGE_MONITOR, 0x77);
  struct Case {
    DWORD select, address, count;
  } cases[] = {{LINECALLSELECT_LINE, 0, 3}, {LINECALLSELECT_ADDRESS, 1, 2}, {LINECALLSELECT_ADDRESS, 0, 1}};
  // LINECALLSELECT_LINE counts every call on the line, 3. LINECALLSELECT_ADDRESS counts the calls
  // on the address given: 2 on address 1 and 1 on address 0.
  for (const auto& c : cases) {
    std::vector<std::uint32_t> buf(256, 0);
    auto* list = reinterpret_cast<LINECALLLIST*>(buf.data());
    list->dwTotalSize = 1024;
    // lineGetNewCalls gives the later line its own handles to the calls already present.
    ASSERT_EQ(lineGetNewCalls(later, c.address, c.select, list), 0);
    EXPECT_EQ(list->dwCallsNumEntries, c.count);
    // Each call handle takes four bytes.
    EXPECT_EQ(list->dwCallsSize, 4 * c.count);
    for (DWORD i = 0; i < list->dwCallsNumEntries; ++i) {
      // dwCallsOffset is in bytes; dividing it by 4 indexes the vector of 32-bit words.
      const DWORD handle = buf[list->dwCallsOffset / 4 + i];
      LINECALLSTATUS status{};
      status.dwTotalSize = sizeof status;
      ASSERT_EQ(lineGetCallStatus(handle, &status), 0);
      // The later line receives the calls with the privilege it opened with, MONITOR, not with the
      // first line's.
      EXPECT_EQ(status.dwCallPrivilege, LINECALLPRIVILEGE_MONITOR);
      EXPECT_EQ(status.dwCallState, LINECALLSTATE_OFFERING);
    }
  }
  // 8 is not a select value accepted here, and the refusal comes even with a null list.
  EXPECT_EQ(lineGetNewCalls(first, 0, 8, nullptr), LINEERR_INVALCALLSELECT);
}

TEST_F(Provider, StatusMessagesDigitsPrivilegeAndIds) {
  auto cfg = Line("A");
  // The device reports 0xFF as its line states, and the status-message mask must stay inside it.
  cfg.lineStates = 0xFF;
  cfg.digitModes = LINEDIGITMODE_DTMF;
  sim::AddLineDevice(cfg);
  ASSERT_EQ(Init(), 0);
  HLINE line = Open(0);
  // LINEDEVSTATE_ALL has bits beyond 0xFF, so it is refused; 0xFF itself is accepted and read
  // back.
  EXPECT_EQ(lineSetStatusMessages(line, LINEDEVSTATE_ALL, LINEADDRESSSTATE_ALL), LINEERR_INVALLINESTATE);
  EXPECT_EQ(lineSetStatusMessages(line, 0xFF, LINEADDRESSSTATE_ALL), 0);
  DWORD ls = 0, as = 0;
  ASSERT_EQ(lineGetStatusMessages(line, &ls, &as), 0);
  EXPECT_EQ(ls, 0xFFu);
  EXPECT_EQ(as, LINEADDRESSSTATE_ALL);

  sim::RingSpec spec;
  spec.caller = "06";
  sim::Ring(spec);
  auto msgs = Drain();
  ASSERT_GE(msgs.size(), 4u);
  // Three call messages come first, then the device-state message last.
  EXPECT_EQ(msgs.back().dwMessageID, LINE_LINEDEVSTATE) << "the line rings when it asked to hear it";
  EXPECT_EQ(msgs.back().dwParam1, LINEDEVSTATE_RINGING);
  const HCALL call = msgs[0].dwParam2;
  // The device offers DTMF only. Asking for PULSE with it is refused, DTMF alone is accepted, and
  // 0 stops monitoring.
  const std::pair<DWORD, LONG> digitCases[] = {
      {LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF, LINEERR_INVALDIGITMODE},
      {LINEDIGITMODE_DTMF, 0},
      {0, 0},
  };
  for (auto [modes, expected] : digitCases) EXPECT_EQ(lineMonitorDigits(call, modes), expected) << modes;
  // Lowering the call to monitor removes ownership, so answering is refused; 0x8 is not a
  // privilege lineSetCallPrivilege accepts.
  EXPECT_EQ(lineSetCallPrivilege(call, LINECALLPRIVILEGE_MONITOR), 0);
  EXPECT_EQ(lineAnswer(call, nullptr, 0), LINEERR_NOTOWNER);
  EXPECT_EQ(lineSetCallPrivilege(call, 0x8), LINEERR_INVALCALLPRIVILEGE);

  std::vector<std::uint32_t> buf(256, 0);
  auto* id = reinterpret_cast<VARSTRING*>(buf.data());
  id->dwTotalSize = 1024;
  // For "tapi/line" the id is the device id as a 4-byte binary value: 0, the only device.
  ASSERT_EQ(lineGetIDA(line, 0, 0, LINECALLSELECT_LINE, id, "tapi/line"), 0);
  EXPECT_EQ(id->dwStringFormat, STRINGFORMAT_BINARY);
  EXPECT_EQ(id->dwStringSize, 4u);
  EXPECT_EQ(buf[id->dwStringOffset / 4], 0u);
  // Only "tapi/line" is served; "wave/in" and a handle that was never issued are refused.
  EXPECT_EQ(lineGetIDA(line, 0, 0, LINECALLSELECT_LINE, id, "wave/in"), LINEERR_INVALDEVICECLASS);
  EXPECT_EQ(lineGetIDA(0xDEAD, 0, 0, LINECALLSELECT_LINE, id, "tapi/line"), LINEERR_INVALLINEHANDLE);
}

TEST_F(Provider, TranslateCapsAndCountries) {
  // No device is added, since translation caps and countries need none.
  ASSERT_EQ(Init(), 0);
  std::vector<std::uint32_t> buf(512, 0);
  auto* caps = reinterpret_cast<LINETRANSLATECAPS*>(buf.data());
  caps->dwTotalSize = 2048;
  ASSERT_EQ(lineGetTranslateCapsA(0, TAPI_VERSION2_1, caps), 0);
  // There is one location, and it is also the current one.
  ASSERT_EQ(caps->dwNumLocations, 1u);
  // Entries sit dwLocationListOffset bytes from the start of the structure.
  const auto* entry = reinterpret_cast<const LINELOCATIONENTRY*>(reinterpret_cast<char*>(caps) + caps->dwLocationListOffset);
  EXPECT_EQ(entry->dwPermanentLocationID, caps->dwCurrentLocationID);
  EXPECT_EQ(Str(caps, entry->dwLocationNameSize, entry->dwLocationNameOffset), "Bureau");
  // 0x30000 is above the highest version served.
  EXPECT_EQ(lineGetTranslateCapsA(0, 0x30000, caps), LINEERR_INCOMPATIBLEAPIVERSION);

  const DWORD country = entry->dwCountryID;
  // The location's country id is 33, and the country list for it is read into the same buffer.
  EXPECT_EQ(country, 33u);
  auto* countries = reinterpret_cast<LINECOUNTRYLIST*>(buf.data());
  // The buffer is cleared before reuse, so nothing left from the translate caps is read as country
  // data.
  std::fill(buf.begin(), buf.end(), 0);
  countries->dwTotalSize = 2048;
  ASSERT_EQ(lineGetCountryA(country, TAPI_VERSION2_1, countries), 0);
  const auto* c = reinterpret_cast<const LINECOUNTRYENTRY*>(reinterpret_cast<char*>(countries) + countries->dwCountryListOffset);
  EXPECT_EQ(c->dwCountryCode, 33u);
  EXPECT_EQ(Str(countries, c->dwInternationalRuleSize, c->dwInternationalRuleOffset), "00EFG");
  // 999 names no country the service knows.
  EXPECT_EQ(lineGetCountryA(999, TAPI_VERSION2_1, countries), LINEERR_INVALCOUNTRYCODE);
}

}  // namespace

namespace {

TEST_F(Provider, EndedCallsThatNobodyHoldsAreForgotten) {
  sim::AddLineDevice(Line("A"));
  ASSERT_EQ(Init(), 0);
  sim::RingSpec spec;
  spec.caller = "06";
  // The call rings before any line is open, so no application holds it.
  DWORD unheard = sim::Ring(spec);  // no line open: nobody holds it
  ASSERT_EQ(sim::Calls().size(), 1u);
  // With nobody holding the call, a far hang-up removes it from the simulator at once.
  EXPECT_TRUE(sim::FarHangUp(unheard));
  EXPECT_TRUE(sim::Calls().empty());

  Open(0);
  DWORD held = sim::Ring(spec);
  HCALL call = Drain()[0].dwParam2;
  // This call is held by the open line, so after the far hang-up it stays, in the DISCONNECTED
  // state.
  EXPECT_TRUE(sim::FarHangUp(held));
  ASSERT_EQ(sim::Calls().size(), 1u) << "the application still holds it";
  EXPECT_EQ(sim::Calls()[0].state, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(lineDeallocateCall(call), LINEERR_INVALCALLSTATE) << "the only owner drops it first";
  // The drop goes ahead without its reply being drained, and deallocation still succeeds and
  // forgets the call.
  ASSERT_GT(lineDrop(call, nullptr, 0), 0);
  EXPECT_EQ(lineDeallocateCall(call), 0);
  EXPECT_TRUE(sim::Calls().empty());
}

}  // namespace
