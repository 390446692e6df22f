// The whole update sequence against the update server's stand-in on loopback, with a real
// archive made by zip, a program folder of the test's own, and the navigator played by a
// script (restarts) and by a renamed copy of sleep (the running process that gets stopped).
#include "updater/tests/update_fixture.h"

namespace {

using namespace update_test;

TEST_F(Update, ANewerBuildReplacesTheProgramFilesAndTheNavigatorIsRestarted) {
  StartRunning();
  const std::string zip = ReadFile(site / "rv/ostrel-d.zip");
  Click();

  EXPECT_TRUE(RunningWasStopped());
  EXPECT_EQ(ReadRestart(fifo, true), "new");
  EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
  EXPECT_EQ(ReadFile(prog / "data/extra/notes.txt"), "notes");
  EXPECT_EQ(ReadFile(prog / "serie.ini"), "[Form1]\n");
  EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "new"));
  EXPECT_EQ(::access((prog / name).c_str(), X_OK), 0);
  EXPECT_FALSE(fs::exists(prog / "ostrel-d.zip"));
  EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/ostrel/update-d.html", "/rv/ostrel-d.zip"}));
  EXPECT_EQ(dialogs, (std::vector<std::string>{"La mise à jour de " + name + " est terminée et installée.\r\n" + name +
                                               " à été redémarré automatiquement."}));
  EXPECT_EQ(Form1->Label1->Caption(), "Mise à jour de " + name + " terminée.");
  EXPECT_TRUE(Form1->BitBtn1->Enabled());
  EXPECT_EQ(Form1->RemoteDate, EncodeDate(2026, 12, 10));
  EXPECT_EQ(Form1->LocalDate, EncodeDate(2026, 11, 20));
  EXPECT_TRUE(Application->Terminated());  // the window closed
}

TEST_F(Update, NoNewerBuildChangesNothing) {
  const std::string none = "Aucune nouvelle version de " + name + "\rn'est disponible sur internet.";
  // A page that could not be read says so: it tells nothing of what is new.
  const std::string noAnswer = "Pas de réponse, essayez de nouveau dans un moment";
  struct Case {
    std::string page;  // "<404>" removes the page, "<NNN>" answers with that status
    std::string status;
  } cases[] = {{"20/11/2026\r\n", none},
               {"19/11/2026\n", none},
               {"", none},  // the server's own "no answer"
               {"0\r\n10/12/2026\r\n", none},
               {"<404>", none},
               {"<403>", none},
               {"hello\r\n", noAnswer},
               {"32/12/2026\r\n", noAnswer},
               {"<!DOCTYPE html>\r\n<title>Connexion</title>\r\n10/12/2026\r\n", noAnswer},
               {"<500>", noAnswer},
               {"<503>", noAnswer},
               // The first bytes of the page as a part no range asked for: the page was not read.
               {"<part>", noAnswer}};
  StartRunning();
  for (const Case& c : cases) {
    server.Answer("/ostrel/update-d.html", 0);
    server.Part("/ostrel/update-d.html", -1, 0);
    if (c.page == "<404>") {
      fs::remove(site / "ostrel/update-d.html");
    } else if (c.page == "<part>") {
      WriteFile(site / "ostrel/update-d.html", "20/11/2026\r\n10/12/2026\r\n");
      server.Part("/ostrel/update-d.html", 12);
    } else if (c.page.size() == 5 && c.page.front() == '<' && c.page.back() == '>') {
      server.Answer("/ostrel/update-d.html", std::stoi(c.page.substr(1, 3)));
    } else {
      WriteFile(site / "ostrel/update-d.html", c.page);
    }
    const auto before = Tree(prog.Path());
    dialogs.clear();
    Application->CreateForm(Form1);
    Form1->RemoteDate = EncodeDate(2027, 1, 1);  // an answer from an earlier click counts no more
    Form1->BitBtn1->Click();
    EXPECT_EQ(Form1->Label1->Caption(), c.status) << c.page;
    EXPECT_TRUE(Form1->BitBtn1->Enabled()) << c.page;
    EXPECT_EQ(Tree(prog.Path()), before) << c.page;
    EXPECT_TRUE(dialogs.empty()) << c.page;
    EXPECT_FALSE(Application->Terminated());
    Application->DestroyForms();
  }
  for (const auto& p : RequestedPaths()) EXPECT_EQ(p, "/ostrel/update-d.html");
  EXPECT_FALSE(RunningWasStopped());
  EXPECT_EQ(ReadRestart(fifo, false), "");
}

