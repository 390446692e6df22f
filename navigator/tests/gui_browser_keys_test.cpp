// Keystrokes into the main browser: Backspace edits the page's field and never reaches the
// window's accelerators (so it cannot go back); other keys still reach both the page and the
// accelerators.
#include <QAction>
#include <QMainWindow>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "navigator/tests/navigator_fixture.h"

using namespace navtest;
using namespace navigator;

namespace {

// Fixture for the browser-key tests: each test starts the program itself, through OpenFormPage or
// StartProgram, and counts the accelerators it adds through counters_.
class BrowserKeys : public NavigatorTest {
 protected:
  // The page's answer to a script expression, as text.
  static std::string Eval(const std::string& js) {
    // runJavaScript answers asynchronously through the callback, so events are pumped until done
    // is set; if the wait ends first, the failure is recorded and the empty out is returned.
    bool done = false;
    std::string out;
    F()->WebBrowser1->View()->page()->runJavaScript(QString::fromStdString(js), [&](const QVariant& v) {
      out = v.toString().toStdString();
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    return out;
  }

  // Two pages in the history, the second with a form whose first field has the focus.
  void OpenFormPage(bool focusField) {
    StartProgram();
    first_ = PagePath("first.html", "<title>Premier</title>premier");
    // With focusField set, the script focuses f1 and puts the caret after its third character, the
    // end of "abc", so one Backspace leaves "ab".
    second_ = PagePath(
        "second.html",
        std::string("<title>Second</title><form name=menuform><input name=f1 value=abc>"
                    "<input name=f2 value=xyz></form><script>") +
            (focusField ? "var e=document.forms.menuform.f1;e.focus();e.setSelectionRange(3,3);" : "") +
            "</script>");
    // Loading both pages in turn puts first_ in the history behind second_, so a step back would
    // show first_; the tests check that LocationURL stays second_.
    ASSERT_TRUE(Load(first_));
    ASSERT_TRUE(Load(second_));
    F()->Window()->activateWindow();
    view()->setFocus();
    // The view's focus proxy may be null until the page is up, and input() falls back to the view,
    // so the keystrokes wait for the proxy before focus is moved to it.
    ASSERT_TRUE(PumpUntil([this] { return view()->focusProxy() != nullptr; }));
    input()->setFocus();
    platform::ProcessMessages();
  }

  // An accelerator of the main window bound to a key; returns its trigger counter.
  int* Accelerator(const QKeySequence& key) {
    // The main window owns the action, and its counter lives in counters_, whose unique_ptr keeps
    // the int at one address as the vector grows, so the returned pointer stays valid for the
    // test.
    auto* a = new QAction(F()->Window());
    a->setShortcut(key);
    // WindowShortcut lets the action fire for keys sent to any widget in the main window, the
    // browser's focus proxy included.
    a->setShortcutContext(Qt::WindowShortcut);
    F()->Window()->addAction(a);
    counters_.push_back(std::make_unique<int>(0));
    int* c = counters_.back().get();
    QObject::connect(a, &QAction::triggered, [c] { ++*c; });
    return c;
  }

  static QWebEngineView* view() { return F()->WebBrowser1->View(); }
  static QWidget* input() { return view()->focusProxy() ? view()->focusProxy() : view(); }

  std::string first_, second_;
  std::vector<std::unique_ptr<int>> counters_;
};

TEST_F(BrowserKeys, BackspaceInAFieldEditsItAndDoesNotGoBack) {
  OpenFormPage(true);
  int* back = Accelerator(QKeySequence(Qt::Key_Backspace));
  int* other = Accelerator(QKeySequence(Qt::Key_F7));
  QTest::keyClick(input(), Qt::Key_Backspace);
  EXPECT_TRUE(PumpUntil([] { return F()->WebBrowser1->FormFieldValue("menuform", "f1") == "ab"; }))
      << F()->WebBrowser1->FormFieldValue("menuform", "f1");
  EXPECT_EQ(*back, 0) << "Backspace is never an accelerator";
  QTest::keyClick(input(), Qt::Key_F7);
  EXPECT_EQ(*other, 1) << "other keys still reach the window's accelerators";
  platform::ProcessMessages();
  // A Backspace that went back would show first_ here instead.
  EXPECT_EQ(F()->WebBrowser1->LocationURL(), second_);
}

TEST_F(BrowserKeys, BackspaceOutsideAFieldNeitherGoesBackNorTriggersAnAccelerator) {
  OpenFormPage(false);
  int* back = Accelerator(QKeySequence(Qt::Key_Backspace));
  QTest::keyClick(input(), Qt::Key_Backspace);
  // A second press as well, so neither press may go back.
  QTest::keyClick(input(), Qt::Key_Backspace);
  platform::ProcessMessages();
  EXPECT_EQ(*back, 0);
  EXPECT_EQ(F()->WebBrowser1->LocationURL(), second_);
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(BrowserKeys, TabAndTypedKeysReachThePage) {
  OpenFormPage(true);
  QTest::keyClick(input(), Qt::Key_Tab);
  EXPECT_TRUE(PumpUntil([] { return Eval("document.activeElement && document.activeElement.name") == "f2"; }));
  QTest::keyClicks(input(), "9");
  EXPECT_TRUE(PumpUntil([] { return F()->WebBrowser1->FormFieldValue("menuform", "f2").find('9') != std::string::npos; }));
}

// One message to the key hook: its target window, its type and key code (8 Backspace, 9 Tab, 13
// Enter), and what the hook must report for it.
struct HookCase {
  const char* label;
  bool forBrowser;
  platform::UINT msg;
  platform::WPARAM key;
  bool handled;
  bool accelerators;  // the browser's accelerators may see it
};

class KeyHook : public NavigatorTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(KeyHook, SortsMessagesForTheBrowser) {
  StartProgram();
  ASSERT_TRUE(Load(PagePath("p.html", "<title>P</title><input>")));
  ASSERT_TRUE(PumpUntil([] { return F()->WebBrowser1->View()->focusProxy() != nullptr; }));
  // A window of its own, not the browser, to check that the hook leaves messages for other windows
  // alone.
  platform::HWND other = platform::AllocateHWnd([](platform::Message&) {});
  platform::Message m;
  m.hwnd = GetParam().forBrowser ? F()->BrowserHandle() : other;
  m.msg = GetParam().msg;
  m.wParam = GetParam().key;
  // handled starts as the opposite of the expected value, so the check passes only if
  // ApplicationEvents1Message sets it.
  bool handled = !GetParam().handled;
  F()->ApplicationEvents1Message(m, handled);
  EXPECT_EQ(handled, GetParam().handled);
  // A nonzero result means the message may reach the browser's accelerators: a Backspace down or
  // up sent to the browser must not, while its WM_CHAR, Tab and Enter may.
  EXPECT_EQ(m.result != 0, GetParam().accelerators);
  platform::DeallocateHWnd(other);
}

// The label of each case names its test instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyHook,
    ::testing::Values(HookCase{"other_window", false, platform::WM_KEYDOWN, 8, false, false},
                      HookCase{"backspace_down", true, platform::WM_KEYDOWN, 8, true, false},
                      HookCase{"backspace_up", true, platform::WM_KEYUP, 8, true, false},
                      HookCase{"backspace_char", true, platform::WM_CHAR, 8, true, true},
                      HookCase{"tab_down", true, platform::WM_KEYDOWN, 9, true, true},
                      HookCase{"enter_up", true, platform::WM_KEYUP, 13, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
