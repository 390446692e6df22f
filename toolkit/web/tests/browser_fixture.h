#pragma once
// A browser on a shown form, with the dialog service answered and recorded, pages of the test's
// own server and the documents it completes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "support_pages.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/web/webbrowser.h"

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace toolkit;
    Application->Initialize();
    previous_ = SetDialogResponder([this](DialogRequest& r) {
      dialogs_.push_back(r);
      return answer_;
    });
    form_ = new TForm(Application);
    form_->AfterConstruction();
    form_->SetBounds(0, 0, 640, 480);
    browser_ = new TWebBrowser(form_);
    browser_->SetName("WebBrowser1");
    browser_->SetAlign(alClient);
    browser_->OnDocumentComplete = [this](TObject*, const std::string& url) {
      completed_.push_back(url);
    };
    form_->Show();
  }
  void TearDown() override {
    form_->Free();
    toolkit::SetDialogResponder(previous_);
  }
  // Loads a page and waits until its document is complete.
  void Load(const std::string& path) {
    const size_t before = completed_.size();
    browser_->Navigate(server_.Url(path));
    ASSERT_TRUE(testpages::PumpUntil([&] { return completed_.size() > before; })) << path;
  }
  void RunScript(const std::string& js) {
    bool done = false;
    browser_->View()->page()->runJavaScript(QString::fromStdString(js),
                                            [&done](const QVariant&) { done = true; });
    ASSERT_TRUE(testpages::PumpUntil([&] { return done; }));
  }

  testpages::PageServer server_;
  toolkit::DialogResponder previous_;
  std::vector<toolkit::DialogRequest> dialogs_;
  int answer_ = toolkit::mrOk;  // what every dialog is answered
  std::vector<std::string> completed_;
  toolkit::TForm* form_ = nullptr;
  toolkit::TWebBrowser* browser_ = nullptr;
};