TEST_F(Update, AFailedDownloadOrABrokenArchiveLeavesTheFolderAsItWasAndRestartsTheNavigator) {
  const std::string zip = ReadFile(site / "rv/ostrel-d.zip");
  enum Fault { Missing, BrokenOff, Truncated, NotAnArchive, Corrupted };
  struct Case {
    Fault fault;
    std::string report;  // the dialog's text, or its start
  } cases[] = {
      {Missing, "Erreur durant le téléchargement : HTTP/1.1 404 Not Found"},
      {BrokenOff, "Erreur durant le téléchargement : Connection closed gracefully."},
      // Not the whole archive that was published: a failed download, with the engine's reason.
      {Truncated, "Erreur durant le téléchargement : ZipArchiver1: "},
      {NotAnArchive, "Erreur durant le téléchargement : ZipArchiver1: "},
      {Corrupted, "ZipArchiver1: "},
  };
  for (const Case& c : cases) {
    WriteFile(site / "rv/ostrel-d.zip", zip);
    switch (c.fault) {
      case Missing: fs::remove(site / "rv/ostrel-d.zip"); break;
      case BrokenOff: server.BreakOff("/rv/ostrel-d.zip", static_cast<std::int64_t>(zip.size() / 2)); break;
      case Truncated: WriteFile(site / "rv/ostrel-d.zip", zip.substr(0, zip.size() - 30)); break;
      case NotAnArchive: WriteFile(site / "rv/ostrel-d.zip", "<html>maintenance</html>"); break;
      case Corrupted: {
        // One byte of a member's data changed (small members are stored as they are): the
        // directory is whole, the data not.
        std::string bad = zip;
        const std::size_t at = bad.find("new guide");
        ASSERT_NE(at, std::string::npos);
        bad[at] = 'N';
        WriteFile(site / "rv/ostrel-d.zip", bad);
        break;
      }
    }
    StartRunning();
    const auto before = Tree(prog.Path());
    dialogs.clear();
    Click();
    EXPECT_TRUE(RunningWasStopped()) << c.report;
    EXPECT_EQ(ReadRestart(fifo, true), "old") << c.report;
    EXPECT_EQ(Tree(prog.Path()), before) << c.report;
    ASSERT_EQ(dialogs.size(), 1u) << c.report;
    EXPECT_EQ(dialogs[0].substr(0, c.report.size()), c.report);
    EXPECT_EQ(Form1->Label1->Caption(), StartText());
    EXPECT_TRUE(Form1->BitBtn1->Enabled());
    EXPECT_FALSE(Application->Terminated());
    Application->DestroyForms();
    server.BreakOff("/rv/ostrel-d.zip", -1);
  }
}

