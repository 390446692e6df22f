// The navigator's windows under a real X server with a real window manager, as the operator
// sees them: the test starts Xvfb (on a display number the server picks itself) and openbox at
// each of the operators' screen sizes, and runs its own program again on that display. There
// the main window's frame, title bar included, must be the work area; side windows must stay
// above the main window after a click in its page (xdotool clicks as the operator would); and
// a window opened under the always-on-top caller pop-up must keep its title bar clear of it.
// Every panel and window is drawn whole and opaque: what the X server shows of it is what the
// control draws, and a panel over the page hides the page. No window opens over the main
// window's title, menu and tool bars, so the pop-up never covers the fields typed in there.
// What is checked is read from the X server, not from Qt: the window manager's frame windows,
// its work area, its stacking order and the pixels on the screen.
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QProcess>
#include <QRect>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "navigator/tests/navigator_fixture.h"
#include "testsupport/x_display.h"
#include "testsupport/layout_check.h"

namespace navtest {
namespace {

// ---- the X server as the window manager left it ----------------------------------------------

xcb_connection_t* X() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(X())).data->root; }

xcb_atom_t Atom(const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(X(), xcb_intern_atom(X(), 0, static_cast<uint16_t>(strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<uint32_t> RootProperty(const char* name, xcb_atom_t type) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(X(), xcb_get_property(X(), 0, Root(), Atom(name), type, 0, 4096), nullptr), &std::free);
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

// The window manager's frame around a program window: its ancestor that is a child of the root.
QRect Frame(QWidget* window) {
  xcb_window_t w = static_cast<xcb_window_t>(window->winId());
  for (;;) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> t(
        xcb_query_tree_reply(X(), xcb_query_tree(X(), w), nullptr), &std::free);
    if (!t || t->parent == t->root || t->parent == XCB_WINDOW_NONE) break;
    w = t->parent;
  }
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
      xcb_get_geometry_reply(X(), xcb_get_geometry(X(), w), nullptr), &std::free);
  if (!g) return QRect();
  return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

bool Framed(QWidget* window) { return Frame(window) != window->geometry(); }

QRect WorkArea() {
  const std::vector<uint32_t> a = RootProperty("_NET_WORKAREA", XCB_ATOM_CARDINAL);
  return a.size() >= 4 ? QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3])) : QRect();
}

