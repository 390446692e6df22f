#pragma once
// Lists with one unnamed mutex each. The list operations do not lock: callers lock around them.
// The mutex is recursive for its owner, so nested locks on the main thread succeed at once.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/sync/sync.h"

namespace telephony {

template <class T>
class TProtectedList {
 public:
  TProtectedList() = default;
  virtual ~TProtectedList() = default;
  TProtectedList(const TProtectedList&) = delete;
  TProtectedList& operator=(const TProtectedList&) = delete;

  // Waits at most ms milliseconds (negative: no limit); true only when locked.
  bool Lock(int ms) { return mutex_.Lock(ms < 0 ? platform::INFINITE_WAIT : ms); }
  void Unlock() { mutex_.Unlock(); }

  int Count() const { return static_cast<int>(items_.size()); }
  T* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  int IndexOf(const T* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
  }
  int Add(T* item) {
    items_.push_back(item);
    Added(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    items_.insert(items_.begin() + index, item);
    Added(item);
  }
  // Takes the item out without freeing it.
  T* Extract(int index) {
    T* item = items_.at(static_cast<size_t>(index));
    items_.erase(items_.begin() + index);
    Removed(item);
    return item;
  }
  virtual void Delete(int index) { Extract(index); }
  int Remove(T* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  virtual void Clear() {
    for (T* item : items_) Removed(item);
    items_.clear();
  }

 protected:
  // Every item entering or leaving the list passes here (an index kept beside the list).
  virtual void Added(T*) {}
  virtual void Removed(T*) {}
  std::vector<T*> items_;

 private:
  platform::TimedMutex mutex_;
};

// Owns its items: deleting or clearing frees them.
template <class T>
class TProtectedObjectList : public TProtectedList<T> {
 public:
  ~TProtectedObjectList() override { FreeAll(); }
  void Delete(int index) override { delete this->Extract(index); }
  void Clear() override { FreeAll(); }
  // Takes ownership of a new item.
  int Add(std::unique_ptr<T> item) { return TProtectedList<T>::Add(item.release()); }

 private:
  void FreeAll() {
    std::vector<T*> items;
    items.swap(this->items_);
    for (T* item : items) {
      this->Removed(item);
      delete item;
    }
  }
};

// Holds a list's lock for a scope when it was obtained.
template <class L>
class TListLock {
 public:
  TListLock(L& list, int ms) : list_(list), locked_(list.Lock(ms)) {}
  ~TListLock() {
    if (locked_) list_.Unlock();
  }
  explicit operator bool() const { return locked_; }
 private:
  L& list_;
  bool locked_;
};

}  // namespace telephony
