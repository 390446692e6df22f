#pragma once
// The CSTA monitor window inside the running program, talking to the stand-in CSTA server on
// loopback, with the tick clock driven by the test and sounds going to a recorder.
#include <unistd.h>

#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "navigator/tests/navigator_fixture.h"
#include "platform/sound/sound.h"
#include "platform/sync/sync.h"
#include "standin/csta/csta_peer.h"

namespace navtest {

inline std::string Le32(std::uint32_t v) {
  return std::string{char(v & 255), char(v >> 8 & 255), char(v >> 16 & 255), char(v >> 24 & 255)};
}

// A short PCM WAVE file.
inline std::string WaveBytes() {
  const std::string fmt = "fmt " + Le32(16) + std::string("\1\0\1\0", 4) + Le32(8000) + Le32(16000) +
                          std::string("\2\0\x10\0", 4);
  const std::string data = "data" + Le32(8) + std::string(8, '\0');
  const std::string body = "WAVE" + fmt + data;
  return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

class CstaWindowTest : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(peer.Start("127.0.0.1")) << peer.Error();
    clock = std::make_unique<platform::DrivenClock>(1000);
    BeforeStart();
    StartProgram();
    // Stations of this process only: tests running side by side share the voice table.
    const std::string base = std::to_string(100000 + getpid() % 800000);
    station1 = base + "1";
    station2 = base + "2";
    W()->Serveur_adresse->SetText("127.0.0.1:" + std::to_string(peer.Port()));
    W()->Poste_1->SetText(station1);
    W()->Poste_2->SetText(station2);
    W()->on_equeued->Clear();
    W()->son_elivered->Clear();
    W()->CheckBox_j->SetChecked(false);
    W()->JournalClock = [] { return toolkit::EncodeDate(2026, 1, 3) + toolkit::EncodeTime(9, 30, 0, 0); };
  }
  void TearDown() override {
    NavigatorTest::TearDown();
    clock.reset();
    peer.Stop();
  }

  // What the program must find when it starts (line devices).
  virtual void BeforeStart() {}

  static navigator::TForm9* W() { return navigator::Form9; }
  std::string Station(int n) const { return n == 1 ? station1 : station2; }
  std::vector<std::string> Traces() const { return Items(*W()->Memo1->Lines()); }
  int TraceCount() const { return W()->Memo1->Lines()->Count(); }

  // Presses "Connexion Poste n" and waits for the server's answer.
  bool Monitor(int n) {
    const int before = TraceCount();
    (n == 1 ? W()->Button3 : W()->Button4)->Click();
    return PumpUntil([&] { return TraceCount() > before; });
  }
  // An event of extension n from the server; waits until the window traced it. The caller is
  // withheld unless the fields name one.
  bool Fire(const std::string& event, int n, std::vector<std::string> fields = {}) {
    if (fields.empty()) fields = {Station(n), "", "0556990001", "", ""};
    const int before = TraceCount();
    if (peer.Fire(event, Station(n), fields) != 1) return false;
    return PumpUntil([&] { return TraceCount() > before; });
  }
  // The same, from caller as the switch names him (the number of the row written for the call).
  bool FireFrom(const std::string& event, int n, const std::string& caller) {
    return Fire(event, n, {Station(n), caller, "0556990001", "", ""});
  }
  // Moves the tick clock on and lets the timers run.
  void Advance(platform::DWORD ms) {
    clock->Advance(ms);
    for (int i = 0; i < 5; ++i) platform::ProcessMessages();
  }
  std::string WriteWave(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, WaveBytes());
    return path;
  }
  std::string JournalPath() const { return dir_ + "/20260103.log"; }
  // Every file the navigator appends lines to: the four agent-state command files in the folder
  // vor and the CSTA journal at journal, each with what writes its next line (as the operator or
  // the peer does it) and that line. The journal's line needs extension 1 monitored and the
  // journal checked.
  struct AppendedFile {
    const char* name;
    std::string file;
    std::function<void()> act;
    std::string line;
  };
  std::vector<AppendedFile> AppendedFiles(const std::string& vor, const std::string& journal) {
    const auto press = [](toolkit::TSpeedButton* b) {
      return [b] { QTest::mouseClick(b->Widget(), Qt::LeftButton); };
    };
    return {
        {"Service", vor + "SERVICE.cmd", press(F()->SpeedButton5), "5820"},
        {"Travail", vor + "TRAVAIL.cmd", press(F()->SpeedButton6), "5820"},
        {"Absence", vor + "ABSENCE.cmd", press(F()->SpeedButton7), "5820"},
        {"Retrait", vor + "RETRAIT.cmd", press(F()->SpeedButton8), "5820"},
        {"CSTA journal", journal, [this] { ASSERT_EQ(peer.Fire("BACKINSERVICE", station1, {station1}), 1); },
         "CSTA1EBackInService"},
    };
  }

  standin::CstaPeer peer;
  std::unique_ptr<platform::DrivenClock> clock;
  platform::SoundRecorder sounds;
  std::string station1, station2;
};

}  // namespace navtest
