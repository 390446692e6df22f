// Adding files and folders from disk, replacing changed files and deleting items, each
// committed and then tested and extracted by every peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "commit_fixture.h"
#include "platform/files/files.h"
#include "zip/exceptions.h"
#include "zip/records.h"

namespace {

using namespace committest;
using archivertest::Recorder;
using ziptest::ScratchDir;
namespace fs = std::filesystem;

// A fresh copy of the fixture tree (one file with an unusual mode besides run.sh).
std::string MakeTree(const ScratchDir& dir, const std::string& name = "src") {
  const std::string src = dir / name;
  // A failed tree script is reported but does not stop the test.
  const auto made = archivertest::Peers("tree " + Quote(src));
  EXPECT_EQ(made.exitCode, 0) << made.output;
  // Written after the script runs; chmod then sets the 0640 mode that the peers must reproduce.
  ziptest::WriteFile(src + "/sub/private.key", "secret key material\n");
  ::chmod((src + "/sub/private.key").c_str(), 0640);
  return src;
}

// A set, so comparisons ignore the order of items.
std::set<std::string> Names(zip::TZipBaseArchiver& a) {
  std::set<std::string> out;
  for (int i = 0; i < a.FileCount(); ++i) out.insert(a.Item(i).Name);
  return out;
}

// Adds fileMask under base to a new archive and commits it.
void CreateArchive(zip::TZipArchiver& a, const std::string& archive, const std::string& base,
                   const std::string& mask = "*.*") {
  // Items may only be added between BeginUpdate and EndUpdate, as AddingWithoutAnUpdateIsRefused
  // checks; EndUpdate commits them to FileName.
  a.FileName = archive;
  a.BaseDir = base;
  a.OpenArchive();
  a.BeginUpdate();
  a.AddFiles(mask);
  a.EndUpdate();
}

// One parameter set: a compression mode (0 stores), a password (empty for none), a Zip64 mode, and
// a name used to label the test instance.
struct AddCase {
  const char* name;
  int mode;
  const char* password;
  zip::TZip64Mode zip64;
};

class AddTree : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddTree, EveryPeerExtractsTheTreeByteForByte) {
  const AddCase c = GetParam();
  ScratchDir dir;
  const std::string src = MakeTree(dir);
  const std::string archive = dir / "new.zip";
  zip::TZipArchiver a;
  a.SetCompressionMode(c.mode);
  a.SetPassword(c.password);
  a.SetZip64Mode(c.zip64);
  Recorder rec;
  rec.Attach(a);
  CreateArchive(a, archive, src);
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  a.CloseArchive();

  // Every peer must test the archive and extract the same tree as src, file modes included.
  const auto problems = PeerProblems(archive, src, dir / "out", c.password);
  EXPECT_TRUE(problems.empty()) << Join(problems);

