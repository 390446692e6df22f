/*
 * Tests TComponent ownership with Probe, which logs its name when destroyed, so the log shows the
 * order in which an owner frees what it owns. The tests also check lookup, counts and removal from
 * an owner.
 */
#include "toolkit/component.h"

#include <gtest/gtest.h>

namespace {

struct Probe : toolkit::TComponent {
  Probe(TComponent* owner, std::vector<std::string>* log, std::string n) : TComponent(owner), log_(log) { SetName(n); }
  ~Probe() override { log_->push_back(Name()); }
  std::vector<std::string>* log_;
};

TEST(Component, OwnerDestroysOwnedNewestFirstAndFindIsCaseInsensitive) {
  std::vector<std::string> log;
  auto* root = new Probe(nullptr, &log, "root");
  auto* a = new Probe(root, &log, "Edit_1");
  new Probe(root, &log, "b");
  new Probe(a, &log, "a.child");
  EXPECT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(root->FindComponent("EDIT_1"), a);
  EXPECT_EQ(root->FindComponent("missing"), nullptr);
  EXPECT_EQ(a->ComponentIndex(), 0);
  delete root;
  // Root's own destructor body runs first. Then its owned components go newest first, b before
  // Edit_1, and a.child is freed during Edit_1's base destructor, so it comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"root", "b", "Edit_1", "a.child"}));
}

TEST(Component, DeletingAnOwnedComponentLeavesItsOwner) {
  std::vector<std::string> log;
  Probe root(nullptr, &log, "root");
  auto* a = new Probe(&root, &log, "a");
  delete a;
  EXPECT_EQ(root.ComponentCount(), 0);
}

}  // namespace
