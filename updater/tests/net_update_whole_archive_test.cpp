// The downloaded archive is installed only when it is the whole file the server published:
// the published archive carries an older one (data/previous.zip, stored) followed by one more
// member, and is served with or without a length, in chunks, cut where the older archive ends,
// with bytes in front or behind, with a comment; archives that are not exactly their parts end
// to end (made here from the published one) and parts the server was not asked for are refused,
// while the archives of the ordinary tools install.
#include "updater/tests/update_fixture.h"
#include "zip/codec.h"

namespace {

using namespace update_test;
using Framing = standin::UpdateServer::Framing;

constexpr std::size_t kEndRecord = 22;

void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint64_t Get(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[at + std::size_t(i)]);
  return v;
}

// A stored member without a data descriptor: its local header, name and data.
std::string LocalMember(const std::string& name, const std::string& data) {
  std::string out;
  Put(out, 0x04034B50, 4);
  Put(out, 10, 2);    // version needed
  Put(out, 0, 2);     // flags
  Put(out, 0, 2);     // stored
  Put(out, 0, 2);     // time
  Put(out, 0x21, 2);  // 1980-01-01
  Put(out, zip::CodecCRC32(0, data.data(), data.size()), 4);
  Put(out, data.size(), 4);
  Put(out, data.size(), 4);
  Put(out, name.size(), 2);
  Put(out, 0, 2);
  return out + name + data;
}

// An end record for a directory of count headers, size bytes long, at offset.
std::string EndRecord(std::uint64_t count, std::uint64_t size, std::uint64_t offset, const std::string& comment = "") {
  std::string out;
  Put(out, 0x06054B50, 4);
  Put(out, 0, 4);  // this disk, the directory's disk
  Put(out, count, 2);
  Put(out, count, 2);
  Put(out, size, 4);
  Put(out, offset, 4);
  Put(out, comment.size(), 2);
  return out + comment;
}

// An archive written as zip writes one, taken apart: the members (from the first byte to the
// directory) and the directory's headers.
struct Parts {
  std::string members, dir;
  std::uint64_t count = 0;
};
Parts Split(const std::string& zip) {
  const std::size_t end = zip.size() - kEndRecord;
  EXPECT_EQ(Get(zip, end, 4), 0x06054B50u);
  const std::size_t size = Get(zip, end + 12, 4), offset = Get(zip, end + 16, 4);
  return {zip.substr(0, offset), zip.substr(offset, size), Get(zip, end + 10, 2)};
}

// How the directory and its end records follow the members.
struct Shape {
  bool zip64 = false;           // Zip64 end records, the plain one escaped
  std::string inDir;            // after the directory's headers, counted in its size
  std::string afterZip64;       // between the Zip64 end record and its locator
  std::string comment;
  std::int64_t countDelta = 0;  // added to the count of every record
};
Shape With(bool zip64, std::string inDir = "", std::string afterZip64 = "", std::string comment = "",
           std::int64_t countDelta = 0) {
  return Shape{zip64, std::move(inDir), std::move(afterZip64), std::move(comment), countDelta};
}
std::string Join(const std::string& members, const std::string& dir, std::uint64_t count, const Shape& s) {
  const std::uint64_t n = count + std::uint64_t(s.countDelta), size = dir.size() + s.inDir.size();
  std::string out = members + dir + s.inDir;
  if (!s.zip64) return out + EndRecord(n, size, members.size(), s.comment);
  const std::uint64_t record = out.size();
  Put(out, 0x06064B50, 4);
  Put(out, 44, 8);
  Put(out, 45, 2);
  Put(out, 45, 2);
  Put(out, 0, 8);  // disks
  Put(out, n, 8);
  Put(out, n, 8);
  Put(out, size, 8);
  Put(out, members.size(), 8);
  out += s.afterZip64;
  Put(out, 0x07064B50, 4);
  Put(out, 0, 4);
  Put(out, record, 8);
  Put(out, 1, 4);
  Put(out, 0x06054B50, 4);
  Put(out, 0, 4);
  Put(out, 0xFFFF, 2);
  Put(out, 0xFFFF, 2);
  Put(out, 0xFFFFFFFF, 4);
  Put(out, 0xFFFFFFFF, 4);
  Put(out, s.comment.size(), 2);
  return out + s.comment;
}