TEST_F(Update, QuittingDuringTheDownloadInstallsNothingAndRestartsTheNavigator) {
  server.Stall("/rv/ostrel-d.zip");
  StartRunning();
  const auto before = Tree(prog.Path());
  Application->CreateForm(Form1);
  // "Quitter" pressed while the archive is coming: the window keeps running messages.
  platform::HWND operatorHand = platform::AllocateHWnd([](platform::Message&) { Form1->BitBtn2->Click(); });
  Form1->BlockingHttp1->OnWorkBegin = [&](TObject*, TWorkMode, std::int64_t max) {
    if (Form1->Label1->Caption().rfind("Téléchargement", 0) == 0) {
      EXPECT_EQ(max, static_cast<std::int64_t>(fs::file_size(site / "rv/ostrel-d.zip")));
      platform::PostMessage(operatorHand, platform::WM_USER, 0, 0);
    }
  };
  Form1->BitBtn1->Click();
  platform::DeallocateHWnd(operatorHand);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(RunningWasStopped());
  EXPECT_EQ(ReadRestart(fifo, true), "old");
  EXPECT_EQ(Tree(prog.Path()), before);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(Update, AnItemThatCannotBeWrittenIsNeverReportedAsInstalled) {
  // A folder stands where the archive has a file: that item cannot be written.
  fs::remove(prog / "data/guide.txt");
  fs::create_directories(prog / "data/guide.txt/keep");
  struct Case {
    int answer;
    int questions;  // how often the question was asked
  } cases[] = {{mrIgnore, 1}, {mrAbort, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    int questions = 0;
    SetDialogResponder([&](DialogRequest& r) {
      shown.push_back(r.text);
      if (r.buttons.size() == 3) {
        ++questions;
        return c.answer;
      }
      return int(mrOk);
    });
    StartRunning();
    const auto before = Tree(prog.Path());
    Click();
    EXPECT_TRUE(RunningWasStopped());
    EXPECT_EQ(questions, c.questions);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("File processing error"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[1].rfind("ZipArchiver1: ", 0), 0u) << shown[1];
    // Nothing of the update was installed, whatever the archive's order: the folder is exactly
    // as before and the old navigator runs again.
    EXPECT_EQ(ReadRestart(fifo, true), "old");
    EXPECT_EQ(Tree(prog.Path()), before);
    EXPECT_FALSE(fs::exists(prog / "ostrel-d.zip"));
    EXPECT_TRUE(fs::is_directory(prog / "data/guide.txt/keep"));
    EXPECT_TRUE(Form1->BitBtn1->Enabled());
    EXPECT_FALSE(Application->Terminated());
    Application->DestroyForms();
  }
}

TEST_F(Update, RetryOnceTheWayIsClearedInstallsTheWholeUpdate) {
  fs::remove(prog / "data/guide.txt");
  fs::create_directories(prog / "data/guide.txt/keep");
  int questions = 0;
  SetDialogResponder([&](DialogRequest& r) {
    dialogs.push_back(r.text);
    if (r.buttons.size() != 3) return int(mrOk);
    ++questions;
    fs::remove_all(prog / "data/guide.txt");  // the operator takes the folder away
    return int(mrRetry);
  });
  StartRunning();
  Click();
  EXPECT_TRUE(RunningWasStopped());
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(ReadRestart(fifo, true), "new");
  EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
  EXPECT_EQ(ReadFile(prog / "data/extra/notes.txt"), "notes");
  EXPECT_FALSE(fs::exists(prog / updater::kWorkFolder));
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(Update, AFolderOfTheWorkFolderNameThatIsNotAnInstallsIsLeftAlone) {
  WriteFile(prog / (std::string(updater::kWorkFolder) + "/notes.txt"), "mine");
  StartRunning();
  const auto before = Tree(prog.Path());
  Click();
  EXPECT_EQ(ReadRestart(fifo, true), "old");
  EXPECT_EQ(Tree(prog.Path()), before);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("ZipArchiver1: Cannot create directory", 0), 0u) << dialogs[0];
}

TEST_F(Update, AMissingNavigatorStopsTheSequenceBeforeAnythingIsFetched) {
  fs::remove(prog / name);
  Click();
  EXPECT_EQ(Form1->Label1->Caption(),
            "La mise à jour, ne trouve pas le fichier d'origine\r" + name + " sur votre ordinateur.");
  EXPECT_FALSE(Form1->BitBtn1->Enabled());
  EXPECT_TRUE(RequestedPaths().empty());
}

TEST_F(Update, TheWindowNamesTheNavigatorAndTheServer) {
  updater::NavigatorExe = updater::kNavigatorExe;
  Application->CreateForm(Form1);
  EXPECT_EQ(Form1->Caption(), "Mise à jour ostrel");
  EXPECT_EQ(Form1->Label2->Caption(), "Mise à jour ostrel");
  EXPECT_EQ(Form1->BitBtn1->Hint(), "Recherchez maintenant une nouvelle version de ostrel");
  EXPECT_EQ(Form1->Label1->Caption(),
            "Pour rechercher une nouvelle version de ostrel\rVeuillez cliquer sur le bouton \"Mise à jour\".");
  EXPECT_EQ(Form1->CheckUrl, "http://" + updater::UpdateHost + "/ostrel/update-d.html");
  EXPECT_EQ(Form1->DownloadUrl, "http://" + updater::UpdateHost + "/rv/ostrel-d.zip");
  EXPECT_EQ(Form1->ZipPath, IncludeTrailingPathDelimiter(prog.Path()) + "ostrel-d.zip");
  EXPECT_TRUE(Form1->BitBtn1->Enabled());
}

TEST_F(Update, ProgressFollowsTheDownloadAndTheExtraction) {
  Application->CreateForm(Form1);
  auto* bar = Form1->ProgressBar;
  Form1->BlockingHttp1WorkBegin(Form1->BlockingHttp1, wmRead, 5000);
  EXPECT_EQ(bar->Max(), 5000);
  EXPECT_EQ(bar->Position(), 0);
  Form1->BlockingHttp1Work(Form1->BlockingHttp1, wmRead, 1200);
  EXPECT_EQ(bar->Position(), 1200);
  Form1->BlockingHttp1Work(Form1->BlockingHttp1, wmWrite, 10);  // sending is not shown
  Form1->BlockingHttp1WorkBegin(Form1->BlockingHttp1, wmWrite, 10);
  EXPECT_EQ(bar->Max(), 5000);
  EXPECT_EQ(bar->Position(), 1200);
  Form1->BlockingHttp1WorkEnd(Form1->BlockingHttp1, wmRead);
  EXPECT_EQ(bar->Position(), 0);
  bool cancel = false;
  bar->SetMax(100);
  Form1->ZipArchiver1FileProgress(Form1->ZipArchiver1, "a", 57.9, zip::poExtract, zip::ppProcess, cancel);
  EXPECT_EQ(bar->Position(), 57);
  EXPECT_FALSE(cancel);
}

TEST_F(Update, AFileOfAnArchiveMadeElsewhereKeepsThePermissionsOfTheFileItReplaces) {
  // Written as on a system without Unix modes: nothing says the navigator is executable.
  const std::string script =
      "import sys, zipfile\n"
      "out, build, names = sys.argv[1], sys.argv[2], sys.argv[3:]\n"
      "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in names:\n"
      "        i = zipfile.ZipInfo(n, (2026, 12, 10, 12, 0, 0))\n"
      "        i.create_system = 0\n"
      "        i.external_attr = 0x20\n"
      "        z.writestr(i, open(build + '/' + n, 'rb').read())\n";
  WriteFile(elsewhere / "dos_zip.py", script);
  const std::string cmd = "/usr/bin/python3 '" + elsewhere / "dos_zip.py" + "' '" + site / "rv/ostrel-d.zip" + "' '" +
                          build.Path() + "' " + name + " data/guide.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Click();
  EXPECT_EQ(ReadRestart(fifo, true), "new");
  EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "new"));
  EXPECT_EQ(fs::status(prog / name).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
  EXPECT_EQ(dialogs.size(), 1u);
}

// One member of an archive written by Python's zipfile with its stored name exactly as given
// (zip would tidy "./ostrel" into "ostrel"): a file, or a link whose data is its target; mode 0
// means no Unix mode at all, as in an archive made on another system.
struct Member {
  std::string stored;
  std::string data;
  unsigned mode;  // with the type bits: 0100700, 0120777; or 0
};

void WriteArchive(const std::string& out, const std::vector<Member>& members, const std::string& scratch) {
  const std::string script =
      "import sys, warnings, zipfile\n"
      "warnings.simplefilter('ignore')  # the same name twice is what the test is about\n"
      "lines = open(sys.argv[2]).read().split('\\n')\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for k in range(0, len(lines) - 2, 3):\n"
      "        name, mode, data = lines[k], int(lines[k + 1], 8), lines[k + 2]\n"
      "        i = zipfile.ZipInfo(name, (2026, 12, 10, 12, 0, 0))\n"
      "        i.create_system = 3 if mode else 0\n"
      "        i.external_attr = mode << 16 if mode else 0x20\n"
      "        z.writestr(i, open(data, 'rb').read())\n";
  WriteFile(scratch + "/members.py", script);
  std::string list;
  for (std::size_t n = 0; n < members.size(); ++n) {
    const std::string data = scratch + "/member" + std::to_string(n);
    WriteFile(data, members[n].data);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", members[n].mode);
    list += members[n].stored + "\n" + mode + "\n" + data + "\n";
  }
  WriteFile(scratch + "/members.txt", list);
  const std::string cmd = "/usr/bin/python3 '" + scratch + "/members.py' '" + out + "' '" + scratch + "/members.txt'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Update, AFileWithoutModeKeepsThePermissionsItReplacesWhateverFormItsNameIsStoredIn) {
  // The forms a name takes in archives made elsewhere; each lands on the same file.
  const struct {
    std::string navigator, guide;
  } cases[] = {
      {"./" + name, "data/./guide.txt"},
      {".//" + name, "data//guide.txt"},
      {"././" + name, "./data//./guide.txt"},
      {name, "data/guide.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.navigator);
    WriteFile(prog / name, Navigator(fifo, "old"), 0755);
    FileSetDate(prog / name, EncodeDate(2026, 11, 20));
    WriteFile(prog / "data/guide.txt", "old guide", 0640);
    WriteArchive(site / "rv/ostrel-d.zip",
                 {{c.navigator, Navigator(fifo, "new"), 0}, {c.guide, "new guide", 0}}, elsewhere.Path());
    dialogs.clear();
    Click();
    EXPECT_EQ(ReadRestart(fifo, true), "new");
    EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "new"));
    EXPECT_EQ(ModeOf(prog / name), 0755u);
    EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
    EXPECT_EQ(ModeOf(prog / "data/guide.txt"), 0640u);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"La mise à jour de " + name + " est terminée et installée.\r\n" +
                                                 name + " à été redémarré automatiquement."}));
    Application->DestroyForms();
    Application->Initialize();
  }
}

