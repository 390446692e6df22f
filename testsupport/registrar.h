#pragma once
// A real SIP registrar and proxy for tests: Debian's kamailio on a loopback address and port,
// with digest authentication of REGISTER against the users the test gives (a db_text subscriber
// table written at start), registrations kept in memory only, and INVITEs to a registered
// number relayed to its contacts (480 when none). The configuration is
// testsupport/kamailio/registrar.cfg. Started and stopped by the test; the destructor stops it,
// so a failing test leaves nothing running.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RegistrarOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free UDP port of host, chosen at the first Start and kept by Restart
  std::string domain = "";  // the realm; "" = host
  // {user, password}
  std::vector<std::pair<std::string, std::string>> users = {};
  // How it answers a REGISTER: 0, with a digest challenge (then 200 to the right password); 200,
  // takes it at once without one; another status, refuses it at once with that status and reason.
  int answerAtOnce = 0;
  std::string reason = "";
};

class Registrar {
 public:
  explicit Registrar(RegistrarOptions options);
  ~Registrar();
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;

  // Starts kamailio and waits (up to 10 s) until it answers on its control socket; false, with
  // Error() saying why, when it could not start.
  bool Start();
  // Stops it (SIGTERM, then SIGKILL after 5 s) and everything it started; harmless when stopped.
  void Stop();
  // Stop, then Start on the same address and port: every registration is forgotten.
  bool Restart();
  bool Running() const { return pid_ > 0; }
  // Holds every process of it (SIGSTOP) until Resume: requests wait unanswered meanwhile, as at a
  // phone system that is slow to answer.
  void Pause() const;
  void Resume() const;

  // Whether user has at least one registered contact, asked of the running registrar.
  bool IsRegistered(const std::string& user) const;
  // The registered contact URIs of user (empty when none or when stopped).
  std::vector<std::string> Contacts(const std::string& user) const;
  // Polls IsRegistered (or, with registered=false, its opposite) until it holds or timeoutMs passes.
  bool WaitRegistered(const std::string& user, int timeoutMs, bool registered = true) const;

  const std::string& Host() const { return options_.host; }
  int Port() const { return options_.port; }
  // "host:port", and the address of a user at this registrar ("sip:user@host:port").
  std::string HostPort() const;
  std::string Aor(const std::string& user) const;
  // What kamailio has logged since the last Start (every REGISTER and every relayed request is
  // logged with its user), and why the last Start failed.
  std::string Log() const;
  const std::string& Error() const { return error_; }

 private:
  bool WriteFiles();
  std::string Control(const std::string& args, bool* ok) const;

  RegistrarOptions options_;
  std::string folder_, error_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