class WholeArchive : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    if (HasFatalFailure()) return;
    // The older build the published archive carries.
    WriteFile(older / name, Navigator(fifo, "previous"), 0755);
    WriteFile(older / "data/guide.txt", "previous guide");
    const std::string script =
        std::string(std::getenv("OSTREL_SOURCE_DIR")) + "/standin/update/prepare-nested-update";
    const std::string cmd =
        "sh '" + script + "' '" + site.Path() + "' 10/12/2026 '" + build.Path() + "' '" + older.Path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    whole = ReadFile(site / "rv/ostrel-d.zip");
    // Where previous.zip ends: the next member's local header (its name follows 30 bytes in).
    const std::size_t next = whole.find("data/zz-after.txt");
    ASSERT_NE(next, std::string::npos);
    cut = next - 30;
    ASSERT_EQ(whole.compare(cut, 4, "PK\x03\x04"), 0);
    // The cut archive ends with previous.zip's end record, as a whole archive would.
    ASSERT_EQ(whole.compare(cut - kEndRecord, 4, "PK\x05\x06"), 0);
    // The new build alone, with Zip64 end records (zip -fz).
    const std::string z64 = elsewhere / "zip64.zip";
    const std::string zip64 = "cd '" + build.Path() + "' && zip -q -r -X -fz '" + z64 + "' .";
    ASSERT_EQ(std::system(zip64.c_str()), 0) << zip64;
    wholeZip64 = ReadFile(z64);
    ASSERT_NE(wholeZip64.find("PK\x06\x06"), std::string::npos);
  }

  // The published archive with a comment.
  std::string WithComment(const std::string& comment) const {
    std::string out = whole;
    out[out.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    out[out.size() - 1] = static_cast<char>(comment.size() >> 8);
    return out + comment;
  }

  // The update clicked with body on the server: installed and the new navigator started, or
  // told as a failed download with the folder as it was and the old navigator started again.
  void Download(const std::string& body, bool installed) {
    WriteFile(site / "rv/ostrel-d.zip", body);
    fs::remove_all(prog / "data");
    InstallOldBuildIn(prog.Path());
    const auto before = Tree(prog.Path());
    dialogs.clear();
    Click();
    EXPECT_TRUE(RunningWasStopped());
    ASSERT_EQ(dialogs.size(), 1u);
    if (installed) {
      EXPECT_EQ(ReadRestart(fifo, true), "new");
      EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "new"));
      EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
      // The archive's last member came too.
      if (body.find("data/zz-after.txt") != std::string::npos) {
        EXPECT_EQ(ReadFile(prog / "data/zz-after.txt"), "after\n");
      }
      EXPECT_EQ(dialogs[0], "La mise à jour de " + name + " est terminée et installée.\r\n" + name +
                                " à été redémarré automatiquement.");
    } else {
      // Told as a failed download; the navigator that was running is back as it was.
      EXPECT_EQ(ReadRestart(fifo, true), "old");
      EXPECT_EQ(Tree(prog.Path()), before);
      const std::string failed = "Erreur durant le téléchargement : ";
      EXPECT_EQ(dialogs[0].substr(0, failed.size()), failed) << dialogs[0];
      EXPECT_EQ(Form1->Label1->Caption(), StartText());
      EXPECT_TRUE(Form1->BitBtn1->Enabled());
    }
    EXPECT_FALSE(fs::exists(prog / "ostrel-d.zip"));
    StopRunning();
    Application->DestroyForms();
    Application->Initialize();
  }

  Scratch older;
  std::string whole, wholeZip64;
  std::size_t cut = 0;
};

