#pragma once
// Shared between the files of the Winsock layer.

namespace platform::ws_internal {

// False (and WSANOTINITIALISED set) while no WSAStartup is in force.
bool CheckStarted();
void SetError(int code);

}  // namespace platform::ws_internal
