#pragma once
// Starting the telephony service of the program (with auto set-up): its control socket, the
// clean-up of what a navigator killed earlier left behind, then the configured devices.
#include <string>

namespace platform::tapisim {

enum class ServiceFailure {
  None,
  Held,    // the control socket is served by another program of this user: nothing runs
  Other,   // the control socket cannot be opened: the devices run without it
};

// Called by every lineInitializeExA/phoneInitializeExA. The first time it succeeds it removes
// the stale agent folders of this user and loads the devices. While another program of this
// user serves the control socket nothing is loaded, initialisation fails, and it is tried again
// at the next one; a control socket that cannot be made (Other) stops nothing: the devices load
// and the socket is tried again at the next initialisation. True when the service runs (or auto
// set-up is off).
bool StartService();
// Why the last start failed or runs without its control socket (None once it runs whole), and
// the path that could not be used then (the socket, or the folder it goes in).
ServiceFailure LastServiceFailure(std::string* socketPath = nullptr);

// The start of a SIP agent folder's name: it names the program that made it (its process id
// and start time), so that a later program can tell the folder of one that ended.
std::string AgentFolderPrefix();
// Removes the SIP agent folders of this user, under $XDG_RUNTIME_DIR and /tmp, whose program
// has ended (killed, crashed): they hold account passwords. Other users' folders and those of
// running programs stay.
void RemoveStaleAgentFolders();

}  // namespace platform::tapisim
