/*
 * Keeps a tree of menu items and mirrors it into Qt menus and actions on a menu bar. A structural
 * change makes the owning TMainMenu rebuild the whole bar; a property change only updates the
 * item's existing action. Clicks reach items through lambdas connected in MakeAction. gClickDepth
 * counts the clicks in progress, so a rebuild that a handler requests is queued until the handler
 * has returned.
 */
#include "toolkit/menus.h"

#include <algorithm>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>

#include "toolkit/forms.h"

namespace toolkit {

namespace {
// While a menu click is dispatched its action must outlive the handler.
int gClickDepth = 0;
}  // namespace

// ---- TMenuItem ---------------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {
  if (owner && owner->Loading()) BeginLoading();
  bitmap_.OnChange = [this] { Changed(false); };
}

TMenuItem::~TMenuItem() {
  destroying_ = true;
  // Each child is unlinked before it is deleted, so its destructor neither edits this vector
  // during the loop nor asks for a rebuild.
  while (!items_.empty()) {
    TMenuItem* child = items_.back();
    items_.pop_back();
    child->parent_ = nullptr;
    delete child;
  }
  if (parent_) {
    auto& v = parent_->items_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (!parent_->Destroying()) parent_->Changed(true);
  }
}

void TMenuItem::SetCaption(const std::string& c) {
  // Only a switch between "-" and another caption changes the built structure. "Open" to "-"
  // rebuilds the bar; "Open" to "Save" just retitles the action.
  const bool structure = (c == "-") != IsLine();
  caption_ = c;
  Changed(structure);
}
void TMenuItem::SetChecked(bool v) {
  checked_ = v;
  Changed(false);
}
void TMenuItem::SetEnabled(bool v) {
  enabled_ = v;
  Changed(false);
}
void TMenuItem::SetVisible(bool v) {
  visible_ = v;
  Changed(false);
}
void TMenuItem::SetHint(const std::string& h) {
  hint_ = h;
  Changed(false);
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (!item || item == this) return;
  if (index < 0 || index > Count()) throw EInvalidOperation("Index de menu hors limites");
  // An item that belongs to another parent is detached from it first.
  if (item->parent_) item->parent_->Remove(item);
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
  Changed(true);
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
  Changed(true);
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TMenuItem::Click() {
  if (enabled_) DispatchEvent(this, OnClick, this);
}

TMainMenu* TMenuItem::Root() const {
  const TMenuItem* i = this;
  while (i->parent_) i = i->parent_;
  // Only the root item of a TMainMenu carries menu_. An item in a tree that is not attached to a
  // menu therefore gets null, and its changes rebuild nothing.
  return i->menu_;
}

void TMenuItem::Changed(bool structure) {
  if (structure) {
    if (TMainMenu* m = Root()) m->Rebuild();
  } else {
    ApplyToAction();
  }
}

void TMenuItem::ApplyToAction() {
  if (!action_) return;
  QAction* a = action_;
  if (!IsLine()) a->setText(QString::fromStdString(caption_));
  // Once an action is checkable it stays checkable; it becomes checkable as soon as the item is
  // checked.
  a->setCheckable(checked_ || a->isCheckable());
  a->setChecked(checked_);
  a->setEnabled(enabled_);
  a->setVisible(visible_);
  a->setToolTip(QString::fromStdString(hint_));
  a->setStatusTip(QString::fromStdString(hint_));
  if (!bitmap_.Empty()) a->setIcon(QIcon(bitmap_.Pixmap()));
}

// ---- TMainMenu ---------------------------------------------------------------------------

TMainMenu::TMainMenu(TComponent* owner) : TComponent(owner), context_(new QObject) {
  if (owner && owner->Loading()) BeginLoading();
  root_ = new TMenuItem(this);
  root_->menu_ = this;
  if (auto* f = dynamic_cast<TForm*>(owner))
    if (!f->Menu()) f->SetMenu(this);
}

TMainMenu::~TMainMenu() {
  // Detaching first clears the bar and deletes the built menus while the items still exist.
  AttachTo(nullptr);
  root_->menu_ = nullptr;
  delete root_;
  root_ = nullptr;
  delete context_;
}

void TMainMenu::AttachTo(QMenuBar* bar) {
  if (bar_ && bar_ != bar) {
    bar_->clear();
    bar_->setVisible(false);
  }
  bar_ = bar;
  if (bar_) bar_->setVisible(true);
  Rebuild();
}

QAction* TMainMenu::MakeAction(TMenuItem* item, QObject* parent) {
  auto* a = new QAction(QString::fromStdString(item->Caption()), parent);
  // context_ is the receiver, so deleting it in the destructor drops every click lambda.
  QObject::connect(a, &QAction::triggered, context_, [item, a](bool) {
    // The item's own state decides the tick, not Qt's toggling.
    a->setChecked(item->Checked());
    // The count marks a handler in progress; any Rebuild it causes is queued instead of deleting
    // this action.
    ++gClickDepth;
    item->Click();
    --gClickDepth;
  });
  return a;
}

void TMainMenu::Fill(QMenu* menu, TMenuItem* item) {
  for (int i = 0; i < item->Count(); ++i) {
    TMenuItem* sub = item->Items(i);
    if (sub->IsLine()) {
      sub->action_ = menu->addSeparator();
    } else if (sub->Count() > 0) {
      QMenu* m = menu->addMenu(QString::fromStdString(sub->Caption()));
      sub->action_ = m->menuAction();
      Fill(m, sub);
    } else {
      QAction* a = MakeAction(sub, menu);
      menu->addAction(a);
      sub->action_ = a;
    }
    sub->ApplyToAction();
  }
}

void TMainMenu::Rebuild() {
  if (!root_) return;
  // rebuildPending_ merges several requests into one queued call, which the event loop runs after
  // the handler has returned.
  if (gClickDepth > 0) {
    if (!rebuildPending_) {
      rebuildPending_ = true;
      QMetaObject::invokeMethod(
          context_,
          [this] {
            rebuildPending_ = false;
            Rebuild();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  for (auto& o : built_) delete o.data();
  built_.clear();
  // Without a bar the old objects are already deleted, so the items' QPointer actions read null.
  if (!bar_) return;
  bar_->clear();
  for (int i = 0; i < root_->Count(); ++i) {
    TMenuItem* item = root_->Items(i);
    if (item->IsLine()) {
      item->action_ = bar_->addSeparator();
    } else if (item->Count() > 0) {
      // Only top-level menus and bar actions go into built_. The actions that Fill creates are
      // children of these menus and are deleted with them.
      auto* m = new QMenu(QString::fromStdString(item->Caption()), bar_);
      built_.emplace_back(m);
      bar_->addMenu(m);
      item->action_ = m->menuAction();
      Fill(m, item);
    } else {
      // A top-level entry without sub-items acts on a click of the bar itself.
      QAction* a = MakeAction(item, context_);
      built_.emplace_back(a);
      bar_->addAction(a);
      item->action_ = a;
    }
    item->ApplyToAction();
  }
}

}  // namespace toolkit