TEST_F(Update, ALinkUnpackedOverAFileWithoutModePassesNoPermissionsToWhatItPointsTo) {
  // The new build is a file of its own with its mode; the navigator's name a link to it, after
  // a file of that name without a mode (which the installed navigator's mode would go to).
  const std::string real = name + "-2026-12";
  for (const std::string& form : {name, "./" + name, ".//" + name}) {
    SCOPED_TRACE(form);
    fs::remove(prog / real);
    WriteFile(prog / name, Navigator(fifo, "old"), 0755);
    FileSetDate(prog / name, EncodeDate(2026, 11, 20));
    WriteArchive(site / "rv/ostrel-d.zip",
                 {{real, Navigator(fifo, "new"), 0100700},
                  {form, "an older navigator, without mode", 0},
                  {name, real, 0120777}},
                 elsewhere.Path());
    dialogs.clear();
    Click();
    EXPECT_EQ(ReadRestart(fifo, true), "new");
    EXPECT_EQ(fs::read_symlink(prog / name).string(), real);
    EXPECT_EQ(ModeOf(prog / real), 0700u);
    EXPECT_EQ(dialogs.size(), 1u);
    Application->DestroyForms();
    Application->Initialize();
  }
}

using testsupport::SmallDisk;

// Takes every byte left on the disk of file.
void FillUp(const std::string& file) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
  static const char zeros[65536] = {};
  for (const ssize_t n : {ssize_t(65536), ssize_t(4096), ssize_t(1)})
    while (::write(fd, zeros, static_cast<size_t>(n)) == n) {
    }
  ::close(fd);
}

