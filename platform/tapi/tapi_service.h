#pragma once
// Starting the telephony service of the program (with auto set-up): its control socket, the
// clean-up of what a navigator killed earlier left behind, then the configured devices.
#include <string>

namespace platform::tapisim {

enum class ServiceFailure {
  None,
  Held,    // the control socket is served by another program of this user
  Other,   // the control socket cannot be opened
};

// Called by every lineInitializeExA/phoneInitializeExA. The first time it succeeds it removes
// the stale agent folders of this user and loads the devices; while it fails nothing is
// loaded, initialisation fails, and it is tried again at the next one. True when the service
// runs (or auto set-up is off).
bool StartService();
// Why the last start failed (None once it ran), and the control socket's path then.
ServiceFailure LastServiceFailure(std::string* socketPath = nullptr);

// The start of a SIP agent folder's name: it names the program that made it (its process id
// and start time), so that a later program can tell the folder of one that ended.
std::string AgentFolderPrefix();
// Removes the SIP agent folders of this user, under $XDG_RUNTIME_DIR and /tmp, whose program
// has ended (killed, crashed): they hold account passwords. Other users' folders and those of
// running programs stay.
void RemoveStaleAgentFolders();

}  // namespace platform::tapisim
