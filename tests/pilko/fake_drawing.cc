/*
 * Implements a scripted fake of a late-bound drawing for tests. Every fake object derives from
 * Fake_Object, whose invoke appends a readable call entry to a shared log and then dispatches to
 * the subclass's handle. Each property read on the drawing hands out a fresh Utility or
 * SelectionSets object. These objects reach back into the drawing through a raw pointer: they
 * consume its queued picks and points in order, and they read or fill its named selection sets.
 * The drawing therefore has to outlive every Utility and selection-set object it handed out.
 */
#include "pilko/fake_drawing.h"

#include "pilko/platform/automation_error.h"

namespace qz::pilko::test {
namespace {

using platform::Exception_Info;
using platform::Hresult;
using platform::Object;
using platform::Variant;

// Renders an argument for the call log. Empty, missing and object arguments become placeholders,
// and every other kind goes through its text conversion. Real arrays print as integers in
// parentheses, so {1.7, 2, 0} becomes "(1,2,0)" because the cast truncates.
std::string describe(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::empty:
      return "<empty>";
    case Variant::Kind::missing:
      return "<missing>";
    case Variant::Kind::object:
      return "<object>";
    case Variant::Kind::reals: {
      std::string s = "(";
      for (size_t k = 0; k < v.to_reals().size(); ++k) {
        if (k > 0) s += ",";
        s += std::to_string(static_cast<long long>(v.to_reals()[k]));
      }
      return s + ")";
    }
    default:
      return v.to_text();
  }
}

// A point is exactly three reals (x, y, z), and GetCorner and Select refuse anything else.
bool is_point(const Variant& v) {
  return v.kind() == Variant::Kind::reals && v.to_reals().size() == 3;
}

}  // namespace

// The user-input object: each call first fires the drawing's on_prompt hook, then consumes the
// next scripted pick or point.
class Fake_Utility final : public Fake_Object {
 public:
  Fake_Utility(Fake_Drawing* drawing, std::shared_ptr<Call_Log> log)
      : Fake_Object("Utility", std::move(log)), drawing_(drawing) {}

 protected:
  Hresult handle(const std::string& name, uint16_t kind, Variant* args, size_t count,
                 Variant* result, Exception_Info* error) override {
    // Only method calls are served, so a property get or put of any name reports an unknown
    // member.
    if (!(kind & platform::k_invoke_method)) return platform::k_disp_e_member_not_found;
    // The hook runs before the argument checks, so even a call that then fails on its argument
    // count counts as a prompt.
    if (drawing_->on_prompt) drawing_->on_prompt();
    if (name == "GetEntity") {
      if (count != 3) return platform::k_disp_e_bad_param_count;
      // An exhausted pick queue answers like Esc, so a test that scripts too few picks sees a
      // cancelled prompt.
      if (drawing_->picks_.empty()) return fail(error, "User input is a keyword");
      Fake_Drawing::Pick pick = drawing_->picks_.front();
      drawing_->picks_.pop_front();
      if (pick.kind == Fake_Drawing::Pick::escape) return fail(error, "User input is a keyword");
      // Only an entity pick writes the out-parameters: the entity goes into args[0] and a fixed
      // pick point (1,2,0) into args[1].
      if (pick.kind == Fake_Drawing::Pick::entity) {
        args[0] = pick.object.value();
        args[1] = std::vector<double>{1, 2, 0};
      }
      return platform::k_s_ok;
    }
    // GetPoint and GetCorner share one queue of points. GetPoint needs its base point missing,
    // while GetCorner needs a three-real base point.
    if (name == "GetPoint" || name == "GetCorner") {
      if (count != 2) return platform::k_disp_e_bad_param_count;
      if (name == "GetPoint" && !args[0].is_missing()) return fail(error, "Invalid argument");
      if (name == "GetCorner" && !is_point(args[0])) return platform::k_disp_e_type_mismatch;
      // An Esc entry is consumed before failing, so the next call sees the following entry. An
      // empty queue fails without consuming anything.
      if (drawing_->points_.empty() || !drawing_->points_.front().picked) {
        if (!drawing_->points_.empty()) drawing_->points_.pop_front();
        return fail(error, "User input is a keyword");
      }
      *result = drawing_->points_.front().at;
      drawing_->points_.pop_front();
      return platform::k_s_ok;
    }
    return platform::k_disp_e_member_not_found;
  }

