// The commit: failures, cancels and crashes half-way leave the old archive as it was; the
// failure answers decide what a failed item becomes; big directories and in-memory archives.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdio>
#include <set>

#include "commit_fixture.h"
#include "zip/exceptions.h"

namespace {

using namespace committest;
using archivertest::Recorder;
using ziptest::ScratchDir;
namespace fs = std::filesystem;

// A small tree: five text files of different sizes.
std::string SmallTree(const ScratchDir& dir, const std::string& name = "src") {
  const std::string src = dir / name;
  fs::create_directories(src);
  for (int i = 1; i <= 5; ++i)
    ziptest::WriteFile(src + "/f" + std::to_string(i) + ".txt", std::string(1000 * i, char('a' + i)) + "\n");
  return src;
}

void CreateArchive(const std::string& archive, const std::string& base) {
  zip::TZipArchiver a;
  a.FileName = archive;
  a.BaseDir = base;
  a.OpenArchive();
  a.BeginUpdate();
  a.AddFiles("*.*");
  a.EndUpdate();
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// How a commit that adds three files and replaces one is made to fail half-way.
enum class Fault { SourceRemovedAbort, CancelInFileProgress, CancelAtStart, WriteFailure, ProcessKilled };

struct FaultCase {
  const char* name;
  Fault fault;
  bool inChild;  // the commit runs in a child process (resource limit, death)
};

class FailedCommit : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailedCommit, LeavesTheOldArchiveIntact) {
  const FaultCase c = GetParam();
  ScratchDir dir;
  const std::string src = SmallTree(dir);
  const std::string folder = dir / "arch";
  fs::create_directories(folder);
  const std::string archive = folder + "/old.zip";
  CreateArchive(archive, src);
  const std::string before = ziptest::ReadFile(archive);
  const auto listingBefore = FilesIn(folder);
  // New data for the commit: a big replacement and three new files.
  std::string noise(3000000, '\0');
  std::uint32_t x = 12345;
  for (char& ch : noise) ch = char((x = x * 1103515245u + 12345u) >> 24);
  ziptest::WriteFile(src + "/f1.txt", noise);
  for (int i = 6; i <= 8; ++i) ziptest::WriteFile(src + "/f" + std::to_string(i) + ".txt", std::string(400000, 'n'));

  auto run = [&]() -> int {
    zip::TZipArchiver a;
    a.FileName = archive;
    a.BaseDir = src;
    a.OpenArchive();
    const int count = a.FileCount();
    Recorder rec;
    rec.Attach(a);
    rec.failureAnswer = zip::fxaAbort;
    int files = 0;
    a.OnFileProgress = [&](zip::TZipBaseArchiver*, const std::string&, double p, zip::TZipProcessOperation,
                           zip::TZipProgressPhase ph, bool& cancel) {
      if (ph != zip::ppStart) return;
      if (++files == 3) {
        if (c.fault == Fault::CancelInFileProgress) cancel = true;
        if (c.fault == Fault::ProcessKilled) ::_exit(0);
      }
      (void)p;
    };
    a.OnOverallProgress = [&](zip::TZipBaseArchiver*, double, zip::TZipProcessOperation, zip::TZipProgressPhase ph,
                              bool& cancel) {
      if (ph == zip::ppStart && c.fault == Fault::CancelAtStart) cancel = true;
    };
    a.BeginUpdate();
    a.AddFiles("*.*");
    if (c.fault == Fault::SourceRemovedAbort) fs::remove(src + "/f7.txt");
    bool raised = false;
    try {
      a.EndUpdate();
    } catch (const toolkit::Exception&) {
      raised = true;
    }
    // The directory is back to what the archive holds.
    if (a.FileCount() != count) return 3;
    for (int i = 0; i < a.FileCount(); ++i) {
      if (a.Item(i).Added) return 4;
    }
    if (c.fault == Fault::SourceRemovedAbort && rec.failures != std::vector<std::string>{src + "/f7.txt:33"}) return 5;
    if (c.fault == Fault::WriteFailure && rec.failures != std::vector<std::string>{src + "/f1.txt:46"}) return 6;
    if (raised) return 7;  // failures go to the failure event, not to the caller
    a.CloseArchive();
    return 0;
  };

