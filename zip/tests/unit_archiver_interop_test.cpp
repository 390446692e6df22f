// Archives as the other writers make them, read as the other readers read them: bytes after
// the end record and stray records before it, directories rebuilt from local headers that say
// what they lost, Unix links, UTC times, and 32-bit fields that hold 0xFFFFFFFF itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "codec_fixture.h"
#include "unit_archiver_fixture.h"
#include "testsupport/time_zone.h"
#include "zip/codec.h"
#include "zip/exceptions.h"
#include "zip/records.h"

namespace {

using namespace archivertest;
using ziptest::Quote;
using ziptest::ScratchDir;

using testsupport::ScopedTimeZone;

// A member with no Unix mode when unixMode is 0; the link cases pass 0120777 with the target as
// data.
ziptest::TestMember Member(const std::string& name, const std::string& data, std::uint32_t unixMode = 0) {
  ziptest::TestMember m;
  m.name = name;
  m.data = data;
  m.unixMode = unixMode;
  return m;
}

// The recorder reports member and archive names with backslashes, so expected failure strings are
// converted the same way.
std::string WithBackslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

constexpr const char* kWriterZone = "HST10";  // UTC-10
constexpr const char* kReaderZone = "JST-9";  // UTC+9
// POSIX TZ offsets count west as positive, so HST10 is UTC-10 and JST-9 is UTC+9; a local DOS time
// written at UTC-10 and read as local at UTC+9 names an instant 19 hours, 68400 seconds, earlier.
constexpr std::int64_t kZoneGap = 19 * 3600;   // a DOS time of the writer, read by the reader

// The archiver as the updater sets it: an archive without its directory is refused.
struct StrictArchiver : zip::TZipArchiver {
  // Turning openCorrupted_ off is the only difference from the default archiver; the cases expect
  // native error 48 from it where the default one opens by rebuilding.
  StrictArchiver() { openCorrupted_ = false; }
};

struct Opened {
  std::unique_ptr<zip::TZipArchiver> a;
  Recorder rec;
  // The constructor throws whatever OpenArchive throws; a points to the strict or the default
  // archiver, and the recorder is attached before the open.
  Opened(const std::string& file, bool strict) : a(strict ? new StrictArchiver : new zip::TZipArchiver) {
    a->SetName("ZipArchiver1");
    rec.Attach(*a);
    a->FileName = file;
    a->OpenArchive(32);
  }
};

// The native error of opening file, 0 when it opens.
int OpenError(const std::string& file, bool strict) {
  // The Opened object lives only inside the try, so it is destroyed before the caller goes on.
  try {
    Opened o(file, strict);
    return 0;
  } catch (const zip::EZipException& e) {
    return e.NativeError();
  }
}

std::int64_t MTime(const std::string& path) {
  struct stat st;
  // lstat reads a link's own time rather than its target's; -1 marks a missing entry.
  return ::lstat(path.c_str(), &st) == 0 ? std::int64_t(st.st_mtim.tv_sec) : -1;
}

std::string LinkOf(const std::string& path) {
  char buf[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length; a plain
  // file or a missing path gives "(no link)".
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("(no link)") : std::string(buf, std::size_t(n));
}

void SetTime(const std::string& path, std::int64_t t) {
  const struct timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
  // AT_SYMLINK_NOFOLLOW sets the time on a link itself; access and modification times both become
  // t. A failing ASSERT returns only from this helper.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr std::int64_t kFileTime = 1623760496;    // 2021-06-15 12:34:56 UTC
constexpr std::int64_t kFolderTime = 1600000000;  // 2020-09-13 12:26:40 UTC

// A program folder as an update carries it: a script, a library and the link to it.
std::string MakeProgramTree(const ScratchDir& dir) {
  const std::string src = dir / "src";
  fs::create_directories(src + "/bin");
  fs::create_directories(src + "/lib");
  ziptest::WriteFile(src + "/bin/run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((src + "/bin/run.sh").c_str(), 0755);
  ziptest::WriteFile(src + "/lib/libX.so.6.4.2", "the library");
  // The target is relative, so the link stays valid wherever the tree is extracted.
  fs::create_symlink("libX.so.6.4.2", src + "/lib/libX.so.6");
  SetTime(src + "/bin/run.sh", kFileTime);
  SetTime(src + "/lib/libX.so.6.4.2", kFileTime);
  SetTime(src + "/lib/libX.so.6", kFileTime);
  // Folder times are set after everything inside is created, since creating an entry changes its
  // folder's modification time.
  SetTime(src + "/bin", kFolderTime);
  SetTime(src + "/lib", kFolderTime);
  return src;
}

std::size_t EndRecordAt(const std::string& bytes) {
  // rfind takes the last end signature in the file; EXPECT rather than ASSERT lets the function
  // still return npos when there is none.
  const std::size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(at, std::string::npos);
  return at;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  return zip::GetLE32(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
}

// --- bytes around the end record ----------------------------------------------------------------

TEST(ArchiverInterop, BytesAfterTheEndRecordAndStrayRecordsBeforeItAreReadAsOtherReadersDo) {
  ScratchDir dir;
  const std::string src = MakeProgramTree(dir);
  const std::string base = dir / "base.zip";
  // -r recurses, -y stores the link as a link, and zip -z reads the archive comment from standard
  // input.
  ASSERT_EQ(ziptest::Run("cd " + Quote(src) + " && zip -qry " + Quote(base) + " . && printf 'made for tests' | zip -qz " +
                         Quote(base)).exitCode,
            0);
  const std::string bytes = ziptest::ReadFile(base);
  const std::size_t end = EndRecordAt(bytes);
  // The end record holds the directory's offset in its bytes 16 to 19.
  const std::size_t dirStart = Le32(bytes, end + 16);
  std::string locator("PK\x06\x07", 4);
  // A Zip64 locator signature followed by sixteen 0x01 bytes, and an end signature followed by
  // eighteen zero bytes, 22 bytes like an end record with no comment.
  locator += std::string(16, '\x01');
  std::string fakeEnd("PK\x05\x06", 4);
  fakeEnd += std::string(18, '\0');
  std::string badCentral = bytes;
  // dirStart + 1 is the K of the first central header's signature, so that header is no longer
  // recognised.
  badCentral[dirStart + 1] = 'X';

  struct Case {
    const char* name;
    std::string file;
    int nativeStrict;   // 0: read from its directory
    int nativeDefault;  // 0: opens (rebuilt when nativeStrict is not 0)
  } cases[] = {
      {"bytes after the end record", bytes + std::string("JUNK", 4) + "JUNKJUNK", 0, 0},
      {"zero padding", bytes + std::string(4096, '\0'), 0, 0},
      {"an unrelated end signature in the bytes after", bytes + fakeEnd + "tail", 0, 0},
      {"a Zip64 locator signature before the end record", bytes.substr(0, end) + locator + bytes.substr(end), 0, 0},
      {"cut inside the directory", bytes.substr(0, dirStart + 30), 48, 0},
      {"comment cut short", bytes.substr(0, bytes.size() - 3), 48, 0},
      {"damaged directory", badCentral, 48, 48},
  };
  // "cut inside the directory" keeps 30 of the first central header's 46 fixed bytes and loses the
  // end record; "comment cut short" leaves a comment length reaching past the end of the file.
  // Strict opening refuses both with 48, the default one rebuilds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / "case.zip";
    ziptest::WriteFile(file, c.file);
    EXPECT_EQ(OpenError(file, true), c.nativeStrict);
    EXPECT_EQ(OpenError(file, false), c.nativeDefault);
    // Cases opened only by rebuilding are not extracted; the rest must extract alike in both
    // modes.
    if (c.nativeStrict != 0) continue;
    for (bool strict : {true, false}) {
      const std::string out = dir / (strict ? "strict" : "default");
      fs::remove_all(out);
      Opened o(file, strict);
      EXPECT_EQ(o.a->Comment(), "made for tests");
      o.a->BaseDir = out;
      o.a->ExtractFiles("*.*", 10431, "");
      EXPECT_TRUE(o.rec.failures.empty()) << o.rec.failures.front();
      // Read from the directory: the Unix modes and the link are kept.
      EXPECT_EQ(ModeOf(out + "/bin/run.sh"), 0755u);
      EXPECT_EQ(LinkOf(out + "/lib/libX.so.6"), "libX.so.6.4.2");
    }
  }
}

TEST(ArchiverInterop, AZip64LocatorWithoutItsRecordIsStillRefusedWhenTheEndRecordNeedsIt) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "a.zip", {Member("a.txt", "abc")});
  std::string bytes = ziptest::ReadFile(dir / "a.zip");
  const std::size_t end = EndRecordAt(bytes);
  std::string locator("PK\x06\x07", 4);
  locator += std::string(16, '\0');
  // The directory offset escaped to a Zip64 record that is not there.
  bytes = bytes.substr(0, end) + locator + bytes.substr(end);
  // The locator is 20 bytes, so the end record now starts at end + 20 and its directory offset at
  // end + 36; all four bytes become 0xFF, the value that sends a reader to the Zip64 record.
  for (int i = 0; i < 4; ++i) bytes[end + locator.size() + 16 + std::size_t(i)] = '\xFF';
  ziptest::WriteFile(dir / "b.zip", bytes);
  EXPECT_EQ(OpenError(dir / "b.zip", true), 40);
  EXPECT_EQ(OpenError(dir / "b.zip", false), 40);
}

// --- directories rebuilt from local headers ------------------------------------------------------

TEST(ArchiverInterop, ARebuiltDirectoryReportsWhatCouldNotBeRecovered) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "s.zip", {Member("a.txt", "first member"), Member("b.txt", "second member"),
                                              Member("c.txt", "third member")});
  const std::string bytes = ziptest::ReadFile(dir / "s.zip");
  // A local header has 30 fixed bytes before the name, so subtracting 30 from the first place a
  // name occurs gives that header's offset.
  const std::size_t b = bytes.find("b.txt") - 30, c = bytes.find("c.txt") - 30;
  // Members written with data descriptors (to a pipe), the file ending before the second one's.
  const std::string streamed = dir / "streamed.zip";
  // Piping through cat makes Python's output unseekable, so zipfile writes the streamed member
  // with a data descriptor after its data.
  ASSERT_EQ(ziptest::Run("cd " + Quote(dir.Path()) + " && printf 'streamed data' | " + ziptest::Python() +
                         " -c \"import sys,zipfile; z=zipfile.ZipFile(sys.stdout.buffer,'w'); "
                         "z.writestr('one.txt','whole'); w=z.open('two.txt','w'); w.write(sys.stdin.buffer.read()); "
                         "w.close(); z.close()\" | cat > " + Quote(streamed)).exitCode,
            0);
  const std::string s = ziptest::ReadFile(streamed);
  const std::size_t two = s.find("two.txt") - 30;
  // The search starts at two.txt's header, so the descriptor found is that member's.
  const std::size_t descriptor = s.find(std::string("PK\x07\x08", 4), two);
  ASSERT_NE(descriptor, std::string::npos);

