// Volumes: their names, reading an archive split by a peer, new volumes on removable disks
// (through the drive-info fake), their labels, the free-space rule and writing across volumes.
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "toolkit/classes.h"
#include "unit_archiver_fixture.h"
#include "zip/exceptions.h"
#include "zip/volumes.h"

namespace {

using namespace archivertest;
using ziptest::ScratchDir;

// One row of the name table: mode, the advanced-naming flag, the self-extracting flag, the volume
// index and the archive name go into VolumeFileName, and expected is the exact path it must
// return.
struct NameCase {
  zip::TZipSpanningMode mode;
  bool advanced;
  bool sfx;
  int volume;
  const char* name;
  const char* expected;
};

class VolumeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(VolumeNames, FollowTheScheme) {
  const NameCase c = GetParam();
  zip::TZipVolumeNaming naming{c.mode, c.advanced, c.sfx};
  EXPECT_EQ(zip::VolumeFileName(c.name, c.volume, naming), c.expected);
}

// Worked cases: with plain splitting, index 0 gives .Z01 and 99 gives .Z100, so the suffix is
// index plus one and is not limited to two digits. Advanced naming pads to three digits (11 gives
// _012). Index -1 keeps data.zip but turns setup.exe into setup.ZIP. Spanning without advanced
// naming keeps the name, or .exe when self-extracting. smNone ignores the index.
INSTANTIATE_TEST_SUITE_P(
    Schemes, VolumeNames,
    ::testing::Values(NameCase{zip::smSplitting, false, false, 0, "/d/data.zip", "/d/data.Z01"},
                      NameCase{zip::smSplitting, false, false, 1, "/d/data.zip", "/d/data.Z02"},
                      NameCase{zip::smSplitting, false, false, 99, "/d/data.zip", "/d/data.Z100"},
                      NameCase{zip::smSplitting, true, false, 0, "/d/data.zip", "/d/data_001.zip"},
                      NameCase{zip::smSplitting, true, false, 11, "/d/data.zip", "/d/data_012.zip"},
                      NameCase{zip::smSplitting, true, true, 0, "/d/setup.exe", "/d/setup.exe"},
                      NameCase{zip::smSplitting, false, true, 1, "/d/setup.exe", "/d/setup.Z02"},
                      NameCase{zip::smSplitting, false, true, -1, "/d/setup.exe", "/d/setup.ZIP"},
                      NameCase{zip::smSplitting, false, false, -1, "/d/data.zip", "/d/data.zip"},
                      NameCase{zip::smSpanning, true, false, 0, "/a/data.zip", "/a/data_001.zip"},
                      NameCase{zip::smSpanning, false, false, 4, "/a/data.zip", "/a/data.zip"},
                      NameCase{zip::smSpanning, false, true, 4, "/a/data.zip", "/a/data.exe"},
                      NameCase{zip::smNone, true, false, 3, "/d/data.zip", "/d/data.zip"}));

// With the last argument true, the names are checked on disk. Only data.Z01 exists, so volume 0
// falls back to the plain scheme although advanced naming was asked for. For volume 1 neither
// data.Z02 nor data_002.zip exists, and the advanced name stands.
TEST(VolumeNames, OtherSchemeWhenTheFirstIsMissing) {
  ScratchDir dir;
  ziptest::WriteFile(dir / "data.Z01", "x");
  zip::TZipVolumeNaming naming{zip::smSplitting, true, false};
  EXPECT_EQ(zip::VolumeFileName(dir / "data.zip", 0, naming, true), dir / "data.Z01");
  EXPECT_EQ(zip::VolumeFileName(dir / "data.zip", 1, naming, true), dir / "data_002.zip") << "neither exists";
  // The label carries the index plus one in three digits, the same number as the advanced file
  // name.
  EXPECT_EQ(zip::SpannedVolumeLabel(0), "pkback# 001");
}

TEST(ArchiverVolumes, ReadsAnArchiveSplitByAPeer) {
  ScratchDir dir;
  ASSERT_EQ(Peers("tree " + ziptest::Quote(dir / "src")).exitCode, 0);
  // The peer's 64 KiB split must give at least sp.z01, sp.z02 and sp.zip, so that extraction has
  // to pass through several volumes.
  ASSERT_EQ(ziptest::Run("cd " + ziptest::Quote(dir / "src") + " && zip -q -r -s 64k ../sp.zip .").exitCode, 0);
  ASSERT_TRUE(fs::exists(dir / "sp.z02"));
  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = dir / "sp.zip";
  a.OpenArchive(32);
  EXPECT_EQ(a.SpanningMode(), zip::smSplitting);
  a.BaseDir = dir / "out";
  a.ExtractFiles("*.*", 10431, "");
  a.CloseArchive();
  // The streamed message is only built when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  const auto src = Snapshot(dir / "src");
  const auto got = Snapshot(dir / "out");
  EXPECT_EQ(got.size(), src.size());
  // Every source file must come out under its own name with identical bytes, and the size check
  // above rules out extra files.
  for (const auto& [name, content] : src) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_TRUE(it->second == content) << name;
  }
}

