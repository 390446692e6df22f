#pragma once
// Helpers of the socket tests: bounded message pumping and plain POSIX peers on loopback.
#include <functional>
#include <string>

namespace nettest {

// Runs messages until cond holds, waiting at most rounds times for the next message.
bool PumpUntil(const std::function<bool()>& cond, int rounds = 400);
// Runs what is pending now and what the next few messages bring (no condition).
void PumpFor(int rounds);

// A listening POSIX TCP socket on 127.0.0.1 with a kernel-chosen port.
struct PosixListener {
  PosixListener();
  ~PosixListener();
  int fd = -1;
  int port = 0;
  // Accepts one connection (blocking up to the peer's connect, bounded by pumping); -1 on none.
  int AcceptOne();
};

// A port on 127.0.0.1 with nobody listening.
int ClosedPort();
// Reads from fd until len bytes or end of stream (blocking).
std::string ReadAll(int fd, size_t len);
void WriteAll(int fd, const std::string& data);

}  // namespace nettest
