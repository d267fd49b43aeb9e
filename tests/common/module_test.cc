/*
 * Checks the lifecycle base, a link that either owns or borrows its target, and the singleton
 * built on that link. The base tests pin down defaults that every derived module inherits. The
 * link tests count destructor calls to show which objects a reset, or the link's own destruction,
 * deletes. The singleton test follows instance() as its link is pointed at another object and then
 * emptied again.
 */
#include "common/module.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/module_link.h"
#include "common/singleton.h"

namespace qz::common {
namespace {

// Every lifecycle call on the base returns 0 and leaves the state untouched, so a derived module
// that overrides none of them still reports success.
TEST(Module, StartsUninitialisedWithBaseBehaviour) {
  Module m;
  EXPECT_EQ(m.get_state(), k_state_uninitialised);
  EXPECT_EQ(m.get_tag(), 0);
  EXPECT_STREQ(m.get_name(), "");
  EXPECT_EQ(m.init(1, 2), 0);
  EXPECT_EQ(m.start(), 0);
  EXPECT_EQ(m.stop(1), 0);
  EXPECT_EQ(m.run(), 0);
  EXPECT_EQ(m.reserved(), 0);
  EXPECT_EQ(m.fini(), 0);
  // The base enforces no transitions.
  EXPECT_EQ(m.get_state(), k_state_uninitialised);
  // base_size reports the size of the base type itself, not of a derived object.
  EXPECT_EQ(m.base_size(), static_cast<int32_t>(sizeof(Module)));
}

class Reporting_Module : public Module {
 public:
  // dump_status must produce exactly this string, which proves it goes through the virtual
  // status_text with the verbosity it was given.
  std::string status_text(int32_t verbosity) override {
    return std::string(get_name()) + ":" + std::to_string(verbosity);
  }
};

TEST(Module, DumpStatusWritesTheStatusText) {
  Reporting_Module m;
  m.set_name("nal");
  m.set_tag(42);
  m.set_state(k_state_running);
  std::ostringstream out;
  // The same stream comes back, so output calls can be chained.
  EXPECT_EQ(&m.dump_status(out, 3), &out);
  EXPECT_EQ(out.str(), "nal:3");
  EXPECT_EQ(m.get_tag(), 42);
  // The running state reads back as 3.
  EXPECT_EQ(m.get_state(), 3);
}

// Counts destructions so ownership is visible.
class Counted : public Module {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  // Raises the shared count once per destruction, so the link tests can see which objects were
  // deleted.
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(Module_Link, OwnedObjectIsDestroyedOnResetBorrowedOneIsNot) {
  int destroyed = 0;
  Counted borrowed(&destroyed);
  Module_Link<Module> link;
  // The owned object is deleted by the next reset. The borrowed one survives both its own
  // replacement and the link going out of scope.
  link.reset(new Counted(&destroyed), true);
  link.reset(&borrowed, false);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(link.get(), &borrowed);
  link.reset(nullptr, false);
  EXPECT_EQ(destroyed, 1);
}

TEST(Module_Link, DestroyingTheLinkReleasesOnlyWhatItOwns) {
  int destroyed = 0;
  {
    Module_Link<Module> owning(new Counted(&destroyed), true);
  }
  EXPECT_EQ(destroyed, 1);
  Counted borrowed(&destroyed);
  {
    Module_Link<Module> borrowing(&borrowed, false);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Module_Link, ResettingToTheSameOwnedObjectKeepsIt) {
  int destroyed = 0;
  auto* object = new Counted(&destroyed);
  Module_Link<Module> link(object, true);
  // Resetting to the object already held must not delete it first, or the link would be left
  // holding freed memory.
  link.reset(object, true);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(link.get(), object);
}

class Only_Once : public Module, public Singleton<Only_Once> {
 public:
  Only_Once() { ++constructed; }
  static inline int constructed = 0;
};

TEST(Singleton, ConstructsOnceAndFollowsItsLink) {
  Only_Once* first = Only_Once::instance();
  EXPECT_EQ(Only_Once::instance(), first);
  EXPECT_EQ(Only_Once::constructed, 1);

  Only_Once stand_in;  // constructed = 2
  // The link borrows this object, so instance() now returns it and never deletes it.
  Only_Once::link().reset(&stand_in, false);
  EXPECT_EQ(Only_Once::instance(), &stand_in);

  // Emptying the link brings back the process's own instance, not a new one.
  Only_Once::link().reset(nullptr, false);
  // The count stays at 2: the first instance was kept while the link pointed elsewhere, and it is
  // not rebuilt.
  EXPECT_EQ(Only_Once::instance(), first);
  EXPECT_EQ(Only_Once::constructed, 2);
}

}  // namespace
}  // namespace qz::common
