// The central directory read from, and written for, real peers: zip, 7zz, bsdtar, Python.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support_engine.h"
#include "toolkit/classes.h"
#include "zip/dir_manager.h"
#include "zip/exceptions.h"

using namespace zip;
using namespace ziptest;
namespace fs = std::filesystem;

namespace {

// The fixture archives are built once for the whole suite.
class PeerArchives : public ::testing::Test {
 protected:
  // Runs the fixture script once, with the scratch folder as its argument, so every test in the
  // suite shares the same peer-built archives. If the script exits non-zero, its output is shown
  // and setup stops before any archive is read.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    auto r = ziptest::Run(Python() + " " + Quote(FixtureScript("dir_archives.py")) + " " + Quote(dir_->Path()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  static void TearDownTestSuite() {
    // The scratch folder is heap-allocated because it must outlive single tests. It is freed here
    // after the last test and the pointer reset.
    delete dir_;
    dir_ = nullptr;
  }
  // Joins a fixture file name onto the shared scratch folder, for example P("7zz.zip") names the
  // 7zz.zip that the script wrote there.
  static std::string P(const std::string& name) { return *dir_ / name; }
  static ScratchDir* dir_;
};
ScratchDir* PeerArchives::dir_ = nullptr;

// One member as Python's zipfile lists it. Comments arrive hex-encoded and are decoded into raw
// bytes. Each extra block is a string in the same "id:hexdata" form that OtherBlocks builds, so
// the two vectors compare directly.
struct PyMember {
  std::string name, comment;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0, usize = 0, offset = 0;
  std::vector<std::string> extra;
  bool dir = false;
};
struct PyListing {
  std::string comment;
  std::vector<PyMember> members;
};

// Runs the listing script on one archive and parses its JSON into a PyListing. EXPECT_EQ is used
// because an ASSERT macro cannot return from a function that returns a value. On a script failure
// the parse simply yields an empty listing, and the callers' size checks then report the mismatch.
PyListing PythonListing(const std::string& archive) {
  auto r = ziptest::Run(Python() + " " + Quote(FixtureScript("dir_listing.py")) + " " + Quote(archive));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object();
  PyListing l;
  l.comment = QByteArray::fromHex(o["comment"].toString().toLatin1()).toStdString();
  for (const auto& v : o["members"].toArray()) {
    QJsonObject m = v.toObject();
    PyMember pm;
    pm.name = m["name"].toString().toStdString();
    pm.comment = QByteArray::fromHex(m["comment"].toString().toLatin1()).toStdString();
    // QJsonValue holds every JSON number as a double, so the values are exact only up to 2^53
    // before being cast back to integers.
    pm.crc = std::uint32_t(m["crc"].toDouble());
    pm.csize = std::uint64_t(m["csize"].toDouble());
    pm.usize = std::uint64_t(m["usize"].toDouble());
    pm.offset = std::uint64_t(m["offset"].toDouble());
    for (const auto& e : m["extra"].toArray()) pm.extra.push_back(e.toString().toStdString());
    pm.dir = m["dir"].toBool();
    l.members.push_back(pm);
  }
  return l;
}

// Formats each extra block of an item as a four-digit lowercase hex id, a colon, and the data
// bytes in lowercase hex. For example, id 0xCAFE with data {1, 2} becomes "cafe:0102".
std::vector<std::string> OtherBlocks(const TDirItem& item) {
  static const char* hex = "0123456789abcdef";
  std::vector<std::string> out;
  for (const auto& b : item.Extra) {
    char id[8];
    std::snprintf(id, sizeof id, "%04x:", b.Id);
    std::string s = id;
    for (auto c : b.Data) {
      s += hex[c >> 4];
      s += hex[c & 15];
    }
    out.push_back(s);
  }
  return out;
}

// Pairs members by position, so the engine must list entries in the same order as Python. When
// compareExtras is false, only the name, CRC, sizes, local header offset and folder flag are
// checked; comments and extra blocks are ignored.
void ExpectSameMembers(const ReadResult& engine, const PyListing& py, bool compareExtras) {
  ASSERT_EQ(engine.items.size(), py.members.size());
  for (std::size_t i = 0; i < py.members.size(); ++i) {
    const TDirItem& it = engine.items[i];
    const PyMember& pm = py.members[i];
    SCOPED_TRACE(pm.name);
    EXPECT_EQ(it.Name, pm.name);
    EXPECT_EQ(it.Header.Crc32, pm.crc);
    EXPECT_EQ(it.CompressedSize(), pm.csize);
    EXPECT_EQ(it.UncompressedSize(), pm.usize);
    EXPECT_EQ(it.LocalHeaderOffset(), pm.offset);
    EXPECT_EQ(it.IsDirectory(), pm.dir);
    if (compareExtras) {
      EXPECT_EQ(it.Comment, pm.comment);
      EXPECT_EQ(OtherBlocks(it), pm.extra);
    }
  }
}