// Takes every file entry left on the disk of folder.
void TakeEveryInode(const std::string& folder) {
  for (int i = 0;; ++i) {
    const int fd = ::open((folder + "/filler-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return;
    ::close(fd);
  }
}

TEST_F(Update, AFullDiskInstallsNothingAndSaysSo) {
  // Items that need blocks of their own, in an order the test knows: the navigator in the middle.
  WriteFile(build / "data/guide.txt", "new guide" + std::string(40000, 'g'));
  WriteFile(build / "data/extra/notes.txt", std::string(40000, 'n'));
  const std::string zip = site / "rv/ostrel-d.zip";
  fs::remove(zip);
  const std::string cmd = "cd '" + build.Path() + "' && zip -q -X -D '" + zip + "' data/guide.txt " + name +
                          " data/extra/notes.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Where the disk fills up: when the download starts, once the archive is downloaded (before
  // anything is unpacked), or when the first, the middle or the last item starts; and a disk
  // whose room is left but whose file entries run out at the middle item.
  struct Case {
    std::string at;
    bool inodes;
  } cases[] = {{"<download>", false}, {"", false},    {"data\\guide.txt", false}, {name, false},
               {"data\\extra\\notes.txt", false}, {name, true}};
  for (const auto& [at, inodes] : cases) {
    SmallDisk disk(inodes ? "size=1m,nr_inodes=64" : "size=1m");
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    InstallOldBuildIn(disk.Path());
    const auto before = Tree(disk.Path());
    dialogs.clear();
    Application->CreateForm(Form1);
    const auto progress = Form1->ZipArchiver1->OnFileProgress;
    Form1->ZipArchiver1->OnFileProgress = [&](zip::TZipBaseArchiver* s, const std::string& f, double p,
                                              zip::TZipProcessOperation o, zip::TZipProgressPhase ph, bool& c) {
      if (ph == zip::ppStart && f == at) inodes ? TakeEveryInode(disk.Path()) : FillUp(disk / "filler");
      progress(s, f, p, o, ph, c);
    };
    const auto downloading = [&] { return Form1->Label1->Caption().rfind("Téléchargement", 0) == 0; };
    const auto workBegin = Form1->BlockingHttp1->OnWorkBegin;
    Form1->BlockingHttp1->OnWorkBegin = [&](TObject* s, TWorkMode m, std::int64_t max) {
      if (at == "<download>" && downloading()) FillUp(disk / "filler");
      workBegin(s, m, max);
    };
    const auto workEnd = Form1->BlockingHttp1->OnWorkEnd;
    Form1->BlockingHttp1->OnWorkEnd = [&](TObject* s, TWorkMode m) {
      if (at.empty() && downloading()) FillUp(disk / "filler");
      workEnd(s, m);
    };
    Form1->BitBtn1->Click();
    for (const auto& e : fs::directory_iterator(disk.Path()))
      if (e.path().filename().string().rfind("filler", 0) == 0) fs::remove(e.path());
    EXPECT_TRUE(RunningWasStopped()) << at;
    EXPECT_EQ(ReadRestart(fifo, true), "old") << at;
    EXPECT_EQ(Tree(disk.Path()), before) << at;
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Mise à jour impossible : espace disque insuffisant dans " +
                                                 disk.Path() + "/"}))
        << at;
    EXPECT_EQ(Form1->Label1->Caption(), StartText());
    EXPECT_TRUE(Form1->BitBtn1->Enabled());
    EXPECT_FALSE(Application->Terminated());
    Application->DestroyForms();
  }
}