 private:
  Fake_Drawing* drawing_;
};

// One named selection set. Its members live in the drawing's sets_ map under name_, so every
// handle opened for the same name shares one list.
class Fake_Selection_Set final : public Fake_Object {
 public:
  Fake_Selection_Set(Fake_Drawing* drawing, std::string name, std::shared_ptr<Call_Log> log)
      : Fake_Object("Set", std::move(log)), drawing_(drawing), name_(std::move(name)) {}

 protected:
  Hresult handle(const std::string& name, uint16_t kind, Variant* args, size_t count,
                 Variant* result, Exception_Info* error) override {
    // operator[] creates an empty entry if the name is absent, so a handle whose set was erased
    // through sets() recreates it.
    std::vector<Object>& members = drawing_->sets_[name_];
    if (name == "Clear" && count == 0) {
      members.clear();
      return platform::k_s_ok;
    }
    // Select accepts only mode 1 with two points. It ignores the points and appends the drawing's
    // window list, so selecting twice without Clear doubles the members.
    if (name == "Select" && count == 3) {
      if (args[0].kind() != Variant::Kind::integer || args[0].to_long() != 1 ||
          !is_point(args[1]) || !is_point(args[2])) {
        return fail(error, "Invalid argument");
      }
      for (const Object& o : drawing_->window) members.push_back(o);
      return platform::k_s_ok;
    }
    if (name == "Count" && count == 0 && (kind & platform::k_invoke_get)) {
      *result = static_cast<int32_t>(members.size());
      return platform::k_s_ok;
    }
    if (name == "Item" && count == 1) {
      // Indexes are zero-based: with 3 members, Item(2) is the last and Item(3) fails with
      // "Invalid index".
      const int32_t i = args[0].to_long();
      if (i < 0 || static_cast<size_t>(i) >= members.size()) return fail(error, "Invalid index");
      *result = members[static_cast<size_t>(i)].value();
      return platform::k_s_ok;
    }
    return platform::k_disp_e_member_not_found;
  }

 private:
  Fake_Drawing* drawing_;
  std::string name_;
};

// The SelectionSets collection: Item opens an existing named set and Add creates one, and both
// return a new handle for that name.
class Fake_Selection_Sets final : public Fake_Object {
 public:
  // log is copied into the base before being moved into log_, so the collection and the sets it
  // opens log to the same list.
  Fake_Selection_Sets(Fake_Drawing* drawing, std::shared_ptr<Call_Log> log)
      : Fake_Object("SelectionSets", log), drawing_(drawing), log_(std::move(log)) {}

 protected:
  Hresult handle(const std::string& name, uint16_t, Variant* args, size_t count, Variant* result,
                 Exception_Info* error) override {
    // The invoke kind is ignored, so Item and Add answer as methods and as property gets alike.
    if ((name != "Item" && name != "Add") || count != 1) {
      return platform::k_disp_e_member_not_found;
    }
    const std::string set = args[0].to_text();
    const bool exists = drawing_->sets_.count(set) != 0;
    if (name == "Item" && !exists) return fail(error, "Key not found");
    if (name == "Add") {
      if (exists) return fail(error, "Duplicate record name");
      // Creating the empty member list is what makes the name exist for later Item calls and for
      // the duplicate check in Add.
      drawing_->sets_[set];
    }
    *result = Object::adopt(new Fake_Selection_Set(drawing_, set, log_)).value();
    return platform::k_s_ok;
  }

 private:
  Fake_Drawing* drawing_;
  std::shared_ptr<Call_Log> log_;
};

