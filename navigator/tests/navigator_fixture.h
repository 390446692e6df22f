#pragma once
// Runs the navigator's windows inside a test: a program folder of its own (so "serie.ini" is
// the test's), the simulated TAPI provider without devices, and a dialog responder that records
// every box the program shows.
#include <gtest/gtest.h>

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "navigator/caller_window.h"
#include "navigator/csta_window.h"
#include "navigator/dialer_window.h"
#include "navigator/guide_window.h"
#include "navigator/instruction_windows.h"
#include "navigator/main_window.h"
#include "navigator/mysql_session.h"
#include "navigator/startup.h"
#include "platform/messages/messages.h"
#include "platform/tapi/tapi_sim.h"
#include "standin/orvela/service_env.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_line.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/sysutils.h"
#include "toolkit/web/webbrowser.h"

namespace navtest {

// As the program's main() does before the Qt application exists: the engine hands navigations
// to the dial scheme to the browser's handler. Done at start-up, before the tests' main().
inline const bool kDialSchemeRegistered = (toolkit::RegisterWebSchemes({"kalmo"}), true);

struct ShownDialog {
  toolkit::DialogKind kind;
  toolkit::TMsgDlgType type;
  std::string caption;
  std::string text;
};

// Runs messages until pred holds; a hang becomes a failure after capMs of real time.
inline bool PumpUntil(const std::function<bool()>& pred, int capMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::WaitAndProcessMessages(10);
  }
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Another site beside the stand-in: a loopback address of its own, derived from the stand-in's
// so that runs side by side pick other ones.
inline std::string ForeignHost() {
  const std::string host = standin::StandinHost();
  const int last = std::atoi(host.substr(host.rfind('.') + 1).c_str());
  return "127.0.0." + std::to_string((last + 60) % 200 + 2);
}

// The targets of the GET requests in the stand-in server's log that start with prefix, oldest
// first.
inline std::vector<std::string> LoggedTargets(const std::string& prefix = "") {
  std::vector<std::string> out;
  std::istringstream log(ReadFile(standin::StandinLog()));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("GET\t", 0) != 0) continue;
    const std::string target = line.substr(4, line.find('\t', 4) - 4);
    if (target.rfind(prefix, 0) == 0) out.push_back(target);
  }
  return out;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> Items(const toolkit::TStrings& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-nav-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    toolkit::SetProgramFolder(dir_ + "/");
    telephony::FinalizeTapiModule();
    platform::tapisim::Reset();
    previousResponder_ = toolkit::SetDialogResponder([this](toolkit::DialogRequest& r) {
      dialogs.push_back({r.kind, r.type, r.caption, r.text});
      return dialogAnswer;
    });
  }

  void TearDown() override {
    StopProgram();
    telephony::FinalizeTapiModule();
    platform::tapisim::Reset();
    toolkit::SetDialogResponder(previousResponder_);
    toolkit::SetProgramFolder("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts the program's windows as main() does and shows the main window.
  void StartProgram() {
    toolkit::Application->Initialize();
    navigator::CreateNavigatorWindows();
    navigator::Form1->Show();
    platform::ProcessMessages();
  }

  // Closes the main window as the operator does (the settings are saved) and frees the windows.
  void StopProgram() {
    if (navigator::Form1) navigator::Form1->Close();
    toolkit::Application->DestroyForms();
    navigator::Form2 = nullptr;
    navigator::Form3 = nullptr;
    navigator::Form5 = nullptr;
    navigator::Form6 = nullptr;
    navigator::Form7 = nullptr;
    navigator::Form8 = nullptr;
    navigator::Form9 = nullptr;
  }

  static navigator::TForm1* F() { return navigator::Form1; }

  // Every message the line's provider queued has been handled: none waits with the provider nor
  // in the session's queue. An empty provider queue alone is not enough: the event thread may
  // hold what it took without having told the main thread yet, for as long as a loaded machine
  // keeps it waiting. It moves messages under the session queue's lock, held here to look.
  static bool LineEventsHandled() {
    telephony::TTapiApplication* s = F()->TapiLine1->Session;
    if (!s->MessageQueue.Lock(-1)) return false;
    const bool handled = platform::tapisim::QueuedLineMessages(s->LineApp) == 0 && s->MessageQueue.Count() == 0;
    s->MessageQueue.Unlock();
    return handled;
  }

  // Chooses the line device at index in "Configuration Tapi", as the operator does: the line
  // must open.
  ::testing::AssertionResult ChooseLine(int index = 1) {
    F()->ComboBoxDevice->SetItemIndex(index);
    F()->ComboBoxDeviceChange(F()->ComboBoxDevice);
    if (F()->TapiLine1->IsOpen()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the line did not open: " << (dialogs.empty() ? "" : dialogs.back().text);
  }

  // Chooses the line with "Owner+Monitor" privileges: the calls are the program's own to answer
  // and end.
  ::testing::AssertionResult ChooseLineAsOwner() {
    navigator::Form3->ComboBox_Privileges->SetText("Owner+Monitor");
    return ChooseLine();
  }

  // Takes the calls of the line as an operator does: the line chosen as its owner, the caller's
  // and the called numbers watched and, with clientPages, each call's client page opened.
  void TakeCalls(bool clientPages) {
    ASSERT_TRUE(ChooseLineAsOwner());
    F()->CheckBox_1->SetChecked(true);
    F()->CheckBox_2->SetChecked(true);
    if (clientPages) F()->CheckBox_3->SetChecked(true);
  }

  // Fails unless the database of scripts/services answers (tests that need it fail, not skip,
  // without it).
  static ::testing::AssertionResult DatabaseAnswers() {
    navigator::MysqlSession probe;
    if (probe.Open(standin::DbHost())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no MariaDB on " << standin::DbHost()
                                         << " (scripts/services start): " << probe.LastError();
  }

  // Starts the program on the line device(s) the test has added, its session opened on the
  // stand-in Orvela server (whose address is also the database host, hence port 80 only), and
  // takes the line's calls as TakeCalls() does.
  void StartTakingCalls(bool clientPages) {
    ASSERT_EQ(standin::StandinPort(), 80) << "the server address is also the database host: port 80 only";
    ASSERT_EQ(standin::StandinHost(), standin::DbHost());
    StartProgram();
    F()->ComboBox_2->SetText(standin::StandinHost());
    F()->Connexion1Click(nullptr);
    ASSERT_EQ(navigator::MainSessionOpen, 1) << (dialogs.empty() ? "" : dialogs.back().text);
    ASSERT_NO_FATAL_FAILURE(TakeCalls(clientPages));
  }

  // Gives the simulated provider a line device of that name, for the program to find at its start.
  static void AddSimulatedLine(const std::string& name = "Accueil") {
    platform::tapisim::LineDeviceConfig line;
    line.name = name;
    platform::tapisim::AddLineDevice(line);
  }

  // Starts the program with one simulated line of that name, chosen and open.
  void StartWithLine(const std::string& name = "Accueil") {
    AddSimulatedLine(name);
    StartProgram();
    ASSERT_TRUE(ChooseLine());
  }

  // The menu item reached by its captions, from the menu bar down.
  static toolkit::TMenuItem* MenuItem(std::initializer_list<std::string> path) {
    toolkit::TMenuItem* item = F()->MainMenu1->Items();
    for (const std::string& caption : path) {
      toolkit::TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count() && !next; ++i)
        if (item->Items(i)->Caption() == caption) next = item->Items(i);
      if (!next) return nullptr;
      item = next;
    }
    return item;
  }

  // Opens a page in the main browser and waits until its document is complete.
  static bool Load(const std::string& url) {
    F()->WebBrowser1->Navigate(url);
    return WaitForPage(url);
  }
  static bool WaitForPage(const std::string& url) {
    return PumpUntil([url] {
      return F()->WebBrowser1->HasDocument() && !F()->WebBrowser1->Busy() &&
             F()->WebBrowser1->LocationURL() == url;
    });
  }

  // Runs a script in the page on show, in the page's own world as its scripts run, and waits
  // until it has run.
  static void RunInPage(const std::string& js) {
    bool done = false;
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(js), [&](const QVariant&) { done = true; });
    ASSERT_TRUE(PumpUntil([&] { return done; })) << js;
  }

  std::string PagePath(const std::string& name, const std::string& html) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, html);
    return "file://" + path;
  }

  std::string IniPath() const { return dir_ + "/serie.ini"; }

  std::string dir_;
  std::vector<ShownDialog> dialogs;
  int dialogAnswer = toolkit::mrOk;

 private:
  toolkit::DialogResponder previousResponder_;
};

}  // namespace navtest
