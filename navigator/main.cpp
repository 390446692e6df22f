// The navigator program: the TAPI session, the application, the eight windows in their fixed
// order (the main window first, so it is the main form) and the message loop.
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

#include "navigator/caller_window.h"
#include "navigator/main_window.h"
#include "navigator/startup.h"
#include "platform/shell/quit_signals.h"
#include "platform/text/environment_number.h"
#include "platform/text/printable.h"
#include "telephony/tapi_application.h"
#include "telephony/tapi_call.h"
#include "telephony/tapi_line.h"
#include "toolkit/application.h"
#include "toolkit/web/webbrowser.h"

using namespace navigator;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Calls then() once the main browser has completed its next page.
void WhenPageLoaded(std::function<void()> then) {
  auto previous = Form1->WebBrowser1->OnDocumentComplete;
  auto done = std::make_shared<bool>(false);
  Form1->WebBrowser1->OnDocumentComplete = [previous, then, done](toolkit::TObject* s, const std::string& url) {
    if (previous) previous(s, url);
    if (*done) return;
    *done = true;
    then();
  };
}

// The waits of the diagnostics below, in milliseconds of a timer (an int).
struct DiagnosticWaits {
  int screenshotDelay = 0;
  int pageLimit = 30000;  // a server that never answers must not keep the program waiting for ever
};

// Reads the waits when a diagnostic is asked for; false, the variable named on stderr, when
// one is not a number a timer can hold.
bool ReadDiagnosticWaits(DiagnosticWaits& waits) {
  if (qEnvironmentVariable("OSTREL_EXIT_AFTER").isEmpty() && qEnvironmentVariable("OSTREL_SCREENSHOT").isEmpty())
    return true;
  const platform::EnvironmentNumber delay =
      platform::ReadEnvironmentNumber("OSTREL_SCREENSHOT_DELAY_MS", waits.screenshotDelay, 0, INT_MAX);
  const platform::EnvironmentNumber limit =
      platform::ReadEnvironmentNumber("OSTREL_PAGE_TIMEOUT_MS", waits.pageLimit, 0, INT_MAX);
  for (const auto* n : {&delay, &limit})
    if (!n->ok) {
      std::fprintf(stderr, "ostrel: %s\n", n->error.c_str());
      return false;
    }
  waits.screenshotDelay = static_cast<int>(delay.value);
  waits.pageLimit = static_cast<int>(limit.value);
  return true;
}

// Start-up measures and the demo's picture: OSTREL_EXIT_AFTER=shown|loaded prints the time
// from start to that point and ends the program; OSTREL_SCREENSHOT=<file.png> presses "ok",
// waits for the server's page and saves a picture of the main window.
void ArmDiagnostics(Clock::time_point t0, const DiagnosticWaits& waits) {
  const QString exitAfter = qEnvironmentVariable("OSTREL_EXIT_AFTER");
  const QString shot = qEnvironmentVariable("OSTREL_SCREENSHOT");
  auto finish = [] { Form1->Close(); };
  if (exitAfter == "shown") {
    QTimer::singleShot(0, [t0, finish] {
      std::printf("shown %.1f ms\n", MsSince(t0));
      std::fflush(stdout);
      finish();
    });
    return;
  }
  if (exitAfter != "loaded" && shot.isEmpty()) return;
  WhenPageLoaded([t0, exitAfter, shot, finish, delay = waits.screenshotDelay] {
    if (exitAfter == "loaded") {
      std::printf("loaded %.1f ms\n", MsSince(t0));
      std::fflush(stdout);
    }
    if (shot.isEmpty()) {
      finish();
      return;
    }
    // Leaves the engine a moment to paint the page it has just completed.
    QTimer::singleShot(delay, [shot, finish] {
      Form1->Window()->grab().save(shot, "PNG");
      finish();
    });
  });
  QTimer::singleShot(0, [] { Form1->Button3->Click(); });
  QTimer::singleShot(waits.pageLimit, [shot, finish] {
    std::fprintf(stderr, "ostrel: the page did not load in time\n");
    if (!shot.isEmpty()) Form1->Window()->grab().save(shot, "PNG");
    finish();
  });
}

