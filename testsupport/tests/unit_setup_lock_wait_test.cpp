// The numbers the scripts take from the environment are read in base 10 ("09" is 9, not an
// octal error; "010" is 10, not 8) and held by what reads them (beyond, the variable is named):
// scripts/setup's wait for a busy package manager (OSTREL_APT_LOCK_WAIT), scripts/fuzz's number
// of targets at once and of build jobs, scripts/services' ports. Setup is sourced for its
// functions only; apt-get is a stand-in on PATH that always finds the package manager busy, so
// nothing is installed.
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

// Whether the whole number written as digits (no leading zeros) lies in [min, max].
bool Within(const std::string& digits, const std::string& min, const std::string& max) {
  auto notBelow = [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a >= b;
  };
  return notBelow(digits, min) && notBelow(max, digits);
}

TEST(EnvironmentNumbers, AreReadInBase10AndAnythingElseIsNamed) {
  const std::string setup = ts::Quote(ts::SourcePath("scripts/setup"));
  const std::string fuzz = ts::Quote(ts::SourcePath("scripts/fuzz"));
  const std::string services = ts::Quote(ts::SourcePath("scripts/services"));
  // Each script that reads a number: the variable, its default, the numbers what reads it can
  // hold, and how the value read shows (setup's own step that reads the wait; fuzz and services
  // only run on with a valid number, services then asking for a command).
  const struct {
    const char* name;
    const char* byDefault;
    std::string min, max;
    std::string script;
  } readers[] = {
      {"OSTREL_APT_LOCK_WAIT", "300", "0", "2147483647",
       "source " + setup + " && start_lock_wait && echo \"read $lock_wait\""},
      // None at once would wait for a free place for ever.
      {"FUZZ_PARALLEL", nullptr, "1", "2147483647", fuzz + " --list >/dev/null && echo read"},
      {"FUZZ_BUILD_JOBS", nullptr, "1", "2147483647", fuzz + " --list >/dev/null && echo read"},
      {"OSTREL_DB_PORT", nullptr, "1", "65535",
       "out=$(" + services + " none 2>&1); case $out in usage:*) echo read;; *) echo \"$out\"; exit 2;; esac"},
      {"OSTREL_STANDIN_PORT", nullptr, "1", "65535",
       "out=$(" + services + " none 2>&1); case $out in usage:*) echo read;; *) echo \"$out\"; exit 2;; esac"},
  };
  const struct {
    const char* value;  // nullptr: unset
    const char* read;   // its number as an operator means it; "": the default; nullptr: no number
  } cases[] = {
      {"09", "9"},   {"08", "8"},  {"010", "10"}, {"0", "0"},         {"7", "7"},
      {"300", "300"}, {nullptr, ""}, {"", ""},    {"0000000000000000000000012", "12"},
      {"abc", nullptr}, {"9s", nullptr}, {"-1", nullptr}, {" 9", nullptr}, {"0x10", nullptr},
      {"1e3", nullptr}, {"+5", nullptr}, {"9.5", nullptr},
      // At the bounds, and beyond what the readers hold: apt reads its lock wait as an int, and
      // 10 to 18 digits would wrap there (a negative wait: no end).
      {"65535", "65535"}, {"65536", "65536"}, {"2147483647", "2147483647"}, {"2147483648", "2147483648"},
      {"9999999999", "9999999999"}, {"123456789012345678", "123456789012345678"},
      {"1234567890123456789", "1234567890123456789"}, {"99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& r : readers)
    for (const auto& c : cases) {
      const std::string label = std::string(r.name) + "=" + (c.value ? "'" + std::string(c.value) + "'" : "unset");
      const ts::CommandResult out = WithVariable(r.name, c.value, r.script);
      const std::string prefix = std::string(r.name) + " must be a whole number ";
      if (!c.read) {
        EXPECT_EQ(out.exitCode, 2) << label << "\n" << out.output;
        EXPECT_NE(out.output.find(prefix + "(digits 0 to 9), not '" + c.value + "'"), std::string::npos)
            << label << "\n" << out.output;
      } else if (*c.read && !Within(c.read, r.min, r.max)) {
        EXPECT_EQ(out.exitCode, 2) << label << "\n" << out.output;
        EXPECT_NE(out.output.find(prefix + "from " + r.min + " to " + r.max + ", not '" + c.value + "'"),
                  std::string::npos)
            << label << "\n" << out.output;
      } else {
        EXPECT_EQ(out.exitCode, 0) << label << "\n" << out.output;
        std::string expected = "read";
        if (r.byDefault) expected += std::string(" ") + (*c.read ? c.read : r.byDefault);
        EXPECT_EQ(out.output, expected + "\n") << label;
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
