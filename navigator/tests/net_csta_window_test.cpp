// The CSTA monitor window with the stand-in CSTA server: monitor answers, events, traces,
// journal and sounds (no database: the voice table's statements find nothing).
#include <filesystem>

#include "navigator/tests/csta_window_fixture.h"
#include "toolkit/graphics.h"

namespace navtest {
namespace {

using navigator::Form9;

TEST_F(CstaWindowTest, MonitorAnswersTurnThePanelsAndAreJournaled) {
  // With the journal box ticked, each journaled line is appended to the day's file; the test near
  // the end shows no file appears without it.
  W()->CheckBox_j->SetChecked(true);
  struct Case {
    int n;
    int result;
    const char* trace;
    toolkit::TColor panel;
    const char* journal;
  } cases[] = {
      {1, 7, "CSTA1SRCreateMonitored Erreur sur Connexion poste 1: 7", toolkit::clRed,
       "CSTA1SRCreateMonitored=Connexion poste 1"},
      {2, 5, "Erreur sur Connexion poste 2: 5", toolkit::clRed, "CSTA2SRCreateMonitored=Connexion poste 2"},
      {1, 0, "CSTA1SRCreateMonitored Connexion poste 1 Ok: 0", toolkit::clLime,
       "CSTA1SRCreateMonitored=Connexion poste 1"},
      {2, 0, "Connexion poste 2 Ok: 0", toolkit::clLime, "CSTA2SRCreateMonitored=Connexion poste 2"},
      {2, 12, "Erreur sur Connexion poste 2: 12", toolkit::clRed, "CSTA2SRCreateMonitored=Connexion poste 2"},
  };
  // Both panels are red before any monitor answer arrives.
  EXPECT_EQ(W()->Panel1->Color(), toolkit::clRed);
  EXPECT_EQ(W()->Panel2->Color(), toolkit::clRed);
  std::string journal;
  for (const auto& c : cases) {
    peer.SetMonitorResult(Station(c.n), c.result);
    ASSERT_TRUE(Monitor(c.n)) << c.trace;
    EXPECT_EQ(Traces().back(), c.trace);
    EXPECT_EQ((c.n == 1 ? W()->Panel1 : W()->Panel2)->Color(), c.panel) << c.trace;
    // One CRLF-ended journal line per answer, whether the monitor succeeded or failed.
    journal += std::string(c.journal) + "\r\n";
  }
  EXPECT_EQ(ReadFile(JournalPath()), journal);
  // The trace list starts with its header line, written before any event.
  EXPECT_EQ(Traces().front(), "Traces:     ");
}

TEST_F(CstaWindowTest, EventsOfBothExtensionsAreTracedAndJournaled) {
  W()->CheckBox_j->SetChecked(true);
  // on_equeued holds extension 1's sound and son_elivered extension 2's; the cases show each box
  // serves both DELIVERED and QUEUED of its extension.
  W()->on_equeued->SetText(WriteWave("one.wav"));
  W()->son_elivered->SetText(WriteWave("two.wav"));
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(Monitor(2));
  // Copied because a cleared trace ends with the extension's station number.
  const std::string p1 = station1, p2 = station2;
  struct Case {
    const char* event;
    int n;
    std::vector<std::string> lines;  // the traces it adds, in order
    const char* sound;               // the file it plays, if any
    bool timer;                      // the extension's look-up timer runs afterwards
  } cases[] = {
      // Delivered and queued start the look-up timer of their extension; a clear stops it.
      {"DELIVERED", 1, {"CSTA1EDelivered=play son poste1"}, "one.wav", true},
      {"QUEUED", 2, {"CSTA2EQueued=play son poste2"}, "two.wav", true},
      {"CLEARED", 1, {"CSTA1EConnectionCleared =(DELETE from orvela_5 where num_agent) " + p1}, nullptr, false},
      {"DELIVERED", 2, {"CSTA2EDelivered=play son poste2"}, "two.wav", true},
      {"CLEARED", 2, {"CSTA2EConnectionCleared =(DELETE from orvela_5 where num_agent) " + p2}, nullptr, false},
      {"QUEUED", 1, {"CSTA1EQueued=play son poste1"}, "one.wav", true},
      {"FAILED", 1, {"Erreur déconnexion serveur"}, nullptr, true},
      {"BACKINSERVICE", 1, {"CSTA1EBackInService"}, nullptr, true},
      {"CONFERENCE", 1, {"CSTA1EConference"}, nullptr, true},
  };
  // The journal already holds the two monitor answers' lines, so only event lines are added below.
  std::string journal = ReadFile(JournalPath());
  for (const auto& c : cases) {
    // Counts taken before firing, so only what this event adds is compared.
    const size_t traces = Traces().size(), played = sounds.Calls().size();
    ASSERT_TRUE(Fire(c.event, c.n)) << c.event << " " << c.n;
    const auto all = Traces();
    EXPECT_EQ(std::vector<std::string>(all.begin() + traces, all.end()), c.lines) << c.event << " " << c.n;
    if (c.sound) {
      ASSERT_EQ(sounds.Calls().size(), played + 1) << c.event;
      EXPECT_EQ(sounds.Calls().back().fileName, dir_ + "/" + c.sound);
      EXPECT_EQ(sounds.Calls().back().flags, platform::SND_ASYNC);
      EXPECT_TRUE(sounds.Calls().back().played);
    } else {
      EXPECT_EQ(sounds.Calls().size(), played) << c.event;
    }
    // FAILED, BACKINSERVICE and CONFERENCE follow a QUEUED on extension 1 and leave its timer
    // running, so they neither start nor stop it.
    EXPECT_EQ((c.n == 1 ? W()->Timer1 : W()->Timer2)->Enabled(), c.timer) << c.event << " " << c.n;
    // Every trace line an event adds is also journaled, in the same order.
    for (const auto& l : c.lines) journal += l + "\r\n";
  }
  EXPECT_EQ(ReadFile(JournalPath()), journal);
}

// The three events are sent without waiting; the QUEUED that follows shows they were handled, and
// that none of them added a trace.
TEST_F(CstaWindowTest, ExtensionTwoIgnoresTheEventsOnlyExtensionOneHandles) {
  ASSERT_TRUE(Monitor(2));
  const size_t before = Traces().size();
  for (const char* e : {"FAILED", "BACKINSERVICE", "CONFERENCE"}) peer.Fire(e, station2, {station2});
  ASSERT_TRUE(Fire("QUEUED", 2));
  const auto all = Traces();
  EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
            (std::vector<std::string>{"CSTA2EQueued=play son poste2"}));
}

TEST_F(CstaWindowTest, WithoutTheJournalNoFileIsWritten) {
  W()->on_equeued->SetText(WriteWave("one.wav"));
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(Monitor(2));
  for (const auto& [event, n] : std::vector<std::pair<const char*, int>>{
           {"DELIVERED", 1}, {"QUEUED", 1}, {"CLEARED", 1}, {"DELIVERED", 2}, {"QUEUED", 2}, {"CLEARED", 2},
           {"FAILED", 1}, {"BACKINSERVICE", 1}, {"CONFERENCE", 1}})
    ASSERT_TRUE(Fire(event, n)) << event << n;
  // 1 header + 2 monitor answers + 9 events = 12: events are still traced when the journal is off.
  EXPECT_EQ(Traces().size(), 1u + 2u + 9u);
  // Neither the journal nor any other .log file is created in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".log") << entry.path();
}

// The file is named yyyymmdd.log from JournalClock's date: for example, 31 December 2026 gives
// 20261231.log. Setting the time to 23:59:59 shows that the time of day does not move the name.
TEST_F(CstaWindowTest, JournalFileIsNamedByTheDateOfWriting) {
  W()->CheckBox_j->SetChecked(true);
  struct Case {
    int y, m, d;
    const char* file;
  } cases[] = {{2026, 1, 3, "20260103.log"}, {2026, 12, 31, "20261231.log"}, {2027, 1, 1, "20270101.log"}};
  for (const auto& c : cases) {
    W()->JournalClock = [c] { return toolkit::EncodeDate(c.y, c.m, c.d) + toolkit::EncodeTime(23, 59, 59, 0); };
    W()->AppendTraceLog(std::string("line of ") + c.file);
    W()->AppendTraceLog("second");
  }
  // Each day's file holds its two lines in the order written.
  for (const auto& c : cases)
    EXPECT_EQ(ReadFile(dir_ + "/" + c.file), std::string("line of ") + c.file + "\r\nsecond\r\n");
  // An existing journal is added to, never truncated.
  WriteFile(dir_ + "/20260103.log", "earlier\r\n");
  // A date with no time part (midnight) names the same file as 23:59:59 that day.
  W()->JournalClock = [] { return toolkit::EncodeDate(2026, 1, 3); };
  W()->AppendTraceLog("later");
  EXPECT_EQ(ReadFile(dir_ + "/20260103.log"), "earlier\r\nlater\r\n");
}

// The journal box is ticked only after monitoring, so the monitor answer's line is written before
// the journal path is blocked.
TEST_F(CstaWindowTest, AJournalThatCannotBeWrittenIsReportedAndEndsTheEvent) {
  ASSERT_TRUE(Monitor(1));
  W()->CheckBox_j->SetChecked(true);
  dialogs.clear();
  // The journal's name is taken by a folder: it cannot be opened for writing.
  std::filesystem::create_directory(JournalPath());
  const size_t before = Traces().size();
  ASSERT_EQ(peer.Fire("BACKINSERVICE", station1, {station1}), 1);
  // The failure is reported through a dialog, which arrives asynchronously, so the test pumps
  // until it shows.
  ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }));
  EXPECT_NE(dialogs[0].text.find("Erreur E/S"), std::string::npos) << dialogs[0].text;
  EXPECT_EQ(Traces().size(), before);  // logged lines go to the journal first
}