  // Archive-level failures name the archive's own path, with backslashes like member names.
  const std::string archive = WithBackslashes(dir / "case.zip");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> testFailures;     // besides the archive's own
    std::vector<std::string> extractFailures;  // likewise
    std::vector<std::string> extracted;
  } cases[] = {
      {"cut between members", bytes.substr(0, c), {}, {}, {"a.txt", "b.txt"}},
      {"cut inside a member", bytes.substr(0, b + 30 + 5 + 4), {"b.txt:8"}, {"b.txt:8"}, {"a.txt"}},
      {"cut inside a name", bytes.substr(0, c + 30 + 2), {":8"}, {":19"}, {"a.txt", "b.txt"}},
      {"cut before a data descriptor", s.substr(0, descriptor), {"two.txt:8"}, {"two.txt:8"}, {"one.txt"}},
  };
  // "cut inside a member" keeps b.txt's header, its 5-byte name and 4 of its 13 data bytes; "cut
  // inside a name" keeps two bytes of c.txt's name, so that failure carries an empty name, native
  // 8 when testing and 19 when extracting.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ziptest::WriteFile(dir / "case.zip", k.file);
    EXPECT_EQ(OpenError(dir / "case.zip", true), 48);
    const std::string out = dir / "out";
    fs::remove_all(out);
    Opened o(dir / "case.zip", false);
    o.a->TestFiles("*.*", 10431, "");
    std::vector<std::string> expected = k.testFailures;
    // Every run on a rebuilt directory ends with one failure for the archive itself, native 48,
    // after the members' own.
    expected.push_back(archive + ":48");
    EXPECT_EQ(o.rec.failures, expected);
    o.rec.failures.clear();
    o.a->BaseDir = out;
    o.a->ExtractFiles("*.*", 10431, "");
    expected = k.extractFailures;
    expected.push_back(archive + ":48");
    EXPECT_EQ(o.rec.failures, expected);
    std::vector<std::string> names;
    for (const auto& [name, kind] : Snapshot(out)) names.push_back(name);
    EXPECT_EQ(names, k.extracted);
  }
}

