/*
 * Unit tests for the files layer: which second open the share registry grants or refuses, how it
 * treats different spellings of one file, File open errors and 64-bit I/O, how attributes map onto
 * owner write permission and file type, DOS date and time packing, clamping and local-time round
 * trips, temporary files, and the system-info service with its override guard. The registry is a
 * process-wide table, so every test releases each token it took and checks that OpenCount is back
 * to 0, leaving no entry that could refuse an open in a later test.
 */
#include "platform/files/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Gives each fixture test its own folder from mkdtemp, so paths never collide between tests or
// runs.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/files_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are given back before removal: a 0555 folder or a read-only file left by a test
    // would otherwise block remove_all.
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string Make(const std::string& name, const std::string& content = "data") {
    std::string p = dir + "/" + name;
    // The temporary stream closes at the end of the statement, so the content is on disk when Make
    // returns.
    std::ofstream(p) << content;
    return p;
  }
  std::string dir;
};

// Two open modes tried in turn on one file, and whether the second open is expected to be granted.
struct ShareCase {
  std::uint32_t first, second;
  bool granted;
};

// Example: ReadWrite|DenyWrite then Read|DenyWrite is refused: the second's read is allowed by the
// first's share, but the second's DenyWrite excludes the write the first already holds. A grant
// needs both directions to pass.
TEST_F(FilesTest, SecondOpenIsGrantedOnlyWhenBothSharesAllowTheOtherAccess) {
  const ShareCase cases[] = {
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyWrite, true},
      {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyNone, true},
      {fmOpenReadWrite | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyWrite, false},
      {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, false},  // 2nd denies the 1st's write
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
      {fmOpenWrite | fmShareDenyRead, fmOpenWrite | fmShareDenyRead, true},
      {fmCreate, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareCompat, fmOpenRead | fmShareCompat, false},
      {fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
  };
  std::string path = Make("shared.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
    ShareResult a = ShareRegistry::Acquire(path, c.first);
    ASSERT_TRUE(a);
    ShareResult b = ShareRegistry::Acquire(path, c.second);
    EXPECT_EQ(bool(b), c.granted);
    if (!c.granted) {
      EXPECT_EQ(b.error, ERROR_SHARING_VIOLATION);
    }
    // A refused result carries token 0, which Release ignores, so both tokens can be released
    // without a branch.
    ShareRegistry::Release(b.token);
    ShareRegistry::Release(a.token);
    EXPECT_EQ(ShareRegistry::OpenCount(path), 0);
  }
}

TEST_F(FilesTest, OneFileReachedByTwoSpellingsSharesOneEntry) {
  std::string path = Make("a.bin");
  fs::create_directory(dir + "/sub");
  fs::create_symlink(path, dir + "/link.bin");
  ShareResult a = ShareRegistry::Acquire(path, fmOpenRead | fmShareExclusive);
  ASSERT_TRUE(a);
  // The ../ spelling and the link must reach the same canonical key (folder device and inode plus
  // name), otherwise the exclusive open would not refuse them.
  EXPECT_FALSE(ShareRegistry::Acquire(dir + "/sub/../a.bin", fmOpenRead | fmShareDenyNone));
  EXPECT_FALSE(ShareRegistry::Acquire(dir + "/link.bin", fmOpenRead | fmShareDenyNone));
  ShareRegistry::Release(a.token);
  ShareResult again = ShareRegistry::Acquire(dir + "/link.bin", fmOpenRead | fmShareDenyNone);
  EXPECT_TRUE(again);
  ShareRegistry::Release(again.token);
  ShareRegistry::Release(again.token);  // a second release of the same token is harmless
  EXPECT_EQ(ShareRegistry::OpenCount(path), 0);
}

TEST_F(FilesTest, FileOpenErrorsAndShareHeldUntilClose) {
  File f;
  EXPECT_EQ(f.Open(dir + "/missing", fmOpenRead), ERROR_FILE_NOT_FOUND);
  // A folder opened as a file is reported as access denied, not as the errno of the failed call.
  EXPECT_EQ(f.Open(dir, fmOpenRead), ERROR_ACCESS_DENIED);

  std::string path = Make("x.bin", "hello");
  ASSERT_EQ(f.Open(path, fmOpenRead | fmShareDenyWrite), 0);
  File writer;
  EXPECT_EQ(writer.Open(path, fmOpenReadWrite | fmShareDenyNone), ERROR_SHARING_VIOLATION);
  // A refused create must not have truncated the file.
  EXPECT_EQ(writer.Open(path, fmCreate), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(fs::file_size(path), 5u);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf), "hello");
  f.Close();
  // Once f is closed its DenyWrite share is gone, so the same read-write open that was refused
  // before now succeeds.
  ASSERT_EQ(writer.Open(path, fmOpenReadWrite | fmShareDenyNone), 0);
  EXPECT_EQ(writer.Seek(0, 2), 5);
  EXPECT_EQ(writer.Write("!!", 2), 2);
  EXPECT_TRUE(writer.SetSize(3));
  EXPECT_EQ(writer.Size(), 3);
  // 5000000000 is beyond 32 bits; the position must come back unchanged, so no narrowing happens
  // on the way to lseek.
  EXPECT_EQ(writer.Seek(5000000000LL, 0), 5000000000LL);  // 64-bit positions
  EXPECT_TRUE(writer.Flush());
}

