// Tooltips carry outside text as often as not (a page's title attribute, a guide title from the
// database, a peer's name): whatever a widget holds as its tooltip is shown as plain text, so
// markup in it is never laid out or loaded.
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include "toolkit/control_text.h"

namespace toolkit {

namespace {

// Sees every widget's tooltip request before the widget does, so a tooltip set anywhere (by
// the toolkit, by Qt itself for a web page) cannot be drawn as rich text.
class PlainToolTipFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::ToolTip || !o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    auto* help = static_cast<QHelpEvent*>(e);
    QString text = w->toolTip();
    if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->toolTipsVisible()) {
      const QAction* a = menu->actionAt(help->pos());
      text = a && !a->isSeparator() && a->toolTip() != a->iconText() ? a->toolTip() : QString();
      if (text.isEmpty()) {
        QToolTip::hideText();
        return true;
      }
    }
    if (text.isEmpty()) return false;  // the widget's own handling, or its parent's
    QToolTip::showText(help->globalPos(), PlainToolTipText(text), w, QRect(), w->toolTipDuration());
    return true;
  }
};

}  // namespace

QString PlainToolTipText(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

void ShowToolTipsAsPlainText() {
  static QPointer<QObject> filter;
  if (filter || !qApp) return;
  filter = new PlainToolTipFilter(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace toolkit
