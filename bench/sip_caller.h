#pragma once
// The caller's SIP agent of the SIP benchmarks: started on host, driven over its control port,
// counting its closed calls.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_sip_agent.h"
#include "platform/tapi/tapi_sip_control.h"

namespace bench {

struct SipCaller {
  platform::tapisim::SipAgent agent;
  std::thread runner;
  std::unique_ptr<platform::tapisim::SipControl> control;
  std::mutex mu;
  std::condition_variable cv;
  int closed = 0;
  platform::ManualResetEvent ready, exited;
  bool ok = false;

  bool Start(const std::string& host = "127.0.0.1") {
    namespace sim = platform::tapisim;
    const int port = sim::FreeSipPort(host);
    sim::SipAgentSettings s;
    s.listen = host + ":" + std::to_string(port);
    s.accounts = {"\"Jean Dupont\" <sip:0612345678@" + s.listen + ">;regint=0"};
    if (!port || !agent.Start(s)) return false;
    runner = std::thread([this] {
      ok = agent.WaitReady();
      ready.Set();
      agent.WaitExit();
      exited.Set();
    });
    ready.Wait(10000);
    if (!ok) return false;
    control = std::make_unique<sim::SipControl>(
        [this](const sim::SipMessage& m) {
          if (m.type != "CALL_CLOSED") return;
          std::lock_guard<std::mutex> lk(mu);
          ++closed;
          cv.notify_all();
        },
        nullptr);
    return control->Connect(agent.ControlHost(), agent.ControlPort(), agent.ControlSocket());
  }
  int Closed() {
    std::lock_guard<std::mutex> lk(mu);
    return closed;
  }
  bool WaitClosed(int count) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return closed >= count; });
  }
  ~SipCaller() {
    if (control) control->Close();
    agent.Signal(false);
    if (runner.joinable() && exited.Wait(2000) == platform::WaitResult::Timeout) agent.Signal(true);
    if (runner.joinable()) runner.join();
  }
};

}  // namespace bench
