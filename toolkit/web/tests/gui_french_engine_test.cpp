// The browser engine speaks French whatever the environment's locale: its menu entries and its
// own error pages.
#include <gtest/gtest.h>

#include <QAction>
#include <QHostAddress>
#include <QTcpServer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "support_pages.h"
#include "toolkit/application.h"
#include "toolkit/web/webbrowser.h"

using namespace toolkit;
using testpages::PumpUntil;

namespace {

class FrenchEngine : public ::testing::Test {
 protected:
  // Builds a 640x480 form with the browser filling its client area and shows it, so each test
  // starts from a fresh, visible view.
  void SetUp() override {
    Application->Initialize();
    form_ = new TForm(Application);
    form_->AfterConstruction();
    form_->SetBounds(0, 0, 640, 480);
    browser_ = new TWebBrowser(form_);
    browser_->SetAlign(alClient);
    // Counts document-complete events; the error-page test waits until this is above zero before
    // it reads the body.
    browser_->OnDocumentComplete = [this](TObject*, const std::string&) { ++completed_; };
    form_->Show();
  }
  void TearDown() override { form_->Free(); }

  // Reads the page's visible text through the engine's asynchronous script call, pumping events
  // until the callback fires; it gives an empty string when there is no body.
  std::string BodyText() {
    std::string body;
    bool done = false;
    browser_->View()->page()->runJavaScript("document.body ? document.body.innerText : ''",
                                            [&](const QVariant& v) {
                                              body = v.toString().toStdString();
                                              done = true;
                                            });
    PumpUntil([&] { return done; });
    return body;
  }

  TForm* form_ = nullptr;
  TWebBrowser* browser_ = nullptr;
  int completed_ = 0;
};

TEST_F(FrenchEngine, MenuEntriesOfThePageAreFrench) {
  struct Case {
    QWebEnginePage::WebAction action;
    const char* text;
  };
  const Case cases[] = {
      {QWebEnginePage::Back, "Précédent"},
      {QWebEnginePage::Forward, "Suivant"},
      {QWebEnginePage::Reload, "Actualiser"},
      {QWebEnginePage::Copy, "Copier"},
      {QWebEnginePage::Paste, "Coller"},
      {QWebEnginePage::SelectAll, "Tout sélectionner"},
      {QWebEnginePage::SavePage, "Enregistrer la page"},
      {QWebEnginePage::ViewSource, "Afficher le code source de la page"},
      {QWebEnginePage::CopyLinkToClipboard, "Copier l'adresse du lien"},
  };
  QWebEnginePage* page = browser_->View()->page();
  // Streams the action's number, so a failing entry names which of the nine actions had the wrong
  // text.
  for (const Case& c : cases)
    EXPECT_EQ(page->action(c.action)->text().toStdString(), c.text) << int(c.action);
}

TEST_F(FrenchEngine, ErrorPageOfAnUnreachableServerIsFrench) {
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    // Port 0 lets the system pick a free port; once probe goes out of scope the port is closed, so
    // the connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    closedPort = probe.serverPort();
  }  // nobody listens there any more
  browser_->Navigate("http://127.0.0.1:" + std::to_string(closedPort) + "/");
  ASSERT_TRUE(PumpUntil([&] { return completed_ > 0; }));
  std::string text;
  // The engine fills its error page in after the load has ended.
  PumpUntil([&] {
    text = BodyText();
    return !text.empty();
  });
  // Checks both that the French wording appears and that the English wording does not.
  EXPECT_NE(text.find("inaccessible"), std::string::npos) << text;
  EXPECT_EQ(text.find("can't be reached"), std::string::npos) << text;
}

}  // namespace
