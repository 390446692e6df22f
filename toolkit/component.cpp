/*
 * Keeps a tree of components in which each owner lists the components it owns, in insertion order,
 * and deletes them when it is destroyed. InsertComponent and RemoveComponent keep the owner's list
 * and each child's owner_ in step, and every removal notifies the owner and the siblings that
 * remain.
 */
#include "toolkit/component.h"

#include <algorithm>
#include <strings.h>

namespace toolkit {

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  while (!components_.empty()) {
    TComponent* c = components_.back();
    delete c;  // its destructor removes it from this list
  }
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) { name_ = name; }

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  auto& v = owner_->components_;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (strcasecmp(c->Name().c_str(), name.c_str()) == 0) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* c) {
  // Inserting moves a component: it first leaves its old owner, which in turn notifies that
  // owner's other components.
  if (c->owner_) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it == components_.end()) return;
  components_.erase(it);
  c->owner_ = nullptr;
  Notification(c, true);
  for (TComponent* other : components_) other->Notification(c, true);
}

}  // namespace toolkit
