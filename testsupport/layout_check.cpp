/*
 * Inspects a laid-out Qt window and returns one readable message per problem found. LayoutProblems
 * checks the window title's words and width, then the menu bar's texts for a QMainWindow, then
 * walks the widget tree from the central widget or the window itself. For each visible child,
 * CheckTree reports clipping by its parent, overlap with later siblings, captions that lack room
 * (CheckCaption) and forbidden words (CheckWords). LayoutRules supplies the forbidden words, the
 * exemptions in mayBeEmpty and mayOverlap, and whether unnamed widgets count.
 */
#include "testsupport/layout_check.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

namespace testsupport {

namespace {

// Doubled ampersands are parked as \x01 before single ones are removed, so "Save && &Quit" becomes
// "Save & Quit" rather than losing both.
QString Plain(QString text) {
  // "&&" draws one ampersand; a single "&" only underlines the next letter.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove('&');
  text.replace(QChar(1), QChar('&'));
  return text;
}

// Multi-line text needs the width of its widest line, so "ab\ncdef" measures as "cdef".
int TextWidth(const QFontMetrics& fm, const QString& text) {
  int w = 0;
  for (const QString& line : text.split('\n')) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

// Unnamed widgets are reported by class name, which matters when allWidgets lets them into the
// walk.
std::string Name(QWidget* w) {
  const QString n = w->objectName();
  return n.isEmpty() ? std::string(w->metaObject()->className()) : n.toStdString();
}

std::string Dim(int need, int have) {
  return " (" + std::to_string(need) + " px needed, " + std::to_string(have) + " px given)";
}

// The room a caption needs beside what the control draws around it.
void CheckCaption(QWidget* w, const LayoutRules& rules, std::vector<std::string>& out) {
  const QFontMetrics fm = w->fontMetrics();
  const int lineHeight = fm.height();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // A label showing a pixmap, or with no text, has no caption to measure.
    if (label->text().isEmpty() || label->pixmap().isNull() == false) return;
    const QRect r = label->contentsRect();
    if (label->wordWrap()) {
      // A wrapping label is judged only on the height it needs at its current width.
      const int need = label->heightForWidth(label->width());
      if (need > label->height())
        out.push_back(Name(w) + ": wrapped text \"" + label->text().toStdString() + "\" is cut" +
                      Dim(need, label->height()));
      return;
    }
    const QString text = label->text();
    const int need = TextWidth(fm, text);
    if (need > r.width())
      out.push_back(Name(w) + ": caption \"" + text.toStdString() + "\" is wider than its control" +
                    Dim(need, r.width()));
    const int lines = int(text.count('\n')) + 1;
    // Up to 2 px of shortfall is tolerated: two lines at a line height of 16 need 32 px, which
    // still passes at a height of 30.
    if (lines * lineHeight > r.height() + 2)
      out.push_back(Name(w) + ": caption \"" + text.toStdString() + "\" is taller than its control" +
                    Dim(lines * lineHeight, r.height()));
    return;
  }
  if (auto* box = qobject_cast<QGroupBox*>(w)) {
    const QString title = Plain(box->title());
    // 16 px is added to the title's width as an allowance for the box frame.
    const int need = fm.horizontalAdvance(title) + 16;
    if (!title.isEmpty() && need > box->width())
      out.push_back(Name(w) + ": title \"" + title.toStdString() + "\" is wider than its box" +
                    Dim(need, box->width()));
    return;
  }
  auto* button = qobject_cast<QAbstractButton*>(w);
  if (!button) return;
  const QString text = Plain(button->text());
  const bool hasIcon = !button->icon().isNull();
  if (text.isEmpty() && !hasIcon && button->toolTip().isEmpty() && !rules.mayBeEmpty.count(Name(w)))
    out.push_back(Name(w) + ": button with neither caption, glyph nor tooltip");
  // A flat button without caption or glyph draws nothing until the pointer is on it.
  auto* flat = qobject_cast<QToolButton*>(w);
  if (flat && flat->autoRaise() && text.isEmpty() && !hasIcon && !button->toolTip().isEmpty())
    out.push_back(Name(w) + ": flat button with only a tooltip shows nothing");
  if (text.isEmpty()) return;
  int need = TextWidth(fm, text);
  int have = button->width();
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
    // Check boxes and radio buttons need the style's indicator width plus its label spacing on top
    // of the text.
    need += w->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                                    &opt, w) +
            w->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing,
                                    &opt, w);
  } else {
    auto* tool = qobject_cast<QToolButton*>(w);
    const bool iconShown = hasIcon && (!tool || tool->toolButtonStyle() != Qt::ToolButtonTextOnly);
    // Traced: 60 px of text with a 16 px icon needs 60 + 16 + 4 + 8 = 88 px; a tool button set to
    // ToolButtonTextOnly adds no icon width.
    if (iconShown) need += button->iconSize().width() + 4;
    need += 8;  // the frame and a little air on both sides
  }
  if (need > have)
    out.push_back(Name(w) + ": caption \"" + text.toStdString() + "\" is wider than its button" + Dim(need, have));
  const int lines = int(text.count('\n')) + 1;
  if (lines * lineHeight > button->height())
    out.push_back(Name(w) + ": caption \"" + text.toStdString() + "\" is taller than its button" +
                  Dim(lines * lineHeight, button->height()));
}

// A button's text and tooltip are joined by a newline so forbidden words are found in either.
QString VisibleText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text() + '\n' + b->toolTip();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return w->toolTip();
}

