#pragma once
// A list of icons that is refilled inside one update bracket, so its users see one change.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/graphics_picture.h"
#include "toolkit/persistent.h"

namespace imaging {

class TIconCollection : public toolkit::TPersistent {
 public:
  std::string ClassName() const override { return "TIconCollection"; }
  // Another collection: its icons are copied (one change); anything else is refused.
  void Assign(const toolkit::TPersistent* source) override {
    const auto* other = dynamic_cast<const TIconCollection*>(source);
    if (!other) {
      TPersistent::Assign(source);
      return;
    }
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      for (const auto& icon : other->icons_) Add(icon.get());
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

  void BeginUpdate() {
    if (updateCount_ == 0) SetUpdateState(true);
    ++updateCount_;
  }
  void EndUpdate() {
    if (updateCount_ <= 0) return;
    if (--updateCount_ == 0) SetUpdateState(false);
  }
  bool Updating() const { return updateCount_ > 0; }

  // Removes every icon.
  virtual void Clear() {
    icons_.clear();
    if (!Updating()) Changed();
  }
  // Appends a copy of icon (an empty icon when icon is nullptr) and returns its index.
  virtual int Add(const toolkit::TIcon* icon) {
    auto copy = std::make_unique<toolkit::TIcon>();
    if (icon) copy->Assign(icon);
    icons_.push_back(std::move(copy));
    if (!Updating()) Changed();
    return Count() - 1;
  }
  int Count() const { return int(icons_.size()); }
  // nullptr outside the range.
  toolkit::TIcon* Icons(int index) const {
    return index >= 0 && index < Count() ? icons_[std::size_t(index)].get() : nullptr;
  }

  // Fired for each change outside a bracket, and once when the last EndUpdate leaves it.
  std::function<void()> OnChange;

 protected:
  virtual void SetUpdateState(bool updating) {
    if (!updating) Changed();
  }
  virtual void Changed() {
    if (OnChange) OnChange();
  }

 private:
  int updateCount_ = 0;
  std::vector<std::unique_ptr<toolkit::TIcon>> icons_;
};

}  // namespace imaging
