// A SIP agent asked to end takes its registrations away from the registrar before it ends, however
// many times it is asked while the registrar is still answering (a stopping line asks more than
// once: when the stop is requested, again when it is waited for, and when the agent is still
// starting).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"
#include "platform/tapi/tests/sip_peer.h"
#include "testsupport/registrar.h"

namespace {

namespace sim = platform::tapisim;
using testsupport::Registrar;

constexpr const char* kNumber = "0556990001";

class SipAgentStop : public ::testing::TestWithParam<int> {
 protected:
  // Starts the agent with one account at the registrar and its control connection.
  ::testing::AssertionResult Start(const Registrar& r) {
    const int port = sim::FreeSipPort(siptest::HostA());
    if (!port) return ::testing::AssertionFailure() << "no free SIP port";
    sim::SipAgentSettings s;
    s.listen = siptest::HostA() + ":" + std::to_string(port);
    s.accounts = {"<" + r.Aor(kNumber) + ">;auth_pass=secret;regint=600"};
    std::string error;
    const bool started = running.Start(s,
                                       [this](const sim::SipMessage& m) {
                                         std::lock_guard<std::mutex> lk(mu);
                                         events.push_back(m.type);
                                         cv.notify_all();
                                       },
                                       &error);
    if (!started) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }

  bool Await(const std::string& type) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] {
      while (!events.empty() && events.front() != type) events.pop_front();
      return !events.empty();
    });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> events;
  siptest::RunningAgent running;  // last: stopped before what its events reach
  sim::SipAgent& agent = running.Agent();
};

TEST_P(SipAgentStop, TheRegistrationIsGoneWhenTheAgentHasEndedHoweverOftenItWasAsked) {
  const int requests = GetParam();
  Registrar r({.users = {{kNumber, "secret"}}});
  ASSERT_TRUE(r.Start()) << r.Error();
  ASSERT_TRUE(Start(r));
  ASSERT_TRUE(r.WaitRegistered(kNumber, 10000)) << r.Log() << agent.Output();
  // The registrar holds its answers: the unregistration (and its challenge) is still to come
  // when the later requests reach the agent.
  r.Pause();
  agent.Signal(false);
  const bool unregistering = Await("UNREGISTERING");
  for (int i = 1; i < requests; ++i) agent.Signal(false);
  r.Resume();
  ASSERT_TRUE(unregistering) << agent.Output();
  ASSERT_EQ(running.Exited().Wait(10000), platform::WaitResult::Object0) << "the agent did not end";
  EXPECT_FALSE(r.IsRegistered(kNumber)) << r.Log() << agent.Output();
}

INSTANTIATE_TEST_SUITE_P(Requests, SipAgentStop, ::testing::Values(1, 2, 3));

}  // namespace
