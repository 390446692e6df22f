// The numbers the scripts take from the environment are read in base 10 ("09" is 9, not an
// octal error; "010" is 10, not 8): scripts/setup's wait for a busy package manager
// (OSTREL_APT_LOCK_WAIT) and scripts/fuzz's number of targets at once (FUZZ_PARALLEL). Setup is
// sourced for its functions only; apt-get is a stand-in on PATH that always finds the package
// manager busy, so nothing is installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "testsupport/files.h"
#include "testsupport/source_path.h"

namespace {

namespace ts = testsupport;

// Runs script in bash with NAME=value in the environment (value nullptr: NAME unset).
ts::CommandResult WithVariable(const char* name, const char* value, const std::string& script) {
  const std::string env = value ? std::string("env ") + name + "=" + ts::Quote(value) : std::string("env -u ") + name;
  return ts::RunCommand(env + " bash -c " + ts::Quote(script) + " 2>&1");
}

TEST(EnvironmentNumbers, AreReadInBase10AndAnythingElseIsNamed) {
  const std::string setup = ts::Quote(ts::SourcePath("scripts/setup"));
  const std::string fuzz = ts::Quote(ts::SourcePath("scripts/fuzz"));
  // Each script that reads a number: the variable, its default, and how the value read shows
  // (setup's own step that reads the wait; fuzz only runs on with a valid number).
  const struct {
    const char* name;
    const char* byDefault;
    std::string script;
  } readers[] = {
      {"OSTREL_APT_LOCK_WAIT", "300", "source " + setup + " && start_lock_wait && echo \"read $lock_wait\""},
      {"FUZZ_PARALLEL", nullptr, fuzz + " --list >/dev/null && echo read"},
  };
  const struct {
    const char* value;  // nullptr: unset
    const char* read;   // nullptr: refused
  } cases[] = {
      {"09", "9"},   {"08", "8"},  {"010", "10"}, {"0", "0"},         {"7", "7"},
      {"300", "300"}, {nullptr, ""}, {"", ""},    {"0000000000000000000000012", "12"},
      {"abc", nullptr}, {"9s", nullptr}, {"-1", nullptr}, {" 9", nullptr}, {"0x10", nullptr},
      {"1e3", nullptr}, {"+5", nullptr}, {"9.5", nullptr}, {"1234567890123456789", nullptr},
  };
  for (const auto& r : readers)
    for (const auto& c : cases) {
      const std::string label = std::string(r.name) + "=" + (c.value ? "'" + std::string(c.value) + "'" : "unset");
      const ts::CommandResult out = WithVariable(r.name, c.value, r.script);
      if (c.read) {
        EXPECT_EQ(out.exitCode, 0) << label << "\n" << out.output;
        std::string expected = "read";
        if (r.byDefault) expected += std::string(" ") + (*c.read ? c.read : r.byDefault);
        EXPECT_EQ(out.output, expected + "\n") << label;
      } else {
        EXPECT_EQ(out.exitCode, 2) << label << "\n" << out.output;
        EXPECT_NE(out.output.find(std::string(r.name) + " must be a whole number (digits 0 to 9), not '" + c.value +
                                  "'"),
                  std::string::npos)
            << label << "\n" << out.output;
      }
    }
}

TEST(SetupLockWait, ABusyPackageManagerIsWaitedForTheSecondsGivenThenToldAsBusy) {
  ts::Folder bin, work;
  // apt as it answers while another process holds its lock, with the wait it was given logged.
  ts::WriteFile(bin / "apt-get",
                "#!/bin/sh\nfor a; do case $a in DPkg::Lock::Timeout=*) echo \"${a#*=}\" >> '" + work / "waits" +
                    "';; esac; done\necho 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1'\n"
                    "exit 100\n");
  ::chmod((bin / "apt-get").c_str(), 0755);
  const std::string script = "source " + ts::Quote(ts::SourcePath("scripts/setup")) + " && PATH=" +
                             ts::Quote(bin.Path()) + ":$PATH && sudo_cmd= && start_lock_wait && rc=0 && apt_run " +
                             ts::Quote(work / "apt.log") + " update || rc=$?; echo \"status $rc\"";
  const ts::CommandResult out = WithVariable("OSTREL_APT_LOCK_WAIT", "09", script);
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_NE(out.output.find("waiting for it (at most 9 s)"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("status 3"), std::string::npos) << out.output;
  // It gave up once 9 s had gone, not before and not after a default wait.
  const std::string told = "setup: the package manager was busy for ";
  const std::size_t at = out.output.find(told);
  ASSERT_NE(at, std::string::npos) << out.output;
  const int waited = std::stoi(out.output.substr(at + told.size()));
  EXPECT_GE(waited, 9) << out.output;
  EXPECT_LT(waited, 300) << out.output;
  // apt itself was given what was left of the 9 s each time, starting from all of it (the first
  // call may come as a second of the clock turns).
  const std::string waits = ts::ReadFile(work / "waits");
  ASSERT_FALSE(waits.empty());
  const int first = std::stoi(waits);
  EXPECT_TRUE(first == 9 || first == 8) << waits;
}

}  // namespace
