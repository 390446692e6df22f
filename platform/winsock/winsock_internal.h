#pragma once
// Shared between the files of the Winsock layer.

namespace platform::ws_internal {

// False (and WSANOTINITIALISED set) while no WSAStartup is in force.
bool CheckStarted();
void SetError(int code);
// Winsock option level and name to POSIX ones; false when unknown.
bool MapOption(int level, int name, int& plevel, int& pname);

}  // namespace platform::ws_internal