TEST(ArchiverInterop, AFileWithoutZipDataIsNotAnArchive) {
  ScratchDir dir;
  // A local header signature by chance, its sizes beyond the file.
  std::string text = "some text PK\x03\x04";
  // The signature is followed by 26 bytes of 0xEE, filling out a 30-byte local header whose sizes
  // reach far past the end of the file.
  text += std::string(26, '\xEE') + " and more text";
  ziptest::WriteFile(dir / "t.zip", text);
  EXPECT_EQ(OpenError(dir / "t.zip", false), 35);
  EXPECT_EQ(OpenError(dir / "t.zip", true), 48);
}

TEST(ArchiverInterop, AFileWithAnEmptyNameIsReportedOnExtract) {
  ScratchDir dir;
  ziptest::WriteStoredArchive(dir / "e.zip", {Member("", "nameless"), Member("named.txt", "named")});
  Opened o(dir / "e.zip", true);
  o.a->BaseDir = dir / "out";
  o.a->ExtractFiles("*.*", 10431, "");
  // The nameless member fails alone with native 19 and an empty name; the member after it is still
  // written.
  EXPECT_EQ(o.rec.failures, (std::vector<std::string>{":19"}));
  EXPECT_EQ(ziptest::ReadFile(dir / "out/named.txt"), "named");
}