// Play buttons: an empty box plays and traces nothing. A missing file is still handed to the sound
// call, and a problem line is traced for that extension's box.
TEST_F(CstaWindowTest, SoundsThatCannotPlayAreTraced) {
  struct Case {
    int n;
    std::string file;  // "" leaves the box empty
    bool write;
    bool problem;
  } cases[] = {
      {1, "good.wav", true, false},
      {2, "good2.wav", true, false},
      {1, "missing.wav", false, true},
      {2, "missing2.wav", false, true},
      {1, "", false, false},
  };
  const std::string text1 = "Il y a un problème son wav on equeued ! Peux être le chemin indiqué n'est pas bon...";
  const std::string text2 = "Il y a un problème son wav on elivered ! Peux être le chemin indiqué n'est pas bon...";
  for (const auto& c : cases) {
    // A written file exists in dir_, an unwritten one is only a path in dir_, and an empty name
    // leaves the box empty.
    const std::string path = c.file.empty() ? "" : c.write ? WriteWave(c.file) : dir_ + "/" + c.file;
    (c.n == 1 ? W()->on_equeued : W()->son_elivered)->SetText(path);
    const size_t traces = Traces().size(), played = sounds.Calls().size();
    // The play buttons.
    (c.n == 1 ? W()->SpeedButton3 : W()->SpeedButton4)->Click();
    EXPECT_EQ(sounds.Calls().size(), played + (c.file.empty() ? 0 : 1)) << c.file;
    if (c.problem) {
      ASSERT_EQ(Traces().size(), traces + 1) << c.file;
      EXPECT_EQ(Traces().back(), c.n == 1 ? text1 : text2);
    } else {
      EXPECT_EQ(Traces().size(), traces) << c.file;
    }
  }
  // A call still goes on when its sound cannot play.
  W()->on_equeued->SetText(dir_ + "/missing.wav");
  // This event uses the missing sound still in box 1.
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(Fire("QUEUED", 1));
  const auto all = Traces();
  // The problem line comes just before the event's own trace, and the look-up timer starts anyway.
  EXPECT_EQ(all[all.size() - 2], text1);
  EXPECT_EQ(all.back(), "CSTA1EQueued=play son poste1");
  EXPECT_TRUE(W()->Timer1->Enabled());
}

