// The navigator's own numbers from the environment (the diagnostics' waits, in milliseconds of a
// timer): a value a timer cannot hold, or no number at all, stops the program at once with a
// message that names the variable, instead of a wait of 0 (the page given up at once).
#include <gtest/gtest.h>

#include <string>

#include "testsupport/files.h"
#include "testsupport/process.h"

namespace {

namespace ts = testsupport;

TEST(NavigatorEnvironmentNumbers, AWaitATimerCannotHoldIsRefusedByName) {
  const std::string program = ts::BuiltProgram("ostrel");
  const struct {
    const char* name;
    const char* value;
    std::string told;
  } cases[] = {
      {"OSTREL_PAGE_TIMEOUT_MS", "2147483648", "from 0 to 2147483647, not '2147483648'"},
      {"OSTREL_PAGE_TIMEOUT_MS", "99999999999", "from 0 to 2147483647, not '99999999999'"},
      {"OSTREL_PAGE_TIMEOUT_MS", "1234567890123456789", "from 0 to 2147483647, not '1234567890123456789'"},
      {"OSTREL_PAGE_TIMEOUT_MS", "-1", "(digits 0 to 9), not '-1'"},
      {"OSTREL_PAGE_TIMEOUT_MS", "30s", "(digits 0 to 9), not '30s'"},
      {"OSTREL_SCREENSHOT_DELAY_MS", "4294967296", "from 0 to 2147483647, not '4294967296'"},
      {"OSTREL_SCREENSHOT_DELAY_MS", "0x10", "(digits 0 to 9), not '0x10'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const ts::CommandResult r = ts::RunCommand("env OSTREL_EXIT_AFTER=loaded " + std::string(c.name) + "=" +
                                               ts::Quote(c.value) + " " + ts::Quote(program) + " 2>&1");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_EQ(r.output, "ostrel: " + std::string(c.name) + " must be a whole number " + c.told + "\n");
  }
}

}  // namespace
