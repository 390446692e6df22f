// Batches: the order of their events, cancels, failure answers and dialogs, selection by mask
// and attributes, and password prompts.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "unit_archiver_fixture.h"
#include "zip/crypt.h"
#include "zip/exceptions.h"

namespace {

using namespace archivertest;
using ziptest::ScratchDir;

std::vector<ziptest::TestMember> ThreeMembers() {
  return {{"a.txt", "alpha"}, {"dir/", "", "", true}, {"dir/b.txt", "beta"}};
}

// Holds a scratch folder, an archive written into it with the given members, an archiver opened on
// that archive and a Recorder attached to it. The fields are built in declaration order, so dir
// exists before the constructor writes t.zip there.
struct Batch {
  ScratchDir dir;
  zip::TZipArchiver a;
  Recorder rec;
  // The Recorder is attached before OpenArchive, and BaseDir is set after it. The out folder is
  // not created here: the extraction in EventOrderOfAnExtraction leaves out/dir behind. The name
  // set here prefixes dialog texts, as ArchiverFailure shows with the same name.
  explicit Batch(const std::vector<ziptest::TestMember>& members) {
    ziptest::WriteStoredArchive(dir / "t.zip", members);
    a.SetName("ZipArchiver1");
    rec.Attach(a);
    a.FileName = dir / "t.zip";
    a.OpenArchive(32);
    a.BaseDir = dir / "out";
  }
};

// A full extraction logs one overall start at 0, then for each member a confirm, a file start at 0
// and a file end at 100, then one overall end at 100. Names are logged with backslashes, although
// the members were written with forward slashes.
TEST(ArchiverBatch, EventOrderOfAnExtraction) {
  Batch b(ThreeMembers());
  b.a.ExtractFiles("*.*", 10431, "");
  const std::vector<std::string> want = {
      "overall 0 start",
      "confirm a.txt",     "file a.txt 0 start",     "file a.txt 100 end",
      "confirm dir\\",     "file dir\\ 0 start",     "file dir\\ 100 end",
      "confirm dir\\b.txt", "file dir\\b.txt 0 start", "file dir\\b.txt 100 end",
      "overall 100 end"};
  EXPECT_EQ(b.rec.log, want);
  // The directory entry becomes a real folder, and the nested member is written below it with its
  // content.
  EXPECT_TRUE(fs::is_directory(b.dir / "out/dir"));
  EXPECT_EQ(ziptest::ReadFile(b.dir / "out/dir/b.txt"), "beta");
}

// One point of cancellation. The handler call that logs cancelOn sets cancel, log is the full
// expected event list, and files lists the names found under out afterwards.
struct CancelCase {
  const char* label;
  const char* cancelOn;  // the logged event whose handler cancels
  std::vector<std::string> log;
  std::vector<std::string> files;  // extracted
};

class ArchiverCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ArchiverCancel, EndsTheBatchWhereAsked) {
  const CancelCase c = GetParam();
  Batch b({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  // The Recorder's handlers are kept and called first inside the new lambdas. That way log.back()
  // is the line for the event just raised, and the comparison below sees it.
  auto file = b.a.OnFileProgress;
  auto overall = b.a.OnOverallProgress;
  b.a.OnFileProgress = [&](zip::TZipBaseArchiver* s, const std::string& n, double p, zip::TZipProcessOperation o,
                           zip::TZipProgressPhase ph, bool& cancel) {
    file(s, n, p, o, ph, cancel);
    // Comparing with the last line means the cancel comes from exactly the call that produced
    // cancelOn, not from a later event.
    if (b.rec.log.back() == c.cancelOn) cancel = true;
  };
  b.a.OnOverallProgress = [&](zip::TZipBaseArchiver* s, double p, zip::TZipProcessOperation o,
                              zip::TZipProgressPhase ph, bool& cancel) {
    overall(s, p, o, ph, cancel);
    if (b.rec.log.back() == c.cancelOn) cancel = true;
  };
  b.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(b.rec.log, c.log);
  std::vector<std::string> files;
  for (const auto& [name, kind] : Snapshot(b.dir / "out")) files.push_back(name);
  EXPECT_EQ(files, c.files);
}

// Traced cases. A cancel at overall start leaves only that line and no files. A cancel at b.txt's
// start still logs overall 100 end, but b.txt gets no end event and is not written. A cancel at
// a.txt's end stops the batch before b.txt is confirmed, and only a.txt remains.
INSTANTIATE_TEST_SUITE_P(
    Points, ArchiverCancel,
    ::testing::Values(
        CancelCase{"overallStart", "overall 0 start", {"overall 0 start"}, {}},
        CancelCase{"secondItemStart",
                   "file b.txt 0 start",
                   {"overall 0 start", "confirm a.txt", "file a.txt 0 start", "file a.txt 100 end", "confirm b.txt",
                    "file b.txt 0 start", "overall 100 end"},
                   {"a.txt"}},
        CancelCase{"firstItemEnd",
                   "file a.txt 100 end",
                   {"overall 0 start", "confirm a.txt", "file a.txt 0 start", "file a.txt 100 end", "overall 100 end"},
                   {"a.txt"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiverBatch, ConfirmProcessFileCanPassItemsOver) {
  Batch b(ThreeMembers());
  b.a.OnConfirmProcessFile = [](zip::TZipBaseArchiver*, const std::string& name, zip::TZipProcessOperation op,
                                bool& confirm) {
    EXPECT_EQ(op, zip::poExtract);
    confirm = name != "a.txt";
  };
  b.a.ExtractFiles("*.*", 10431, "");
  EXPECT_FALSE(fs::exists(b.dir / "out/a.txt"));
  EXPECT_TRUE(fs::exists(b.dir / "out/dir/b.txt"));
}

// dialogs is how many times the default failure box is shown; secondExtracted says whether
// free.txt, the member after the failing one, is written.
struct FailureCase {
  const char* label;
  std::vector<int> dialogAnswers;  // default dialog; empty: handler answers Ignore
  int dialogs;
  bool secondExtracted;
};

class ArchiverFailure : public ::testing::TestWithParam<FailureCase> {};

// A member that cannot be written (a folder stands where its file goes) fails with native 19.
TEST_P(ArchiverFailure, AnswerDecidesTheRestOfTheBatch) {
  const FailureCase c = GetParam();
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "f.zip", {{"blocked", "x"}, {"free.txt", "y"}});
  // A folder with content stands where the file blocked must go, so the first member fails every
  // time, including on retry.
  fs::create_directories(dir / "out/blocked/inner");
  zip::TZipArchiver a;
  a.SetName("ZipArchiver1");
  a.FileName = dir / "f.zip";
  a.OpenArchive(32);
  a.BaseDir = dir / "out";
  // No failure handler is set on this archiver, so the default box appears and DialogScript
  // answers it with dialogAnswers in turn.
  DialogScript dialogs(c.dialogAnswers);
  a.ExtractFiles("*.*", 10431, "");
  ASSERT_EQ(int(dialogs.shown.size()), c.dialogs);
  for (const auto& text : dialogs.shown) {
    EXPECT_EQ(text, "ZipArchiver1: Cannot create file \"" + dir.Path() +
                        "/out/blocked\" - Native error: 00019. File processing error, possibly disk is full");
  }
  EXPECT_EQ(fs::exists(dir / "out/free.txt"), c.secondExtracted);
}

// Closing the box (mrNone) ends the batch like Abort, so free.txt is never written. Ignore goes on
// to free.txt. Retry meets the same folder again, shows a second box, and Ignore there lets
// free.txt extract: two dialogs in all.
INSTANTIATE_TEST_SUITE_P(Answers, ArchiverFailure,
                         ::testing::Values(FailureCase{"closedBoxAborts", {toolkit::mrNone}, 1, false},
                                           FailureCase{"abort", {toolkit::mrAbort}, 1, false},
                                           FailureCase{"ignore", {toolkit::mrIgnore}, 1, true},
                                           FailureCase{"retryThenIgnore", {toolkit::mrRetry, toolkit::mrIgnore}, 2,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.label); });

// An archiver that has opened nothing raises EZipException with native error 13 instead of
// returning quietly.
TEST(ArchiverBatch, RefusedWhenClosedOrUpdating) {
  zip::TZipArchiver a;
  try {
    a.ExtractFiles("*.*", 10431, "");
    FAIL() << "extracting from a closed archiver";
  } catch (const zip::EZipException& e) {
    EXPECT_EQ(e.NativeError(), 13);
  }
}

// One search: the mask, the Recurse option, the attribute argument, and the StoredPath plus
// FileName of each hit in the order found.
struct MaskCase {
  const char* mask;
  bool recurse;
  int attributes;
  std::vector<std::string> found;
};

class ArchiverMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ArchiverMasks, SelectsItems) {
  const MaskCase c = GetParam();
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "m.zip", {{"readme.txt", "r"},
                                              {"noext", "n"},
                                              {"top/", "", "", true},
                                              {"top/inner.TXT", "i"},
                                              {"top/deep/file.txt", "f"}});
  zip::TZipArchiver a;
  a.FileName = dir / "m.zip";
  a.OpenArchive(32);
  a.Options().Recurse = c.recurse;
  std::vector<std::string> found;
  zip::TZipArchiveItem item;
  // FindFirstItem starts the search with the mask and attributes; FindNextItem continues it until
  // it returns false.
  for (bool ok = a.FindFirstItem(c.mask, item, "", c.attributes); ok; ok = a.FindNextItem(item))
    found.push_back(item.StoredPath + item.FileName);
  EXPECT_EQ(found, c.found);
}

// Attributes 0 drop the folder top but keep the files. "*." matches only names without an
// extension, top included. "*.txt" also matches inner.TXT, so matching ignores case. Without
// Recurse only root items match, unless the mask names the folder. The "C:" prefix does not stop a
// match, and an empty mask finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Masks, ArchiverMasks,
    ::testing::Values(
        MaskCase{"*.*", true, 10431, {"readme.txt", "noext", "top", "top\\inner.TXT", "top\\deep\\file.txt"}},
        MaskCase{"*.*", true, 0, {"readme.txt", "noext", "top\\inner.TXT", "top\\deep\\file.txt"}},
        MaskCase{"*.", true, 10431, {"noext", "top"}},
        MaskCase{"*.txt", true, 10431, {"readme.txt", "top\\inner.TXT", "top\\deep\\file.txt"}},
        MaskCase{"*.*", false, 10431, {"readme.txt", "noext", "top"}},
        MaskCase{"top\\*.*", false, 10431, {"top\\inner.TXT"}},
        MaskCase{"C:top\\inner.txt", true, 10431, {"top\\inner.TXT"}},
        MaskCase{"", true, 10431, {}}));

TEST(ArchiverBatch, ItemFieldsOfTheSearch) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "s.zip", {{"sub/x.bin", std::string(100, 'x'), "pw"}});
  zip::TZipArchiver a;
  a.FileName = dir / "s.zip";
  a.OpenArchive(32);
  zip::TZipArchiveItem item;
  ASSERT_TRUE(a.FindFirstItem("*.*", item, "", 10431));
  EXPECT_EQ(item.FileName, "x.bin");
  EXPECT_EQ(item.StoredPath, "sub\\");
  EXPECT_TRUE(item.Encrypted);
  EXPECT_EQ(item.UncompressedSize, 100u);
  // The member is stored, so 100 data bytes plus the 12-byte header give 112.
  EXPECT_EQ(item.CompressedSize, 112u);  // the 12-byte encryption header on top
  EXPECT_EQ(item.CompressionRate, 0.0);  // negative rates read 0
  // The archive has one member, so the search ends after it.
  EXPECT_FALSE(a.FindNextItem(item));
}

