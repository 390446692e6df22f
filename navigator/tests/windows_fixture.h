#pragma once
// The guide, dialer, instruction and directory windows inside the running program: activation
// as the operator gives it, and where the private services of scripts/services are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"

namespace navtest {

// An address where no MariaDB listens: connecting is refused at once.
inline constexpr const char* kNoServer = "127.255.0.1";
// What a window shows when it cannot reach the database: CR and nine blanks between the words.
inline const std::string kNoConnectionText = std::string("Dans le menu Orvela") + "\r" + std::string(9, ' ') +
                                             "Sélectionnez connexion";

class WindowsTest : public NavigatorTest {
 protected:
  // Makes the form the active window, as the operator does by clicking it, and lets the
  // activation run.
  static bool Activate(toolkit::TForm* form) {
    form->Show();
    const bool ok = PumpUntil([form] { return form->Active(); });
    for (int i = 0; i < 10; ++i) platform::ProcessMessages();
    return ok;
  }
  // Activates another window first, so that the form becomes active again.
  static bool Reactivate(toolkit::TForm* form) {
    if (!Activate(F())) return false;
    return Activate(form);
  }
  // The server address the windows use for the database and the stand-in's pages.
  static void UseServer(const std::string& address) { F()->ComboBox_2->SetText(address); }
};

inline size_t CountOf(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

// The text of the page a browser shows.
inline std::string PageText(toolkit::TWebBrowser* browser) {
  std::string body;
  bool done = false;
  browser->View()->page()->runJavaScript("document.body ? document.body.innerText : ''",
                                         [&](const QVariant& v) {
                                           body = v.toString().toStdString();
                                           done = true;
                                         });
  PumpUntil([&] { return done; });
  return body;
}

}  // namespace navtest