TEST_F(PeerArchives, DirectoriesOfEveryPeerReadAsPythonReadsThem) {
  struct Case {
    const char* file;
    int zip64;  // -1: whichever the peer chose
    // The number of bytes in front of the archive that the reader must report as the stub.
    std::int64_t stub;
  } cases[] = {
      {"comment.zip", 0, 0},  {"zip64fz.zip", -1, 0}, {"7zz.zip", -1, 0},        {"bsdtar.zip", -1, 0},
      {"py_zip64.zip", -1, 0}, {"extras.zip", 0, 0},  {"zip64_records.zip", 1, 0},
      {"sfx_plain.zip", 0, 1000}, {"sfx_adjusted.zip", 0, 1000},
      {"sfx_lookalike.zip", 0, 108},  // the stub holds a header like the first member's but for its name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case is read twice, by the engine and by Python, and the two listings must agree member
    // by member, including comments and extra blocks.
    ReadResult r = ReadArchive(P(c.file));
    PyListing py = PythonListing(P(c.file));
    // Every one of these archives has an intact directory, so none may fall back to rebuilding
    // from local headers.
    EXPECT_FALSE(r.rebuilt);
    // Only cases that pin the Zip64 choice check it. For -1 the peer decided, and either result is
    // accepted.
    if (c.zip64 >= 0) {
      EXPECT_EQ(r.zip64, c.zip64 == 1);
    }
    EXPECT_EQ(r.stubSize, c.stub);
    EXPECT_EQ(r.comment, py.comment);
    ExpectSameMembers(r, py, true);
    // Every offset leads to the member's local header.
    for (const auto& item : r.items) EXPECT_NO_THROW(MemberBytes(P(c.file), item)) << item.Name;
  }
}

TEST_F(PeerArchives, ArchiveCommentAndZip64ValuesComeThrough) {
  ReadResult r = ReadArchive(P("comment.zip"));
  // rfind with position 0 only matches at the start, so this checks that the comment begins with
  // the text.
  EXPECT_EQ(r.comment.rfind("archive comment", 0), 0u) << r.comment;
  ReadResult z = ReadArchive(P("zip64fz.zip"));
  ASSERT_FALSE(z.items.empty());
  bool sawZip64Field = false;
  // At least one item must carry a Zip64 block, since the peer was made to write them.
  for (const auto& item : z.items) sawZip64Field |= item.Zip64;
  EXPECT_TRUE(sawZip64Field);
  // An empty archive behind a stub: the whole stub is the stub.
  ReadResult e = ReadArchive(P("sfx_empty.zip"));
  EXPECT_TRUE(e.items.empty());
  EXPECT_EQ(e.stubSize, 1000);
}

TEST_F(PeerArchives, BytesAfterTheEndRecordAreReadAndWithoutOneTheDirectoryIsRebuilt) {
  struct Case {
    const char* file;
    const char* reference;  // what Python lists for the intact archive
    bool rebuilt;
  } cases[] = {
      {"junk.zip", "comment.zip", false},         // trailing bytes after the end record: as other readers
      {"bsdtar_nodir.zip", "bsdtar.zip", true},   // data descriptors carry CRC and sizes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ReadResult r = ReadArchive(P(c.file));
    // junk.zip must still be read from its directory. bsdtar_nodir.zip has none, so it must be
    // rebuilt and still match Python's listing of the intact bsdtar.zip.
    EXPECT_EQ(r.rebuilt, c.rebuilt);
    // The stored inner.zip is one member: its own local header is not taken for another.
    ExpectSameMembers(r, PythonListing(P(c.reference)), false);
  }
}

