#pragma once
// The requests to end the program that reach it as signals: SIGTERM (another program, such as
// the updater, asks it to quit), SIGHUP (the desktop session ends) and SIGINT (Ctrl+C).
#include <functional>

namespace platform {

// From now on each of those signals runs onQuit(signal) in the main thread's event loop, like
// a posted message: the signal handler itself only writes the number to a pipe the loop
// watches. A signal that was ignored when the program started stays ignored (nohup). Calling
// it again replaces onQuit.
void WatchQuitSignals(std::function<void(int signal)> onQuit);
// Puts the signals back as they were before WatchQuitSignals.
void StopWatchingQuitSignals();

}  // namespace platform