// --- links -------------------------------------------------------------------------------------------

TEST(ArchiverInterop, LinksAreMadeWhenTheyLeadInsideTheDestinationAndRefusedOtherwise) {
  ScratchDir dir;
  // bin/back ends at a/outside although it passes through lib; through ends inside but goes by way
  // of the link libs, and is refused all the same.
  struct Case {
    const char* name;
    const char* target;
    bool made;
  } cases[] = {
      {"lib/libX.so.6.4.2", nullptr, true},  // a file, for the links below
      {"lib/libX.so.6", "libX.so.6.4.2", true},
      {"lib/libX.so", "libX.so.6", true},  // a link to a link
      {"bin/libX", "../lib/./libX.so.6", true},
      {"bin/top", "..", true},
      {"libs", "lib", true},
      {"abs", "/etc/passwd", false},
      {"up", "../outside", false},
      {"bin/up2", "../../outside", false},
      {"bin/back", "../lib/../../outside", false},
      {"through", "libs/libX.so.6", false},  // passes through the link "libs"
      {"empty", "", false},
  };
  std::vector<ziptest::TestMember> members;
  std::vector<std::string> refused;
  for (const Case& c : cases) {
    // Link members carry their target as data and the mode 0120777; the one plain file holds
    // "contents", and each refused link is expected as its backslashed name with native 19, in
    // member order.
    members.push_back(Member(c.name, c.target ? c.target : "contents", c.target ? 0120777 : 0));
    if (!c.made) refused.push_back(WithBackslashes(c.name) + ":19");
  }
  ziptest::WriteStoredArchive(dir / "l.zip", members);
  // The destination sits inside a, so a link climbing to ../outside would name a/outside, which
  // the last check looks for.
  const std::string out = dir / "a/out";
  Opened o(dir / "l.zip", true);
  o.a->BaseDir = out;
  o.a->ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(o.rec.failures, refused);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out + "/" + c.name;
    if (!c.made) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else if (c.target) {
      EXPECT_EQ(LinkOf(path), c.target);
    }
  }
  // Reading bin/libX follows ../lib/./libX.so.6 and then libX.so.6.4.2, ending at the plain file.
  EXPECT_EQ(ziptest::ReadFile(out + "/bin/libX"), "contents");
  EXPECT_FALSE(fs::exists(dir / "a/outside"));

  // Extracted again over itself: every link is replaced by the same link, none followed.
  Opened again(dir / "l.zip", true);
  // The second run meets every link already in place; the failures must be the same and
  // lib/libX.so must still point to libX.so.6.
  again.a->BaseDir = out;
  again.a->ExtractFiles("*.*", 10431, "");
  EXPECT_EQ(again.rec.failures, refused);
  EXPECT_EQ(LinkOf(out + "/lib/libX.so"), "libX.so.6");
  EXPECT_EQ(ziptest::ReadFile(out + "/lib/libX.so.6.4.2"), "contents");
}