// The test name asks for refusal even under root, whom open(2) does not stop on permission bits,
// so the refusal is expected from the read-only attribute.
TEST_F(FilesTest, ReadOnlyFileRefusesWritersEvenForRoot) {
  std::string path = Make("ro.bin");
  ASSERT_TRUE(SetFileAttributes(path, faReadOnly));
  File f;
  EXPECT_EQ(f.Open(path, fmOpenReadWrite | fmShareDenyNone), ERROR_ACCESS_DENIED);
  EXPECT_EQ(f.Open(path, fmCreate), ERROR_ACCESS_DENIED);
  EXPECT_EQ(f.Open(path, fmOpenRead | fmShareDenyNone), 0);
  // A granted open holds one registry entry until Close releases it.
  EXPECT_EQ(ShareRegistry::OpenCount(path), 1);
  f.Close();
  EXPECT_EQ(ShareRegistry::OpenCount(path), 0);
}

// Only the owner's write bit decides faReadOnly: 0244 is writable although group and others cannot
// write, and 0466 is read-only although they can.
TEST_F(FilesTest, AttributesFollowOwnerWritePermissionAndFileType) {
  std::string file = Make("f.txt");
  fs::create_directory(dir + "/d");
  struct Case {
    std::string path;
    mode_t mode;
    std::uint32_t attributes;
  } cases[] = {
      {file, 0644, faArchive},
      {file, 0444, faArchive | faReadOnly},
      {file, 0244, faArchive},
      {file, 0466, faArchive | faReadOnly},
      {dir + "/d", 0755, faDirectory},
      {dir + "/d", 0555, faDirectory | faReadOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    EXPECT_EQ(GetFileAttributes(c.path), c.attributes);
  }
  EXPECT_EQ(GetFileAttributes(dir + "/none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(SetFileAttributes(dir + "/none", 0));

  // Starting from 0664, setting read-only clears every write bit (0444); clearing it gives back
  // only the owner's bit (0644), so the group's write is lost.
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  ASSERT_TRUE(SetFileAttributes(file, faReadOnly | faArchive));
  EXPECT_EQ(GetUnixMode(file) & 0777, 0444u);  // every write bit goes
  ASSERT_TRUE(SetFileAttributes(file, faArchive));
  EXPECT_EQ(GetUnixMode(file) & 0777, 0644u);  // only the owner's comes back
  ASSERT_TRUE(SetUnixMode(file, 0755));
  EXPECT_EQ(GetUnixMode(file) & 0777, 0755u);
}

// Worked example: 2026-12-12 packs as (46 << 9) | (12 << 5) | 12 = 0x5D8C, and 13:40:36 as (13 <<
// 11) | (40 << 5) | 18 = 0x6D12.
TEST(DosDateTime, EncodesFieldsAndClampsToTheRepresentableRange) {
  struct Case {
    DosFields in;
    std::uint32_t dos;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x00210000},
      {{2026, 12, 12, 13, 40, 36}, 0x5D8C6D12},
      {{2026, 12, 12, 13, 40, 37}, 0x5D8C6D12},  // odd seconds round down
      {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
      {{2107, 12, 31, 23, 59, 59}, 0xFF9FBF7D},
      {{1979, 12, 31, 23, 59, 59}, 0x00210000},  // before 1980: the first moment
      {{1601, 1, 1, 0, 0, 0}, 0x00210000},
      {{2108, 1, 1, 0, 0, 0}, 0xFF9FBF7D},       // after 2107: the last
      {{2000, 2, 30, 25, 61, 75}, 0x285DBF7D},   // 29/02/2000 23:59:58
      {{2001, 2, 29, 0, 0, 0}, 0x2A5C0000},      // 28/02/2001
      {{2001, 0, 0, 0, 0, 0}, 0x2A210000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.year << "-" << c.in.month << "-" << c.in.day << " " << c.in.hour
                                      << ":" << c.in.minute << ":" << c.in.second);
    EXPECT_EQ(EncodeDosDateTime(c.in), c.dos);
  }
}

// Each packed value must decode to in-range fields and convert to a time_t without throwing, even
// with month 0 or minute 63.
TEST(DosDateTime, InvalidFieldsDecodeIntoRangeWithoutRaising) {
  struct Case {
    std::uint32_t dos;
    DosFields out;
  } cases[] = {
      {0x00000000, {1980, 1, 1, 0, 0, 0}},         // month 0, day 0
      {0x5D8C6D12, {2026, 12, 12, 13, 40, 36}},
      {0x01FFFFFF, {1980, 12, 31, 23, 59, 58}},    // month 15, hour 31, minute 63, second 62
      {0x2A5D0000, {2001, 2, 28, 0, 0, 0}},        // 29/02 of a non-leap year
      {0x28BF0000, {2000, 5, 31, 0, 0, 0}},        // 31/05 is fine; month 5
      {0x289F0000, {2000, 4, 30, 0, 0, 0}},        // 31/04 -> 30/04
      {0xFFFFFFFF, {2107, 12, 31, 23, 59, 58}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.dos);
    DosFields f = DecodeDosDateTime(c.dos);
    EXPECT_EQ(f.year, c.out.year);
    EXPECT_EQ(f.month, c.out.month);
    EXPECT_EQ(f.day, c.out.day);
    EXPECT_EQ(f.hour, c.out.hour);
    EXPECT_EQ(f.minute, c.out.minute);
    EXPECT_EQ(f.second, c.out.second);
    EXPECT_NO_THROW(DosDateTimeToTime(c.dos));
  }
}

TEST_F(FilesTest, FileDateRoundTripsThroughDosFormInLocalTime) {
  // tzset is needed after setenv so the local-time conversions see the new zone; the expected
  // values below hold only for this zone.
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  std::string path = Make("dated.txt");
  // Winter, summer, the last DOS second.
  for (std::uint32_t dos : {0x5D8C6D12u, 0x5CE78C21u, 0xFF9FBF7Du, 0x00210000u}) {
    SCOPED_TRACE(::testing::Message() << std::hex << dos);
    ASSERT_TRUE(SetFileDosDateTime(path, dos));
    EXPECT_EQ(FileAgeDos(path), dos);
    // Converting to time_t and back must be exact, including the first and last representable DOS
    // moments.
    EXPECT_EQ(TimeToDosDateTime(DosDateTimeToTime(dos)), dos);
  }
  // 12/12/2026 13:40:36 in Paris is 12:40:36 UTC.
  EXPECT_EQ(DosDateTimeToTime(0x5D8C6D12), std::time_t(1797079236));
  EXPECT_EQ(FileAgeDos(dir + "/none"), 0xFFFFFFFFu);
  unsetenv("TZ");
  tzset();
}

TEST_F(FilesTest, TempFilesAreNewEmptyAndUnique) {
  std::string a = CreateTempFile(dir, "FC");
  // The trailing slash must not double: both names are expected to start with dir + "/FC".
  std::string b = CreateTempFile(dir + "/", "FC");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.rfind(dir + "/FC", 0), 0u) << p;
    EXPECT_TRUE(fs::is_regular_file(p));
    EXPECT_EQ(fs::file_size(p), 0u);
  }
  EXPECT_EQ(CreateTempFile(dir + "/no/such/folder", "FC"), "");
  setenv("TMPDIR", dir.c_str(), 1);
  EXPECT_EQ(TempFolder(), dir + "/");
  // An empty folder falls back to TempFolder, which now comes from TMPDIR.
  std::string c = CreateTempFile("", "FC");
  EXPECT_EQ(c.rfind(dir + "/FC", 0), 0u) << c;
  unsetenv("TMPDIR");
  EXPECT_EQ(TempFolder(), "/tmp/");
}

// Runs against the host itself, so it asserts only what any mounted Linux system answers.
TEST(SystemInfo, RealSystemAnswersForMountedFileSystems) {
  RealSystemInfo real;
  EXPECT_GT(real.FreeSpace("/tmp"), 0);
  EXPECT_GT(real.FreeSpace("/tmp/does/not/exist/yet.zip"), 0);  // the nearest existing folder
  EXPECT_GT(real.AvailableMemory(), 0u);
  if (fs::exists("/dev/shm")) {
    EXPECT_EQ(real.GetDriveType("/dev/shm/x.zip"), DriveType::RamDisk);
  }
  EXPECT_NE(real.GetDriveType("/"), DriveType::Removable);
  // The real service refuses every label change.
  EXPECT_FALSE(real.SetVolumeLabel("/", "pkback# 001"));
}

// Guards nest: destroying the inner one restores the outer fake, not the real service, and the
// last one restores the real service.
TEST(SystemInfo, OverrideInstallsAFakeAndRestoresTheRealOneInOrder) {
  SystemInfo* real = &System();
  FakeSystemInfo outer, inner;
  outer.removablePrefix = "/media/floppy/";
  inner.freeSpace = 1234;
  {
    SystemInfoOverride o1(&outer);
    EXPECT_EQ(System().GetDriveType("/media/floppy/a.zip"), DriveType::Removable);
    EXPECT_EQ(System().GetDriveType("/media/other/a.zip"), DriveType::Fixed);
    {
      SystemInfoOverride o2(&inner);
      EXPECT_EQ(System().FreeSpace("/x"), 1234);
    }
    EXPECT_EQ(&System(), &outer);
    // The fake accepts a label only while labelWritable is set; a refused write leaves the earlier
    // label in place.
    EXPECT_TRUE(System().SetVolumeLabel("/media/floppy/", "pkback# 001"));
    outer.labelWritable = false;
    EXPECT_FALSE(System().SetVolumeLabel("/media/floppy/", "pkback# 002"));
    EXPECT_EQ(outer.label, "pkback# 001");
  }
  EXPECT_EQ(&System(), real);
}

}  // namespace