// Browse buttons open a file dialog with the wav filter. Cancel keeps the box's earlier value, so
// the third case leaves "/sons/a.wav" from the first.
TEST_F(CstaWindowTest, BrowseSetsTheSoundBoxOnlyOnOk) {
  struct Case {
    int n;
    int answer;
    const char* chosen;
    const char* expected;
  } cases[] = {
      {1, toolkit::mrOk, "/sons/a.wav", "/sons/a.wav"},
      {2, toolkit::mrOk, "/sons/b.wav", "/sons/b.wav"},
      {1, toolkit::mrCancel, "/sons/c.wav", "/sons/a.wav"},
  };
  for (const auto& c : cases) {
    std::string filter;
    // The responder is swapped in for one click and the previous one put back, so later dialogs
    // are not answered with this case's choice.
    auto previous = toolkit::SetDialogResponder([&](toolkit::DialogRequest& r) {
      filter = r.filter;
      r.value = c.chosen;
      return c.answer;
    });
    (c.n == 1 ? W()->SpeedButton1 : W()->SpeedButton2)->Click();
    toolkit::SetDialogResponder(previous);
    EXPECT_EQ(filter, "wav|*.wav");
    EXPECT_EQ((c.n == 1 ? W()->on_equeued : W()->son_elivered)->Text(), c.expected);
  }
}

