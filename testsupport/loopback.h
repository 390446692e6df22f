#pragma once
// The listening socket of a test's own TCP peer: an ephemeral port on a loopback address.
#include <string>

namespace testsupport {

// The socket (to close by the caller), and *port set to the port it listens on (0 on failure).
int ListenOnLoopback(const std::string& host, unsigned* port);

// A port nothing listens on at the moment on host (0 when none could be had), for a peer to take
// or for a connection that must find nobody.
unsigned FreeLoopbackPort(const std::string& host = "127.0.0.1");

}  // namespace testsupport
