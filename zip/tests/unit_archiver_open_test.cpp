// Opening and closing: the modes, the errors of a missing, blank, empty or foreign file, new
// archives, self-extracting names, in-memory archives and the component's defaults.
#include <gtest/gtest.h>

#include "toolkit/classes.h"
#include "unit_archiver_fixture.h"
#include "zip/exceptions.h"

namespace {

using namespace archivertest;
using ziptest::ScratchDir;

// Runs f and returns the native error of the EZipException it throws, or 0 when f returns
// normally; any other exception type passes straight through to the test.
int NativeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const zip::EZipException& e) {
    return e.NativeError();
  }
  return 0;
}

// A fresh archiver must be inactive and empty with the listed defaults, while the base class
// starts with a different Zip64 mode and a method of -1.
TEST(ArchiverOpen, Defaults) {
  zip::TZipArchiver a;
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(a.ExtractCorruptedFiles);
  EXPECT_EQ(a.CompressionLevel(), zip::clFastest);
  EXPECT_EQ(a.CompressionMode(), 1);
  EXPECT_EQ(a.CompressionMethod(), 8);
  EXPECT_EQ(a.CurrentVersion(), "2.65 ");
  EXPECT_EQ(a.SpanningMode(), zip::smNone);
  EXPECT_EQ(a.Zip64Mode(), zip::zmDisabled);
  EXPECT_FALSE(a.InMemory());
  EXPECT_EQ(a.FileCount(), 0);
  a.SetCompressionMode(0);
  EXPECT_EQ(a.CompressionMethod(), 0) << "stored when the mode is 0";
  zip::TZipBaseArchiver base;
  EXPECT_EQ(base.Zip64Mode(), zip::zmAuto);
  EXPECT_EQ(base.CompressionMethod(), -1);
}

// One failing open: which scratch file to create, which mode to pass, and which native error the
// open must raise.
struct OpenErrorCase {
  const char* label;
  const char* file;  // relative to the scratch folder; "" leaves the name blank
  const char* contents;  // nullptr: the file does not exist
  int mode;              // -2: OpenArchive without a mode
  bool inMemory;
  // The value NativeOf must return for this case.
  int native;
};

class ArchiverOpenErrors : public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(ArchiverOpenErrors, RaiseTheirNativeError) {
  const OpenErrorCase c = GetParam();
  ScratchDir dir;
  zip::TZipArchiver a;
  a.SetName("ZipArchiver1");
  // A blank name is the scratch folder with a trailing slash, so the path has no file part.
  if (*c.file) a.FileName = dir / c.file;
  else a.FileName = dir.Path() + "/";
  // An empty contents string still creates the file, giving the zero-byte case; only nullptr
  // leaves it absent.
  if (c.contents) ziptest::WriteFile(a.FileName, c.contents);
  a.SetInMemory(c.inMemory);
  bool opened = false;
  // AfterOpen must not fire when opening fails, and this flag records it if it does.
  a.AfterOpen = [&](zip::TZipBaseArchiver*) { opened = true; };
  EXPECT_EQ(NativeOf([&] { c.mode == -2 ? a.OpenArchive() : a.OpenArchive(c.mode); }), c.native);
  // A failed open leaves the archiver inactive, whichever error was raised.
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(opened);
}

