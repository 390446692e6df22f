#pragma once
// A caller's SIP user agent for tests: a real baresip on its own loopback address, driven by the
// test over its control port, started and stopped by the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"

namespace siptest {

namespace sim = platform::tapisim;

// The loopback addresses of the line's agent and of the caller's ($OSTREL_SIP_HOST_A/B).
inline std::string HostA() {
  const char* h = std::getenv("OSTREL_SIP_HOST_A");
  return h && *h ? h : "127.0.0.1";
}
inline std::string HostB() {
  const char* h = std::getenv("OSTREL_SIP_HOST_B");
  return h && *h ? h : "127.0.0.1";
}

class SipPeer {
 public:
  // Accounts: "0612345678" as "Jean Dupont" and "anonymous", on host:port.
  bool Start() {
    host = HostB();
    port = sim::FreePort(host, true);
    if (!port) return false;
    const std::string at = "@" + host + ":" + std::to_string(port) + ">;regint=0";
    aor = "sip:0612345678@" + host + ":" + std::to_string(port);
    anonymousAor = "sip:anonymous@" + host + ":" + std::to_string(port);
    sim::SipAgentSettings s;
    s.listen = host + ":" + std::to_string(port);
    s.accounts = {"\"Jean Dupont\" <sip:0612345678" + at, "<sip:anonymous" + at};
    if (!agent_.Start(s)) return false;
    runner_ = std::thread([this] {
      ready_ = agent_.WaitReady();
      readyEvent_.Set();
      agent_.WaitExit();
    });
    readyEvent_.Wait(10000);
    if (!ready_) return false;
    control_ = std::make_unique<sim::SipControl>(
        [this](const sim::SipMessage& m) {
          if (m.eventClass != "call") return;
          std::lock_guard<std::mutex> lk(mu_);
          events_.push_back(m);
          cv_.notify_all();
        },
        nullptr);
    return control_->Connect(agent_.ControlHost(), agent_.ControlPort());
  }

  ~SipPeer() {
    if (control_) control_->Close();
    agent_.Signal(false);
    if (runner_.joinable()) runner_.join();
  }

  // Runs a command and returns its reply ("" and ok=false when none came).
  bool Command(const std::string& command, const std::string& params = "", std::string* data = nullptr) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, ok = false;
    std::string reply;
    if (!control_->Send(command, params, [&](bool good, const std::string& d) {
          std::lock_guard<std::mutex> lk(m);
          done = true;
          ok = good;
          reply = d;
          cv.notify_all();
        }))
      return false;
    std::unique_lock<std::mutex> lk(m);
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return done; });
    if (data) *data = reply;
    return done && ok;
  }

  // The next call event of a type (earlier ones of other types are dropped).
  ::testing::AssertionResult Await(const std::string& type, sim::SipMessage* out = nullptr) {
    std::unique_lock<std::mutex> lk(mu_);
    const bool got = cv_.wait_for(lk, std::chrono::seconds(10), [&] {
      while (!events_.empty() && events_.front().type != type) events_.pop_front();
      return !events_.empty();
    });
    if (!got) return ::testing::AssertionFailure() << "no " << type << " at the caller's agent";
    if (out) *out = events_.front();
    events_.pop_front();
    return ::testing::AssertionSuccess();
  }

  std::string host, aor, anonymousAor;
  int port = 0;

 private:
  sim::SipAgent agent_;
  std::thread runner_;
  bool ready_ = false;
  platform::ManualResetEvent readyEvent_;
  std::unique_ptr<sim::SipControl> control_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<sim::SipMessage> events_;
};

}  // namespace siptest