TEST(ArchiverVolumes, MissingVolumeFailsItsItemsWithoutABox) {
  ScratchDir dir;
  ASSERT_EQ(Peers("tree " + ziptest::Quote(dir / "src")).exitCode, 0);
  ASSERT_EQ(ziptest::Run("cd " + ziptest::Quote(dir / "src") + " && zip -q -r -s 64k ../sp.zip .").exitCode, 0);
  // Removing the first volume leaves the directory readable, so the archive still opens and only
  // the members stored there fail.
  fs::remove(dir / "sp.z01");
  DialogScript dialogs;
  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = dir / "sp.zip";
  a.OpenArchive(32);  // the directory lies on the last volumes
  a.BaseDir = dir / "out";
  a.ExtractFiles("*.*", 10431, "");
  ASSERT_FALSE(rec.failures.empty());
  // Each failure reported for those members must end in native error 45. With no answers scripted
  // in DialogScript, no box may be shown.
  for (const auto& f : rec.failures) EXPECT_EQ(f.substr(f.size() - 3), ":45") << f;
  EXPECT_TRUE(dialogs.shown.empty());
}

// New volumes of a spanned archive on a removable disk.
class SpannedCreation : public ::testing::Test {
 protected:
  // The scratch directory is reported as removable by the fake with 1 MiB free, so opening in
  // spanning mode goes through the blank-disk request and the label write.
  void SetUp() override {
    fake_.removablePrefix = dir_.Path();
    fake_.freeSpace = 1 << 20;
    a_.SetSpanningMode(zip::smSpanning);
    a_.FileName = dir_ / "data.zip";
  }
  // Members are built in declaration order: fake_ exists before override_ takes its address, and
  // a_ is made while the override is active. They are destroyed in reverse, so a_ goes first while
  // the fake is still installed.
  ScratchDir dir_;
  platform::FakeSystemInfo fake_;
  platform::SystemInfoOverride override_{&fake_};
  zip::TZipArchiver a_;
};

TEST_F(SpannedCreation, FirstDiskIsNamedAndLabelled) {
  std::vector<std::string> asked;
  a_.OnRequestBlankVolume = [&](zip::TZipBaseArchiver*, int n, std::string& name, bool&) {
    asked.push_back(std::to_string(n) + ":" + fs::path(name).filename().string());
  };
  a_.OpenArchive(-1);
  // A single request is expected, numbered 1 and naming data_001.zip, and the fake receives the
  // matching label.
  EXPECT_EQ(asked, (std::vector<std::string>{"1:data_001.zip"}));
  EXPECT_EQ(a_.CurrentVolumeFileName(), dir_ / "data_001.zip");
  EXPECT_EQ(fake_.label, "pkback# 001");
  a_.CloseArchive();
  // The only disk holds the directory, so it takes the archive's name and reopens.
  EXPECT_FALSE(fs::exists(dir_ / "data_001.zip"));
  // The empty archive starts with the end-of-central-directory signature.
  EXPECT_EQ(ziptest::ReadFile(dir_ / "data.zip").substr(0, 4), "PK\x05\x06");
}

