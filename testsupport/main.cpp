// One main for every test program: a Qt application exists before any test runs, so code that
// posts window messages or builds widgets works the same in tests as in the programs.
#include <QApplication>
#include <gtest/gtest.h>

#include "testsupport/process.h"

namespace {
void SetDefault(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}

// Under CI a skipped test fails: a machine without what a test needs must not pass without
// running it. Outside CI the skip stays, with its message saying what is missing.
class SkipFailsUnderCi : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Skipped()) ADD_FAILURE() << "skipped under CI (CI=true): install what it needs";
  }
};
}  // namespace

int main(int argc, char** argv) {
  SetDefault("QT_QPA_PLATFORM", "offscreen");
  // The browser engine runs as root here: no sandbox, no GPU.
  SetDefault("QTWEBENGINE_DISABLE_SANDBOX", "1");
  SetDefault("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  SetDefault("OSTREL_SOURCE_DIR", OSTREL_SOURCE_DIR_DEFAULT);
  SetDefault("OSTREL_BINARY_DIR", OSTREL_BINARY_DIR_DEFAULT);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (testsupport::UnderCi()) ::testing::UnitTest::GetInstance()->listeners().Append(new SkipFailsUnderCi);
  return RUN_ALL_TESTS();
}
