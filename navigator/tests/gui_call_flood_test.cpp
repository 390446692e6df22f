// Calls pouring in through the simulated line, on the driven clock: 5,000 calls at 30 a second,
// each hung up 20 ms after it rang. Every caller reaches the pop-up, and the calls that ended are
// dropped and freed at the pace they end, so the line keeps a bounded number of calls.
#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>

#include "navigator/caller_window.h"
#include "navigator/mysql_session.h"
#include "navigator/tests/navigator_fixture.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_line.h"

using namespace navtest;
using namespace navigator;
namespace sim = platform::tapisim;

namespace {

class CallFlood : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartWithLine());
    // Only the caller's number is handled; its look-up finds no server (nothing listens there).
    F()->CheckBox_1->SetChecked(true);
    for (auto* box : {F()->CheckBox_2, F()->CheckBox_3, F()->CheckBox_4}) box->SetChecked(false);
    F()->ComboBox_2->SetText("127.0.0.1");
    MysqlConnectionPort() = 1;
  }
  void TearDown() override {
    NavigatorTest::TearDown();
    MysqlConnectionPort() = 0;
  }
};

TEST_F(CallFlood, FiveThousandCallsAtThirtyASecondAreAllShownAndFreed) {
  platform::DrivenClock clock(100000);
  // The line drops each disconnected call and waits for the reply on the tick clock: while the
  // window waits there, the clock moves on by 10 ms at a time.
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    while (!stop)
      if (clock.WaitForWaiters(1, 20) && !stop) clock.Advance(10);
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, driver};
  telephony::TTapiLine* line = F()->TapiLine1;
  const auto queued = [line] { return sim::QueuedLineMessages(line->Session->LineApp); };
  int kept = 0;
  int shown = 0;
  for (int i = 0; i < 5000; ++i) {
    char caller[16];
    std::snprintf(caller, sizeof caller, "06%08d", i);
    sim::RingSpec r;
    r.caller = caller;
    r.called = "0556990001";
    const platform::DWORD id = sim::Ring(r);
    ASSERT_NE(id, 0u) << "call " << i;
    ASSERT_TRUE(PumpUntil([&] { return Form5->Caption() == caller; })) << "call " << i << " was not shown";
    ++shown;
    clock.Advance(20);
    ASSERT_TRUE(sim::FarHangUp(id)) << "call " << i;
    ASSERT_TRUE(PumpUntil([&] { return queued() == 0; }));
    clock.Advance(13);  // 33 ms a call
    ASSERT_TRUE(PumpUntil([&] { return queued() == 0; }));
    kept = std::max(kept, line->Calls.Count());
  }
  EXPECT_EQ(shown, 5000);
  // Dropped after 500 ms of DISCONNECTED, freed after 500 ms of IDLE, checked every 100 ms:
  // about 1.2 s of calls, 36 at this pace.
  EXPECT_LE(kept, 60);
  // Then 3 s with no call at all, 10 ms at a time.
  for (int i = 0; i < 300 && line->Calls.Count() > 0; ++i) {
    clock.Advance(10);
    ASSERT_TRUE(platform::TapiEvent::WaitForWaiters(1)) << "the event thread did not look at the clock";
    ASSERT_TRUE(PumpUntil([&] { return queued() == 0; }));
    for (int j = 0; j < 3; ++j) platform::ProcessMessages();
  }
  EXPECT_EQ(line->Calls.Count(), 0) << "every call ended is freed";
}

}  // namespace