// The ring benchmarks' probe: OSTREL_RING_TRACE=1 opens the first line device, has only the
// caller's number handled, prints "ready" once the line is open, and for each call prints
// "popup <handle> <steady-clock ns> <number> <name>" as soon as the pop-up shows a person for it (also
// when the look-up's answer comes after the call's events), and every second "calls <n>", the
// calls the line keeps.
void ArmRingTrace() {
  if (qEnvironmentVariable("OSTREL_RING_TRACE") != "1") return;
  QTimer::singleShot(0, [] {
    Form1->CheckBox_1->SetChecked(true);
    for (auto* box : {Form1->CheckBox_2, Form1->CheckBox_3, Form1->CheckBox_4}) box->SetChecked(false);
    Form1->ComboBoxDevice->SetItemIndex(1);
    Form1->ComboBoxDeviceChange(Form1->ComboBoxDevice);
    telephony::TTapiLine* line = Form1->TapiLine1;
    struct Seen {
      platform::HCALL last = 0, reported = 0;
    };
    auto seen = std::make_shared<Seen>();
    auto report = [seen] {
      if (seen->last == 0 || seen->last == seen->reported || !Form5 || Form5->nom->Caption().empty()) return;
      seen->reported = seen->last;
      const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
      std::printf("popup %llu %lld %s %s\n", static_cast<unsigned long long>(seen->last), ns,
                  platform::Printable(Form5->Caption()).c_str(), platform::Printable(Form5->nom->Caption()).c_str());
      std::fflush(stdout);
    };
    auto probe = [seen, report](telephony::TTapiCall* call) {
      if (!call || call->WasDisconnected()) return;
      // The pop-up shows the last call that rang.
      if (call->Handle() != seen->last && Form5 && !Form5->Caption().empty()) seen->last = call->Handle();
      report();
    };
    auto state = line->OnCallState;
    line->OnCallState = [state, probe](telephony::TTapiLine* l, telephony::TTapiCall* c, platform::DWORD s) {
      if (state) state(l, c, s);
      if (s == platform::LINECALLSTATE_OFFERING || s == platform::LINECALLSTATE_ACCEPTED) probe(c);
    };
    auto caller = line->OnCallerID;
    line->OnCallerID = [caller, probe](telephony::TTapiLine* l, telephony::TTapiCall* c) {
      if (caller) caller(l, c);
      probe(c);
    };
    auto* late = new QTimer(Form1->Window());
    QObject::connect(late, &QTimer::timeout, report);
    late->start(1);
    auto* count = new QTimer(Form1->Window());
    QObject::connect(count, &QTimer::timeout, [line] {
      std::printf("calls %d\n", line->Calls.Count());
      std::fflush(stdout);
    });
    count->start(1000);
    std::printf(line->IsOpen() ? "ready\n" : "no line\n");
    std::fflush(stdout);
  });
}

// A request to end the program (the updater, the end of the desktop session, Ctrl+C) is the
// operator's "Quitter": the line is closed, its agent stopped, the settings saved. A box waiting
// for an answer is closed first, so that the quit is not held behind it.
void QuitAsOperator(int attempt) {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && attempt < 20) {
    modal->close();
    QTimer::singleShot(0, [attempt] { QuitAsOperator(attempt + 1); });
    return;
  }
  if (Form1)
    Form1->Quitter1Click(nullptr);
  else
    toolkit::Application->Terminate();  // no window yet: nothing to save
}

}  // namespace

int main(int argc, char** argv) {
  const auto t0 = Clock::now();
  DiagnosticWaits waits;
  if (!ReadDiagnosticWaits(waits)) return 2;
  // What the program's modules set up before anything else.
  toolkit::RegisterWebSchemes({"kalmo"});
  telephony::TapiApplication();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  toolkit::Application->Initialize();
  platform::WatchQuitSignals([](int) { QuitAsOperator(0); });
  CreateNavigatorWindows();
  ArmDiagnostics(t0, waits);
  ArmRingTrace();
  toolkit::Application->Run();
  // Already quitting: a second request changes nothing.
  platform::WatchQuitSignals(nullptr);

  telephony::FinalizeTapiModule();
  DialPrefix.clear();
  return 0;
}