  if (c.inChild) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.fault == Fault::WriteFailure) {
        // Files may grow to 1 MB here: the new archive can't be written whole.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::_exit(run());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_EQ(run(), 0);
  }
  EXPECT_TRUE(ziptest::ReadFile(archive) == before) << "the archive changed";
  EXPECT_EQ(ziptest::Run("unzip -tq " + Quote(archive)).exitCode, 0);
  // Nothing is left behind, except by a process that died mid-way.
  const auto listingAfter = FilesIn(folder);
  if (c.fault != Fault::ProcessKilled) {
    EXPECT_EQ(listingAfter, listingBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedCommit,
                         ::testing::Values(FaultCase{"source_removed_abort", Fault::SourceRemovedAbort, false},
                                           FaultCase{"cancel_in_file_progress", Fault::CancelInFileProgress, false},
                                           FaultCase{"cancel_at_start", Fault::CancelAtStart, false},
                                           FaultCase{"write_failure", Fault::WriteFailure, true},
                                           FaultCase{"process_killed", Fault::ProcessKilled, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ignore drops a failed new item and keeps the old data of a failed replacement; Retry writes
// the item once the handler has put its file back.
TEST(ArchiverCommit, FailureAnswersDecideTheFailedItems) {
  struct Case {
    zip::TZipAction answer;
    std::set<std::string> names;
    const char* f2Content;  // what the archive's f2.txt holds afterwards
    std::vector<std::string> failures;  // name:native:operation
  };
  const std::vector<Case> cases = {
      {zip::fxaIgnore, {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "g2.txt"}, "old",
       {"f2.txt:33:0", "g1.txt:33:0"}},
      {zip::fxaRetry, {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "g1.txt", "g2.txt"}, "new",
       {"f2.txt:33:0"}},  // the handler put both files back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.answer));
    ScratchDir dir;
    const std::string src = SmallTree(dir);
    const std::string archive = dir / "a.zip";
    CreateArchive(archive, src);
    const std::string oldF2 = ziptest::ReadFile(src + "/f2.txt");
    zip::TZipArchiver a;
    a.FileName = archive;
    a.BaseDir = src;
    a.OpenArchive();
    std::vector<std::string> failures;
    a.OnProcessFileFailure = [&](zip::TZipBaseArchiver*, const std::string& name, zip::TZipProcessOperation op,
                                 int native, int, const std::string&, zip::TZipAction& action) {
      failures.push_back(fs::path(name).filename().string() + ":" + std::to_string(native) + ":" +
                         std::to_string(int(op)));
      action = c.answer;
      if (c.answer == zip::fxaRetry) {
        ziptest::WriteFile(src + "/g1.txt", "g1 back");
        ziptest::WriteFile(src + "/f2.txt", "f2 new");
      }
    };
    ziptest::WriteFile(src + "/g1.txt", "g1");
    ziptest::WriteFile(src + "/g2.txt", "g2");
    ziptest::WriteFile(src + "/f2.txt", "f2 new");
    a.BeginUpdate();
    a.AddFiles("*.*");
    fs::remove(src + "/g1.txt");
    fs::remove(src + "/f2.txt");
    a.EndUpdate();
    std::set<std::string> names;
    for (int i = 0; i < a.FileCount(); ++i) names.insert(a.Item(i).Name);
    EXPECT_EQ(names, c.names);
    a.CloseArchive();
    EXPECT_EQ(failures, c.failures);

    // Every peer sees exactly that.
    const std::string expected = dir / "expected";
    fs::create_directories(expected);
    for (const auto& n : c.names) {
      std::string content = ziptest::ReadFile(src + "/" + n);
      if (n == "f2.txt") content = std::string(c.f2Content) == "old" ? oldF2 : "f2 new";
      ziptest::WriteFile(expected + "/" + n, content);
    }
    const auto problems = PeerProblems(archive, expected, dir / "out", "", false);
    EXPECT_TRUE(problems.empty()) << Join(problems);
  }
}

// More entries than the end record can count: the Zip64 end records carry them. The sanitized
// build, which is there to watch memory, runs a tenth of it (no Zip64 escape of the count, the
// release build covers that) so that it stays well inside the time limit on a busy machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kManyEntries = 6000;
#else
constexpr int kManyEntries = 70000;
#endif

TEST(ArchiverCommit, SeventyThousandEntries) {
  ScratchDir dir;
  const std::string src = dir / "many";
  fs::create_directories(src);
  constexpr int kCount = kManyEntries;
  constexpr int kFolders = kCount / 1000;
  const std::string middle = "d" + std::to_string(kCount / 2 / 1000) + "/e" + std::to_string(kCount / 2) + ".txt";
  const std::string last = "d" + std::to_string((kCount - 1) / 1000) + "/e" + std::to_string(kCount - 1) + ".txt";
  for (int i = 0; i < kCount; ++i) {
    const std::string name = src + "/d" + std::to_string(i / 1000) + "/e" + std::to_string(i) + ".txt";
    if (i % 1000 == 0) fs::create_directories(fs::path(name).parent_path());
    ziptest::WriteFile(name, "entry " + std::to_string(i) + "\n");
  }
  const std::string archive = dir / "many.zip";
  {
    zip::TZipArchiver a;
    a.SetCompressionMode(0);
    a.FileName = archive;
    a.BaseDir = src;
    a.OpenArchive();
    a.BeginUpdate();
    a.AddFiles("*.*");
    a.EndUpdate();
    EXPECT_EQ(a.FileCount(), kCount + kFolders);
  }
  // Delete one entry from the middle: everything behind it is copied over.
  {
    zip::TZipArchiver a;
    a.FileName = archive;
    a.OpenArchive();
    ASSERT_EQ(a.FileCount(), kCount + kFolders);
    a.BeginUpdate();
    a.DeleteFiles(middle);
    a.EndUpdate();
    EXPECT_EQ(a.FileCount(), kCount + kFolders - 1);
  }
  EXPECT_EQ(ziptest::Run("unzip -tqq " + Quote(archive)).exitCode, 0);
  EXPECT_EQ(ziptest::Run("7zz t -bd " + Quote(archive) + " >/dev/null").exitCode, 0);
  const auto py = ziptest::Run(ziptest::Python() + " -c " +
                               Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nn=z.namelist()\n"
                                     "assert z.testzip() is None\n"
                                     "print(len(n), sys.argv[2] in n, z.read(sys.argv[3]).decode().strip())") +
                               " " + Quote(archive) + " " + Quote(middle) + " " + Quote(last));
  EXPECT_EQ(py.output, std::to_string(kCount + kFolders - 1) + " False entry " + std::to_string(kCount - 1) + "\n");
}

// An archive held in memory is committed in memory and saved whole.
TEST(ArchiverCommit, InMemoryArchiveSavedToItsFile) {
  ScratchDir dir;
  const std::string src = SmallTree(dir);
  zip::TZipArchiver a;
  a.SetInMemory(true);
  a.FileName = dir / "mem.zip";
  a.BaseDir = src;
  a.OpenArchive(-1);
  a.BeginUpdate();
  a.AddFiles("*.*");
  a.EndUpdate();
  EXPECT_FALSE(fs::exists(dir / "mem.zip"));
  a.BeginUpdate();
  a.DeleteFiles("f3.txt");
  a.EndUpdate();
  a.SetInMemory(false);
  a.CloseArchive();
  fs::remove(src + "/f3.txt");
  const auto problems = PeerProblems(dir / "mem.zip", src, dir / "out");
  EXPECT_TRUE(problems.empty()) << Join(problems);
}

// A new archive split over fixed-size volumes: 7-Zip reads the volumes (renamed to its
// scheme), and every peer reads them joined into one file.
TEST(ArchiverCommit, SplitArchiveReadByEveryPeer) {
  for (const bool advanced : {true, false}) {
    SCOPED_TRACE(advanced);
    ScratchDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(archivertest::Peers("tree " + Quote(src)).exitCode, 0);
    const std::string folder = dir / "vol";
    fs::create_directories(folder);
    zip::TZipArchiver a;
    a.SetSpanningMode(zip::smSplitting);
    a.SpanningOptions().AdvancedNaming = advanced;
    a.SpanningOptions().VolumeSize = zip::vsCustom;
    a.SpanningOptions().SetCustomVolumeSize(65536);
    a.FileName = folder + "/data.zip";
    a.BaseDir = src;
    std::vector<std::string> copies;
    a.OnCopyTempFileProgress = [&](zip::TZipBaseArchiver*, double p, zip::TZipProgressPhase ph, bool&) {
      if (ph == zip::ppEnd) copies.push_back(std::to_string(int(p)));
    };
    a.OpenArchive(-1);
    a.BeginUpdate();
    a.AddFiles("*.*");
    a.EndUpdate();
    EXPECT_EQ(copies.size(), 9u);  // one per item
    a.CloseArchive();

    std::vector<std::string> volumes;
    for (const auto& f : FilesIn(folder)) volumes.push_back(f);
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 5u);
    // The last volume holds the directory and takes the archive's own name.
    ASSERT_TRUE(fs::exists(folder + "/data.zip"));
    volumes.erase(std::find(volumes.begin(), volumes.end(), "data.zip"));
    volumes.push_back("data.zip");
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      SCOPED_TRACE(volumes[i]);
      const auto size = fs::file_size(folder + "/" + volumes[i]);
      EXPECT_LE(size, 65536u + 200u);  // the end records may pass the limit
      const std::string want = i + 1 == volumes.size() ? "data.zip"
                               : advanced ? "data_" + std::string(i < 9 ? "00" : "0") + std::to_string(i + 1) + ".zip"
                                          : "data.Z" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
      EXPECT_EQ(volumes[i], want);
    }
    // The engine reopens what it wrote by the archive's name.
    {
      zip::TZipArchiver r;
      archivertest::Recorder rec;
      rec.Attach(r);
      r.FileName = folder + "/data.zip";
      r.OpenArchive(32);
      EXPECT_EQ(r.SpanningMode(), zip::smSplitting);
      r.SpanningOptions().AdvancedNaming = advanced;
      r.BaseDir = dir / "ours";
      r.ExtractFiles("*.*", 10431, "");
      r.CloseArchive();
      EXPECT_TRUE(rec.failures.empty()) << rec.failures.front();
      const auto want = archivertest::Snapshot(src);
      const auto got = archivertest::Snapshot(dir / "ours");
      EXPECT_TRUE(got == want) << got.size() << " of " << want.size();
    }
    // The peers' names: data.z01 ... and data.zip for the last.
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "data.z%02d", int(i + 1));
      fs::rename(folder + "/" + volumes[i], folder + "/" + name);
    }
    // 7-Zip reads the volumes as they are; the joined file is read by every peer.
    const auto direct = ziptest::Run("7zz t -bd " + Quote(folder + "/data.zip"));
    EXPECT_EQ(direct.exitCode, 0) << direct.output;
    std::string join = ziptest::Python() + " " + Quote(ziptest::FixtureScript("join_split.py")) + " " +
                       Quote(dir / "joined.zip");
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "data.z%02d", int(i + 1));
      join += " " + Quote(folder + "/" + name);
    }
    join += " " + Quote(folder + "/data.zip");
    const auto joined = ziptest::Run(join);
    ASSERT_EQ(joined.exitCode, 0) << joined.output;
    const auto problems = PeerProblems(dir / "joined.zip", src, dir / "out");
    EXPECT_TRUE(problems.empty()) << Join(problems);
  }
}

// A spanned archive that exists already is never changed in place.
TEST(ArchiverCommit, ChangingAnExistingSplitArchiveIsRefused) {
  ScratchDir dir;
  const std::string src = dir / "src";
  ASSERT_EQ(archivertest::Peers("tree " + Quote(src)).exitCode, 0);
  ASSERT_EQ(ziptest::Run("cd " + Quote(src) + " && zip -q -r -s 64k ../sp.zip .").exitCode, 0);
  const std::string before = ziptest::ReadFile(dir / "sp.zip");
  zip::TZipArchiver a;
  a.FileName = dir / "sp.zip";
  a.BaseDir = src;
  a.OpenArchive();
  ASSERT_EQ(a.SpanningMode(), zip::smSplitting);
  const int count = a.FileCount();
  a.BeginUpdate();
  a.DeleteFiles("readme.txt");
  try {
    a.EndUpdate();
    ADD_FAILURE() << "no exception";
  } catch (const zip::EZipException& e) {
    EXPECT_EQ(e.NativeError(), 52);
  }
  EXPECT_EQ(a.FileCount(), count);
  a.CloseArchive();
  EXPECT_TRUE(ziptest::ReadFile(dir / "sp.zip") == before);
}

}  // namespace
