#pragma once
// Processes that tests start and watch: programs started as this user or as a test user of
// their own, copies of a program under a path the test chooses, and their end waited for
// without reaping them too early.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "testsupport/files.h"

namespace testsupport {

// A user that tests run a second program as: created with useradd when missing (as root).
// False, with the reason, when there is none and it cannot be made.
struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home;
};
bool EnsureTestUser(TestUser& user, std::string& why);
// Under CI (CI=true) a test that cannot run must fail rather than skip.
bool UnderCi();

struct StartOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) this process's environment
  const TestUser* as = nullptr;            // run as that user (setpriv), nullptr: as this one
  std::string output;                      // file for standard output and error ("" = /dev/null)
  std::string folder;                      // working folder ("" = this one's)
  bool ignoreTerm = false;                 // the program starts with SIGTERM ignored
};
// Starts argv[0] with its arguments as a child of the test; -1 when it could not be started.
pid_t Start(const std::vector<std::string>& argv, const StartOptions& options = {});
// Copies program to path (mode 0755) and starts it there with the arguments.
pid_t StartCopy(const std::string& program, const std::string& path, const std::vector<std::string>& args,
                const StartOptions& options = {});

// True while the child runs (it is not reaped).
bool Running(pid_t pid);
// Waits up to capMs of real time for the child to end and reaps it: its wait status, or -1 when
// it still runs (a hang becomes a failure, not a stuck test).
int WaitEnd(pid_t pid, int capMs = 30000);
// Kills and reaps the child when it still runs.
void Kill(pid_t pid);

// The process's real user id from /proc; (uid_t)-1 when it has gone.
uid_t UserOf(pid_t pid);

// Waits up to capMs of real time until pred holds.
template <class Pred>
bool WaitUntil(Pred pred, int capMs = 20000);
bool SleepMs(int ms);

}  // namespace testsupport

template <class Pred>
bool testsupport::WaitUntil(Pred pred, int capMs) {
  for (int waited = 0; !pred(); waited += 10) {
    if (waited >= capMs) return false;
    SleepMs(10);
  }
  return true;
}

namespace testsupport {

// The build's program file ($OSTREL_BINARY_DIR/bin/<name>).
std::string BuiltProgram(const std::string& name);
// Puts the built navigator into folder (a hard link when it can, else a copy) and returns its
// path there; the folder becomes its program folder ("serie.ini", "tapi-devices.txt").
std::string InstallNavigator(const std::string& folder);
// What the programs a test started write into the FIFO at path, read until the writer that
// came closes it; "" when none came within capMs (a program that never started fails the test
// instead of hanging it).
std::string ReadFifo(const std::string& path, int capMs = 20000);
// The text of a file ("" when missing).
inline std::string FileText(const std::string& path) { return ReadFile(path); }

}  // namespace testsupport
