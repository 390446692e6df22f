#pragma once
// The local computer's name and address, as gethostname and gethostbyname gave them.
#include <cstddef>
#include <string>

namespace platform {

// The host name, read into a buffer of bufferSize bytes; "" when it cannot be read.
std::string LocalHostName(std::size_t bufferSize = 128);
// The first IPv4 address of the host in dotted form; "" when the name does not resolve.
std::string FirstIPv4Address(const std::string& host);
// Test seam: LocalHostName returns this name instead (an empty text restores the real one).
void SetLocalHostNameOverride(const std::string& name);

}  // namespace platform