// Bottom to top, as the window manager stacks them.
std::vector<uint32_t> Stacking() { return RootProperty("_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }

// The title the window manager shows for a program window.
std::string Title(QWidget* window) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(X(), xcb_get_property(X(), 0, static_cast<xcb_window_t>(window->winId()),
                                                   Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 0, 1024),
                             nullptr),
      &std::free);
  if (!r) return std::string();
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

uint32_t ActiveWindow() {
  const std::vector<uint32_t> a = RootProperty("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  return a.empty() ? 0 : a[0];
}

// The plain title (WM_NAME) of a client window.
std::string PlainTitle(uint32_t window) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(X(), xcb_get_property(X(), 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), nullptr),
      &std::free);
  if (!r) return std::string();
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

class WindowManager : public NavigatorTest {
 protected:
  static bool Child() { return testsupport::OnXDisplay(); }
  static void RunOnDisplay(const char* size) { testsupport::RunOnXDisplay(size); }

  void SetUp() override {
    NavigatorTest::SetUp();
    if (!Child()) return;
    ASSERT_NE(X(), nullptr) << "not on an X display";
    StartProgram();
    ASSERT_TRUE(PumpUntil([] { return Framed(F()->Window()) && WorkArea().isValid(); }))
        << "the window manager put no frame around the main window";
  }

  // The last screen row of the main window's tool bars (the top bar and the guide bar).
  static int BarsBottom() {
    QWidget* bar = F()->Panel5->Widget();
    return bar->mapToGlobal(QPoint(0, bar->height() - 1)).y();
  }

  // The main window's frame from its title bar down to the bottom of its tool bars.
  static QRect Bars() {
    const QRect frame = Frame(F()->Window());
    return QRect(frame.left(), frame.top(), frame.width(), BarsBottom() - frame.top() + 1);
  }

  // Shows a window and waits until the window manager has framed it.
  static void ShowFramed(toolkit::TForm* form) {
    form->Show();
    ASSERT_TRUE(PumpUntil([form] { return Framed(form->Window()); })) << form->Name();
  }
};

TEST_F(WindowManager, TheMainWindowFitsTheWorkAreaAndSideWindowsStayAboveItAfterAClickInThePage) {
  if (!Child()) {
    for (const char* size : {"1024x768", "1280x800", "1920x1080"}) RunOnDisplay(size);
    return;
  }
  // Title bar and borders included, nothing of the main window lies off the work area.
  const QRect area = WorkArea();
  EXPECT_TRUE(PumpUntil([area] { return Frame(F()->Window()) == area; }, 10000))
      << "frame " << Frame(F()->Window()).x() << "," << Frame(F()->Window()).y() << " "
      << Frame(F()->Window()).width() << "x" << Frame(F()->Window()).height() << ", work area "
      << area.width() << "x" << area.height();

  // A directory window opened where the caller pop-up stands keeps its title bar and first
  // field out from under it, whichever of the two opens first. (Each window is shown once: the
  // test does not hide and show a window again.)
  toolkit::TForm* popup = navigator::Form5;
  const auto clearOfPopup = [&](navigator::TDirectoryForm* other) {
    QWidget* field = other->Edit1->Widget();
    const QRect frame = Frame(other->Window());
    const QRect head(frame.topLeft(), QPoint(frame.right(), field->mapToGlobal(QPoint(0, field->height() - 1)).y()));
    return !Frame(popup->Window()).intersects(head) && Frame(popup->Window()).top() == BarsBottom() + 1 &&
           area.contains(frame);
  };
  const auto describe = [&](navigator::TDirectoryForm* other) {
    const QRect p = Frame(popup->Window()), o = Frame(other->Window());
    return other->Name() + ": pop-up " + std::to_string(p.x()) + "," + std::to_string(p.y()) + " " +
           std::to_string(p.width()) + "x" + std::to_string(p.height()) + ", window " + std::to_string(o.x()) + "," +
           std::to_string(o.y()) + " " + std::to_string(o.width()) + "x" + std::to_string(o.height());
  };
  ShowFramed(navigator::Form8);
  ShowFramed(popup);
  EXPECT_TRUE(PumpUntil([&] { return clearOfPopup(navigator::Form8); }, 10000))
      << "pop-up last, " << describe(navigator::Form8);
  ShowFramed(navigator::Form7);
  EXPECT_TRUE(PumpUntil([&] { return clearOfPopup(navigator::Form7); }, 10000))
      << "pop-up first, " << describe(navigator::Form7);
  // Until a call comes, the pop-up has no caption, and its title bar shows none.
  EXPECT_EQ(QString::fromStdString(Title(popup->Window())).trimmed().toStdString(), "");

  // Every side window, with the directories, stays above the main window after a click in its page.
  const std::vector<toolkit::TForm*> sides = {navigator::Form2, navigator::Form3, navigator::Form9,
                                              navigator::Form6, navigator::Form7, navigator::Form8};
  for (toolkit::TForm* side : std::initializer_list<toolkit::TForm*>{navigator::Form2, navigator::Form3, navigator::Form9, navigator::Form6})
    ShowFramed(side);
  for (int i = 0; i < 20; ++i) platform::ProcessMessages();

  // A point of the page that no other window covers.
  QWidget* page = F()->WebBrowser1->Widget();
  const QRect pageRect(page->mapToGlobal(QPoint(0, 0)), page->size());
  const auto covered = [&](int x, int y) {
    return Frame(popup->Window()).contains(x, y) ||
           std::any_of(sides.begin(), sides.end(), [&](toolkit::TForm* s) { return Frame(s->Window()).contains(x, y); });
  };
  QPoint click;
  for (int y = pageRect.bottom() - 10; y > pageRect.top() && click.isNull(); y -= 20)
    for (int x = pageRect.left() + 10; x < pageRect.right() && click.isNull(); x += 20)
      if (!covered(x, y)) click = QPoint(x, y);
  ASSERT_FALSE(click.isNull()) << "the side windows cover the whole page";

  const uint32_t main = static_cast<uint32_t>(F()->Window()->winId());
  ASSERT_NE(ActiveWindow(), main) << "the last side window shown is the active one";
  QProcess xdotool;
  xdotool.start("xdotool", {"mousemove", QString::number(click.x()), QString::number(click.y()), "click", "1"});
  ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool is missing (scripts/packages.txt)";
  ASSERT_EQ(xdotool.exitCode(), 0);
  // The window manager raises the window clicked in as it gives it the focus.
  ASSERT_TRUE(PumpUntil([main] { return ActiveWindow() == main; })) << "the click did not reach the main window";

  const std::vector<uint32_t> stack = Stacking();
  const auto at = [&stack](uint32_t w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
  ASSERT_LT(at(main), static_cast<long>(stack.size()));
  for (toolkit::TForm* side : sides)
    EXPECT_GT(at(static_cast<uint32_t>(side->Window()->winId())), at(main)) << side->Name() << " dropped behind";
}


// A page of one vivid colour, to tell the page from what covers it.
constexpr QRgb kPageColour = 0xffff00ff;

TEST_F(WindowManager, EveryPanelAndWindowIsDrawnWholeAndHidesWhatLiesBehindIt) {
  if (!Child()) {
    for (const char* size : {"1024x768", "1280x800", "1920x1080"}) RunOnDisplay(size);
    return;
  }
  ASSERT_TRUE(Load(PagePath("page.html", "<html><body style='margin:0;background:#ff00ff'></body></html>")));
  QWidget* page = F()->WebBrowser1->Widget();
  ASSERT_TRUE(PumpUntil([page] { return testsupport::ShownInColour(page, kPageColour) > 0; }, 20000))
      << "the page is not on the screen";

  // The settings panel lies over the page: none of the page shows through it.
  F()->ConfigurationTapi1Click(F());
  QWidget* panel = F()->Panel2->Widget();
  // Judged on the one comparison that ended the wait: a repaint the window manager asks for
  // meanwhile (focus moving) would otherwise race a second grab.
  double otherwise = 1.0;
  PumpUntil([&] { return (otherwise = testsupport::ShownOtherwise(panel)) < 0.01; }, 5000);
  EXPECT_EQ(testsupport::ShownInColour(panel, kPageColour), 0) << "the page shows through \"Configuration Tapi\"";
  EXPECT_LT(otherwise, 0.01) << "the screen does not show the panel as it is drawn";
  F()->Button7Click(F());

  // Each window, alone above the page, shows on the screen as it draws itself (a browser inside
  // one draws apart and is left out).
  const std::vector<toolkit::TForm*> windows = {navigator::Form2, navigator::Form3, navigator::Form5,
                                                navigator::Form6, navigator::Form7, navigator::Form8,
                                                navigator::Form9};
  for (toolkit::TForm* w : windows) {
    ShowFramed(w);
    QWidget* client = w->Window();
    std::vector<QRect> skip;
    if (w == navigator::Form6) {
      QWidget* browser = navigator::Form6->WebBrowser1->Widget();
      skip.push_back(QRect(browser->mapTo(client, QPoint(0, 0)), browser->size()));
    }
    PumpUntil([&] { return (otherwise = testsupport::ShownOtherwise(client, skip)) < 0.01; }, 5000);
    EXPECT_LT(otherwise, 0.01) << w->Name() << ": the screen does not show the window as it is drawn";
    EXPECT_EQ(testsupport::ShownInColour(client, kPageColour, skip), 0) << w->Name() << ": the page shows through";
    // Within the frame the window manager drew, no control is cut.
    testsupport::LayoutRules rules;
    EXPECT_EQ(testsupport::LayoutProblems(client, rules), std::vector<std::string>()) << w->Name();
    w->Hide();
    for (int i = 0; i < 10; ++i) platform::ProcessMessages();
  }
}

TEST_F(WindowManager, NoWindowOpensOverTheMainWindowsBarsSoThePopUpLeavesItsFieldsFree) {
  if (!Child()) {
    for (const char* size : {"1024x768", "1280x800", "1920x1080"}) RunOnDisplay(size);
    return;
  }
  const QRect bars = Bars();
  // The fields the operator types in or reads while the pop-up is up.
  const std::vector<std::pair<const char*, QWidget*>> fields = {{"date picker", F()->DateTimePicker1->Widget()},
                                                                {"L 1", F()->ListBox1->Widget()},
                                                                {"L 2", F()->ListBox2->Widget()}};
  const std::vector<toolkit::TForm*> windows = {navigator::Form5, navigator::Form2, navigator::Form3,
                                                navigator::Form6, navigator::Form7, navigator::Form8,
                                                navigator::Form9};
  for (toolkit::TForm* w : windows) {
    ShowFramed(w);
    for (int i = 0; i < 20; ++i) platform::ProcessMessages();
    // The window manager may still place it: what counts is where it stays.
    PumpUntil([&] { return !Frame(w->Window()).intersects(bars); }, 3000);
    const QRect f = Frame(w->Window());
    EXPECT_FALSE(f.intersects(bars)) << w->Name() << " at " << f.x() << "," << f.y() << " " << f.width() << "x"
                                     << f.height() << " covers the bars down to " << bars.bottom();
    for (const auto& [name, field] : fields)
      EXPECT_FALSE(Frame(navigator::Form5->Window()).intersects(testsupport::OnScreen(field)))
          << "the pop-up covers the " << name << " (with " << w->Name() << " shown)";
  }
}

TEST_F(WindowManager, ABoxShownAfterStartingAnotherProgramStaysAboveItsWindow) {
  if (!Child()) {
    RunOnDisplay("1280x800");
    return;
  }
  // The other program's window comes up a moment after the box, as a navigator restarted by
  // the updater does after its final box.
  const std::string title = "ostrel-autre-programme";
  const std::string script = dir_ + "/autre";
  WriteFile(script, "#!/bin/sh\nsleep 1\nexec xmessage -timeout 30 -title " + title + " autre programme\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  toolkit::DialogResponder recorder = toolkit::SetDialogResponder(nullptr);  // a real box on the screen
  // As the navigator starts its tools ("Redémarrage auto" and the others).
  F()->LaunchProgram(nullptr, script, 1);

  std::string seen = "the other program's window never came up";
  const auto other = [&title] {
    for (uint32_t w : Stacking())
      if (PlainTitle(w) == title) return w;
    return uint32_t{0};
  };
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now();
  Clock::time_point up{};
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const uint32_t started = other();
    if (started != 0 && up == Clock::time_point{}) up = Clock::now();
    // Once the other window is up, the window manager is given a moment to stack it.
    const bool settled = started != 0 && Clock::now() - up > std::chrono::milliseconds(1500);
    if (!settled && Clock::now() - begun < std::chrono::seconds(20)) return;
    poll.stop();
    QWidget* box = QApplication::activeModalWidget();
    if (settled && box) {
      const std::vector<uint32_t> stack = Stacking();
      const auto at = [&stack](uint32_t w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
      const uint32_t boxWindow = static_cast<uint32_t>(box->window()->winId());
      if (at(boxWindow) == static_cast<long>(stack.size()))
        seen = "the box is not on the screen";
      else
        seen = at(boxWindow) > at(started) ? "" : "the box is behind the other program's window";
    }
    if (box) box->close();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  limit.start(30000);
  poll.start();
  toolkit::ShowMessage("La mise à jour de ostrel est terminée et installée.");
  toolkit::SetDialogResponder(recorder);
  EXPECT_EQ(seen, "");
  if (const uint32_t w = other()) {
    xcb_kill_client(X(), w);
    xcb_flush(X());
  }
}

}  // namespace
}  // namespace navtest
