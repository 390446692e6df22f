#pragma once
// The component model: a component is owned by its owner, listed in the owner's Components in
// creation order and destroyed with it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolkit {

// Root of the class tree: anything a list or a string list may own and free.
class TObject {
 public:
  virtual ~TObject() = default;
};

// An event with no argument but its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;  // destroys owned components, newest first, and leaves the owner
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name);
  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  int ComponentIndex() const;
  // Case-insensitive search among the owned components.
  TComponent* FindComponent(const std::string& name) const;
  std::intptr_t Tag() const { return tag_; }
  void SetTag(std::intptr_t t) { tag_ = t; }

  // Loading from the stored description: csLoading is set until Loaded() runs.
  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  virtual void Loaded() { loading_ = false; }
  bool Destroying() const { return destroying_; }

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);

  template <class T, class... A>
  T* Create(A&&... args) { return new T(this, std::forward<A>(args)...); }

 protected:
  // Told when a component owned by the same owner, or this one's own, goes away.
  virtual void Notification(TComponent* component, bool removing) {}
  bool destroying_ = false;

 private:
  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::intptr_t tag_ = 0;
  bool loading_ = false;
};

}  // namespace toolkit
