// The navigator against the stand-in Orvela server (scripts/services start): "ok" opens the
// server's home script and the server logs the request; the `ostrel` program itself starts,
// loads the page, saves a picture of its window and keeps the address for the next start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QMainWindow>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"
#include "standin/orvela/service_env.h"

using namespace navtest;
using namespace navigator;

namespace {

bool ServerAnswers() { return standin::StandinAnswers(); }

// Requests of the server's log for that path, in order.
std::vector<std::string> LoggedRequests(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream log(ReadFile(standin::StandinLog()));
  for (std::string line; std::getline(log, line);)
    if (line.rfind("GET\t" + path + "\t", 0) == 0 || line == "GET\t" + path) out.push_back(line);
  return out;
}

std::string Address() { return standin::StandinAddress(); }

std::string BinaryDir() {
  const char* b = std::getenv("OSTREL_BINARY_DIR");
  return b && *b ? b : ".";
}

class OrvelaServer : public NavigatorTest {
 protected:
  void SetUp() override {
    NavigatorTest::SetUp();
    ASSERT_TRUE(ServerAnswers()) << "no stand-in server on " << Address()
                                 << " (run scripts/services start, or scripts/test)";
  }
};

TEST_F(OrvelaServer, OkOpensTheHomeScriptAndTheServerLogsTheRequest) {
  StartProgram();
  const size_t before = LoggedRequests(kHomeScript).size();
  F()->ComboBox_2->SetText(Address());
  F()->Button3->Click();
  const std::string url = "http://" + Address() + kHomeScript;
  ASSERT_TRUE(WaitForPage(url)) << F()->WebBrowser1->LocationURL();
  std::string body;
  bool done = false;
  F()->WebBrowser1->View()->page()->runJavaScript("document.body.innerText", [&](const QVariant& v) {
    body = v.toString().toStdString();
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done; }));
  EXPECT_NE(body.find("Choisissez une base client."), std::string::npos) << body;
  // Other tests may use the server at the same time: at least this request is in the log.
  EXPECT_TRUE(PumpUntil([&] { return LoggedRequests(kHomeScript).size() >= before + 1; }))
      << "the server logged no request for the home script";
  EXPECT_EQ(Items(*F()->ComboBox_2->Items()), std::vector<std::string>{Address()});

  // A picture for a person to look at.
  const std::string shot = BinaryDir() + "/navigator-main-window.png";
  // The engine paints a moment after the document is complete: wait for ink in the view.
  EXPECT_TRUE(PumpUntil([] {
    const QImage view = F()->WebBrowser1->View()->grab().toImage();
    for (int y = 0; y < view.height(); y += 4)
      for (int x = 0; x < view.width(); x += 4)
        if (view.pixelColor(x, y).lightness() < 128) return true;
    return false;
  }));
  const QImage picture = F()->Window()->grab().toImage();
  ASSERT_TRUE(picture.save(QString::fromStdString(shot), "PNG"));
  std::printf("main window picture: %s\n", shot.c_str());
  EXPECT_EQ(picture.width(), F()->ClientWidth());  // the picture is of the inside of the frame
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(OrvelaServer, TheProgramLoadsTheServerPageSavesAPictureAndKeepsTheAddress) {
  // A hard link makes the test's folder the program's folder (serie.ini lies beside it).
  const std::string folder = BinaryDir() + "/e2e-ostrel";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/ostrel";
  std::error_code ec;
  std::filesystem::create_hard_link(BinaryDir() + "/bin/ostrel", program, ec);
  if (ec) std::filesystem::copy_file(BinaryDir() + "/bin/ostrel", program);
  WriteFile(folder + "/serie.ini", "[Form1ComboBox_2]\nL0=" + Address() + "\nItemIndex=0\n");
  const std::string shot = folder + "/screenshot.png";
  const size_t before = LoggedRequests(kHomeScript).size();

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_LOGGING_RULES");
  env.insert("OSTREL_EXIT_AFTER", "loaded");
  env.insert("OSTREL_SCREENSHOT", QString::fromStdString(shot));
  env.insert("OSTREL_SCREENSHOT_DELAY_MS", "200");
  env.insert("OSTREL_TAPI_DEVICES", QString::fromStdString(folder + "/no-devices.txt"));
  // Its telephony service of its own: another navigator of this user may run meanwhile.
  env.insert("OSTREL_TAPI_SOCKET", QString::fromStdString(folder + "/tapi.sock"));
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(program), {});
  ASSERT_TRUE(p.waitForFinished(90000));
  const std::string out = p.readAllStandardOutput().toStdString();
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << err;
  // The operator's console gets no report of the browser engine's start-up.
  for (const char* report : {"qt.webenginecontext", "Init Parameters", "Sandboxing disabled"})
    EXPECT_EQ(err.find(report), std::string::npos) << err;
  EXPECT_EQ(out.rfind("loaded ", 0), 0u) << out;
  EXPECT_GE(LoggedRequests(kHomeScript).size(), before + 1);
  QImage picture(QString::fromStdString(shot));
  EXPECT_FALSE(picture.isNull()) << shot;
  std::printf("program screenshot: %s\n", shot.c_str());
  const std::string ini = ReadFile(folder + "/serie.ini");
  EXPECT_NE(ini.find("L0=" + Address()), std::string::npos) << ini;
  EXPECT_NE(ini.find("[Form1]"), std::string::npos) << "closing saved the window's settings";
  std::filesystem::remove(program);
}

}  // namespace