void CheckWords(const std::string& where, const QString& text, const LayoutRules& rules,
                std::vector<std::string>& out) {
  // Matching runs on the text without mnemonic ampersands, so "&File" is checked as "File".
  for (const std::string& word : ForbiddenWordsIn(Plain(text).toStdString(), rules.forbiddenWords))
    out.push_back(where + ": English word \"" + word + "\" in \"" + text.toStdString() + "\"");
}

// The exemption pairs are unordered, so listing {a, b} once covers both directions.
bool MayOverlap(const LayoutRules& rules, const std::string& a, const std::string& b) {
  return rules.mayOverlap.count({a, b}) || rules.mayOverlap.count({b, a});
}

// The controls of a parent: named widgets (Qt's own inner widgets carry no name).
std::vector<QWidget*> NamedChildren(QWidget* parent, QWidget* window, bool all) {
  std::vector<QWidget*> out;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Child windows such as dialogs and popups are skipped, as they are not laid out inside this
    // parent.
    if (!w || w->isWindow()) continue;
    // Unless allWidgets is set, Qt's unnamed or "qt_" prefixed inner widgets are left out.
    if ((w->objectName().isEmpty() || w->objectName().startsWith("qt_")) && !all) continue;
    // A hidden widget is neither checked nor descended into.
    if (!w->isVisibleTo(window)) continue;
    out.push_back(w);
  }
  return out;
}

void CheckTree(QWidget* parent, QWidget* window, const LayoutRules& rules, std::vector<std::string>& out) {
  const std::vector<QWidget*> kids = NamedChildren(parent, window, rules.allWidgets);
  const QRect inside(QPoint(0, 0), parent->size());
  for (size_t i = 0; i < kids.size(); ++i) {
    QWidget* w = kids[i];
    const QRect r = w->geometry();
    // A control wholly outside its parent is not on show at all; one partly outside is cut.
    if (r.intersects(inside) && !inside.contains(r))
      out.push_back(Name(w) + ": cut by its parent " + Name(parent) + " (" + std::to_string(r.x()) + "," +
                    std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                    " in " + std::to_string(inside.width()) + "x" + std::to_string(inside.height()) + ")");
    // Starting j after i reports each overlapping pair once.
    for (size_t j = i + 1; j < kids.size(); ++j) {
      if (!r.intersects(kids[j]->geometry())) continue;
      if (MayOverlap(rules, Name(w), Name(kids[j]))) continue;
      out.push_back(Name(w) + " and " + Name(kids[j]) + " overlap");
    }
    // A control wholly outside its parent is not on show, so its captions and words are not
    // checked.
    if (r.intersects(inside)) {
      CheckCaption(w, rules, out);
      CheckWords(Name(w), VisibleText(w), rules, out);
    }
    // The recursion checks each widget's children against that widget's own rectangle.
    CheckTree(w, window, rules, out);
  }
}

}  // namespace

std::vector<std::string> ForbiddenWordsIn(const std::string& text, const std::vector<std::string>& words) {
  std::vector<std::string> found;
  const QString q = QString::fromStdString(text);
  for (const std::string& word : words) {
    // The word must be bounded by the text's start or end or by a non-word character, so "File" is
    // found in "File:" but not in "Profile". Unicode properties make accented letters count as
    // word characters. The word is escaped, so it is matched literally.
    const QRegularExpression re(QStringLiteral("(^|[^\\w])") + QRegularExpression::escape(QString::fromStdString(word)) +
                                QStringLiteral("($|[^\\w])"),
                                QRegularExpression::UseUnicodePropertiesOption);
    if (re.match(q).hasMatch()) found.push_back(word);
  }
  return found;
}

std::vector<std::string> MenuTexts(QMenu* menu) {
  std::vector<std::string> out;
  if (!menu) return out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    out.push_back(Plain(a->text()).toStdString());
    // Submenus are flattened depth-first after their own entry, and separators are skipped.
    for (const std::string& t : MenuTexts(a->menu())) out.push_back(t);
  }
  return out;
}

std::vector<std::string> LayoutProblems(QWidget* window, const LayoutRules& rules) {
  std::vector<std::string> out;
  CheckWords("title", window->windowTitle(), rules, out);
  QFont titleFont = window->font();
  titleFont.setBold(true);
  // The title is measured in a bold font of at least 10 points, with a 120 px allowance added.
  titleFont.setPointSize(std::max(titleFont.pointSize(), 10));
  const int titleNeed = QFontMetrics(titleFont).horizontalAdvance(window->windowTitle()) + 120;
  if (!window->windowTitle().isEmpty() && titleNeed > window->width())
    out.push_back("title \"" + window->windowTitle().toStdString() + "\" is cut" + Dim(titleNeed, window->width()));
  QWidget* root = window;
  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    // menuWidget() may be a widget other than a QMenuBar, in which case the menu check is skipped.
    if (QMenuBar* bar = main->menuWidget() ? qobject_cast<QMenuBar*>(main->menuWidget()) : nullptr) {
      for (QAction* a : bar->actions()) {
        CheckWords("menu", a->text(), rules, out);
        for (const std::string& t : MenuTexts(a->menu())) CheckWords("menu", QString::fromStdString(t), rules, out);
      }
    }
    // Starting the walk at the central widget leaves the main window's menu bar out of the tree
    // checks; it was already checked for words above.
    if (main->centralWidget()) root = main->centralWidget();
  }
  CheckTree(root, window, rules, out);
  return out;
}

}  // namespace testsupport