  // Our own reading agrees, and the records say what was asked for.
  zip::TZipArchiver b;
  b.SetPassword(c.password);
  Recorder check;
  check.Attach(b);
  b.FileName = archive;
  b.OpenArchive();
  b.TestFiles("*.*");
  EXPECT_TRUE(check.failures.empty()) << check.failures.front();
  // Folders appear with a trailing '/', the empty folder included, and nested names use '/'
  // separators.
  EXPECT_EQ(Names(b), (std::set<std::string>{"empty folder/", "plain.txt", "readme.txt", "run.sh", "sub/",
                                             "sub/deeper/", "sub/deeper/noext", "sub/empty.dat",
                                             "sub/private.key", "sub/random.bin"}));
  for (int i = 0; i < b.FileCount(); ++i) {
    const zip::TDirItem item = b.Item(i);
    SCOPED_TRACE(item.Name);
    // Folder items must be stored and unencrypted whatever mode and password the case uses.
    if (item.IsDirectory()) {
      EXPECT_EQ(item.Header.Method, zip::kMethodStored);
      EXPECT_EQ(item.Header.Flags & zip::kFlagEncrypted, 0);
      continue;
    }
    // An empty file is stored whatever the mode says.
    const bool stored = c.mode == 0 || item.UncompressedSize() == 0;
    EXPECT_EQ(item.Header.Method, stored ? zip::kMethodStored : zip::kMethodDeflate);
    // *c.password != 0 is true for any non-empty password.
    EXPECT_EQ((item.Header.Flags & zip::kFlagEncrypted) != 0, *c.password != 0);
    // The high byte of VersionMadeBy is the host system.
    EXPECT_EQ(item.Header.VersionMadeBy >> 8, zip::kHostUnix);
    // Only the zmAlways case may produce Zip64 items; with zmAuto these small files need none.
    EXPECT_EQ(item.Zip64, c.zip64 == zip::zmAlways);
    // MemberBytes throws unless a valid local header sits at the recorded offset, so this also
    // checks each item's offset.
    const std::string member = ziptest::MemberBytes(archive, item);
    EXPECT_EQ(member.size(), item.CompressedSize());
  }
  // In the standard local header the compressed size is at 18, the uncompressed size at 22, the
  // name length at 26 and the extra length at 28, and the extra field starts at 30 plus the name
  // length. Both sizes must hold the escape value. The extra field must be 20 bytes long (a 4-byte
  // block header and two 8-byte sizes), and its first block must have id 1, the Zip64 block.
  if (c.zip64 == zip::zmAlways) {
    // Every local header carries the Zip64 block and escaped sizes.
    const std::string bytes = ziptest::ReadFile(archive);
    for (int i = 0; i < b.FileCount(); ++i) {
      const auto off = b.Item(i).LocalHeaderOffset();
      const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + off;
      EXPECT_EQ(zip::GetLE32(p + 18), zip::kEscape32);
      EXPECT_EQ(zip::GetLE32(p + 22), zip::kEscape32);
      EXPECT_EQ(zip::GetLE16(p + 28), 20);
      EXPECT_EQ(zip::GetLE16(p + 30 + zip::GetLE16(p + 26)), 1);
    }
  }
}