TEST_F(WholeArchive, OnlyTheWholePublishedFileIsInstalledHoweverItArrives) {
  const std::string comment = "Ostrel, build of 10/12/2026";
  struct Case {
    std::string label;
    std::string body;   // what the server sends
    Framing framing;
    std::int64_t breakAt;  // the connection closes after that many bytes (-1: at the end)
    bool installed;
  } cases[] = {
      {"whole, without a length", whole, Framing::Close, -1, true},
      {"whole, in chunks", whole, Framing::Chunked, -1, true},
      {"whole, with its length", whole, Framing::Length, -1, true},
      {"whole, with a comment, without a length", WithComment(comment), Framing::Close, -1, true},
      {"whole, with Zip64 end records, without a length", wholeZip64, Framing::Close, -1, true},
      {"cut in the Zip64 end records, without a length", wholeZip64.substr(0, wholeZip64.size() - kEndRecord - 4),
       Framing::Close, -1, false},
      {"cut after previous.zip, without a length", whole.substr(0, cut), Framing::Close, -1, false},
      {"cut after previous.zip, in chunks to the last one", whole.substr(0, cut), Framing::Chunked, -1, false},
      {"cut after previous.zip, with that length", whole.substr(0, cut), Framing::Length, -1, false},
      {"broken off after previous.zip, in chunks", whole, Framing::Chunked, std::int64_t(cut), false},
      {"broken off after previous.zip, with the whole length", whole, Framing::Length, std::int64_t(cut), false},
      {"cut in the comment, without a length",
       WithComment(comment).substr(0, whole.size() + comment.size() / 2), Framing::Close, -1, false},
      {"cut in the end record, without a length", whole.substr(0, whole.size() - 4), Framing::Close, -1, false},
      {"bytes after the end record", whole + "\r\n", Framing::Close, -1, false},
      {"bytes in front of the first member", std::string("MZ\x90\0", 4) + " a program in front" + whole, Framing::Close, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server.Frame("/rv/ostrel-d.zip", c.framing);
    server.BreakOff("/rv/ostrel-d.zip", c.breakAt);
    Download(c.body, c.installed);
  }
}

TEST_F(WholeArchive, AnArchiveThatIsNotExactlyItsPartsEndToEndIsRefused) {
  const Parts p = Split(whole);
  const std::string junk(64, '\x5A');
  const std::string stray = LocalMember("data/stray.txt", "not named\n");
  // A member whose data is a directory of the members before it and its end record, pointing
  // where they lie in the file: what a cut right after it leaves looks like a whole archive.
  const std::string carrierName = "data/previous.zip";
  const std::uint64_t carried = p.members.size() + 30 + carrierName.size();
  const std::string carrier = LocalMember(carrierName, p.dir + EndRecord(p.count, p.dir.size(), carried));
  const std::string firstEnd = EndRecord(p.count, p.dir.size(), p.members.size());
  // The same end record with a comment the file does not hold: as the comment of the first.
  std::string cutEnd = firstEnd;
  cutEnd[20] = 5;
  const struct {
    std::string label;
    std::string body;
  } cases[] = {
      {"64 bytes between the last member and the directory", Join(p.members + junk, p.dir, p.count, With(false))},
      {"64 bytes between the last member and the directory, Zip64",
       Join(p.members + junk, p.dir, p.count, With(true))},
      {"a member the directory does not name", Join(p.members + stray, p.dir, p.count, With(false))},
      {"a member the directory does not name, Zip64", Join(p.members + stray, p.dir, p.count, With(true))},
      {"a directory size that covers junk", Join(p.members, p.dir, p.count, With(false, junk))},
      {"a directory size that covers junk, Zip64", Join(p.members, p.dir, p.count, With(true, junk))},
      {"bytes between the Zip64 end record and its locator", Join(p.members, p.dir, p.count, With(true, "", junk))},
      {"two end records, the second as the first's comment",
       Join(p.members, p.dir, p.count, With(false, "", "", cutEnd))},
      {"two end records, one after the other", Join(p.members, p.dir, p.count, With(false)) + firstEnd},
      {"Zip64 end records as the comment of a plain one",
       Join(p.members, p.dir, p.count, With(false, "", "", Join("", "", 0, With(true)).substr(0, 76)))},
      {"end records that count one member less", Join(p.members, p.dir, p.count, With(false, "", "", "", -1))},
      {"end records that count one member less, Zip64",
       Join(p.members, p.dir, p.count, With(true, "", "", "", -1))},
      {"cut after a member that carries a directory and an end record", p.members + carrier},
      {"that member followed by the rest", Join(p.members + carrier, p.dir, p.count, With(false))},
  };
  // The archive as zip wrote it, taken apart and put back together, is the same file.
  ASSERT_EQ(Join(p.members, p.dir, p.count, With(false)), whole);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.body, whole);
    Download(c.body, false);
  }
  {
    SCOPED_TRACE("put back together with Zip64 end records and a comment");
    Download(Join(p.members, p.dir, p.count, With(true, "", "", "Ostrel")), true);
  }
}

