#pragma once
// The listening socket of a test's own TCP peer: an ephemeral port on a loopback address.
#include <string>

namespace testsupport {

// The socket (to close by the caller), and *port set to the port it listens on (0 on failure).
int ListenOnLoopback(const std::string& host, unsigned* port);

}  // namespace testsupport
