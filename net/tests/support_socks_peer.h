#pragma once
// A scripted proxy for byte-level SOCKS checks: the test reads what the socket sends and
// writes the proxy's answers itself, including replies no real proxy gives on demand.
#include <string>

#include "support_pump.h"

namespace nettest {

// Reads exactly n bytes from fd, pumping messages while waiting (bounded); short on failure.
std::string PeerRead(int fd, size_t n);
// True when nothing more arrives on fd while the pending messages run.
bool PeerQuiet(int fd);

}  // namespace nettest