TEST_F(WholeArchive, APartTheUpdaterDidNotAskForIsRefused) {
  const struct {
    std::string label;
    std::int64_t bytes;  // the part's length (-1: the whole file)
    int status;
  } cases[] = {
      {"206, cut after previous.zip", std::int64_t(cut), 206},
      {"206, the whole file as its only part", -1, 206},
      {"200 with a Content-Range, cut after previous.zip", std::int64_t(cut), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.Part("/rv/ostrel-d.zip", c.bytes, c.status);
    Download(whole, false);
    ASSERT_FALSE(dialogs.empty());
    EXPECT_NE(dialogs.back().find("(Content-Range: bytes 0-"), std::string::npos) << dialogs.back();
  }
  server.Part("/rv/ostrel-d.zip", -1, 0);
  Download(whole, true);
}

TEST_F(WholeArchive, TheOrdinaryToolsArchivesInstall) {
  const std::string out = elsewhere / "tool.zip";
  const std::string py = elsewhere / "write.py";
  // Python's zipfile: to a file with a comment, and to a pipe (data descriptors, Zip64 sizes
  // forced on some members), which it cannot seek back into.
  WriteFile(py,
            "import os, sys, zipfile\n"
            "root, mode = sys.argv[1], sys.argv[2]\n"
            "target = sys.stdout.buffer if mode == 'pipe' else open(sys.argv[3], 'wb')\n"
            "with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    if mode == 'comment': z.comment = b'Ostrel, build of 10/12/2026'\n"
            "    for d, _, files in sorted(os.walk(root)):\n"
            "        for f in sorted(files):\n"
            "            path = os.path.join(d, f)\n"
            "            info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, root))\n"
            "            info.compress_type = zipfile.ZIP_DEFLATED\n"
            "            with open(path, 'rb') as src, z.open(info, 'w', force_zip64=f.endswith('.txt')) as dst:\n"
            "                dst.write(src.read())\n");
  const std::string in = "cd '" + build.Path() + "' && ";
  const struct {
    std::string label, command;
  } tools[] = {
      {"zip", in + "zip -q -r -X '" + out + "' ."},
      {"zip to a pipe (data descriptors)", in + "zip -q -r -X - . | cat > '" + out + "'"},
      {"zip, Zip64 end records", in + "zip -q -r -X -fz '" + out + "' ."},
      {"zip with a comment", in + "zip -q -r -X '" + out + "' . && echo 'Ostrel' | zip -q -z '" + out + "'"},
      {"Python, with a comment", "/usr/bin/python3 '" + py + "' '" + build.Path() + "' comment '" + out + "'"},
      {"Python, to a pipe (data descriptors, Zip64 sizes)",
       "/usr/bin/python3 '" + py + "' '" + build.Path() + "' pipe | cat > '" + out + "'"},
      {"7zz", in + "7zz a -tzip -bd '" + out + "' . >/dev/null"},
      // bsdtar writes data descriptors even to a file (to a pipe it pads the file with zeros).
      {"bsdtar (data descriptors)", in + "bsdtar --format zip -cf '" + out + "' ."},
      {"bsdtar, Zip64 end records", in + "bsdtar --format zip --options zip:zip64 -cf '" + out + "' ."},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.label);
    fs::remove(out);
    ASSERT_EQ(std::system(t.command.c_str()), 0) << t.command;
    const std::string archive = ReadFile(out);
    if (t.label.find("descriptors") != std::string::npos) {
      ASSERT_NE(archive.find("PK\x07\x08"), std::string::npos);
    }
    if (t.label.find("Zip64 end records") != std::string::npos) {
      ASSERT_NE(archive.find("PK\x06\x06"), std::string::npos);
    }
    Download(archive, true);
  }
}

}  // namespace