TEST_F(PeerArchives, HostileDirectoriesAreRefusedOrReadWithinTheirBounds) {
  struct Case {
    const char* file;
    int native;                       // 0: opens
    std::vector<std::string> names;   // when it opens
  } cases[] = {
      {"hostile/count_lie.zip", 48, {}},
      {"hostile/count_huge64.zip", 48, {}},
      {"hostile/bad_central_sig.zip", 48, {}},
      {"hostile/name_overrun.zip", 48, {}},
      {"hostile/zip64_missing.zip", 0, {"a"}},  // a stray locator: the end record needs none
      {"hostile/dirsize_too_big.zip", 48, {}},
      {"hostile/empty.bin", 35, {}},
      {"hostile/no_headers.bin", 35, {}},
      {"hostile/count_ffff.zip", 0, {"one", "two", "three"}},
      {"hostile/local_only.bin", 0, {"y.txt", "dir/", "e.txt"}},
  };
  // A nonzero native code means the file must be refused with exactly that code. Zero means it
  // must open and list exactly the given names in order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.native) {
      try {
        ReadArchive(P(c.file));
        ADD_FAILURE() << "opened";
      } catch (const EZipException& e) {
        EXPECT_EQ(e.NativeError(), c.native) << e.Message();
      }
      // Skips the listing check, because there is nothing to list for a refused file.
      continue;
    }
    ReadResult r = ReadArchive(P(c.file));
    std::vector<std::string> names;
    for (const auto& i : r.items) names.push_back(i.Name);
    EXPECT_EQ(names, c.names);
  }
  // The rebuilt local-only archive: sizes and CRC from the header, folders by their name only.
  ReadResult r = ReadArchive(P("hostile/local_only.bin"));
  ASSERT_EQ(r.items.size(), 3u);
  // With no directory, the CRC and size come from the first local header. The member bytes are
  // read back below to confirm them.
  EXPECT_EQ(r.items[0].Header.Crc32, 0x352441C2u);
  EXPECT_EQ(r.items[0].UncompressedSize(), 3u);
  // The folder attribute 0x10 versus the file attribute 0x20 is chosen from the name alone. A
  // trailing slash makes dir/ a folder, while a zero-length e.txt stays a file.
  EXPECT_EQ(r.items[0].Header.ExternalAttributes, 0x20u);
  EXPECT_EQ(r.items[1].Header.ExternalAttributes, 0x10u);
  EXPECT_EQ(r.items[2].Header.ExternalAttributes, 0x20u);  // an empty file stays a file
  EXPECT_EQ(MemberBytes(P("hostile/local_only.bin"), r.items[0]), "abc");
}

// Read, then write the directory back in place.
void Rewrite(const std::string& file, const std::function<void(TZipDirManager&)>& change = {}) {
  // The stream is opened read-write with writers denied, so the directory can be written back into
  // the same file it was read from.
  toolkit::TFileStream s(file, toolkit::fmOpenReadWrite | toolkit::fmShareDenyWrite);
  TZipDirManager dir(&s, TZipDirSettings{});
  dir.ReadCentralDirectory();
  if (change) change(dir);
  // Writes the directory over the one that was read, after the optional change to the items.
  dir.WriteCentralDirectory();
}

TEST_F(PeerArchives, RewritingADirectoryKeepsEveryByteOfIt) {
  // These archives have directories the writer reproduces byte for byte, so reading and writing
  // them back must change nothing.
  for (const char* file : {"comment.zip", "extras.zip", "7zz.zip", "bsdtar.zip", "sfx_adjusted.zip"}) {
    SCOPED_TRACE(file);
    std::string copy = P(std::string("rw_") + file);
    fs::copy_file(P(file), copy, fs::copy_options::overwrite_existing);
    std::string before = ReadFile(copy);
    Rewrite(copy);
    // Compared with == inside EXPECT_TRUE so a failure does not print both whole files.
    EXPECT_TRUE(ReadFile(copy) == before);
  }
}