// Covers stored, fastest and best deflate, encryption of stored and of deflated data (one password
// contains a space), and forced Zip64.
INSTANTIATE_TEST_SUITE_P(Modes, AddTree,
                         ::testing::Values(AddCase{"stored", 0, "", zip::zmDisabled},
                                           AddCase{"fastest", 1, "", zip::zmDisabled},
                                           AddCase{"best", 9, "", zip::zmAuto},
                                           AddCase{"encrypted_stored", 0, "s3cret", zip::zmDisabled},
                                           AddCase{"encrypted_deflated", 6, "pa ss", zip::zmDisabled},
                                           AddCase{"zip64_always", 6, "", zip::zmAlways}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
  const char* mask;
  const char* exclusion;
  bool recurse;
  zip::TZipStorePathMode storePath;
  std::set<std::string> expected;
};

TEST(ArchiverAdd, MasksRecursionAndStoredPaths) {
  ScratchDir dir;
  const std::string src = MakeTree(dir);
  // Under spFullPath the whole source path is stored without its leading '/', because stored names
  // never begin with '/'.
  const std::string full = src.substr(1) + "/";
  const std::vector<MaskCase> cases = {
      {"*.txt", "", true, zip::spRelativePath, {"plain.txt", "readme.txt"}},
      {"*.txt", "", false, zip::spRelativePath, {"plain.txt", "readme.txt"}},
      {"*.*", "", false, zip::spRelativePath, {"plain.txt", "readme.txt", "run.sh"}},
      {"*", "*.bin", true, zip::spRelativePath,
       {"empty folder/", "plain.txt", "readme.txt", "run.sh", "sub/", "sub/deeper/", "sub/deeper/noext",
        "sub/empty.dat", "sub/private.key"}},
      {"sub/*.*", "", false, zip::spRelativePath,
       {"sub/empty.dat", "sub/private.key", "sub/random.bin"}},
      {"sub/*.*", "", true, zip::spNoPath, {"deeper/", "noext", "empty.dat", "private.key", "random.bin"}},
      {"sub/deeper/*", "", true, zip::spFullPath, {full + "sub/deeper/noext"}},
      {"nothing*.xyz", "", true, zip::spRelativePath, {}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " recurse " + std::to_string(c.recurse) + " path " +
                 std::to_string(c.storePath));
    const std::string archive = dir / "masks.zip";
    // Removed so that each case builds a new archive instead of adding to the previous one.
    fs::remove(archive);
    zip::TZipArchiver a;
    a.Options().Recurse = c.recurse;
    a.Options().StorePath = c.storePath;
    a.FileName = archive;
    a.BaseDir = src;
    a.OpenArchive();
    a.BeginUpdate();
    // The third argument excludes matches; e.g. '*.bin' drops sub/random.bin even while recursing.
    a.AddFiles(c.mask, 10431, c.exclusion);
    a.EndUpdate();
    EXPECT_EQ(Names(a), c.expected);
    a.CloseArchive();
    zip::TZipArchiver b;
    b.FileName = archive;
    b.OpenArchive();
    EXPECT_EQ(Names(b), c.expected);
    // The peer lists the same names.
    if (!c.expected.empty()) {
      auto listing = ziptest::Run("unzip -Z1 " + Quote(archive));
      EXPECT_EQ(listing.exitCode, 0) << listing.output;
      std::set<std::string> listed;
      std::size_t start = 0;
      for (auto nl = listing.output.find('\n'); nl != std::string::npos; nl = listing.output.find('\n', start)) {
        listed.insert(listing.output.substr(start, nl - start));
        start = nl + 1;
      }
      EXPECT_EQ(listed, c.expected);
    }
  }
}

TEST(ArchiverAdd, NeverAddsTheArchiveToItselfNorFollowsLinksOut) {
  ScratchDir dir;
  const std::string src = MakeTree(dir);
  ziptest::WriteFile(dir / "outside/secret.txt", "outside");
  // A folder link inside src pointing outside it; nothing reached through it may be archived.
  fs::create_directory_symlink(dir / "outside", src + "/link");
  // The archive lies inside the folder being added.
  const std::string archive = src + "/inside.zip";
  zip::TZipArchiver a;
  // Only the archive itself could match '*.zip', so the first commit leaves the archive empty.
  CreateArchive(a, archive, src, "*.zip");
  EXPECT_TRUE(Names(a).empty());
  a.BeginUpdate();
  a.AddFiles("*.*");
  a.EndUpdate();
  const auto names = Names(a);
  EXPECT_EQ(names.count("inside.zip"), 0u);
  for (const auto& n : names) EXPECT_EQ(n.find("secret"), std::string::npos) << n;
  a.CloseArchive();
  EXPECT_EQ(ziptest::Run("unzip -tq " + Quote(archive)).exitCode, 0);
}

TEST(ArchiverAdd, AddingWithoutAnUpdateIsRefused) {
  ScratchDir dir;
  const std::string src = MakeTree(dir);
  zip::TZipArchiver a;
  a.FileName = dir / "x.zip";
  a.BaseDir = src;
  a.OpenArchive();
  // AddFiles outside BeginUpdate/EndUpdate must throw EZipException and leave no items.
  try {
    a.AddFiles("*.*");
    FAIL() << "no exception";
  } catch (const zip::EZipException& e) {
    EXPECT_EQ(e.NativeError(), 25);
  }
  EXPECT_EQ(a.FileCount(), 0);
}

// Replaces one changed file among many: only it is compressed again, everything in front of it
// stays byte for byte, and the peers see the new content.
TEST(ArchiverAdd, UpdateReplacesChangedFilesOnly) {
  ScratchDir dir;
  const std::string src = MakeTree(dir);
  const std::string archive = dir / "upd.zip";
  // Every file archived a day old; one changed now.
  const std::uint32_t dayOld = platform::TimeToDosDateTime(std::time(nullptr) - 86400);
  for (auto& e : fs::recursive_directory_iterator(src)) {
    if (e.is_regular_file()) platform::SetFileDosDateTime(e.path().string(), dayOld);
  }
  {
    zip::TZipArchiver a;
    CreateArchive(a, archive, src);
  }
  const std::string before = ziptest::ReadFile(archive);
  zip::TZipArchiver a;
  a.FileName = archive;
  a.BaseDir = src;
  a.OpenArchive();
  int changedIndex = -1;
  for (int i = 0; i < a.FileCount(); ++i) {
    if (a.Item(i).Name == "sub/deeper/noext") changedIndex = i;
  }
  ASSERT_GE(changedIndex, 0);
  // Everything in front of this offset must survive the update byte for byte.
  const auto changedOffset = a.Item(changedIndex).LocalHeaderOffset();
  ziptest::WriteFile(src + "/sub/deeper/noext", "changed content, longer than before " + std::string(5000, 'x'));
  // Dated now, so it is newer than the day-old copy in the archive.
  platform::SetFileDosDateTime(src + "/sub/deeper/noext", platform::NowDosDateTime());
  a.Options().OverwriteMode = zip::omIfNewer;
  Recorder rec;
  rec.Attach(a);
  a.BeginUpdate();
  a.UpdateFiles("*.*");
  a.EndUpdate();
  a.CloseArchive();
  std::vector<std::string> written;
  // Keeps the log lines that start a file's progress. Exactly one is expected, for the changed
  // file, and it names the file with '\' separators.
  for (const auto& line : rec.log) {
    if (line.rfind("file ", 0) == 0 && line.find(" 0 start") != std::string::npos) written.push_back(line);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"file sub\\deeper\\noext 0 start"}));
  const std::string after = ziptest::ReadFile(archive);
  EXPECT_EQ(after.substr(0, changedOffset), before.substr(0, changedOffset));
  // The replaced member is longer, so the bytes past the kept prefix must differ.
  EXPECT_TRUE(after != before);
  const auto problems = PeerProblems(archive, src, dir / "out");
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

