#pragma once
// What a tooltip shows once the mouse rests on a widget, hovered with real mouse events as the
// window system gives them. Header only: the test program links Qt Widgets and Qt Test.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace testsupport {

// The text a label draws: its text itself, or the text of the document its markup makes (an
// image there is U+FFFC, a heading loses its tags).
inline QString DrawnText(const QLabel* label) {
  const bool rich = label->textFormat() == Qt::RichText ||
                    (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
  if (!rich) return label->text();
  QTextDocument doc;
  doc.setHtml(label->text());
  return doc.toPlainText();
}

// The label of the tooltip on show; null when none is.
inline QLabel* ShownToolTipLabel() {
  if (!QToolTip::isVisible()) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return qobject_cast<QLabel*>(w);
  return nullptr;
}

// Rests the mouse at p on the widget (moving it a little now and then, as a hand does, for a
// tooltip that comes late) until a tooltip shows; returns the label, null after the time.
inline QLabel* HoverForToolTip(QWidget* w, const QPoint& p, int ms = 10000) {
  // A tooltip goes away a moment after it is told to: the one shown before must not be taken.
  QToolTip::hideText();
  QElapsedTimer gone;
  gone.start();
  while (QToolTip::isVisible() && gone.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  w->window()->activateWindow();
  if (!QTest::qWaitForWindowActive(w->window())) return nullptr;
  QElapsedTimer t;
  t.start();
  int step = 0;
  while (t.elapsed() < ms) {
    QTest::mouseMove(w, p + QPoint(step % 2, 0));
    ++step;
    QElapsedTimer rest;
    rest.start();
    while (rest.elapsed() < 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (QLabel* l = ShownToolTipLabel()) return l;
    }
  }
  return nullptr;
}

}  // namespace testsupport
