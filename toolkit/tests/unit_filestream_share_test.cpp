/*
 * Checks TFileStream share modes. SetUp creates a three-byte file for each case, and the test
 * holds it open with the first mode. A second open with the other mode must then succeed or throw
 * EFOpenError, as the case says, and once the first closes the second must open.
 */
#include "toolkit/classes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

using namespace toolkit;

namespace {

struct ShareCase {
  const char* name;
  std::uint32_t first;
  std::uint32_t second;
  bool secondOpens;
};

class FileStreamShare : public ::testing::TestWithParam<ShareCase> {
 protected:
  void SetUp() override {
    // The process id and the case name keep each case's file apart, even across concurrent test
    // runs.
    path_ = ::testing::TempDir() + "share_" + std::to_string(::getpid()) + "_" + GetParam().name;
    // The temporary stream is destroyed at the end of this statement, so the file is closed before
    // the test opens it.
    TFileStream(path_, fmCreate).WriteBuffer("abc", 3);
  }
  void TearDown() override { ::unlink(path_.c_str()); }
  std::string path_;
};

TEST_P(FileStreamShare, SecondOpenerSeesTheFirstOnesShareMode) {
  const ShareCase& c = GetParam();
  auto first = std::make_unique<TFileStream>(path_, c.first);
  if (c.secondOpens) {
    EXPECT_NO_THROW(TFileStream(path_, c.second));
  } else {
    EXPECT_THROW(TFileStream(path_, c.second), EFOpenError);
  }
  // Once the first is closed, the second always opens.
  first.reset();
  EXPECT_NO_THROW(TFileStream(path_, c.second));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FileStreamShare,
    ::testing::Values(
        ShareCase{"ReadersDenyNone", fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyNone, true},
        ShareCase{"DenyWriteKeepsWritersOut", fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
        ShareCase{"DenyWriteLetsReadersIn", fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
        ShareCase{"ExclusiveKeepsReadersOut", fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        ShareCase{"CreateIsExclusive", fmCreate, fmOpenRead | fmShareDenyNone, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