// Each instance is named by its label, so a failure reads for example as
// Errors/ArchiverOpenErrors.RaiseTheirNativeError/zeroBytes.
INSTANTIATE_TEST_SUITE_P(
    Errors, ArchiverOpenErrors,
    ::testing::Values(OpenErrorCase{"missingFile", "missing.zip", nullptr, 32, false, 12},
                      OpenErrorCase{"blankNameWithMode", "", nullptr, 32, false, 10},
                      OpenErrorCase{"blankNameWithoutMode", "", nullptr, -2, false, 9},
                      OpenErrorCase{"zeroBytes", "empty.zip", "", 32, false, 35},
                      OpenErrorCase{"notAnArchive", "text.zip", "just some text, no headers at all", 32, false, 35},
                      OpenErrorCase{"inMemoryWithMode", "x.zip", "", 32, true, 28}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiverOpen, MissingFileMessageNamesIt) {
  ScratchDir dir;
  zip::TZipArchiver a;
  a.SetName("ZipArchiver1");
  a.FileName = dir / "none.zip";
  try {
    a.OpenArchive(32);
    // If OpenArchive returns instead of throwing, the test fails here rather than passing
    // silently.
    FAIL();
  } catch (const zip::EZipException& e) {
    // The message joins the component name, the quoted full path and the native error padded to
    // five digits, so 12 appears as 00012.
    EXPECT_EQ(e.Message(), "ZipArchiver1: File \"" + a.FileName + "\" not found - Native error: 00012");
  }
}

TEST(ArchiverOpen, WithoutModeCreatesAValidEmptyArchive) {
  ScratchDir dir;
  zip::TZipArchiver a;
  a.FileName = dir / "new.zip";
  // Without a mode, a file that does not exist is created as a new empty archive and opened.
  a.OpenArchive();
  EXPECT_TRUE(a.Active());
  EXPECT_EQ(a.FileCount(), 0);
  a.CloseArchive();
  EXPECT_FALSE(a.Active());
  const std::string bytes = ziptest::ReadFile(a.FileName);
  // An end record with no comment is 22 bytes, and an archive with no members needs nothing else.
  ASSERT_EQ(bytes.size(), 22u) << "an end record alone";
  EXPECT_EQ(bytes.substr(0, 4), "PK\x05\x06");
  // Python's zipfile must accept the file: it prints the member count and the result of testzip,
  // which is None when no member fails its CRC check.
  auto check = ziptest::Run(ziptest::Python() + " -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                                 "print(len(z.namelist()), z.testzip())' " +
                            ziptest::Quote(a.FileName));
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(check.output, "0 None\n");
}

TEST(ArchiverOpen, WithoutModeFallsBackToReadOnlyWhenWritingIsDenied) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "a.zip", {{"a.txt", "alpha"}});
  {
    // Another opener reads it and lets nobody write: the archive opens read-only, sharing all.
    toolkit::TFileStream holder(dir / "a.zip", platform::fmOpenRead | platform::fmShareDenyWrite);
    zip::TZipArchiver a;
    a.FileName = dir / "a.zip";
    // The holder denies writing, yet the mode-less open still succeeds and lists the one member.
    a.OpenArchive();
    EXPECT_EQ(a.FileCount(), 1);
    a.CloseArchive();
  }
  // Unshared, it opens read-write and denies writing to others while open.
  zip::TZipArchiver a;
  a.FileName = dir / "a.zip";
  a.OpenArchive();
  // While the archive is open read-write, a second writer is refused even though it shares
  // everything itself.
  EXPECT_THROW(toolkit::TFileStream(dir / "a.zip", platform::fmOpenWrite | platform::fmShareDenyNone),
               toolkit::Exception);
  a.CloseArchive();
  // After closing, the same open succeeds, so the lock lasted only while the archive was open.
  EXPECT_NO_THROW(toolkit::TFileStream(dir / "a.zip", platform::fmOpenWrite | platform::fmShareDenyNone));
}

