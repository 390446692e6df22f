#pragma once
// One SIP user agent process (Debian's baresip) run for a SIP line: its generated configuration
// in a private folder (mode 0700, files 0600: account passwords stay the user's own), a control
// port of its own on loopback that takes one peer only (the socket ControlSocket() hands out,
// bound before the agent starts: a guard loaded into the agent refuses every other connection),
// and its output read until it is ready or ends.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform::tapisim {

struct SipAgentSettings {
  std::string program;                // "" = $OSTREL_SIP_AGENT, else "baresip"
  std::string listen;                 // the agent's SIP address, host:port ("" = its default)
  std::vector<std::string> accounts;  // account lines in the agent's own format
  std::string audio;                  // "module,device" for its sound ("" = none)
  std::string controlHost;            // "" = the listen host when it is a loopback address, else 127.0.0.1
  int controlPort = 0;                // 0 = a free one
};

// A free TCP (and, with udpToo, UDP) port on host, or 0.
int FreePort(const std::string& host, bool udpToo = false);
// A port for an agent's SIP address on host, below the system's range for outgoing connections:
// free for UDP and TCP, and the next one free for TCP too (the agent listens for SIP over TLS
// there); 0 when none was found.
int FreeSipPort(const std::string& host);
// A new folder only the user can enter, under $XDG_RUNTIME_DIR or /tmp; "" on failure.
std::string MakePrivateFolder(std::string* error = nullptr);
// Writes "config" and "accounts" into folder, readable by the user only.
bool WriteAgentFiles(const std::string& folder, const SipAgentSettings& settings, const std::string& controlHost,
                     int controlPort, std::string* error = nullptr);
void RemoveFolder(const std::string& folder);

class SipAgent {
 public:
  SipAgent() = default;
  ~SipAgent();
  SipAgent(const SipAgent&) = delete;
  SipAgent& operator=(const SipAgent&) = delete;

  // Writes the folder and starts the process; false (with the reason) when it could not start.
  // The process gets SIGTERM if the starting thread ends first.
  bool Start(const SipAgentSettings& settings, std::string* error = nullptr);
  // Reads the agent's output until it says it is ready (true) or its output ends (false); false
  // too when its control module could not listen on its port, or when the guard did not say
  // from the agent's own process that it holds the control port (Unguarded() then).
  bool WaitReady();
  // Checks the guard from outside, once the agent is ready: a connection from a fresh socket to
  // the control port must be closed without a reply. False (Unguarded() then, with the reason)
  // when the agent answers it or keeps it open.
  bool GuardHolds(std::string* why = nullptr);
  // The agent runs without its guard: any local process could command it.
  bool Unguarded() const { return unguarded_; }
  // Reads the rest of its output, reaps it and removes its folder; returns the wait status.
  int WaitExit();
  // Asks the running process, and what it started, to end (SIGTERM; SIGKILL with hard); nothing
  // once it is reaped. The request goes once per start: the agent takes a second SIGTERM as an
  // order to end at once, dropping the unregistrations it was still waiting on (its
  // registrations would outlive it at the phone system); ending them is what the first asked.
  void Signal(bool hard) const;
  pid_t Pid() const;
  // The only socket the agent's control port accepts a connection from (bound, not connected),
  // handed out once per start as a descriptor of its own; -1 after that. The agent keeps the
  // socket itself until it is reaped: whatever becomes of the connection, no other process can
  // bind its address and be taken for the service meanwhile.
  int ControlSocket();
  const std::string& Folder() const { return folder_; }
  const std::string& ControlHost() const { return controlHost_; }
  int ControlPort() const { return controlPort_; }
  // The last lines the agent printed.
  std::string Output() const;
  // Called on the reading thread with each line the agent prints, as it is read (set before
  // Start).
  void SetLineObserver(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }

 private:
  bool ReadLine(std::string& line);
  // pid_ is cleared under the same lock as it is reaped, and signalled under it: a reaped pid
  // may already name another process.
  mutable std::mutex pidMutex_;
  pid_t pid_ = -1;
  mutable bool endAsked_ = false;  // SIGTERM sent to this start's process
  int out_ = -1;
  int controlSocket_ = -1;
  bool controlSocketGiven_ = false;
  bool unguarded_ = false;
  std::string pending_;
  std::vector<std::string> tail_;
  std::function<void(const std::string&)> observer_;
  std::string folder_, controlHost_;
  int controlPort_ = 0;
};

}  // namespace platform::tapisim
