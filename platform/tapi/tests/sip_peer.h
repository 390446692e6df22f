#pragma once
// A caller's SIP user agent for tests: a real baresip on its own loopback address, driven by the
// test over its control port, started and stopped by the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/tapi/tapi_sim.h"
#include "platform/tapi/tapi_sip.h"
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

// One try: a SIP line named "Standard SIP" on a free port of HostA ("where" left empty when
// there is none), its accounts made for that address.
// Adds a SIP line named "Standard SIP" with the account lines accountsAt gives for its address,
// on a free port of HostA, without waiting for its agent; 0 when no port is free.
inline platform::DWORD AddSipLineDevice(
    const std::function<std::vector<std::string>(const std::string& where)>& accountsAt, std::string& where) {
  where.clear();
  const int port = sim::FreeSipPort(HostA());
  if (!port) return 0;
  where = HostA() + ":" + std::to_string(port);
  sim::LineDeviceConfig line;
  line.name = "Standard SIP";
  line.sip.enabled = true;
  line.sip.listen = where;
  line.sip.accounts = accountsAt(where);
  return sim::AddLineDevice(line);
}

inline bool AddSipLineAt(const std::function<std::vector<std::string>(const std::string& where)>& accountsAt,
                         std::string& where, platform::DWORD& device, std::string& report) {
  device = AddSipLineDevice(accountsAt, where);
  if (where.empty()) return false;
  if (sim::WaitSipLineReady(device, 10000)) return true;
  report = sim::SipLineState(device)->lastReport;
  return false;
}

// Adds a SIP line named "Standard SIP" to the provider (after sim::Reset) with one account per
// entry of accounts ("<number>" or "<number>;<account settings>") on a free port of HostA, and
// waits until its agent takes calls. Another process may take the port between choosing and
// binding it, so a line whose agent cannot start is made again on another port (five tries).
inline bool AddSipLine(const std::vector<std::string>& accounts, std::string& where, platform::DWORD& device,
                       std::string& report) {
  const auto accountsAt = [&accounts](const std::string& at) {
    std::vector<std::string> lines;
    for (const std::string& a : accounts) {
      const size_t semi = a.find(';');
      lines.push_back("<sip:" + a.substr(0, semi) + "@" + at + ">;regint=0" +
                      (semi == std::string::npos ? "" : a.substr(semi)));
    }
    return lines;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    sim::Reset();
    if (AddSipLineAt(accountsAt, where, device, report)) return true;
    if (where.empty()) return false;  // no free port at all
  }
  return false;
}

// Adds a SIP line named "Standard SIP" with these account lines as they stand (accounts of a
// registrar, say) on a free port of HostA, and waits until its agent takes calls; false with the
// report when it did not.
inline bool AddSipLineWith(const std::vector<std::string>& accountLines, std::string& where,
                           platform::DWORD& device, std::string& report) {
  return AddSipLineAt([&accountLines](const std::string&) { return accountLines; }, where, device, report);
}

// Starts an application of the provider that takes its messages by event (*app, for the caller
// to shut down) and opens device's line for those media modes with those privileges; the line's
// messages carry instance.
inline ::testing::AssertionResult OpenLine(platform::HLINEAPP* app, platform::HLINE* line, platform::DWORD device,
                                           platform::DWORD privileges, platform::DWORD instance = 0,
                                           platform::DWORD mediaModes = platform::LINEMEDIAMODE_INTERACTIVEVOICE) {
  platform::LINEINITIALIZEEXPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwOptions = platform::LINEINITIALIZEEXOPTION_USEEVENT;
  platform::DWORD api = platform::TAPI_VERSION2_1, devices = 0;
  if (const platform::LONG r = platform::lineInitializeExA(app, nullptr, nullptr, "ostrel", &devices, &api, &params))
    return ::testing::AssertionFailure() << "lineInitializeExA: " << r;
  if (const platform::LONG r = platform::lineOpenA(*app, device, line, platform::TAPI_VERSION2_1, 0, instance, privileges,
                                                   mediaModes, nullptr))
    return ::testing::AssertionFailure() << "lineOpenA: " << r;
  return ::testing::AssertionSuccess();
}

// A real agent started by a test: reaped by a thread of its own, with its control connection
// open and every event it reports handed to onEvent.
class RunningAgent {
 public:
  ~RunningAgent() { Stop(); }

