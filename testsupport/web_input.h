#pragma once
// The operator's own input on a page: real mouse and key events given to the browser view, as
// the window system would, so the page sees trusted events (a script's a.click() is not one).
// Header only: the test program links Qt WebEngine and Qt Test.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPoint>
#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <string>

namespace testsupport {

// The page's answer to a script, waited for while running events (an invalid value after 10 s).
inline QVariant PageValue(QWebEngineView* view, const std::string& js) {
  bool done = false;
  QVariant out;
  view->page()->runJavaScript(QString::fromStdString(js), [&](const QVariant& v) {
    out = v;
    done = true;
  });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return out;
}

// Waits until the page has drawn two frames: input given earlier may find nothing to hit.
inline bool PageDrawn(QWebEngineView* view) {
  PageValue(view, "window.__drawn = 0; requestAnimationFrame(function () {"
                  " requestAnimationFrame(function () { window.__drawn = 1; }); }); 0");
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000)
    if (PageValue(view, "window.__drawn").toInt() == 1) return true;
  return false;
}

// Clicks the centre of the first element that matches the CSS selector with the mouse button;
// false when the page has no such element in view.
inline bool OperatorClick(QWebEngineView* view, const std::string& selector, Qt::MouseButton button = Qt::LeftButton) {
  const std::string js = "(function(){var e=document.querySelector(" + std::string("'") + selector +
                         "');if(!e)return null;e.scrollIntoView();var r=e.getBoundingClientRect();"
                         "return [r.left+r.width/2,r.top+r.height/2];})()";
  if (!PageDrawn(view)) return false;
  const QVariantList at = PageValue(view, js).toList();
  QWidget* input = view->focusProxy() ? view->focusProxy() : view;
  if (at.size() != 2) return false;
  const QPoint p(static_cast<int>(at[0].toDouble()), static_cast<int>(at[1].toDouble()));
  QTest::mouseMove(input, p);
  QTest::mouseClick(input, button, Qt::NoModifier, p);
  return true;
}

// Clicks at a point of the view, in the page's own coordinates (frames included).
inline bool OperatorClickAt(QWebEngineView* view, const QPoint& p, Qt::MouseButton button = Qt::LeftButton) {
  if (!PageDrawn(view)) return false;
  QWidget* input = view->focusProxy() ? view->focusProxy() : view;
  QTest::mouseMove(input, p);
  QTest::mouseClick(input, button, Qt::NoModifier, p);
  return true;
}

// Another site's frame takes input only once its own renderer has drawn it, which the page that
// holds it does not tell: clicks at p (somewhere in the frame that acts on nothing) until
// taken() says the frame saw a click; false after 10 s.
inline bool FrameTakesInput(QWebEngineView* view, const QPoint& p, const std::function<bool()>& taken) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    if (!OperatorClickAt(view, p)) return false;
    QElapsedTimer w;
    w.start();
    while (w.elapsed() < 300) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (taken()) return true;
    }
  }
  return false;
}

// The operator clicks in the field and types the text on the keyboard; false unless the field
// then holds it (after 10 s).
inline bool OperatorTypes(QWebEngineView* view, const std::string& selector, const std::string& text) {
  const std::string focused = "(function(){var e=document.querySelector('" + selector +
                              "');return !!e && document.activeElement===e;})()";
  const std::string value = "(function(){var e=document.querySelector('" + selector + "');return e?e.value:null;})()";
  if (!OperatorClick(view, selector)) return false;
  QElapsedTimer t;
  t.start();
  while (!PageValue(view, focused).toBool())
    if (t.elapsed() > 10000) return false;
  QWidget* input = view->focusProxy() ? view->focusProxy() : view;
  QTest::keyClicks(input, QString::fromStdString(text));
  while (PageValue(view, value).toString().toStdString() != text)
    if (t.elapsed() > 10000) return false;
  return true;
}

// Gives the element the focus and presses Enter on it, as the operator does from the keyboard.
inline bool OperatorEnter(QWebEngineView* view, const std::string& selector) {
  const std::string js = "(function(){var e=document.querySelector('" + selector +
                         "');if(!e)return false;e.focus();return document.activeElement===e;})()";
  view->window()->activateWindow();
  view->setFocus();
  QWidget* input = view->focusProxy() ? view->focusProxy() : view;
  input->setFocus();
  if (!PageDrawn(view) || !PageValue(view, js).toBool()) return false;
  QTest::keyClick(input, Qt::Key_Return);
  return true;
}

}  // namespace testsupport
