// Archives written by real peers, opened, tested and extracted by the archiver and compared
// byte for byte with Python's own extraction of the same archive.
#include <gtest/gtest.h>

#include "unit_archiver_fixture.h"

namespace {

using namespace archivertest;
using ziptest::ScratchDir;

// One peer-made archive: kind is both the make target of the peers script and the stem of this
// case's file names, and an empty password means none is set.
struct PeerCase {
  const char* kind;
  const char* password;
};

class ArchiverPeers : public ::testing::TestWithParam<PeerCase> {
 protected:
  // The source tree is built once and shared by every case, and each case writes its own archive
  // and output folders beside it.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    ASSERT_EQ(Peers("tree " + ziptest::Quote(*dir_ / "src")).exitCode, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static ScratchDir* dir_;
};
ScratchDir* ArchiverPeers::dir_ = nullptr;

TEST_P(ArchiverPeers, ExtractsWhatThePeerWroteByteForByte) {
  const PeerCase c = GetParam();
  const std::string archive = *dir_ / (std::string(c.kind) + ".zip");
  const std::string ours = *dir_ / (std::string(c.kind) + "-ours");
  const std::string theirs = *dir_ / (std::string(c.kind) + "-python");
  auto made = Peers(std::string("make ") + c.kind + " " + ziptest::Quote(*dir_ / "src") + " " + ziptest::Quote(archive));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The password is passed to the peer's extraction only when it is not empty.
  auto peer = Peers("extract " + ziptest::Quote(archive) + " " + ziptest::Quote(theirs) +
                    (*c.password ? std::string(" ") + c.password : std::string()));
  ASSERT_EQ(peer.exitCode, 0) << peer.output;

  zip::TZipArchiver a;
  a.SetName("ZipArchiver1");
  Recorder rec;
  rec.Attach(a);
  a.SetPassword(c.password);
  a.FileName = archive;
  a.OpenArchive(32);
  ASSERT_TRUE(a.Active());
  // Testing runs before extracting, so every member's data is checked first, and the Recorder
  // gathers failures from both passes.
  a.TestFiles("*.*", 10431, "");
  // gtest builds the message only when the assertion fails, so front() is read only when the list
  // is not empty.
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  a.BaseDir = ours;
  a.ExtractFiles("*.*", 10431, "");
  a.CloseArchive();
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();

  const auto expected = Snapshot(theirs);
  const auto got = Snapshot(ours);
  // An empty reference tree would let the loop below pass without comparing anything.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [name, content] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name << " missing";
    EXPECT_TRUE(it->second == content) << name << " differs";
  }
  // The program stays executable, as the peer's own extraction leaves it.
  EXPECT_EQ(ModeOf(ours + "/run.sh"), ModeOf(theirs + "/run.sh"));
  // Owner, group and others must all have the execute bit, and 0111 masks exactly those three.
  EXPECT_EQ(ModeOf(ours + "/run.sh") & 0111, 0111u);
}

INSTANTIATE_TEST_SUITE_P(Peers, ArchiverPeers,
                         ::testing::Values(PeerCase{"zip-deflate", ""}, PeerCase{"zip-stored", ""},
                                           PeerCase{"zip-encrypted", "s3cret"}, PeerCase{"zip-comment", ""},
                                           PeerCase{"zip-zip64", ""}, PeerCase{"7zz-deflate", ""},
                                           PeerCase{"7zz-stored", ""}, PeerCase{"7zz-encrypted", "s3cret"},
                                           PeerCase{"bsdtar", ""}, PeerCase{"python-deflate", ""},
                                           PeerCase{"python-stored", ""}, PeerCase{"python-zip64", ""}),
                         [](const auto& info) {
                           // Parameter names may hold only letters, digits and underscores, so
                           // dashes become underscores; for example zip-zip64 becomes zip_zip64.
                           std::string n = info.param.kind;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

TEST(ArchiverPeerDetails, ListsItemsAndTheArchiveComment) {
  ScratchDir dir;
  ASSERT_EQ(Peers("tree " + ziptest::Quote(dir / "src")).exitCode, 0);
  ASSERT_EQ(Peers("make zip-comment " + ziptest::Quote(dir / "src") + " " + ziptest::Quote(dir / "c.zip")).exitCode, 0);
  zip::TZipArchiver a;
  a.FileName = dir / "c.zip";
  a.OpenArchive();
  // rfind with position 0 tests for a prefix, so the archive comment must begin with the peer's
  // text.
  EXPECT_EQ(a.Comment().rfind("update 2026", 0), 0u) << a.Comment();
  std::map<std::string, std::uint64_t> found;
  zip::TZipArchiveItem item;
  // Items are collected until FindNextItem returns false, keyed by stored path plus file name.
  for (bool ok = a.FindFirstItem("*.*", item, "", 10431); ok; ok = a.FindNextItem(item))
    found[item.StoredPath + item.FileName] = item.UncompressedSize;
  // Paths use backslashes, folders appear as items of size 0, and the nine entries also match
  // FileCount.
  const std::map<std::string, std::uint64_t> want = {
      {"plain.txt", 10},        {"empty folder", 0},  {"readme.txt", 40500},       {"run.sh", 23},
      {"sub", 0},                      {"sub\\deeper", 0},   {"sub\\deeper\\noext", 650}, {"sub\\empty.dat", 0},
      {"sub\\random.bin", 300000}};
  EXPECT_EQ(found, want);
  EXPECT_EQ(a.FileCount(), 9);
}

}  // namespace
