// The updater's window on a real X server with a real window manager (Xvfb and openbox at each
// of the operators' screen sizes): what the X server shows of it is what the window draws,
// within the frame openbox drew no control is cut, and the frame lies within the work area.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <chrono>

#include "platform/messages/messages.h"
#include "testsupport/x_display.h"
#include "toolkit/application.h"
#include "testsupport/layout_check.h"
#include "updater/update_window.h"

namespace {

using namespace toolkit;

// Runs messages until pred holds or capMs of real time have gone.
template <class Pred>
bool PumpUntil(Pred pred, int capMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::WaitAndProcessMessages(10);
  }
  return true;
}

TEST(UpdateWindowOnDisplay, IsDrawnWholeWithinTheFrameTheWindowManagerDrew) {
  if (!testsupport::OnXDisplay()) {
    for (const char* size : {"1024x768", "1280x800", "1920x1080"}) testsupport::RunOnXDisplay(size);
    return;
  }
  Application->Initialize();
  Application->SetTitle("Mise à jour");
  Application->CreateForm(updater::Form1);
  updater::Form1->Show();
  QMainWindow* w = updater::Form1->Window();
  ASSERT_TRUE(PumpUntil([w] { return w->frameGeometry() != w->geometry(); }, 20000))
      << "the window manager put no frame around the window";
  PumpUntil([w] { return testsupport::ShownOtherwise(w) < 0.01; }, 5000);
  EXPECT_LT(testsupport::ShownOtherwise(w), 0.01) << "the screen does not show the window as it is drawn";
  testsupport::LayoutRules rules;
  rules.forbiddenWords = {"Back", "Reload", "Cancel", "Yes", "No", "Open", "Save", "December", "Monday"};
  EXPECT_EQ(testsupport::LayoutProblems(w, rules), std::vector<std::string>());
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(w->frameGeometry()));
  Application->DestroyForms();
  updater::Form1 = nullptr;
}

}  // namespace
