// Directories as other writers leave them: UTF-8 names from Unix without a mark, Unicode path
// extra blocks, entries that share data, counts lower than the entries, Unix modes beside a
// DOS byte that says otherwise. Fixtures: zip itself and odd_directories.py.
#include <gtest/gtest.h>

#include <algorithm>

#include "unit_archiver_fixture.h"
#include "zip/exceptions.h"

namespace {

using namespace archivertest;
using ziptest::Quote;
using ziptest::ScratchDir;

// Runs the odd_directories.py fixture to write an archive of the given kind to out; the script
// path and out are quoted for the shell, and each caller asserts a zero exit code before opening
// the result.
ziptest::CommandResult Odd(const std::string& kind, const std::string& out) {
  return ziptest::Run(ziptest::Python() + " " + Quote(ziptest::FixtureScript("odd_directories.py")) + " " + kind +
                      " " + Quote(out));
}

// Reads names by index from 0 to FileCount() - 1, so they come in directory order; the tests that
// compare the result unsorted depend on that order.
std::vector<std::string> Names(zip::TZipArchiver& a) {
  std::vector<std::string> names;
  for (int i = 0; i < a.FileCount(); ++i) names.push_back(a.Item(i).Name);
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Keeps only the relative paths of Snapshot, which is a std::map, so the result is already sorted
// and lists folders as well as files.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& [name, kind] : Snapshot(root)) out.push_back(name);
  return out;
}

// é, the kanji and the emoji take two, three and four UTF-8 bytes each, and the last name holds a
// space; every file is written with its own name as contents, so one read checks both name and
// data.
const std::vector<std::string> kUnixNames = {"café.txt", "日本語.txt", "😀 smile.txt"};

TEST(ArchiverDirectories, NamesFromUnixZipComeOutAsThePeersSeeThem) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  for (const auto& n : kUnixNames) ziptest::WriteFile(dir / ("src/" + n), n);
  // Info-ZIP zip runs under a UTF-8 locale so the names' bytes are stored as they are; -X leaves
  // out the extra fields for Unix ids and times.
  auto made = ziptest::Run("cd " + Quote(dir / "src") + " && LC_ALL=C.UTF-8 zip -q -X " + Quote(dir / "u.zip") + " *");
  ASSERT_EQ(made.exitCode, 0) << made.output;

  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = dir / "u.zip";
  a.OpenArchive(32);
  EXPECT_EQ(Sorted(Names(a)), Sorted(kUnixNames));
  a.BaseDir = dir / "ours";
  a.ExtractFiles("*.*", 10431, "");
  // The streamed message is evaluated only when the expectation fails, so front() is read only
  // when failures holds something.
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  for (const auto& n : kUnixNames) EXPECT_EQ(ziptest::ReadFile(dir / ("ours/" + n)), n);
  // 7-Zip extracts the same archive as a second reader; its -o option takes the folder with no
  // space after it, and both trees must hold the same paths.
  auto seven = ziptest::Run("7zz x -y -bd " + Quote(dir / "u.zip") + " -o" + Quote(dir / "7zz"));
  ASSERT_EQ(seven.exitCode, 0) << seven.output;
  EXPECT_EQ(FilesBelow(dir / "ours"), FilesBelow(dir / "7zz"));

  // Changed and written back, the untouched names keep their bytes: local and central names
  // still agree for Python and unzip.
  a.BeginUpdate();
  // Deleting needs the BeginUpdate bracket; EndUpdate rewrites the archive and CloseArchive lets
  // go of it before unzip and Python read it, and they expect exactly the two remaining names.
  a.DeleteFiles("café.txt");
  a.EndUpdate();
  a.CloseArchive();
  auto unzip = ziptest::Run("unzip -tq " + Quote(dir / "u.zip"));
  EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
  // The Python expression is True, so the exit status is 1, when testzip names a bad member or the
  // archive no longer lists exactly two names; False exits with 0.
  auto python = ziptest::Run(ziptest::Python() + " -c " +
                             Quote("import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                   "sys.exit(z.testzip() is not None or len(z.namelist()) != 2)") +
                             " " + Quote(dir / "u.zip"));
  EXPECT_EQ(python.exitCode, 0) << python.output;
}

TEST(ArchiverDirectories, NamesTheEngineWritesFromUnixAreMarkedUtf8) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  for (const auto& n : kUnixNames) ziptest::WriteFile(dir / ("src/" + n), n);
  {
    zip::TZipArchiver a;
    a.FileName = dir / "w.zip";
    a.BaseDir = dir / "src";
    a.OpenArchive(-1);
    a.BeginUpdate();
    a.AddFiles("*.*");
    a.EndUpdate();
    a.CloseArchive();
  }
  // Python's zipfile decodes a name as UTF-8 only when the entry's UTF-8 flag is set and as code
  // page 437 otherwise, so matching names show the flag was set; print adds the final newline that
  // want also ends with.
  auto python = ziptest::Run(ziptest::Python() + " -c " +
                             Quote("import zipfile,sys; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))") +
                             " " + Quote(dir / "w.zip"));
  ASSERT_EQ(python.exitCode, 0) << python.output;
  std::string want;
  for (const auto& n : Sorted(kUnixNames)) want += n + "\n";
  EXPECT_EQ(python.output, want);
  auto unzip = ziptest::Run("unzip -qq " + Quote(dir / "w.zip") + " -d " + Quote(dir / "unzip"));
  ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
  EXPECT_EQ(FilesBelow(dir / "unzip"), Sorted(kUnixNames));
}