TEST_F(PeerArchives, RewrittenDirectoriesPassThePeersTests) {
  struct Case {
    const char* file;
    std::function<void(TZipDirManager&)> change;
    std::vector<std::string> names;
  } cases[] = {
      // Offsets counted from the archive become offsets from the file.
      {"sfx_plain.zip", {}, {"a.txt", "sub/", "sub/b.bin", "empty.txt", "inner.zip"}},
      // A shorter directory over the old one leaves nothing stale behind.
      {"comment.zip", [](TZipDirManager& d) { d.Items().Delete(0); d.Items().Delete(2); },
       {"sub/", "sub/b.bin", "inner.zip"}},
      // Zip64 records with escaped end-record fields give way to a plain end record.
      {"zip64_records.zip", {}, {"x.txt", "y.txt"}},
      // zip -fz: Zip64 blocks move in front of the other blocks; its unneeded Zip64 end records go.
      {"zip64fz.zip", {}, {"a.txt", "sub/", "sub/b.bin", "empty.txt", "inner.zip"}},
      // bsdtar stores sub/b.bin twice (once for the folder, once by name).
      {"bsdtar_nodir.zip", {}, {"a.txt", "sub/", "sub/b.bin", "sub/b.bin", "empty.txt", "inner.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case works on a copy, so later tests still see the untouched fixture.
    std::string copy = P(std::string("peer_") + c.file);
    fs::copy_file(P(c.file), copy, fs::copy_options::overwrite_existing);
    // The optional change runs between reading and writing. For comment.zip, Delete(0) removes
    // a.txt, which shifts the rest down; Delete(2) then removes empty.txt, leaving sub/, sub/b.bin
    // and inner.zip.
    Rewrite(copy, c.change);
    // Both unzip and 7zz must test the rewritten archive without errors. unzip -Z1 then prints one
    // name per line, which is split on each newline below.
    auto t = ziptest::Run("unzip -tq " + Quote(copy));
    EXPECT_EQ(t.exitCode, 0) << t.output;
    auto s = ziptest::Run("7zz t -bd " + Quote(copy));
    EXPECT_EQ(s.exitCode, 0) << s.output;
    auto l = ziptest::Run("unzip -Z1 " + Quote(copy));
    std::vector<std::string> names;
    std::string line;
    for (char ch : l.output) {
      if (ch == '\n') {
        names.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    EXPECT_EQ(names, c.names);
    ReadResult r = ReadArchive(copy);
    // A rewritten directory is always plain: it is found where expected and needs no Zip64 end
    // records for these small archives.
    EXPECT_FALSE(r.rebuilt);
    EXPECT_FALSE(r.zip64);
    // bsdtar_nodir.zip is skipped here because it lists sub/b.bin twice, so a lookup by name could
    // not pair its entries with the old ones.
    if (std::string(c.file) != "bsdtar_nodir.zip") {
      ReadResult old = ReadArchive(P(c.file));
      for (const auto& item : r.items) {
        auto same = std::find_if(old.items.begin(), old.items.end(), [&](const TDirItem& o) { return o.Name == item.Name; });
        ASSERT_NE(same, old.items.end());
        // The rewrite may reorder blocks inside an entry but keeps the same number of them, the
        // same compressed size and the same local header offset.
        EXPECT_EQ(item.Extra.size(), same->Extra.size()) << item.Name;
        EXPECT_EQ(item.CompressedSize(), same->CompressedSize());
        EXPECT_EQ(item.LocalHeaderOffset(), same->LocalHeaderOffset());
      }
    }
    // The file must end exactly after the directory and the plain end record. Each central header
    // is 46 fixed bytes plus its name, extra and comment, and the end record is 22 bytes plus the
    // archive comment. Any leftover old directory bytes or Zip64 records would make the file
    // longer.
    EXPECT_EQ(std::int64_t(fs::file_size(copy)), r.dirOffset + [&] {
      std::int64_t size = 0;
      for (const auto& i : r.items) size += 46 + i.Header.NameLength + i.Header.ExtraLength + i.Header.CommentLength;
      return size;
    }() + 22 + std::int64_t(r.comment.size()));
  }
}

TEST(EngineArchives, SeventyThousandEntriesGetZip64RecordsEveryPeerReads) {
  ScratchDir dir;
  std::string file = dir / "many.zip";
  std::vector<TestMember> members;
  // 70000 entries exceed the 16-bit count of a plain end record. Names go into one folder per
  // thousand, for example i = 69999 gives "d69/69999.txt", and each member's content is its index
  // in decimal.
  for (int i = 0; i < 70000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/%05d.txt", i / 1000, i);
    members.push_back({name, std::to_string(i)});
  }
  bool zip64 = false;
  WriteStoredArchive(file, members, "seventy thousand", true, &zip64);
  EXPECT_TRUE(zip64);
  std::string bytes = ReadFile(file);
  // The end record holds 0xFFFF in both counts; the Zip64 record has the true count.
  auto* end = reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - 22 - 16;
  EXPECT_EQ(GetLE16(end + 8), 0xFFFF);
  EXPECT_EQ(GetLE16(end + 10), 0xFFFF);
  // Steps back over the 20-byte Zip64 locator and the 56-byte fixed part of the Zip64 end record,
  // which must be valid and hold the real count.
  TZip64EndOfCentralDir z = TZip64EndOfCentralDir::Unpack(end - 20 - 56);
  EXPECT_TRUE(z.Valid());
  EXPECT_EQ(z.TotalEntries, 70000u);

  ReadResult r = ReadArchive(file);
  ASSERT_EQ(r.items.size(), 70000u);
  EXPECT_EQ(r.items[69999].Name, "d69/69999.txt");
  EXPECT_EQ(MemberBytes(file, r.items[12345]), "12345");
  EXPECT_EQ(r.comment, "seventy thousand");

  auto py = ziptest::Run(Python() + " -c " +
                Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                      "print(len(z.infolist()), z.read('d00/00042.txt').decode())") +
                " " + Quote(file));
  EXPECT_EQ(py.exitCode, 0) << py.output;
  EXPECT_EQ(py.output, "70000 42\n");
  // bsdtar prints one name per line, so the line count must equal the number of entries.
  auto bsd = ziptest::Run("bsdtar -tf " + Quote(file) + " | wc -l");
  EXPECT_EQ(bsd.output, "70000\n");
}

TEST(EngineArchives, ForcedZip64MembersUnixModesAndNamesReachThePeers) {
  ScratchDir dir;
  std::string file = dir / "forced.zip";
  std::vector<TestMember> members(5);
  members[0] = {"big/forced.txt", "forced data"};
  members[0].forceZip64 = true;
  members[1] = {"big/", ""};
  members[1].directory = true;
  members[1].forceZip64 = true;
  members[2] = {"run.sh", "#!/bin/sh\necho ok\n"};
  // A regular file with mode rwxr-xr-x. The extraction below only runs the script if unzip
  // restores the execute bit from this stored mode.
  members[2].unixMode = 0100755;
  members[3] = {"caf\xC3\xA9.txt", "cp850"};
  members[4] = {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "utf8"};
  WriteStoredArchive(file, members);
  // Both peers must accept the forced Zip64 blocks, including the one on a folder.
  for (const std::string cmd : {"unzip -tq ", "7zz t -bd "}) {
    auto t = ziptest::Run(cmd + Quote(file));
    EXPECT_EQ(t.exitCode, 0) << cmd << t.output;
  }
  auto py = ziptest::Run(Python() + " -c " +
                Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                      "for i in z.infolist(): print(i.filename, oct(i.external_attr >> 16), i.flag_bits & 0x800)") +
                " " + Quote(file));
  EXPECT_EQ(py.exitCode, 0) << py.output;
  // Python reads a name without bit 11 as code page 437, where 0x82 is also é.
  EXPECT_EQ(py.output,
            "big/forced.txt 0o0 0\nbig/ 0o0 0\nrun.sh 0o100755 0\ncaf\xC3\xA9.txt 0o0 0\n"
            "\xE6\x97\xA5\xE6\x9C\xAC.txt 0o0 2048\n");
  auto x = ziptest::Run("cd " + Quote(dir.Path()) + " && mkdir out && cd out && unzip -q ../forced.zip run.sh && ./run.sh");
  EXPECT_EQ(x.output, "ok\n");

  ReadResult r = ReadArchive(file);
  ASSERT_EQ(r.items.size(), 5u);
  // Forcing Zip64 puts the escape value in the 32-bit header fields even though the real values
  // are small. The accessors return the real values from the Zip64 block: 11 bytes, and offset 0
  // for the first member.
  EXPECT_EQ(r.items[0].Header.UncompressedSize, kEscape32);
  EXPECT_EQ(r.items[0].Header.LocalHeaderOffset, kEscape32);
  EXPECT_EQ(r.items[0].UncompressedSize(), 11u);
  EXPECT_EQ(r.items[0].LocalHeaderOffset(), 0u);
  EXPECT_EQ(r.items[0].Header.VersionNeeded, kVersionZip64);
  // A folder carries only its offset in the Zip64 block.
  EXPECT_EQ(r.items[1].Header.UncompressedSize, 0u);
  EXPECT_EQ(r.items[1].Header.LocalHeaderOffset, kEscape32);
  EXPECT_EQ(r.items[2].UnixMode(), 0100755u);
  // Only run.sh was given a Unix mode, so the forced member reports none.
  EXPECT_EQ(r.items[0].UnixMode(), 0u);
  EXPECT_EQ(r.items[3].Name, "caf\xC3\xA9.txt");
  EXPECT_EQ(r.items[3].Header.Flags & kFlagUtf8, 0);
  EXPECT_EQ(r.items[4].Name, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(MemberBytes(file, r.items[4]), "utf8");
}

TEST(DirArray, IndexChecksRaiseTheirNativeCodes) {
  // One item with a two-byte extra block. The out-of-range calls below each raise their own native
  // code but share error code 1.
  TZipDirArray a;
  TDirItem item;
  item.Name = "x";
  item.Extra.push_back({0xCAFE, {1, 2}});
  a.Add(item);
  struct Case {
    std::function<void()> call;
    int native;
  } cases[] = {
      {[&] { a.SetItem(1, item); }, 1}, {[&] { a.GetItem(-1); }, 2},
      {[&] { a.ItemPtr(5); }, 3},       {[&] { a.Delete(1); }, 4},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.native;
    } catch (const EZipException& e) {
      EXPECT_EQ(e.NativeError(), c.native);
      EXPECT_EQ(e.ErrorCode(), 1);
    }
  }
  // Copies are deep: changing the copy's extra data leaves the original alone.
  TZipDirArray b;
  b.Assign(a);
  // Writing into the copy's extra bytes must not reach the original, so Assign copies the block
  // data and does not share it.
  b.ItemPtr(0)->Extra[0].Data[0] = 9;
  EXPECT_EQ(a.GetItem(0).Extra[0].Data[0], 1);
  a.ItemPtr(0)->Selected = true;
  a.ClearSelection();
  EXPECT_FALSE(a.GetItem(0).Selected);
  // Growing the count adds default items with no extra blocks. SetCount(0) later empties the
  // array.
  a.SetCount(3);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_TRUE(a.GetItem(2).Extra.empty());
  a.Delete(0);
  EXPECT_EQ(a.Count(), 2);
  a.SetCount(0);
  EXPECT_EQ(a.Count(), 0);
}

TEST(DirItem, SettersEscapeLargeOrForcedValues) {
  struct Case {
    std::uint64_t value;
    bool force;
    std::uint32_t field;
  } cases[] = {{0, false, 0}, {0xFFFFFFFEull, false, 0xFFFFFFFE}, {0xFFFFFFFFull, false, 0xFFFFFFFF},
               {0x100000000ull, false, 0xFFFFFFFF}, {5, true, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    TDirItem i;
    i.SetUncompressedSize(c.value, c.force);
    i.SetCompressedSize(c.value, c.force);
    i.SetLocalHeaderOffset(c.value, c.force);
    EXPECT_EQ(i.Header.UncompressedSize, c.field);
    EXPECT_EQ(i.Header.CompressedSize, c.field);
    EXPECT_EQ(i.Header.LocalHeaderOffset, c.field);
    EXPECT_EQ(i.UncompressedSize(), c.value);
    EXPECT_EQ(i.CompressedSize(), c.value);
    EXPECT_EQ(i.LocalHeaderOffset(), c.value);
    // The Zip64 flag is set exactly when a header field holds the escape.
    EXPECT_EQ(i.Zip64, c.field == 0xFFFFFFFF);
  }
}

TEST(DirManager, StubIsCopiedInFrontAndCountedAsTheStub) {
  ScratchDir dir;
  // A 3000-byte stub, larger than the 2000-byte limit passed below.
  WriteFile(dir / "stub.bin", std::string(3000, 'S'));
  toolkit::TMemoryStream m;
  m.WriteBuffer("old", 3);
  TZipDirSettings spanning;
  spanning.SpanningMode = smSplitting;
  TZipDirManager small(&m, spanning, true);
  try {
    // In splitting mode the stub must fit within the given limit, so the 3000-byte stub is
    // refused.
    small.CopySFXStub(dir / "stub.bin", 2000);
    ADD_FAILURE();
  } catch (const EZipException& e) {
    EXPECT_EQ(e.NativeError(), 47);
  }
  TZipDirManager d(&m, TZipDirSettings{}, true);
  d.CopySFXStub(dir / "stub.bin", 2000);  // no limit applies to a single file
  EXPECT_EQ(d.StubSize(), 3000);
  d.WriteCentralDirectory(true);
  // The result is just the stub and a 22-byte empty end record. The three bytes written earlier do
  // not remain in addition.
  EXPECT_EQ(m.Size(), 3000 + 22);
  TZipDirManager back(&m, TZipDirSettings{});
  back.ReadCentralDirectory();
  // Reading back counts all 3000 bytes before the empty directory as the stub.
  EXPECT_EQ(back.StubSize(), 3000);
  EXPECT_EQ(back.Items().Count(), 0);
}

}  // namespace

namespace {

TEST(DirManager, EndRecordEscapesAndZip64RecordsGoTogether) {
  struct Case {
    int count;
    bool zip64;
    std::uint16_t countField;
  } cases[] = {{0, false, 0}, {65534, false, 65534}, {65535, true, 0xFFFF}, {65536, true, 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    toolkit::TMemoryStream m;
    {
      TZipDirManager d(&m, TZipDirSettings{}, true);
      d.Items().Reserve(std::size_t(c.count));
      for (int i = 0; i < c.count; ++i) {
        TDirItem item;
        item.Name = "n";
        d.Items().Add(std::move(item));
      }
      d.WriteCentralDirectory(true);
      EXPECT_EQ(d.IsZip64(), c.zip64);
    }
    const auto* end = m.Memory() + m.Size() - 22;
    EXPECT_EQ(GetLE16(end + 8), c.countField);
    // The Zip64 locator, if present, ends right before the 22-byte end record. The size check of
    // 42 bytes (22 + 20) keeps the read inside the stream for the empty case.
    EXPECT_EQ(m.Size() >= 42 && GetLE32(end - 20) == kZip64LocatorSignature, c.zip64);
    // Reading the result back must yield the same count and the same Zip64 choice.
    TZipDirManager back(&m, TZipDirSettings{});
    back.ReadCentralDirectory();
    EXPECT_EQ(back.Items().Count(), c.count);
    EXPECT_EQ(back.IsZip64(), c.zip64);
  }
}

// Damaged bytes anywhere in a directory give an archive error or a readable directory, never a
// crash, an over-read or a runaway allocation (the sanitizer build watches the reads).
TEST(DirManager, RandomlyDamagedDirectoriesFailCleanly) {
  ScratchDir dir;
  std::vector<TestMember> members = {{"a.txt", "alpha"}, {"b/c.txt", "beta"}, {"d/", ""}};
  members[2].directory = true;
  members[1].extra.push_back({0xCAFE, {1, 2, 3}});
  // The archive mixes a forced Zip64 block, an extra block, a folder and a comment, so damage can
  // land in each kind of field.
  members[0].forceZip64 = true;
  WriteStoredArchive(dir / "base.zip", members, "comment");
  const std::string base = ReadFile(dir / "base.zip");
  std::uint32_t seed = 12345;
  // A fixed seed and a fixed linear congruential step make every run damage the same bytes, so a
  // failure can be reproduced.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  int opened = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = base;
    int flips = 1 + int(next() % 4);
    for (int f = 0; f < flips; ++f) {
      // Mostly the directory and end records, sometimes anywhere.
      std::size_t span = next() % 4 ? 200 : bytes.size();
      // Counts back from the last byte, so the position always lies inside the string even when
      // the file is shorter than the span.
      std::size_t at = bytes.size() - 1 - next() % std::min(span, bytes.size());
      bytes[at] = char(next() >> 8);
    }
    // Every seventh round also truncates the file to a random shorter length, possibly zero, which
    // the empty check below then skips writing.
    if (round % 7 == 0) bytes.resize(next() % bytes.size());
    toolkit::TMemoryStream m;
    if (!bytes.empty()) m.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
    TZipDirManager d(&m, TZipDirSettings{});
    try {
      d.ReadCentralDirectory();
      ++opened;
      // Any name read from inside the file's bounds cannot be longer than this small archive.
      for (int i = 0; i < d.Items().Count(); ++i) EXPECT_LE(d.Items().ItemPtr(i)->Name.size(), 1000u);
    } catch (const EZipException&) {
      ++refused;
    } catch (const toolkit::EStreamError&) {
      ++refused;
    }
  }
  // Both outcomes must occur, so the damage reaches the error paths as well as the reading path.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

TEST(DirItem, NewItemsCarryDosAttributesAndTheUnixMode) {
  ScratchDir dir;
  WriteFile(dir / "run.sh", "#!/bin/sh\n");
  fs::permissions(dir / "run.sh", fs::perms(0755));
  WriteFile(dir / "ro.txt", "x");
  fs::permissions(dir / "ro.txt", fs::perms(0444));
  fs::create_directory(dir / "sub");
  fs::permissions(dir / "sub", fs::perms(0750));
  struct Case {
    std::string path;
    std::uint32_t attributes;
  } cases[] = {
      {dir / "run.sh", 0x20 | 0100755u << 16},
      {dir / "ro.txt", 0x21 | 0100444u << 16},
      {dir / "sub", 0x10 | 040750u << 16},
      {dir / "missing", 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExternalAttributesOfFile(c.path), c.attributes);
    TDirItem item;
    item.Header.VersionMadeBy = kVersionMadeByUnix;
    item.Header.ExternalAttributes = c.attributes;
    // The mode is read from the high bits only when the item says it was made on Unix; made on
    // NTFS, it reports 0.
    EXPECT_EQ(item.UnixMode(), c.attributes >> 16);
    item.Header.VersionMadeBy = kVersionNTFS;
    EXPECT_EQ(item.UnixMode(), 0u);
  }
}

}  // namespace

namespace {

// A directory that starts on one volume and ends on the next, read through the volume hook.
TEST(DirManager, SpannedDirectoryIsGatheredAcrossVolumes) {
  ScratchDir dir;
  std::vector<TestMember> members;
  for (int i = 0; i < 20; ++i) members.push_back({"file" + std::to_string(i) + ".txt", std::string(i, 'x')});
  WriteStoredArchive(dir / "one.zip", members, "spanned");
  const std::string bytes = ReadFile(dir / "one.zip");
  ReadResult one = ReadArchive(dir / "one.zip");
  const std::size_t dirStart = std::size_t(one.dirOffset);
  const std::size_t endPos = bytes.size() - 22 - one.comment.size();
  // Splits the directory a little past its middle so one central header is cut in two. For
  // example, a directory from 1000 to 2000 would split at 1507.
  const std::size_t split = dirStart + (endPos - dirStart) / 2 + 7;  // inside a header

  toolkit::TMemoryStream vols[3];
  // Volume 0 holds the member data, volume 1 the first part of the directory, and volume 2 the
  // rest of it followed by the end record.
  vols[0].WriteBuffer(bytes.data(), std::int64_t(dirStart));
  vols[1].WriteBuffer(bytes.data() + dirStart, std::int64_t(split - dirStart));
  std::string last = bytes.substr(split);
  TEndOfCentralDir e = TEndOfCentralDir::Unpack(reinterpret_cast<const std::uint8_t*>(last.data()) + (endPos - split));
  // The end record is rewritten to say it is on volume 2, with the directory starting on volume 1
  // at offset 0 of that volume.
  e.DiskNumber = 2;
  e.StartDiskNumber = 1;
  e.CentralDirOffset = 0;
  e.Pack(reinterpret_cast<std::uint8_t*>(last.data()) + (endPos - split));
  vols[2].WriteBuffer(last.data(), std::int64_t(last.size()));

  std::vector<int> asked;
  TZipDirSettings s;
  s.SpanningMode = smSplitting;
  // The hook records each requested volume and hands back the matching stream. The reader must ask
  // for 1, where the directory starts, and then 2 to finish it.
  s.SwitchVolume = [&](TZipVolumeNumberInfo& v) -> toolkit::TStream* {
    asked.push_back(v.Number());
    return &vols[v.Number()];
  };
  TZipDirManager d(&vols[2], s);
  d.ReadCentralDirectory();
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  ASSERT_EQ(d.Items().Count(), 20);
  EXPECT_EQ(d.Items().ItemPtr(19)->Name, "file19.txt");
  // Local header offsets are unchanged, because volume 0 holds the member data from its first
  // byte.
  EXPECT_EQ(d.Items().ItemPtr(19)->LocalHeaderOffset(), one.items[19].LocalHeaderOffset());
  EXPECT_EQ(d.Comment(), "spanned");
  EXPECT_EQ(d.Volume().LastNumber(), 2);

  // A custom stream is the whole archive: the hook is not asked and the split directory fails.
  asked.clear();
  TZipDirManager custom(&vols[2], s, false, true);
  try {
    custom.ReadCentralDirectory();
    ADD_FAILURE();
  } catch (const EZipException& ex) {
    EXPECT_EQ(ex.NativeError(), 48);
  }
  EXPECT_TRUE(asked.empty());

  // A spanned volume without an end record is not rebuilt.
  TZipDirManager noEnd(&vols[0], s);
  try {
    noEnd.ReadCentralDirectory();
    ADD_FAILURE();
  } catch (const EZipException& ex) {
    EXPECT_EQ(ex.NativeError(), 44);
  }
}

TEST(DirManager, SpannedDirectoryIsWrittenThroughTheVolumeWriter) {
  toolkit::TMemoryStream first, second;
  std::int64_t handed = 0;
  TZipDirSettings s;
  s.SpanningMode = smSpanning;
  // Every buffer of directory bytes is written half on the current volume and half on the next.
  // The hook switches the stream and advances the volume number it was given.
  s.WriteAcrossVolumes = [&](const void* data, std::int64_t size, toolkit::TStream*& stream, TZipVolumeNumberInfo& v) {
    handed += size;
    // Half on this volume, the rest on the next.
    stream->WriteBuffer(data, size / 2);
    stream = &second;
    v.SetNumber(v.Number() + 1);
    stream->WriteBuffer(static_cast<const char*>(data) + size / 2, size - size / 2);
  };
  TZipDirManager d(&first, s, true);
  for (const char* n : {"a", "b", "c"}) {
    TDirItem item;
    item.Name = n;
    d.Items().Add(item);
  }
  d.WriteCentralDirectory(true);
  // Only the directory passes through the hook: three headers of 46 fixed bytes plus a one-byte
  // name each, 141 bytes in all. The 22-byte end record is written straight to the current stream.
  EXPECT_EQ(handed, 3 * (46 + 1));
  EXPECT_EQ(first.Size() + second.Size(), handed + 22);
  // The manager keeps the stream the hook switched to, so the end record lands on the second
  // volume.
  EXPECT_EQ(d.Stream(), &second);
  const auto* end = second.Memory() + second.Size() - 22;
  EXPECT_EQ(GetLE16(end + 4), 1);  // this disk
  EXPECT_EQ(GetLE16(end + 6), 0);  // the directory started on the first
  // The directory size field at offset 12 counts all directory bytes across both volumes.
  EXPECT_EQ(GetLE32(end + 12), std::uint32_t(handed));
}

}  // namespace

namespace {

TEST(EngineArchives, SeventyThousandEntriesAreRebuiltWhenTheEndRecordIsLost) {
  ScratchDir dir;
  std::string file = dir / "many.zip";
  std::vector<TestMember> members;
  for (int i = 0; i < 70000; ++i) members.push_back({"f" + std::to_string(i), std::to_string(i)});
  WriteStoredArchive(file, members);
  ReadResult whole = ReadArchive(file);
  // Cut the file in the middle of the directory: no end record remains.
  fs::resize_file(file, std::uintmax_t(whole.dirOffset + 1000));
  ReadResult r = ReadArchive(file);
  EXPECT_TRUE(r.rebuilt);
  ASSERT_EQ(r.items.size(), 70000u);
  EXPECT_EQ(r.items[69999].Name, "f69999");
  EXPECT_EQ(r.items[69999].LocalHeaderOffset(), whole.items[69999].LocalHeaderOffset());
  EXPECT_EQ(r.items[69999].Header.Crc32, whole.items[69999].Header.Crc32);
}

}  // namespace
