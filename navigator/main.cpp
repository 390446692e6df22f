#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.setObjectName("Form1");
  w.setWindowTitle("Ostrel");
  w.resize(800, 600);
  w.show();
  // Without a display the demo asks for a picture of the window, then the program ends.
  const QString shot = qEnvironmentVariable("OSTREL_SCREENSHOT");
  if (!shot.isEmpty()) {
    QTimer::singleShot(qEnvironmentVariableIntValue("OSTREL_SCREENSHOT_DELAY_MS"), [&] {
      w.grab().save(shot, "PNG");
      app.quit();
    });
  }
  return app.exec();
}
