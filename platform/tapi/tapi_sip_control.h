#pragma once
// The control connection to a SIP user agent's TCP control module: JSON objects framed as
// netstrings ("<length>:<bytes>,"), commands out, command replies and call events in.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::tapisim {

std::string NetstringEncode(const std::string& payload);

// Splits a byte stream into netstring payloads; a malformed or oversized frame breaks it for good.
class NetstringReader {
 public:
  static constexpr size_t kMaxPayload = 1 << 20;
  void Feed(const char* data, size_t n);
  std::optional<std::string> Next();
  bool Broken() const { return broken_; }

 private:
  std::string buffer_;
  bool broken_ = false;
};

// One message from the agent: a reply to a command or an event.
struct SipMessage {
  bool event = false, response = false, ok = false;
  std::string type;             // events: CALL_INCOMING, CALL_ESTABLISHED, ...
  std::string eventClass;       // "call", "register", "other", ...
  std::string accountAor;       // the account's address
  std::string direction;        // "incoming" / "outgoing"
  std::string peerUri, peerName;
  std::string callId;
  std::string param;
  std::string data, token;      // replies
};
// False when the payload is not a JSON object.
bool ParseSipMessage(const std::string& payload, SipMessage& out);
std::string SipCommand(const std::string& command, const std::string& params, const std::string& token);

// The registration state of each account in the agent's "reginfo" reply, by address: "OK"
// (registered), "ERR" (refused or failed), "zzz" (no answer yet), "" (does not register).
std::map<std::string, std::string> SipRegistrationStates(const std::string& reginfo);
// A line of the agent's output telling why an account's registration failed ("reg: <address>:
// 403 Forbidden (<the registrar's name>)"): true with the address and the status and reason as
// the registrar gave them ("403 Forbidden"), as the agent's events tell them.
bool SipRegistrationFailureLine(const std::string& line, std::string& aor, std::string& reason);

// A TCP connection with a reader thread. Handlers run on that thread; replies are matched to
// commands by token.
class SipControl {
 public:
  using EventHandler = std::function<void(const SipMessage&)>;
  using ReplyHandler = std::function<void(bool ok, const std::string& data)>;
  SipControl(EventHandler onEvent, std::function<void()> onClosed);
  ~SipControl();
  SipControl(const SipControl&) = delete;
  SipControl& operator=(const SipControl&) = delete;

  // Connects from boundSocket (the agent's ControlSocket(), taken over even on failure) or, with
  // -1, from a new socket.
  bool Connect(const std::string& host, int port, int boundSocket = -1);
  // Sends a command; onReply runs when its reply arrives (or with ok=false when the connection
  // closes first). False when not connected.
  bool Send(const std::string& command, const std::string& params, ReplyHandler onReply = nullptr);
  void Close();
  bool Connected() const { return fd_ >= 0 && !closed_; }

 private:
  void ReadLoop();
  EventHandler onEvent_;
  std::function<void()> onClosed_;
  int fd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::atomic<bool> closed_{false};
  std::thread reader_;
  std::mutex mu_;  // the write side and the reply table
  std::map<std::string, ReplyHandler> replies_;
  unsigned long nextToken_ = 1;
};

}  // namespace platform::tapisim
