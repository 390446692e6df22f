// A test that skips fails the run under CI (CI=true) and stays a skip that says what is missing
// elsewhere: the shared main() of every test program decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/files.h"

namespace {

std::string Probe() {
  const char* b = std::getenv("OSTREL_BINARY_DIR");
  return std::string(b && *b ? b : ".") + "/tests/testsupport_skip_probe";
}

TEST(CiSkip, ASkipFailsUnderCiOnlyAndSaysWhatIsMissing) {
  struct Case {
    const char* ci;  // nullptr: unset
    bool fails;
  } cases[] = {{"true", true}, {nullptr, false}, {"false", false}};
  for (const auto& c : cases) {
    const std::string env = c.ci ? "env CI=" + std::string(c.ci) + " " : "env -u CI ";
    const auto r = testsupport::RunCommand(env + testsupport::Quote(Probe()));
    const std::string label = c.ci ? c.ci : "unset";
    EXPECT_EQ(r.exitCode != 0, c.fails) << label << "\n" << r.output;
    EXPECT_NE(r.output.find("no frobnicator installed"), std::string::npos) << label;
    // ctest counts a test as skipped (not failed) when its output has this mark.
    EXPECT_EQ(r.output.find("[  SKIPPED ]") != std::string::npos, !c.fails) << label;
  }
}

}  // namespace
