// A scripted stand-in for an AutoCAD drawing, reached only through the
// late-bound interface: a Utility object whose picks come from a script,
// a SelectionSets collection, text and other entities, and a log of every
// member called on any of them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pilko/platform/dispatch_object.h"
#include "pilko/platform/object.h"

namespace qz::pilko::test {

using Call_Log = std::vector<std::string>;

// Logs "<Label>.<Member>(<arguments>)" for every call, then handles it.
class Fake_Object : public platform::Dispatch_Object {
 public:
  Fake_Object(std::string label, std::shared_ptr<Call_Log> log)
      : label_(std::move(label)), log_(std::move(log)) {}

  platform::Hresult invoke(std::string_view name, uint16_t kind, platform::Variant* args,
                           size_t count, platform::Variant* result,
                           platform::Exception_Info* error) override;

 protected:
  virtual platform::Hresult handle(const std::string& name, uint16_t kind, platform::Variant* args,
                                   size_t count, platform::Variant* result,
                                   platform::Exception_Info* error) = 0;
  // The error AutoCAD raises when the user cancels or misses.
  static platform::Hresult fail(platform::Exception_Info* error, const char* description);

 private:
  std::string label_;
  std::shared_ptr<Call_Log> log_;
};

// An entity: "AcDbText", "AcDbMText", "AcDbLine", "AcDbCircle", ...
class Fake_Entity final : public Fake_Object {
 public:
  Fake_Entity(std::string object_name, std::string text, std::shared_ptr<Call_Log> log);
  const std::string& text() const { return text_; }
  // Makes reading TextString fail.
  void break_text() { broken_ = true; }

 protected:
  platform::Hresult handle(const std::string& name, uint16_t kind, platform::Variant* args,
                           size_t count, platform::Variant* result,
                           platform::Exception_Info* error) override;

 private:
  std::string object_name_;
  std::string text_;
  bool broken_ = false;
};

// The drawing. Its script is consumed by the Utility calls; Select fills
// the selection set with `window`.
class Fake_Drawing final : public Fake_Object {
 public:
  struct Pick {
    enum Kind { entity, escape, nothing } kind;
    platform::Object object;
  };

  explicit Fake_Drawing(std::shared_ptr<Call_Log> log);

  // A new entity (the drawing keeps a reference to it).
  platform::Object add_entity(const std::string& object_name, const std::string& text = "");
  void pick(const platform::Object& entity) { picks_.push_back({Pick::entity, entity}); }
  void press_escape() { picks_.push_back({Pick::escape, {}}); }
  // GetEntity returns without an error but leaves the entity empty.
  void pick_nothing() { picks_.push_back({Pick::nothing, {}}); }
  // The next GetPoint or GetCorner: a point, or Esc.
  void point(double x, double y) { points_.push_back({true, {x, y, 0}}); }
  void point_escape() { points_.push_back({false, {}}); }
  // What a crossing window selects, in selection-set order.
  std::vector<platform::Object> window;
  // Runs at every call on the Utility object (the user is asked something).
  std::function<void()> on_prompt;

  // Names of the selection sets that exist, with their members.
  std::map<std::string, std::vector<platform::Object>>& sets() { return sets_; }

 protected:
  platform::Hresult handle(const std::string& name, uint16_t kind, platform::Variant* args,
                           size_t count, platform::Variant* result,
                           platform::Exception_Info* error) override;

 private:
  friend class Fake_Utility;
  friend class Fake_Selection_Sets;
  friend class Fake_Selection_Set;

  struct Point {
    bool picked;
    std::vector<double> at;
  };

  std::shared_ptr<Call_Log> log_;
  std::deque<Pick> picks_;
  std::deque<Point> points_;
  std::vector<platform::Object> entities_;
  std::map<std::string, std::vector<platform::Object>> sets_;
};

}  // namespace qz::pilko::test