TEST_F(Update, ADamagedItemOnANearlyFullDiskIsToldAsDamagedNotAsAFullDisk) {
  // One byte of the guide's data changed (small members are stored as they are).
  std::string bad = ReadFile(site / "rv/ostrel-d.zip");
  const std::size_t at = bad.find("new guide");
  ASSERT_NE(at, std::string::npos);
  bad[at] = 'N';
  WriteFile(site / "rv/ostrel-d.zip", bad);
  SmallDisk disk("size=1m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  InstallOldBuildIn(disk.Path());
  const auto before = Tree(disk.Path());
  Application->CreateForm(Form1);
  const auto progress = Form1->ZipArchiver1->OnFileProgress;
  Form1->ZipArchiver1->OnFileProgress = [&](zip::TZipBaseArchiver* s, const std::string& f, double p,
                                            zip::TZipProcessOperation o, zip::TZipProgressPhase ph, bool& c) {
    if (ph == zip::ppStart && f == "data\\guide.txt") {
      // One block left: room for the guide, and no more once it is written.
      FillUp(disk / "filler");
      const auto size = static_cast<off_t>(fs::file_size(disk / "filler"));
      ASSERT_EQ(::truncate((disk / "filler").c_str(), (size + 4095) / 4096 * 4096 - 4096), 0);
    }
    progress(s, f, p, o, ph, c);
  };
  Form1->BitBtn1->Click();
  fs::remove(disk / "filler");
  EXPECT_TRUE(RunningWasStopped());
  EXPECT_EQ(ReadRestart(fifo, true), "old");
  EXPECT_EQ(Tree(disk.Path()), before);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("ZipArchiver1: Invalid size or check sum", 0), 0u) << dialogs[0];
}