// Adding a file under a name the archive holds replaces it rather than duplicating it.
TEST(ArchiverAdd, AddingAnExistingNameReplacesIt) {
  ScratchDir dir;
  const std::string src = MakeTree(dir);
  const std::string archive = dir / "again.zip";
  zip::TZipArchiver a;
  CreateArchive(a, archive, src);
  // Re-adding every file must keep the count, showing that each name was replaced and not
  // duplicated.
  const int count = a.FileCount();
  ziptest::WriteFile(src + "/readme.txt", "short now");
  a.BeginUpdate();
  a.AddFiles("*.*");
  a.EndUpdate();
  EXPECT_EQ(a.FileCount(), count);
  a.CloseArchive();
  // unzip must print the replacement content for readme.txt.
  EXPECT_EQ(ziptest::Run("unzip -p " + Quote(archive) + " readme.txt").output, "short now");
  const auto problems = PeerProblems(archive, src, dir / "out");
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

TEST(ArchiverAdd, DeleteReportsDeleteAndPeersSeeTheRest) {
  struct Case {
    const char* mask;
    std::vector<std::string> removedFromDisk;
  };
  const std::vector<Case> cases = {
      {"sub/*", {"sub/deeper", "sub/empty.dat", "sub/private.key", "sub/random.bin"}},
      {"readme.txt", {"readme.txt"}},
      {"run.sh", {"run.sh"}},  // the last item: only the directory changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ScratchDir dir;
    const std::string src = MakeTree(dir);
    const std::string archive = dir / "del.zip";
    {
      zip::TZipArchiver a;
      // Recurse is on so that the contents of sub are in the archive for the delete to remove.
      a.Options().Recurse = true;
      CreateArchive(a, archive, src);
    }
    zip::TZipArchiver a;
    a.FileName = archive;
    a.OpenArchive();
    // Collects the operation of each overall start event. It is cleared after DeleteFiles, so only
    // EndUpdate's commit counts, and that commit must report exactly one operation, a delete.
    std::vector<int> operations;
    a.OnOverallProgress = [&](zip::TZipBaseArchiver*, double, zip::TZipProcessOperation op, zip::TZipProgressPhase ph,
                              bool&) {
      if (ph == zip::ppStart) operations.push_back(op);
    };
    a.BeginUpdate();
    a.DeleteFiles(c.mask);
    operations.clear();
    a.EndUpdate();
    EXPECT_EQ(operations, (std::vector<int>{zip::poDelete}));
    a.CloseArchive();
    // The deleted items are removed from the source tree as well, so the peers must reproduce
    // exactly what remains.
    for (const auto& r : c.removedFromDisk) fs::remove_all(src + "/" + r);
    const auto problems = PeerProblems(archive, src, dir / "out");
    EXPECT_TRUE(problems.empty()) << Join(problems);
  }
}

}  // namespace
