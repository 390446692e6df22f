// A test program of one test that skips, run by unit_ci_skip_test.cpp with and without CI.
#include <gtest/gtest.h>

TEST(SkipProbe, NeedsWhatIsMissing) { GTEST_SKIP() << "no frobnicator installed"; }