TEST(ArchiverInterop, AnAddedLinkIsStoredAsALinkAndReadBackByUnzip) {
  ScratchDir dir;
  const std::string src = MakeProgramTree(dir);
  zip::TZipArchiver a;
  a.FileName = dir / "made.zip";
  a.BaseDir = src;
  a.Options().Recurse = true;
  a.OpenArchive(-1);
  a.BeginUpdate();
  a.AddFiles("*.*");
  a.EndUpdate();
  a.CloseArchive();
  ASSERT_EQ(ziptest::Run("unzip -q " + Quote(dir / "made.zip") + " -d " + Quote(dir / "unzipped")).exitCode, 0);
  // unzip restores a link only from an entry whose Unix mode says link, so this shows how the
  // engine stored it.
  EXPECT_EQ(LinkOf(dir / "unzipped/lib/libX.so.6"), "libX.so.6.4.2");
  EXPECT_EQ(ziptest::ReadFile(dir / "unzipped/lib/libX.so.6.4.2"), "the library");
  EXPECT_EQ(ModeOf(dir / "unzipped/bin/run.sh"), 0755u);
}

// --- peers, their links and their times ------------------------------------------------------

TEST(ArchiverInterop, ArchivesOfEveryWriterExtractWithTheirLinksModesAndTimes) {
  ScratchDir dir;
  const std::string src = MakeProgramTree(dir);
  // Python's zipfile is given the four paths explicitly and the link is left out, which is why its
  // row has links false.
  const std::string py = ziptest::Python() +
                         " -c \"import os,zipfile; z=zipfile.ZipFile(os.environ['OUT'],'w'); "
                         "[z.write(p) for p in ['bin/', 'bin/run.sh', 'lib/', 'lib/libX.so.6.4.2']]; z.close()\"";
  struct Case {
    const char* writer;
    std::string command;  // run in the source folder; OUT names the archive
    bool utc;              // stores UTC times
    bool links;            // stores links as links
  } cases[] = {
      {"zip -y", "zip -qry \"$OUT\" .", true, true},
      {"zip -X -y", "zip -qryX \"$OUT\" .", false, true},
      {"bsdtar", "bsdtar --format zip -cf \"$OUT\" .", true, true},
      {"7zz -snl", "7zz a -snl -bso0 \"$OUT\" .", true, true},
      {"python zipfile", py, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const std::string archive = dir / "peer.zip";
    fs::remove(archive);
    // TZ is set for the writer only; the archive is then read in the writer's zone and in the
    // reader's, under ScopedTimeZone.
    ASSERT_EQ(ziptest::Run("cd " + Quote(src) + " && export OUT=" + Quote(archive) + " TZ=" + kWriterZone + " && " +
                           c.command)
                  .exitCode,
              0);
    for (const char* zone : {kWriterZone, kReaderZone}) {
      SCOPED_TRACE(zone);
      ScopedTimeZone tz(zone);
      const std::string out = dir / "out";
      fs::remove_all(out);
      Opened o(archive, true);
      o.a->BaseDir = out;
      o.a->ExtractFiles("*.*", 10431, "");
      EXPECT_TRUE(o.rec.failures.empty()) << o.rec.failures.front();
      // Without UTC times the writer's local time is read as the reader's.
      const std::int64_t shift = c.utc || zone == kWriterZone ? 0 : kZoneGap;
      EXPECT_EQ(MTime(out + "/bin/run.sh"), kFileTime - shift);
      EXPECT_EQ(MTime(out + "/lib/libX.so.6.4.2"), kFileTime - shift);
      EXPECT_EQ(MTime(out + "/bin"), kFolderTime - shift);
      EXPECT_EQ(MTime(out + "/lib"), kFolderTime - shift);
      EXPECT_EQ(ModeOf(out + "/bin/run.sh"), 0755u);
      if (c.links) {
        EXPECT_EQ(LinkOf(out + "/lib/libX.so.6"), "libX.so.6.4.2");
        EXPECT_EQ(MTime(out + "/lib/libX.so.6"), kFileTime - shift);
      }
    }
  }
}

// --- 32-bit fields holding 0xFFFFFFFF -----------------------------------------------------------

// Counts what is written to it.
class CountingStream : public toolkit::TStream {
 public:
  // Reads nothing and throws the data away; Seek reports the byte count whatever it is asked, and
  // written is the total passed to Write.
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    written += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, toolkit::TSeekOrigin) override { return written; }
  void SetSize(std::int64_t) override {}
  std::int64_t written = 0;
};

