#pragma once
// A MariaDB server of one test's own on loopback: its own data folder, socket and port, loaded
// with the Orvela schema, users and seed rows of standin/orvela/. The test kills it and starts it
// again on the same data, or stops (SIGSTOP) and continues it.
#include <sys/types.h>

#include <string>

#include "testsupport/process.h"

namespace testsupport {

class MariaDbPeer {
 public:
  explicit MariaDbPeer(std::string host = "127.0.0.1");
  ~MariaDbPeer();  // kills the server
  MariaDbPeer(const MariaDbPeer&) = delete;
  MariaDbPeer& operator=(const MariaDbPeer&) = delete;

  // Starts the server and waits until it answers; the first start installs and seeds the data.
  // False, with the reason, when it does not come up.
  bool Start(std::string& why);
  void Kill();      // SIGKILL, and reaped
  void Pause();     // SIGSTOP, back once every thread has stopped: connections kept, nothing answered
  void Continue();  // SIGCONT
  bool Running() const { return pid_ > 0; }

  const std::string& Host() const { return host_; }
  unsigned Port() const { return port_; }
  // Runs sql through the command-line client over the socket; its output, or "" on failure.
  std::string Sql(const std::string& sql) const;

 private:
  bool Shell(const std::string& command, std::string& why) const;

  Folder folder_{0755};
  std::string host_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
  bool seeded_ = false;
};

}  // namespace testsupport