// Several disks: the last one takes the archive's name, and the archive reopens by it, read by
// the engine disk by disk and by 7-Zip and Python once the disks are joined.
TEST_F(SpannedCreation, SpannedArchiveReopensByItsName) {
  ASSERT_EQ(Peers("tree " + ziptest::Quote(dir_ / "src")).exitCode, 0);
  // Volumes of 100000 bytes split the tree over at least three disks before the last one, which is
  // named data.zip.
  a_.SpanningOptions().AdvancedNaming = true;
  a_.SpanningOptions().VolumeSize = zip::vsCustom;
  a_.SpanningOptions().SetCustomVolumeSize(100000);
  a_.OnRequestBlankVolume = [](zip::TZipBaseArchiver*, int, std::string&, bool&) {};
  a_.BaseDir = dir_ / "src";
  a_.Options().Recurse = true;
  a_.OpenArchive(-1);
  a_.BeginUpdate();
  a_.AddFiles("*.*");
  a_.EndUpdate();
  a_.CloseArchive();
  ASSERT_TRUE(fs::exists(dir_ / "data_001.zip"));
  ASSERT_TRUE(fs::exists(dir_ / "data_003.zip"));
  ASSERT_TRUE(fs::exists(dir_ / "data.zip"));
  // The count starts at 1 and steps past each data_00N.zip. When data_001 to data_003 exist it
  // stops at 4, which also counts data.zip.
  int disks = 1;
  while (fs::exists(dir_ / ("data_00" + std::to_string(disks) + ".zip"))) ++disks;  // last is data.zip

  // Each box asking for the next disk is answered OK, up to 64 of them.
  DialogScript dialogs(std::vector<int>(64, toolkit::mrOk));
  zip::TZipArchiver r;
  Recorder rec;
  rec.Attach(r);
  r.FileName = dir_ / "data.zip";
  // The reader needs the same mode and naming to find data_00N.zip from data.zip.
  r.SetSpanningMode(zip::smSpanning);
  r.SpanningOptions().AdvancedNaming = true;
  r.OpenArchive(32);
  r.BaseDir = dir_ / "ours";
  r.ExtractFiles("*.*", 10431, "");
  r.CloseArchive();
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  const auto want = Snapshot(dir_ / "src");
  EXPECT_TRUE(Snapshot(dir_ / "ours") == want);

  // The join script takes the output path and then the disks in order, with data.zip last.
  std::string join = ziptest::Python() + " " + ziptest::Quote(ziptest::FixtureScript("join_split.py")) + " " +
                     ziptest::Quote(dir_ / "joined.zip");
  // The loop bound excludes data.zip, which was counted in disks, so each numbered volume is
  // passed once.
  for (int i = 1; i < disks; ++i) join += " " + ziptest::Quote(dir_ / ("data_00" + std::to_string(i) + ".zip"));
  join += " " + ziptest::Quote(dir_ / "data.zip");
  const auto joined = ziptest::Run(join);
  ASSERT_EQ(joined.exitCode, 0) << joined.output;
  const auto seven = ziptest::Run("7zz x -y -bd " + ziptest::Quote(dir_ / "joined.zip") + " -o" +
                                  ziptest::Quote(dir_ / "7zz"));
  EXPECT_EQ(seven.exitCode, 0) << seven.output;
  EXPECT_TRUE(Snapshot(dir_ / "7zz") == want);
  const auto python = Peers("extract " + ziptest::Quote(dir_ / "joined.zip") + " " + ziptest::Quote(dir_ / "py"));
  EXPECT_EQ(python.exitCode, 0) << python.output;
  EXPECT_TRUE(Snapshot(dir_ / "py") == want);
}