// Logs before handling, so failed calls are recorded too. A put logs "Label.Name=value" using the
// last argument. A method, or any call with arguments, logs "Label.Name(a, b)", and an
// argument-less get logs just "Label.Name".
Hresult Fake_Object::invoke(std::string_view name, uint16_t kind, Variant* args, size_t count,
                            Variant* result, Exception_Info* error) {
  std::string entry = label_ + "." + std::string(name);
  if (kind == platform::k_invoke_put) {
    entry += "=" + (count > 0 ? describe(args[count - 1]) : std::string());
  } else if (count > 0 || kind == platform::k_invoke_method) {
    entry += "(";
    for (size_t k = 0; k < count; ++k) entry += (k > 0 ? ", " : "") + describe(args[k]);
    entry += ")";
  }
  log_->push_back(entry);
  Variant ignored;
  // A null result pointer is replaced by a local, so every handle may write *result
  // unconditionally.
  return handle(std::string(name), kind, args, count, result != nullptr ? result : &ignored, error);
}

// Fills the exception info with a fixed code, a source name and the description, but only when the
// caller passed one. It returns the exception result so the caller reads those details from error.
Hresult Fake_Object::fail(Exception_Info* error, const char* description) {
  if (error != nullptr) {
    *error = {static_cast<int32_t>(0x80020009u), "AutoCAD.Application", description};
  }
  return platform::k_disp_e_exception;
}

// Text and MText entities log under the label "Text", every other kind under "Entity".
Fake_Entity::Fake_Entity(std::string object_name, std::string text, std::shared_ptr<Call_Log> log)
    : Fake_Object(object_name == "AcDbText" || object_name == "AcDbMText" ? "Text" : "Entity",
                  std::move(log)),
      object_name_(std::move(object_name)),
      text_(std::move(text)) {}

Hresult Fake_Entity::handle(const std::string& name, uint16_t kind, Variant* args, size_t count,
                            Variant* result, Exception_Info* error) {
  if (name == "ObjectName" && count == 0 && (kind & platform::k_invoke_get)) {
    *result = object_name_;
    return platform::k_s_ok;
  }
  // TextString exists only on the two text kinds; on any other entity it is an unknown member.
  const bool text = object_name_ == "AcDbText" || object_name_ == "AcDbMText";
  if (name == "TextString" && text) {
    if (kind == platform::k_invoke_put && count == 1) {
      text_ = args[0].to_text();
      return platform::k_s_ok;
    }
    if ((kind & platform::k_invoke_get) && count == 0) {
      // Breaking affects reads only, so writing TextString still succeeds.
      if (broken_) return fail(error, "Object was erased");
      *result = text_;
      return platform::k_s_ok;
    }
  }
  return platform::k_disp_e_member_not_found;
}

// log is copied into the base and then moved into log_, so the drawing and everything it creates
// share one call log.
Fake_Drawing::Fake_Drawing(std::shared_ptr<Call_Log> log)
    : Fake_Object("Drawing", log), log_(std::move(log)) {}

// The drawing keeps its own reference in entities_ besides the one returned to the test.
Object Fake_Drawing::add_entity(const std::string& object_name, const std::string& text) {
  Object entity = Object::adopt(new Fake_Entity(object_name, text, log_));
  entities_.push_back(entity);
  return entity;
}

// Only argument-less property gets are served. Each read of Utility or SelectionSets builds a new
// object that keeps this drawing as a raw pointer.
Hresult Fake_Drawing::handle(const std::string& name, uint16_t kind, Variant*, size_t count,
                             Variant* result, Exception_Info*) {
  if (!(kind & platform::k_invoke_get) || count != 0) return platform::k_disp_e_member_not_found;
  if (name == "Utility") {
    *result = Object::adopt(new Fake_Utility(this, log_)).value();
    return platform::k_s_ok;
  }
  if (name == "SelectionSets") {
    *result = Object::adopt(new Fake_Selection_Sets(this, log_)).value();
    return platform::k_s_ok;
  }
  return platform::k_disp_e_member_not_found;
}

}  // namespace qz::pilko::test