// A file size limit for this process while it is set; a write past it fails with EFBIG
// (instead of the signal that would end the test).
class FileSizeLimit {
 public:
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() { Lift(); }
  void Set(rlim_t bytes) {
    rlimit small = before_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  void Lift() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    if (signal_ != SIG_ERR) ::signal(SIGXFSZ, signal_);
    signal_ = SIG_ERR;
  }

 private:
  rlimit before_{};
  sighandler_t signal_ = SIG_ERR;
};

TEST_F(Update, AWriteRefusedForAnotherReasonThanRoomGivesTheSystemsReason) {
  // The navigator first, then an item larger than the limit set once the download is done.
  WriteFile(build / "data/guide.txt", "new guide" + std::string(40000, 'g'));
  const std::string zip = site / "rv/ostrel-d.zip";
  fs::remove(zip);
  const std::string cmd = "cd '" + build.Path() + "' && zip -q -X -D '" + zip + "' " + name + " data/guide.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  StartRunning();
  const auto before = Tree(prog.Path());
  Application->CreateForm(Form1);
  FileSizeLimit limit;
  const auto progress = Form1->ZipArchiver1->OnFileProgress;
  Form1->ZipArchiver1->OnFileProgress = [&](zip::TZipBaseArchiver* s, const std::string& f, double p,
                                            zip::TZipProcessOperation o, zip::TZipProgressPhase ph, bool& c) {
    if (ph == zip::ppStart && f == "data\\guide.txt") limit.Set(16384);
    progress(s, f, p, o, ph, c);
  };
  Form1->BitBtn1->Click();
  limit.Lift();
  EXPECT_TRUE(RunningWasStopped());
  EXPECT_EQ(ReadRestart(fifo, true), "old");
  EXPECT_EQ(Tree(prog.Path()), before);
  EXPECT_EQ(dialogs, std::vector<std::string>{"ZipArchiver1: Write to stream error - Native error: 00046 (" +
                                              SysErrorMessage(EFBIG) + ")"});
  EXPECT_TRUE(Form1->BitBtn1->Enabled());
}

TEST_F(Update, ANavigatorThatCannotBeStartedAgainIsReported) {
  const std::string notRestarted = name + " n'a pas pu être redémarré.";
  {
    // The download fails and the installed navigator cannot be run.
    ::chmod((prog / name).c_str(), 0644);
    fs::remove(site / "rv/ostrel-d.zip");
    const auto before = Tree(prog.Path());
    Click();
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Erreur durant le téléchargement : HTTP/1.1 404 Not Found",
                                                 notRestarted}));
    EXPECT_EQ(Tree(prog.Path()), before);
    EXPECT_EQ(ReadRestart(fifo, false), "");
    EXPECT_TRUE(Form1->BitBtn1->Enabled());
    Application->DestroyForms();
  }
  {
    // The update is installed, but its navigator cannot be run.
    ::chmod((prog / name).c_str(), 0755);
    WriteFile(build / name, Navigator(fifo, "new"), 0644);
    Publish("10/12/2026");
    dialogs.clear();
    Click();
    EXPECT_EQ(dialogs, (std::vector<std::string>{"La mise à jour de " + name + " est terminée et installée.\r\n" +
                                                 notRestarted}));
    EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "new"));
    EXPECT_EQ(ReadRestart(fifo, false), "");
  }
}