TEST(ArchiverDirectories, UnicodePathBlocksCountOnlyWhenTheyMatchTheName) {
  ScratchDir dir;
  ASSERT_EQ(Odd("unicodepath", dir / "p.zip").exitCode, 0);
  zip::TZipArchiver a;
  a.FileName = dir / "p.zip";
  a.OpenArchive(32);
  // matching block; matching block over a code-page name; stale CRC; unknown version.
  EXPECT_EQ(Names(a), (std::vector<std::string>{"日本.txt", "café-ü.txt", "oldé.txt", "v2é.txt"}));
  // unzip -Z1 prints one name per line in directory order; only the first two names, those whose
  // blocks match, are checked against it.
  auto listing = ziptest::Run("unzip -Z1 " + Quote(dir / "p.zip"));
  EXPECT_NE(listing.output.find("日本.txt\ncafé-ü.txt\n"), std::string::npos) << listing.output;
}

TEST(ArchiverDirectories, MembersSharingDataOrRunningIntoTheDirectoryAreRefused) {
  for (const char* kind : {"overlap", "intodir"}) {
    SCOPED_TRACE(kind);
    ScratchDir dir;
    ASSERT_EQ(Odd(kind, dir / "o.zip").exitCode, 0);
    EXPECT_NE(ziptest::Run("unzip -tq " + Quote(dir / "o.zip")).exitCode, 0) << "unzip refuses it too";
    zip::TZipArchiver a;
    a.FileName = dir / "o.zip";
    // OpenArchive has to throw EZipException: returning normally is recorded by ADD_FAILURE, and
    // an exception of any other type fails the test.
    try {
      a.OpenArchive(32);
      ADD_FAILURE() << "opened";
    } catch (const zip::EZipException& e) {
      EXPECT_EQ(e.NativeError(), 48);
    }
    EXPECT_FALSE(a.Active());
  }
}

TEST(ArchiverDirectories, EntriesBeyondALowCountAreRead) {
  ScratchDir dir;
  ASSERT_EQ(Odd("lowcount", dir / "c.zip").exitCode, 0);
  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = dir / "c.zip";
  a.OpenArchive(32);
  // All three names come back in order although the end record's count is lower, so entries past
  // the count are read from the directory.
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  a.BaseDir = dir / "out";
  a.ExtractFiles("*.*", 10431, "");
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  EXPECT_EQ(ziptest::ReadFile(dir / "out/c.txt"), "gamma");
  auto python = Peers("extract " + Quote(dir / "c.zip") + " " + Quote(dir / "py"));
  ASSERT_EQ(python.exitCode, 0) << python.output;
  EXPECT_TRUE(Snapshot(dir / "out") == Snapshot(dir / "py"));
}

TEST(ArchiverDirectories, UnixModeDecidesBetweenFileAndFolder) {
  ScratchDir dir;
  ASSERT_EQ(Odd("unixmodes", dir / "m.zip").exitCode, 0);
  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = dir / "m.zip";
  a.OpenArchive(32);
  a.BaseDir = dir / "out";
  a.ExtractFiles("*.*", 10431, "");
  EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
  const std::map<std::string, std::string> want = {
      {"empty", "f:"}, {"file", "f:data"}, {"folder", "d"}, {"dosfolder", "d"}};
  EXPECT_EQ(Snapshot(dir / "out"), want);
  // ModeOf masks st_mode with 07777, so 0600 is the permission bits alone.
  EXPECT_EQ(ModeOf(dir / "out/file"), 0600u);
  auto unzip = ziptest::Run("unzip -qq " + Quote(dir / "m.zip") + " -d " + Quote(dir / "unzip"));
  ASSERT_EQ(unzip.exitCode, 0) << unzip.output;
  // unzip goes by the name alone for folders; for the files it agrees.
  const auto theirs = Snapshot(dir / "unzip");
  // at throws std::out_of_range when unzip did not write the entry, which fails the test.
  EXPECT_EQ(theirs.at("empty"), "f:");
  EXPECT_EQ(theirs.at("file"), "f:data");
}

}  // namespace