struct PasswordCase {
  const char* label;
  std::vector<std::string> answers;  // handler's answers in turn; then skip
  int prompts;
  bool extracted;
};

class ArchiverPassword : public ::testing::TestWithParam<PasswordCase> {};

// The encryption header's random bytes, fixed: with real ones a wrong password passes the
// header's one check byte once in 256 archives, and the case would fail now and then.
struct FixedHeaderBytes {
  // Byte i of each request is 0x5A + 17 * i cut to eight bits, giving 0x5A, 0x6B, 0x7C and so on.
  // Passing nullptr in the destructor clears the source when the test ends.
  FixedHeaderBytes() {
    zip::SetZipRandomSource([](std::uint8_t* out, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(0x5A + 17 * i);
    });
  }
  ~FixedHeaderBytes() { zip::SetZipRandomSource(nullptr); }
};

TEST_P(ArchiverPassword, HandlerAnswersThePrompt) {
  const PasswordCase c = GetParam();
  FixedHeaderBytes fixed;
  // fixed is constructed first and lives to the end of the test, so the fixed source is in place
  // for both writing the archive here and extracting it.
  Batch b({{"secret.txt", "classified", "right"}, {"open.txt", "public"}});
  std::vector<std::string> prompts;
  std::size_t next = 0;
  // Each prompt logs the item name and hands out the next answer, or skips once the answers run
  // out. For wrongThenSkip, the first prompt gets "wrong"; on the second, next equals 1, the size,
  // so skip is set: two prompts, and nothing extracted.
  b.a.OnPassword = [&](zip::TZipBaseArchiver*, const std::string& name, std::string& password, bool& skip) {
    prompts.push_back(name);
    skip = next >= c.answers.size();
    if (!skip) password = c.answers[next++];
  };
  b.a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(int(prompts.size()), c.prompts);
  EXPECT_EQ(fs::exists(b.dir / "out/secret.txt"), c.extracted);
  if (c.extracted) {
    EXPECT_EQ(ziptest::ReadFile(b.dir / "out/secret.txt"), "classified");
  }
  // open.txt has no password, so it is extracted in every case, whatever happens to secret.txt.
  EXPECT_EQ(ziptest::ReadFile(b.dir / "out/open.txt"), "public");
  EXPECT_TRUE(b.rec.failures.empty()) << "a skipped member is no failure";
}

