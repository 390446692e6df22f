#pragma once
// Main menu and menu items. A top-level item without sub-items acts when the menu bar entry is
// clicked; a caption of "-" makes a separator.
#include <string>
#include <vector>

#include <QAction>
#include <QMenuBar>
#include <QPointer>

#include "toolkit/controls.h"

class QMenu;

namespace toolkit {

class TMainMenu;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& c);
  bool Checked() const { return checked_; }
  void SetChecked(bool v);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& h);
  TPicture& Bitmap() { return bitmap_; }
  bool IsLine() const { return caption_ == "-"; }

  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  TMenuItem* Parent() const { return parent_; }
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  int IndexOf(const TMenuItem* item) const;

  // Runs the item's action (fires OnClick when the item is enabled).
  void Click();
  TNotifyEvent OnClick;

  // The Qt action that shows this item while its menu is on screen (null otherwise).
  QAction* Action() const { return action_; }

 private:
  friend class TMainMenu;
  void Changed(bool structure);
  void ApplyToAction();
  TMainMenu* Root() const;
  std::string caption_;
  bool checked_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  std::string hint_;
  TPicture bitmap_;
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
  TMainMenu* menu_ = nullptr;  // set on the root item
  QPointer<QAction> action_;
};

class TForm;

class TMainMenu : public TComponent {
 public:
  // Owned by a form without a menu, it becomes that form's menu.
  explicit TMainMenu(TComponent* owner);
  ~TMainMenu() override;
  TMenuItem* Items() const { return root_; }
  // Shows the menu in the given bar (the form does this); null detaches it.
  void AttachTo(QMenuBar* bar);
  QMenuBar* Bar() const { return bar_; }
  void Rebuild();

 private:
  void Fill(QMenu* menu, TMenuItem* item);
  QAction* MakeAction(TMenuItem* item, QObject* parent);
  TMenuItem* root_;
  std::vector<QPointer<QObject>> built_;
  bool rebuildPending_ = false;
  QPointer<QMenuBar> bar_;
  QObject* context_ = nullptr;
};

}  // namespace toolkit