TEST_F(Update, AnInstallKilledHalfWayIsFinishedOrUndoneWhenTheUpdaterStartsAgain) {
  const std::string child = std::string(std::getenv("OSTREL_BINARY_DIR")) + "/tests/update_install_child";
  const auto old = Tree(prog.Path());
  auto complete = old;
  for (const auto& [path, data] : Tree(build.Path())) complete[path] = data;
  struct Case {
    std::string where;  // the child stops when the n-th item starts to be unpacked, or after the n-th move
    int n;
    enum { Killed, CutShort, Undoing } then;  // CutShort: a moved file lost its data, as after a power
                                              // loss before it was written out; Undoing: the kill came
                                              // as the moves were being undone
    std::string restarted;  // "": the installed navigator cannot be run
  } cases[] = {{"unpack", 2, Case::Killed, "old"}, {"move", 1, Case::Killed, "new"},
               {"move", 2, Case::Killed, "new"},   {"move", 2, Case::CutShort, "old"},
               {"move", 2, Case::Undoing, "old"},  {"unpack", 1, Case::Killed, ""}};
  for (const Case& c : cases) {
    const std::string label = c.where + " " + std::to_string(c.n) + " " + std::to_string(int(c.then));
    // The installed build as it was, and the downloaded archive beside it.
    fs::remove_all(prog / "data");
    WriteFile(prog / name, Navigator(fifo, "old"), 0755);
    WriteFile(prog / "data/guide.txt", "old guide");
    ASSERT_EQ(Tree(prog.Path()), old);
    if (c.restarted.empty()) ::chmod((prog / name).c_str(), 0644);
    fs::copy_file(site / "rv/ostrel-d.zip", prog / "ostrel-d.zip");

    pid_t pid = 0;
    const std::string n = std::to_string(c.n);
    const std::string zipPath = prog / "ostrel-d.zip";
    char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(zipPath.c_str()),
                    const_cast<char*>(prog.Path().c_str()), const_cast<char*>(c.where.c_str()),
                    const_cast<char*>(n.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << label;
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (c.n == 2 && c.where == "move") {
      // Killed between two moves: the guide is new, the navigator still the old one.
      EXPECT_EQ(ReadFile(prog / "data/guide.txt"), "new guide");
      EXPECT_EQ(ReadFile(prog / name), Navigator(fifo, "old"));
    }
    if (c.then == Case::CutShort) {
      ASSERT_EQ(::truncate((prog / "data/guide.txt").c_str(), 0), 0);
    }
    if (c.then == Case::Undoing) WriteFile(prog / (std::string(updater::kWorkFolder) + "/undo"), "");

    dialogs.clear();
    Application->CreateForm(Form1);  // the updater starts again
    EXPECT_EQ(ReadRestart(fifo, !c.restarted.empty()), c.restarted) << label;
    EXPECT_EQ(Tree(prog.Path()), c.restarted == "new" ? complete : old) << label;
    if (c.restarted.empty()) {
      EXPECT_EQ(dialogs, std::vector<std::string>{name + " n'a pas pu être redémarré."}) << label;
    } else {
      EXPECT_EQ(::access((prog / name).c_str(), X_OK), 0) << label;
      EXPECT_TRUE(dialogs.empty()) << label;
    }
    Application->DestroyForms();
  }
}

TEST(LoadMemo, LinesEndAtCrLfOrCrLf) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {"0"}},
      {"10/12/2026", {"10/12/2026"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\r\n", {""}},
      {"caf\xE9", {"café"}},
  };
  Application->Initialize();
  TForm form(nullptr);
  TMemo memo(&form);
  memo.Lines()->Add("previous");
  for (const Case& c : cases) {
    TMemoryStream m;
    if (!c.bytes.empty()) m.WriteBuffer(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()));
    updater::LoadMemoFromMemoryStream(&memo, m);
    std::vector<std::string> got;
    for (int i = 0; i < memo.Lines()->Count(); ++i) got.push_back(memo.Lines()->Get(i));
    EXPECT_EQ(got, c.lines) << c.bytes;
  }
}

}  // namespace