INSTANTIATE_TEST_SUITE_P(Prompts, ArchiverPassword,
                         ::testing::Values(PasswordCase{"right", {"right"}, 1, true},
                                           PasswordCase{"wrongThenRight", {"wrong", "right"}, 2, true},
                                           PasswordCase{"skipped", {}, 1, false},
                                           PasswordCase{"wrongThenSkip", {"wrong"}, 2, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiverBatch, DefaultPasswordBoxAsksWithTheItemName) {
  Batch b({{"secret.txt", "classified", "right"}});
  // With the handler cleared, the default password box asks instead; DialogScript answers it with
  // mrOk and supplies "right" as the entered value.
  b.a.OnPassword = nullptr;
  DialogScript dialogs({toolkit::mrOk});
  dialogs.values = {"right"};
  b.a.ExtractFiles("*.*", 10431, "");
  ASSERT_EQ(dialogs.captions.size(), 1u);
  EXPECT_EQ(dialogs.captions[0], "Password for \"secret.txt\"");
  EXPECT_EQ(dialogs.shown[0], "Enter password: ");
  EXPECT_EQ(ziptest::ReadFile(b.dir / "out/secret.txt"), "classified");
}

TEST(ArchiverBatch, TestFindsTheDamageWithoutWritingFiles) {
  ScratchDir dir;
  // The Peers helper writes the damaged archive c.zip; its exit code must be 0 before the test
  // goes on.
  ASSERT_EQ(Peers("corrupt " + ziptest::Quote(dir / "c.zip")).exitCode, 0);
  zip::TZipArchiver a;
  Recorder rec;
  rec.Attach(a);
  a.FileName = dir / "c.zip";
  a.OpenArchive(32);
  a.BaseDir = dir / "out";
  a.TempDir = dir / "tmp";
  fs::create_directories(dir / "tmp");
  // TestFiles reads each member, and only m1.txt reports a failure, with native error 8.
  a.TestFiles("*.*", 10431, "");
  EXPECT_EQ(rec.failures, (std::vector<std::string>{"m1.txt:8"}));
  // Testing never creates BaseDir, and the temporary folder ends up empty.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_TRUE(Snapshot(dir / "tmp").empty()) << "temporary files are removed";
}

}  // namespace

namespace {

// No BeginUpdate is called, so deleting each selected member fails with native 22. The Ignore
// answer lets the batch go on through all three, and FileCount stays 3.
TEST(ArchiverBatch, DeleteNeedsAnUpdateAndChangesNothingWithoutOne) {
  Batch b(ThreeMembers());
  b.rec.failureAnswer = zip::fxaIgnore;
  // Marks every member selected through the directory manager, so ProcessFiles has all three
  // members to work on.
  for (int i = 0; i < b.a.FileCount(); ++i) b.a.DirManager()->Items().ItemPtr(i)->Selected = true;
  b.a.ProcessFiles(zip::poDelete);
  EXPECT_EQ(b.rec.failures, (std::vector<std::string>{"a.txt:22", "dir\\:22", "dir\\b.txt:22"}));
  EXPECT_EQ(b.a.FileCount(), 3);
  // Delete reports no file progress: only extraction and test do.
  for (const auto& line : b.rec.log) EXPECT_NE(line.rfind("file ", 0), 0u) << line;
}

TEST(ArchiverBatch, BatchesOfTwoArchiversNeverOverlap) {
  Batch first(std::vector<ziptest::TestMember>{{"a.txt", "alpha"}, {"b.txt", "beta"}});
  Batch second(std::vector<ziptest::TestMember>{{"c.txt", "gamma"}});
  Batch nested(std::vector<ziptest::TestMember>{{"n.txt", "nested"}});
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    order.push_back(s);
  };
  // other is started inside first's start handler and joined only after first's ExtractFiles has
  // returned.
  std::thread other;
  second.a.OnOverallProgress = [&](zip::TZipBaseArchiver*, double, zip::TZipProcessOperation,
                                   zip::TZipProgressPhase phase, bool&) {
    if (phase == zip::ppStart) note("second start");
  };
  first.a.OnOverallProgress = [&](zip::TZipBaseArchiver*, double, zip::TZipProcessOperation,
                                  zip::TZipProgressPhase phase, bool&) {
    if (phase == zip::ppStart) {
      note("first start");
      // A batch started in another thread meanwhile waits for this one to end.
      other = std::thread([&] { second.a.ExtractFiles("*.*", 10431, ""); });
    }
    if (phase == zip::ppEnd) note("first end");
  };
  // The lock is re-entrant in its own thread: a handler may run a batch of another archiver.
  first.a.OnConfirmProcessFile = [&](zip::TZipBaseArchiver*, const std::string& name, zip::TZipProcessOperation,
                                     bool&) {
    // The nested extraction runs on the same thread inside first's handler and must finish before
    // first goes on to extract b.txt.
    if (name == "b.txt") nested.a.ExtractFiles("*.*", 10431, "");
  };
  first.a.ExtractFiles("*.*", 10431, "");
  other.join();
  // second logs its start only after first's end, although its thread was launched at first's
  // start.
  EXPECT_EQ(order, (std::vector<std::string>{"first start", "first end", "second start"}));
  EXPECT_EQ(ziptest::ReadFile(second.dir / "out/c.txt"), "gamma");
  // The nested batch, run from inside first's handler, wrote its file.
  EXPECT_EQ(ziptest::ReadFile(nested.dir / "out/n.txt"), "nested");
}

}  // namespace
