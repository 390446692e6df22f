#pragma once
// A list of icons that is refilled inside one update bracket, so its users see one change.
#include <functional>

namespace imaging {

class TIconCollection {
 public:
  virtual ~TIconCollection() = default;
  void BeginUpdate() {
    if (updateCount_ == 0) SetUpdateState(true);
    ++updateCount_;
  }
  void EndUpdate() {
    if (updateCount_ <= 0) return;
    if (--updateCount_ == 0) SetUpdateState(false);
  }
  bool Updating() const { return updateCount_ > 0; }
  // Fired when the last EndUpdate leaves the updating state.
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
};

}  // namespace imaging