// Packs the fixed local header from the given fields, the others left as TLocalFileHeader sets
// them, and appends the name.
std::string LocalHeader(std::uint16_t method, std::uint32_t crc, std::uint32_t compressed, std::uint32_t size,
                        const std::string& name) {
  zip::TLocalFileHeader l;
  l.VersionNeeded = 20;
  l.Method = method;
  l.Crc32 = crc;
  l.CompressedSize = compressed;
  l.UncompressedSize = size;
  l.NameLength = std::uint16_t(name.size());
  std::uint8_t raw[zip::kLocalHeaderSize];
  l.Pack(raw);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw) + name;
}

std::string CentralAndEnd(const zip::TLocalFileHeader& l, const std::string& name, std::uint32_t offset,
                          std::uint64_t at) {
  zip::TCentralFileHeader h;
  // In 0x031E the high byte 3 names Unix as the host system and the low byte 30 spec version 3.0,
  // so readers take the Unix mode from the external attributes.
  h.VersionMadeBy = 0x031E;
  h.VersionNeeded = l.VersionNeeded;
  h.Method = l.Method;
  h.Crc32 = l.Crc32;
  h.CompressedSize = l.CompressedSize;
  h.UncompressedSize = l.UncompressedSize;
  h.NameLength = std::uint16_t(name.size());
  h.ExternalAttributes = 0100644u << 16;
  h.LocalHeaderOffset = offset;
  std::uint8_t raw[zip::kCentralHeaderSize];
  h.Pack(raw);
  std::string central = std::string(reinterpret_cast<char*>(raw), sizeof raw) + name;
  zip::TEndOfCentralDir e;
  e.EntriesOnDisk = e.TotalEntries = 1;
  e.CentralDirSize = std::uint32_t(central.size());
  // An offset of 0xFFFFFFFF or more cannot fit, so the field gets kEscape32 itself; below that the
  // real offset is stored.
  e.CentralDirOffset = at >= zip::kEscape32 ? zip::kEscape32 : std::uint32_t(at);
  std::uint8_t end[zip::kEndRecordSize];
  e.Pack(end);
  return central + std::string(reinterpret_cast<char*>(end), sizeof end);
}

