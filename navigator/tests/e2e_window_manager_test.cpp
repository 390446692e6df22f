// The navigator's windows under a real X server with a real window manager, as the operator
// sees them: the test starts Xvfb (on a display number the server picks itself) and openbox at
// each of the operators' screen sizes, and runs its own program again on that display. There
// the main window's frame, title bar included, must be the work area; side windows must stay
// above the main window after a click in its page (xdotool clicks as the operator would); and
// a window opened under the always-on-top caller pop-up must keep its title bar clear of it.
// What is checked is read from the X server, not from Qt: the window manager's frame windows,
// its work area and its stacking order.
#include <signal.h>
#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "navigator/tests/navigator_fixture.h"

namespace navtest {
namespace {

constexpr const char* kChildFlag = "OSTREL_WM_CHILD";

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

// ---- the display the test starts and stops ------------------------------------------------------

// Ends a process the test started, however the test goes: when it ends, and when it is killed.
struct Started {
  std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
  Started() {
    p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  }
  ~Started() {
    if (p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(5000)) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
};

class WindowManager : public NavigatorTest {
 protected:
  static bool Child() { return qEnvironmentVariableIsSet(kChildFlag); }

  // Starts Xvfb and openbox at that size, runs this test again on them and checks it passed.
  static void RunOnDisplay(const QString& size) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Started xvfb;
    xvfb.p->start("Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(xvfb.p->waitForStarted(10000)) << "Xvfb is missing (scripts/packages.txt)";
    QByteArray number;
    while (!number.contains('\n') && xvfb.p->waitForReadyRead(20000)) number += xvfb.p->readAllStandardOutput();
    number = number.trimmed();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb gave no display number";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + QString::fromLatin1(number));
    // The window manager's own defaults, not a configuration found in the home folder.
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    Started wm;
    wm.p->setProcessEnvironment(env);
    wm.p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm.p->start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm.p->waitForStarted(10000)) << "openbox is missing (scripts/packages.txt)";

    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert(kChildFlag, "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    child.start(QCoreApplication::applicationFilePath(), {QString("--gtest_filter=WindowManager.") + name});
    ASSERT_TRUE(child.waitForStarted(10000));
    if (!child.waitForFinished(100000)) {
      child.kill();
      child.waitForFinished(5000);
      FAIL() << size.toStdString() << ": the program on the display did not end";
    }
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << size.toStdString() << "\n" << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  }

  void SetUp() override {
    NavigatorTest::SetUp();
    if (!Child()) return;
    ASSERT_NE(X(), nullptr) << "not on an X display";
    StartProgram();
    ASSERT_TRUE(PumpUntil([] { return Framed(F()->Window()) && WorkArea().isValid(); }))
        << "the window manager put no frame around the main window";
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
    return !Frame(popup->Window()).intersects(head) && Frame(popup->Window()).top() == area.top() &&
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

}  // namespace
}  // namespace navtest