// A peer started and stopped at once leaves a port with nothing listening.
TEST_F(CstaWindowTest, UnreachableServerIsReportedAndTheClearButtonEmptiesTraces) {
  standin::CstaPeer gone;
  ASSERT_TRUE(gone.Start("127.0.0.1"));
  W()->Serveur_adresse->SetText("127.0.0.1:" + std::to_string(gone.Port()));
  gone.Stop();
  dialogs.clear();
  // Connecting reports exactly one dialog naming CSTA and leaves panel 1 red.
  W()->Button3->Click();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("CSTA"), std::string::npos) << dialogs[0].text;
  EXPECT_EQ(W()->Panel1->Color(), toolkit::clRed);
  // Clearing empties the whole list, header line included.
  W()->Button5->Click();
  EXPECT_TRUE(Traces().empty());
}

TEST_F(CstaWindowTest, MakeCallOfTheFirstControlReachesTheServer) {
  ASSERT_TRUE(Monitor(1));
  ASSERT_TRUE(Monitor(2));
  W()->CSTA1->MakeCall("0556123456");
  W()->CSTA2->MakeCall("0147223344");
  ASSERT_TRUE(PumpUntil([&] { return peer.CallRequests().size() == 2; }));
  const auto calls = peer.CallRequests();
  EXPECT_EQ(calls[0].station, station1);
  EXPECT_EQ(calls[0].number, "0556123456");
  EXPECT_EQ(calls[1].station, station2);
  EXPECT_EQ(calls[1].number, "0147223344");
}

// Saving writes a [Form9] section. Only the prefix of the server address is checked, because the
// fixture's port varies.
TEST_F(CstaWindowTest, SettingsAreKeptInTheSettingsFile) {
  W()->ip_serveur->SetText("10.1.2.3");
  W()->SpinEdit_1->SetValue(2500);
  W()->SpinEdit_2->SetValue(600000);
  W()->CheckBox_j->SetChecked(true);
  W()->Button1->Click();  // "Enregistre"
  const std::string ini = ReadFile(IniPath());
  for (const std::string& line : std::vector<std::string>{"[Form9]", "ip_serveur=10.1.2.3", "SpinEdit_1=2500",
                                  "SpinEdit_2=600000", "Poste_1=" + station1, "Serveur_adresse=127.0.0.1:"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
  // Edit6 holds the number to call, which is not saved.
  EXPECT_EQ(ini.find("Edit6="), std::string::npos);  // the call row is not a setting
}

}  // namespace
}  // namespace navtest
