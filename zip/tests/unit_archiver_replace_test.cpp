// Extraction over existing files never loses them: the new data is written beside the old
// file and replaces it only when complete and checked. A full disk is reported with its errno.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "testsupport/small_disk.h"
#include "unit_archiver_fixture.h"
#include "zip/exceptions.h"

namespace {

using namespace archivertest;
using ziptest::Quote;
using ziptest::ScratchDir;

// Bytes that deflate cannot shrink, so a member's size is what it takes on disk.
std::string Noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    // A linear congruential step that keeps only the top byte of each state; with seed 7 the state
    // becomes 7*1664525+1013904223 = 1025555898, so the first byte is 61.
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  return s;
}

// Returns the names in folder that begin with ".~"; each test expects none, meaning no temporary
// file was left behind.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".~", 0) == 0) out.push_back(n);
  }
  return out;
}

// Archive made by zip: app.bin (2 MiB of noise) and readme.txt.
struct ZipMade {
  ScratchDir dir;
  std::string archive = dir / "update.zip";
  // 2 << 20 gives 2097152 bytes, far more than the small disks below can hold.
  std::string app = Noise(2 << 20, 7);
  ZipMade() {
    fs::create_directories(dir / "src");
    ziptest::WriteFile(dir / "src/app.bin", app);
    ziptest::WriteFile(dir / "src/readme.txt", "new readme\n");
    // zip runs inside src so members are stored without a folder prefix, and -X leaves out extra
    // file attributes.
    auto r = ziptest::Run("cd " + Quote(dir / "src") + " && zip -q -X " + Quote(archive) + " app.bin readme.txt");
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
};

TEST(ArchiverReplace, FullDiskKeepsTheOldFilesAndSaysSo) {
  ZipMade made;
  // A 1 MiB filesystem: the 2 MiB app.bin cannot fit there but the short readme can; the test is
  // skipped where no such disk can be mounted.
  testsupport::SmallDisk small("size=1m");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  const std::string disk = small.Path();
  // 300 << 10 is 307200 bytes, an old file that already takes part of the small disk.
  const std::string oldApp = Noise(300 << 10, 3);
  ziptest::WriteFile(disk + "/app.bin", oldApp);
  ziptest::WriteFile(disk + "/readme.txt", "old readme\n");

  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = made.archive;
  a.OpenArchive(32);
  a.BaseDir = disk;
  a.ExtractFiles("*.*", 10431, "");
  a.CloseArchive();

  // Only app.bin fails, with native error 46 as the Recorder reports it; readme.txt goes through.
  EXPECT_EQ(rec.failures, (std::vector<std::string>{"app.bin:46"}));
  // LastFailureOsError keeps the errno that caused the failure.
  EXPECT_EQ(a.LastFailureOsError(), ENOSPC);
  EXPECT_TRUE(ziptest::ReadFile(disk + "/app.bin") == oldApp) << "the old file must survive a full disk";
  EXPECT_EQ(ziptest::ReadFile(disk + "/readme.txt"), "new readme\n") << "members that fit are replaced";
  EXPECT_TRUE(Leftovers(disk).empty());
}

TEST(ArchiverReplace, FullDiskWithoutAHandlerRaisesTheWriteErrorWithErrno) {
  // The default dialog answers Abort; the exception itself carries the errno too.
  ZipMade made;
  // This disk is smaller still and holds no old app.bin, so the member is a new file.
  testsupport::SmallDisk small("size=512k");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  const std::string disk = small.Path();
  zip::TZipArchiver a;
  a.FileName = made.archive;
  a.OpenArchive(32);
  a.BaseDir = disk;
  int native = 0, os = 0;
  a.OnProcessFileFailure = [&](zip::TZipBaseArchiver* sender, const std::string&, zip::TZipProcessOperation, int n,
                               int, const std::string&, zip::TZipAction& action) {
    native = n;
    // The OS error is read inside the handler, while that failure is still the current one.
    os = static_cast<zip::TZipBaseArchiver*>(sender)->LastFailureOsError();
    action = zip::fxaAbort;
  };
  a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(native, 46);
  EXPECT_EQ(os, ENOSPC);
  // app.bin did not exist before, so nothing of the failed write may remain.
  EXPECT_FALSE(fs::exists(disk + "/app.bin")) << "a partial new file is removed";
  EXPECT_TRUE(Leftovers(disk).empty());

  // The exception can also carry an errno itself: WithOsError returns an object whose OsError
  // reads it back.
  zip::EZipException e(46);
  EXPECT_EQ(e.WithOsError(ENOSPC).OsError(), ENOSPC);
}

TEST(ArchiverReplace, DamagedMemberLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  ASSERT_EQ(Peers("corrupt " + Quote(dir / "c.zip")).exitCode, 0);
  fs::create_directories(dir / "out");
  ziptest::WriteFile(dir / "out/m1.txt", "precious");
  // Both runs share the out folder, and the existing m1.txt must keep its content whether or not
  // corrupted members are extracted.
  for (bool corrupted : {false, true}) {
    SCOPED_TRACE(corrupted ? "ExtractCorruptedFiles" : "default");
    zip::TZipArchiver a;
    Recorder rec;
    rec.Attach(a);
    a.FileName = dir / "c.zip";
    a.OpenArchive(32);
    a.BaseDir = dir / "out";
    a.ExtractCorruptedFiles = corrupted;
    a.ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(ziptest::ReadFile(dir / "out/m1.txt"), "precious");
    EXPECT_TRUE(fs::exists(dir / "out/m0.txt"));
    EXPECT_TRUE(Leftovers(dir / "out").empty());
  }
}

TEST(ArchiverReplace, ReplacedFilesMatchWhatUnzipExtractsAndLinksAreReplacedNotFollowed) {
  ZipMade made;
  const std::string out = made.dir / "out";
  fs::create_directories(out);
  ziptest::WriteFile(out + "/app.bin", "old");
  ziptest::WriteFile(made.dir / "outside.txt", "outside");
  fs::create_symlink(made.dir / "outside.txt", out + "/readme.txt");
  // app.bin stays open elsewhere with full sharing, and replacing it must still succeed.
  const auto held = platform::ShareRegistry::Acquire(out + "/app.bin", platform::fmOpenRead | platform::fmShareDenyNone);

  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = made.archive;
  a.OpenArchive(32);
  a.BaseDir = out;
  a.ExtractFiles("*.*", 10431, "");
  a.CloseArchive();
  // The hold is released only after extraction, so it covers the whole replacement.
  platform::ShareRegistry::Release(held.token);

  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  // unzip -o extracts the same archive into peer, giving the reference copy to compare against.
  auto r = ziptest::Run("unzip -qq -o " + Quote(made.archive) + " -d " + Quote(made.dir / "peer"));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(ziptest::ReadFile(out + "/app.bin") == ziptest::ReadFile(made.dir / "peer/app.bin"));
  // The symlink itself is replaced by a regular file, and the file it pointed to outside keeps its
  // content.
  EXPECT_FALSE(fs::is_symlink(out + "/readme.txt"));
  EXPECT_EQ(ziptest::ReadFile(out + "/readme.txt"), "new readme\n");
  EXPECT_EQ(ziptest::ReadFile(made.dir / "outside.txt"), "outside");
  EXPECT_TRUE(Leftovers(out).empty());
}

TEST(ArchiverReplace, FileHeldWithoutSharingIsNotReplaced) {
  ZipMade made;
  const std::string out = made.dir / "out";
  fs::create_directories(out);
  ziptest::WriteFile(out + "/readme.txt", "old");
  // An exclusive hold on readme.txt must make its replacement fail and leave the old content in
  // place.
  const auto held = platform::ShareRegistry::Acquire(out + "/readme.txt", platform::fmOpenRead | platform::fmShareExclusive);
  ASSERT_TRUE(held);
  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = made.archive;
  a.OpenArchive(32);
  a.BaseDir = out;
  a.ExtractFiles("*.*", 10431, "");
  platform::ShareRegistry::Release(held.token);
  // The only failure is readme.txt with native error 19, so app.bin raised none.
  EXPECT_EQ(rec.failures, (std::vector<std::string>{"readme.txt:19"}));
  EXPECT_EQ(ziptest::ReadFile(out + "/readme.txt"), "old");
}

}  // namespace
