// The downloaded archive is installed only when it is the whole file the server published:
// the published archive carries an older one (data/previous.zip, stored) followed by one more
// member, and is served with or without a length, in chunks, cut where the older archive ends,
// with bytes in front or behind, with a comment.
#include "updater/tests/update_fixture.h"

namespace {

using namespace update_test;
using Framing = standin::UpdateServer::Framing;

constexpr std::size_t kEndRecord = 22;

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
    WriteFile(site / "rv/ostrel-d.zip", c.body);
    server.Frame("/rv/ostrel-d.zip", c.framing);
    server.BreakOff("/rv/ostrel-d.zip", c.breakAt);
    fs::remove_all(prog / "data");
    InstallOldBuildIn(prog.Path());
    const auto before = Tree(prog.Path());
    dialogs.clear();
    Click();
    EXPECT_TRUE(RunningWasStopped());
    ASSERT_EQ(dialogs.size(), 1u);
    if (c.installed) {
      EXPECT_EQ(ReadRestart(fifo, true), "new");
      EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "new"));
      EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
      // The archive's last member came too.
      if (c.body.find("data/zz-after.txt") != std::string::npos) {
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
}

}  // namespace