// The boundary lies at 65536 bytes free. That amount is refused and reported through OnDiskFull,
// while one byte more is accepted with no report.
TEST_F(SpannedCreation, DiskWithTooLittleRoomIsRefused) {
  struct Case {
    std::int64_t free;
    bool diskFullAsked;
  } cases[] = {{65536, true}, {65537, false}};
  for (const auto& c : cases) {
    // A fresh archiver for each case; cancelling in OnDiskFull makes OpenArchive throw.
    zip::TZipArchiver a;
    a.SetSpanningMode(zip::smSpanning);
    a.FileName = dir_ / "data.zip";
    fake_.freeSpace = c.free;
    int full = 0;
    a.OnRequestBlankVolume = [](zip::TZipBaseArchiver*, int, std::string&, bool&) {};
    a.OnDiskFull = [&](zip::TZipBaseArchiver*, int n, const std::string&, bool& cancel) {
      EXPECT_EQ(n, 1);
      ++full;
      cancel = true;
    };
    if (c.diskFullAsked) {
      try {
        a.OpenArchive(-1);
        FAIL() << "accepted a disk with " << c.free << " bytes free";
      } catch (const zip::EZipException& e) {
        EXPECT_EQ(e.NativeError(), 45);
      }
      // The disk-full handler runs exactly once before the cancel ends the open.
      EXPECT_EQ(full, 1);
    } else {
      a.OpenArchive(-1);
      EXPECT_EQ(full, 0);
      a.CloseArchive();
    }
  }
}

TEST_F(SpannedCreation, DefaultBoxesAskForTheDisk) {
  // With no handlers set, the default boxes appear. OK answers the disk request, and Cancel on the
  // disk-full box ends the open with an exception.
  fake_.freeSpace = 1000;
  DialogScript dialogs({toolkit::mrOk, toolkit::mrCancel});
  a_.SpanningOptions().VolumeSize = zip::vs1_44MB;
  EXPECT_THROW(a_.OpenArchive(-1), zip::EZipException);
  // The required space, 1457664, is the volume size chosen by vs1_44MB, compared against the
  // fake's 1000 free bytes.
  const std::vector<std::string> want = {
      "Please insert a blank disk #1",
      "Disk is full. Required free space: 1457664 bytes, but available only: 1000 bytes. Clean the disk or find "
      "another blank disk"};
  EXPECT_EQ(dialogs.shown, want);
}

TEST(ArchiverVolumes, WritesAcrossSplitVolumesOfAFixedSize) {
  ScratchDir dir;
  zip::TZipArchiver a;
  a.SetSpanningMode(zip::smSplitting);
  a.SpanningOptions().VolumeSize = zip::vsCustom;
  a.SpanningOptions().SetCustomVolumeSize(65536);
  a.FileName = dir / "big.zip";
  a.OpenArchive(-1);
  std::string data(150000, '\0');
  // The pattern does not repeat in step with the volume size, so a chunk written to the wrong
  // place or twice breaks the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  zip::TZipVolumeNumberInfo v;
  v.SetFirst(true);
  toolkit::TStream* stream = a.ArchiveStream();
  a.WriteAllAcrossVolumes(data.data(), std::int64_t(data.size()), nullptr, -1, v, stream);
  a.CloseArchive();
  const std::string v1 = ziptest::ReadFile(dir / "big_001.zip");
  const std::string v2 = ziptest::ReadFile(dir / "big_002.zip");
  const std::string v3 = ziptest::ReadFile(dir / "big_003.zip");
  EXPECT_EQ(v1.size(), 65536u);
  EXPECT_EQ(v2.size(), 65536u);
  // 150000 bytes fill two volumes of 65536 and leave 18928 for the third. Only that prefix of the
  // third volume is compared, because the archive is closed after it.
  EXPECT_EQ(v1 + v2 + v3.substr(0, 150000 - 2 * 65536), data);
}

TEST(ArchiverVolumes, TemporaryFilesLieInTempDir) {
  ScratchDir dir;
  zip::TZipArchiver a;
  a.TempDir = dir.Path();
  const std::string temp = a.MakeTempFileName();
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.Path()));
  // The rfind at position 0 checks that the name begins with FC, and the file must already exist
  // once its name is returned.
  EXPECT_EQ(fs::path(temp).filename().string().rfind("FC", 0), 0u);
  EXPECT_TRUE(fs::exists(temp));
}

}  // namespace