  bool Start(const sim::SipAgentSettings& s, std::function<void(const sim::SipMessage&)> onEvent,
             std::string* error = nullptr) {
    Stop();
    if (!agent_.Start(s, error)) return false;
    // The agent is reaped by this thread; the test's thread that started it outlives it.
    runner_ = std::thread([this] {
      ready_ = agent_.WaitReady();
      readyEvent_.Set();
      agent_.WaitExit();
      exited_.Set();
    });
    readyEvent_.Wait(10000);
    if (!ready_) {
      if (error) *error = "not ready:\n" + agent_.Output();
      return false;
    }
    control_ = std::make_unique<sim::SipControl>(std::move(onEvent), nullptr);
    if (control_->Connect(agent_.ControlHost(), agent_.ControlPort(), agent_.ControlSocket())) return true;
    if (error) *error = "no control connection";
    return false;
  }

  // Asks the agent to end, kills it when it is still busy ending its calls after two seconds,
  // and reaps it.
  void Stop() {
    if (control_) control_->Close();
    control_.reset();
    agent_.Signal(false);
    if (runner_.joinable() && exited_.Wait(2000) == platform::WaitResult::Timeout) agent_.Signal(true);
    if (runner_.joinable()) runner_.join();
    readyEvent_.Reset();
    exited_.Reset();
    ready_ = false;
  }

  sim::SipAgent& Agent() { return agent_; }
  sim::SipControl* Control() { return control_.get(); }
  // Set once the agent has ended and been reaped.
  platform::ManualResetEvent& Exited() { return exited_; }

 private:
  sim::SipAgent agent_;
  std::thread runner_;
  bool ready_ = false;
  platform::ManualResetEvent readyEvent_, exited_;
  std::unique_ptr<sim::SipControl> control_;
};

class SipPeer {
 public:
  // Accounts: "0612345678" as "Jean Dupont" and "anonymous", and one per user part of users (as
  // written in a SIP address), shown as the display name of the same index in names when there
  // is one, on host:port (five tries, as above).
  bool Start(const std::vector<std::string>& users = {}, const std::vector<std::string>& names = {}) {
    users_ = users;
    names_ = names;
    for (int attempt = 0; attempt < 5; ++attempt)
      if (TryStart()) return true;
    return false;
  }

 private:
  bool TryStart() {
    Stop();
    host = HostB();
    port = sim::FreeSipPort(host);
    if (!port) return false;
    const std::string at = "@" + host + ":" + std::to_string(port) + ">;regint=0";
    aor = "sip:0612345678@" + host + ":" + std::to_string(port);
    anonymousAor = "sip:anonymous@" + host + ":" + std::to_string(port);
    sim::SipAgentSettings s;
    s.listen = host + ":" + std::to_string(port);
    s.accounts = {"\"Jean Dupont\" <sip:0612345678" + at, "<sip:anonymous" + at};
    for (size_t i = 0; i < users_.size(); ++i)
      s.accounts.push_back((i < names_.size() && !names_[i].empty() ? "\"" + names_[i] + "\" " : std::string()) +
                           "<sip:" + users_[i] + at);
    return agent_.Start(s, [this](const sim::SipMessage& m) {
      if (m.eventClass != "call") return;
      std::lock_guard<std::mutex> lk(mu_);
      events_.push_back(m);
      cv_.notify_all();
    });
  }

  void Stop() { agent_.Stop(); }

 public:
  ~SipPeer() { Stop(); }

  // Runs a command and returns its reply ("" and ok=false when none came).
  bool Command(const std::string& command, const std::string& params = "", std::string* data = nullptr) {
    // Shared with the reply handler: a reply later than the wait, or the one the connection's
    // close gives every command still unanswered, must find it alive.
    struct Reply {
      std::mutex m;
      std::condition_variable cv;
      bool done = false, ok = false;
      std::string data;
    };
    const auto reply = std::make_shared<Reply>();
    if (!agent_.Control() || !agent_.Control()->Send(command, params, [reply](bool good, const std::string& d) {
          std::lock_guard<std::mutex> lk(reply->m);
          reply->done = true;
          reply->ok = good;
          reply->data = d;
          reply->cv.notify_all();
        }))
      return false;
    std::unique_lock<std::mutex> lk(reply->m);
    reply->cv.wait_for(lk, std::chrono::seconds(10), [&] { return reply->done; });
    if (data) *data = reply->data;
    return reply->done && reply->ok;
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

  // The address of one of the accounts.
  std::string Aor(const std::string& user) const { return "sip:" + user + "@" + host + ":" + std::to_string(port); }

  std::string host, aor, anonymousAor;
  int port = 0;

 private:
  RunningAgent agent_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<sim::SipMessage> events_;
  std::vector<std::string> users_, names_;
};

}  // namespace siptest
