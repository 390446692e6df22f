/*
 * RunOnXDisplay starts Xvfb and reads the display number it prints, then starts openbox there with
 * a scratch home folder. It reruns only the current gtest in a child process whose environment
 * carries the flag that OnXDisplay checks. The child's exit status and output decide pass or fail.
 * Started wraps each server so that it is ended when the function returns, including an early
 * return from a failed ASSERT. In the child, ShownOtherwise and ShownInColour grab the screen at
 * the widget's global rectangle and compare pixels, allowing up to 8 per colour channel.
 */
#include "testsupport/x_display.h"

#include <signal.h>
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace testsupport {

namespace {

constexpr const char* kOnDisplayFlag = "OSTREL_WM_CHILD";

// Ends a process the test started, however the test goes: when it ends, and when it is killed.
struct Started {
  std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
  Started() {
    // The modifier runs in the child before exec. If the test process dies without reaching the
    // destructor, the kernel sends SIGTERM to the server.
    p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  }
  ~Started() {
    if (p->state() == QProcess::NotRunning) return;
    p->terminate();
    // SIGTERM comes first with 5 s to exit, then SIGKILL.
    if (!p->waitForFinished(5000)) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
};

QImage Shown(const QRect& r) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
         std::abs(qBlue(a) - qBlue(b)) <= 8;
}

bool Skipped(const std::vector<QRect>& skip, int x, int y) {
  return std::any_of(skip.begin(), skip.end(), [x, y](const QRect& r) { return r.contains(x, y); });
}

}  // namespace

bool OnXDisplay() { return qEnvironmentVariableIsSet(kOnDisplayFlag); }

void RunOnXDisplay(const std::string& size) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  Started xvfb;
  // With -displayfd 1, Xvfb picks a free display and writes its number, ended by a newline, to
  // stdout. The loop below gathers output until that newline or 20 s of silence.
  xvfb.p->start("Xvfb", {"-displayfd", "1", "-screen", "0", QString::fromStdString(size) + "x24", "-nolisten",
                         "tcp", "-noreset"});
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
  // These are added after openbox has started, so only the rerun test gets the flag and the xcb
  // platform.
  env.insert(kOnDisplayFlag, "1");
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // For suite Foo and test Bar, the filter is --gtest_filter=Foo.Bar. Exactly one test runs, which
  // the "1 test" check below relies on.
  child.start(QCoreApplication::applicationFilePath(),
              {QString("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  ASSERT_TRUE(child.waitForStarted(10000));
  if (!child.waitForFinished(100000)) {
    child.kill();
    child.waitForFinished(5000);
    FAIL() << size << ": the program on the display did not end";
  }
  const QString out = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << size << "\n" << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

QRect OnScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

double ShownOtherwise(QWidget* w, const std::vector<QRect>& skip) {
  const QImage own = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage shown = Shown(OnScreen(w));
  // Images of different sizes, for instance when the widget lies partly off screen, count as
  // entirely different.
  if (own.size() != shown.size()) return 1.0;
  long differ = 0, counted = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) {
      // Both images start at the widget's top-left corner, so x and y are already in the widget
      // coordinates that skip uses.
      if (Skipped(skip, x, y)) continue;
      ++counted;
      if (!Near(own.pixel(x, y), shown.pixel(x, y))) ++differ;
    }
  // For example, 150 differing pixels out of 10000 counted give 0.015. When skip covers every
  // pixel, the result is 0.
  return counted ? double(differ) / double(counted) : 0.0;
}

long ShownInColour(QWidget* w, QRgb colour, const std::vector<QRect>& skip) {
  const QImage shown = Shown(OnScreen(w));
  long n = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (Near(shown.pixel(x, y), colour) && !Skipped(skip, x, y)) ++n;
  return n;
}

}  // namespace testsupport