TEST(ArchiverOpen, SelfExtractingNamesInAnyCase) {
  // The three spellings check that the executable extension is matched regardless of case.
  for (const char* name : {"setup.exe", "SETUP.EXE", "Setup.ExE"}) {
    ScratchDir dir;
    ziptest::WriteStoredArchive(dir / "plain.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    // A stub in front; zip -A moves the offsets behind it as a self-extractor has them.
    ziptest::WriteFile(dir / name, std::string(4096, 'M') + ziptest::ReadFile(dir / "plain.zip"));
    ASSERT_EQ(ziptest::Run("zip -q -A " + ziptest::Quote(dir / name)).exitCode, 0);
    zip::TZipArchiver a;
    Recorder rec;
    rec.Attach(a);
    a.FileName = dir / name;
    // The stub in front must not make the file look spanned; it stays smNone and both members are
    // found.
    a.OpenArchive(32);
    EXPECT_EQ(a.SpanningMode(), zip::smNone) << name;
    EXPECT_EQ(a.FileCount(), 2) << name;
    a.BaseDir = dir / "out";
    a.ExtractFiles("*.*", 10431, "");
    EXPECT_EQ(ziptest::ReadFile(dir / "out/b.txt"), "beta") << name;
    // Recorder collects the archiver's failure reports, so an empty list means both members
    // extracted without error.
    EXPECT_TRUE(rec.failures.empty()) << name;
  }
}

TEST(ArchiverOpen, TruncatedDownloadIsReadFromItsLocalHeaders) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "full.zip", {{"one.txt", "first"}, {"two.txt", "second"}});
  const std::string full = ziptest::ReadFile(dir / "full.zip");
  // Cut inside the central directory: both members are complete.
  ziptest::WriteFile(dir / "cut.zip", full.substr(0, full.size() - 40));
  zip::TZipArchiver a;
  a.FileName = dir / "cut.zip";
  // With the tail cut off, both members must still be found and counted from their local headers.
  a.OpenArchive(32);
  EXPECT_EQ(a.FileCount(), 2);
  a.BaseDir = dir / "out";
  a.ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(ziptest::ReadFile(dir / "out/two.txt"), "second");
}

TEST(ArchiverOpen, ReopeningClosesTheFirstArchive) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "a.zip", {{"a.txt", "alpha"}});
  ziptest::WriteStoredArchive(dir / "b.zip", {{"b1", "1"}, {"b2", "2"}});
  zip::TZipArchiver a;
  int opens = 0;
  a.AfterOpen = [&](zip::TZipBaseArchiver* sender) {
    EXPECT_EQ(sender, &a);
    ++opens;
  };
  a.FileName = dir / "a.zip";
  a.OpenArchive(34);
  a.FileName = dir / "b.zip";
  // Calling OpenArchive on an active archiver closes a.zip before it opens b.zip, and AfterOpen
  // fires once for each open.
  a.OpenArchive(34);
  EXPECT_EQ(a.FileCount(), 2);
  EXPECT_EQ(opens, 2);
  // a.zip is no longer held: another writer may open it.
  EXPECT_NO_THROW(toolkit::TFileStream(dir / "a.zip", platform::fmOpenWrite | platform::fmShareExclusive));
}

TEST(ArchiverOpen, InMemoryArchiveMovesToAFile) {
  ScratchDir dir;
  zip::TZipArchiver a;
  a.SetInMemory(true);
  // In memory, opening needs no file name and creates nothing on disk.
  a.OpenArchive();
  EXPECT_TRUE(a.Active());
  EXPECT_FALSE(fs::exists(dir / "mem.zip"));
  a.FileName = dir / "mem.zip";
  // With InMemory off and a FileName set, CloseArchive writes the archive to that file; here it is
  // empty, so the file begins with the end-record signature.
  a.SetInMemory(false);
  a.CloseArchive();
  EXPECT_EQ(ziptest::ReadFile(dir / "mem.zip").substr(0, 4), "PK\x05\x06");
}

TEST(ArchiverOpen, DestructionClosesTheArchive) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "a.zip", {{"a.txt", "alpha"}});
  {
    toolkit::TComponent owner(nullptr);
    // The archiver is handed to owner, and owner is destroyed at the closing brace; that must
    // destroy the archiver and close its file.
    auto* a = new zip::TZipArchiver(&owner);
    a->FileName = dir / "a.zip";
    a->OpenArchive(32);
  }
  // An exclusive open succeeds only if no handle to a.zip remains.
  EXPECT_NO_THROW(toolkit::TFileStream(dir / "a.zip", platform::fmOpenWrite | platform::fmShareExclusive));
}

}  // namespace