TEST(ArchiverInterop, AMemberOfFourGibibytesLessOneIsTakenAtItsSize) {
  // 2^32 - 1 zero bytes, deflated in byte-aligned chunks that repeat (made in a moment, about
  // 4 MB), sizes in the 32-bit fields as Info-ZIP and libarchive store them: no Zip64 block.
  constexpr std::uint64_t kSize = 0xFFFFFFFFull;
  // kSize / kChunk gives 4095 whole 1 MiB chunks, and a last chunk of 1048575 bytes brings the
  // total to 4095 × 1048576 + 1048575 = 4294967295.
  constexpr std::size_t kChunk = 1 << 20;
  const std::vector<std::uint8_t> zeros(kChunk, 0);
  auto deflated = [&](std::size_t n, int flush) {
    z_stream zs{};
    // windowBits -15 gives raw deflate with no zlib header or trailer, as ZIP stores it.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus a margin leaves room for the flush marker, so one deflate call takes all
    // of the input.
    std::vector<std::uint8_t> out(deflateBound(&zs, n) + 64);
    zs.next_in = const_cast<std::uint8_t*>(zeros.data());
    zs.avail_in = uInt(n);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return std::string(out.begin(), out.end());
  };
  // Z_FULL_FLUSH ends the chunk on a byte boundary and resets the history, so the same compressed
  // bytes stay valid repeated 4095 times; Z_FINISH closes the last one with the final block.
  const std::string chunk = deflated(kChunk, Z_FULL_FLUSH), last = deflated(kChunk - 1, Z_FINISH);
  const std::size_t whole = std::size_t(kSize / kChunk);  // chunks before the last, shorter one
  std::string data;
  data.reserve(chunk.size() * whole + last.size());
  uLong crc = 0;
  const uLong crcChunk = crc32(0, zeros.data(), uInt(kChunk));
  for (std::size_t i = 0; i < whole; ++i) {
    data += chunk;
    // crc32_combine joins the chunk CRCs by their lengths without passing over 4 GiB of zeros.
    crc = crc32_combine(crc, crcChunk, kChunk);
  }
  data += last;
  crc = crc32_combine(crc, crc32(0, zeros.data(), uInt(kChunk - 1)), kChunk - 1);

  ScratchDir dir;
  const std::string name = "big.bin";
  const std::string local = LocalHeader(zip::kMethodDeflate, std::uint32_t(crc), std::uint32_t(data.size()),
                                        zip::kEscape32, name);
  zip::TLocalFileHeader l = zip::TLocalFileHeader::Unpack(reinterpret_cast<const std::uint8_t*>(local.data()));
  ziptest::WriteFile(dir / "big.zip", local + data + CentralAndEnd(l, name, 0, local.size() + data.size()));

  Opened o(dir / "big.zip", true);
  ASSERT_EQ(o.a->FileCount(), 1);
  const zip::TDirItem item = o.a->Item(0);
  EXPECT_EQ(item.UncompressedSize(), kSize);
  codectest::TestHost host;
  toolkit::TFileStream archive(dir / "big.zip", toolkit::fmOpenRead | toolkit::fmShareDenyNone);
  CountingStream out;
  zip::TZipCodecItem c = zip::CodecItemOf(item, false);
  c.HeaderOffset = 0;
  EXPECT_TRUE(zip::ZipDecompressItem(archive, out, c, host));  // the size and the CRC of them all
  EXPECT_EQ(std::uint64_t(out.written), kSize);
}

TEST(ArchiverInterop, AMemberAtOffsetFFFFFFFFIsFoundThere) {
  // A sparse file: nothing before the member but a hole of 2^32 - 1 bytes.
  ScratchDir dir;
  const std::string name = "far.txt", body = "far away";
  const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  const std::string local = LocalHeader(zip::kMethodStored, crc, std::uint32_t(body.size()),
                                        std::uint32_t(body.size()), name);
  const zip::TLocalFileHeader l = zip::TLocalFileHeader::Unpack(reinterpret_cast<const std::uint8_t*>(local.data()));
  const std::uint64_t at = zip::kEscape32;
  // The directory starts after the member, past 0xFFFFFFFF, so CentralAndEnd stores kEscape32 as
  // its offset, and the member's own offset is kEscape32 exactly.
  const std::string tail = local + body + CentralAndEnd(l, name, zip::kEscape32, at + local.size() + body.size());
  {
    const int fd = ::open((dir / "far.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at offset at leaves everything before it unwritten, so the member's header sits at
    // exactly 0xFFFFFFFF.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(at)), ssize_t(tail.size()));
    ::close(fd);
  }
  Opened o(dir / "far.zip", true);
  ASSERT_EQ(o.a->FileCount(), 1);
  // The stored offset equals the escape value and is still taken as the real position.
  EXPECT_EQ(o.a->Item(0).LocalHeaderOffset(), at);
  o.a->BaseDir = dir / "out";
  o.a->ExtractFiles("*.*", 10431, "");
  EXPECT_TRUE(o.rec.failures.empty());
  EXPECT_EQ(ziptest::ReadFile(dir / "out/far.txt"), body);
}

}  // namespace
