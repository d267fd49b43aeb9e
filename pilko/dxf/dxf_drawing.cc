/*
 * Answers late-bound automation calls on a DXF drawing. Dxf_Drawing::invoke looks up the drawing's
 * own members by lower-cased name. The objects it hands out (utility, selection sets, a selection
 * set, an entity) share one Drawing_State holding the document, the pick source and the sets. They
 * dispatch through Member_Object, which lower-cases the name and turns what members throw into
 * result codes. Opening or attaching another drawing clears the view, the queue and the sets, so
 * set objects made earlier then fail.
 */
#include "pilko/dxf/dxf_drawing.h"

#include "pilko/dxf/pick_queue.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <vector>

#include "pilko/platform/ascii_text.h"
#include "pilko/platform/automation_error.h"
#include "pilko/platform/object.h"

namespace qz::pilko::dxf {

using platform::Automation_Error;
using platform::Exception_Info;
using platform::Hresult;
using platform::Object;
using platform::Variant;

// Everything the drawing's objects share: the document, the pick view and
// the selection sets (by upper-case name; members are entity indices).
struct Drawing_State {
  std::shared_ptr<Dxf_Document> document;
  // Shared so that a pick in progress keeps its view even if the drawing
  // is replaced meanwhile.
  std::shared_ptr<Pick_Source> picks;
  // `picks` when it is the queue a script fills; null otherwise.
  Pick_Queue* queue = nullptr;
  // Keys are the lower-cased names, so set lookups ignore case; the map's sorted order is also the
  // order in which sets are numbered by index.
  std::map<std::string, std::vector<size_t>> sets;
  // Names as they were created, for .Name.
  std::map<std::string, std::string> set_names;
};

namespace {

// AutoCAD's selection modes that a DXF drawing answers.
constexpr int32_t k_select_window = 0;
constexpr int32_t k_select_crossing = 1;
constexpr int32_t k_select_all = 5;

// Raised inside members; becomes the matching result code at invoke().
struct No_Such_Member {};
struct Bad_Arguments {};
struct Type_Mismatch {};

// Every raised error carries the drawing's source and number; only the description varies.
[[noreturn]] void raise(const std::string& description) {
  throw Automation_Error(k_drawing_error, k_drawing_source, description);
}

// Accepts only an array of 2 or 3 reals and drops any Z: {1, 2, 5} gives (1, 2); anything else is
// a type mismatch.
Point point_of(const Variant& value) {
  if (value.kind() != Variant::Kind::reals) throw Type_Mismatch{};
  const std::vector<double>& v = value.to_reals();
  if (v.size() != 2 && v.size() != 3) throw Type_Mismatch{};
  return {v[0], v[1]};
}

// Always three reals with Z 0, so the points handed out have the 3-element form.
Variant point_value(Point p) { return std::vector<double>{p.x, p.y, 0}; }

bool is_get(uint16_t kind) { return (kind & platform::k_invoke_get) != 0; }
// A property get and a method call are treated alike, since late-bound callers may reach a member
// either way; a bare put is neither.
bool is_call(uint16_t kind) {
  return (kind & (platform::k_invoke_method | platform::k_invoke_get)) != 0;
}

void need(size_t count, size_t at_least, size_t at_most) {
  if (count < at_least || count > at_most) throw Bad_Arguments{};
}

// An argument that may be left out.
bool given(const Variant* args, size_t count, size_t k) {
  // An optional argument is absent when it lies past the end or is passed as missing or empty, so
  // a caller may leave out a prompt either way.
  return k < count && !args[k].is_missing() && !args[k].is_empty();
}

// The objects of the drawing: reference counting and the translation of
// what members raise into result codes.
class Member_Object : public platform::Dispatch_Object {
 public:
  // Each object registers with server_lifetime when made and unregisters in its destructor, so the
  // server counts live objects.
  Member_Object() { platform::server_lifetime::object_created(); }

  Hresult invoke(std::string_view name, uint16_t kind, Variant* args, size_t count, Variant* result,
                 Exception_Info* error) override {
    // Checked before any member reads args, so a null array with a nonzero count is never
    // dereferenced.
    if (count > 0 && args == nullptr) return platform::k_disp_e_bad_param_count;
    try {
      // Names are lower-cased once here, so every member() compares against lower-case names only.
      Variant value = member(platform::ascii_lower(name), kind, args, count);
      if (result != nullptr) *result = std::move(value);
      return platform::k_s_ok;
    } catch (const No_Such_Member&) {
      return platform::k_disp_e_member_not_found;
    } catch (const Bad_Arguments&) {
      return platform::k_disp_e_bad_param_count;
    } catch (const Type_Mismatch&) {
      return platform::k_disp_e_type_mismatch;
    } catch (const Automation_Error& e) {
      if (error != nullptr) *error = {e.number(), e.source(), e.description()};
      return platform::k_disp_e_exception;
    } catch (const Dxf_Error& e) {
      if (error != nullptr) *error = {k_drawing_error, k_drawing_source, e.what()};
      return platform::k_disp_e_exception;
    } catch (const std::bad_alloc&) {
      return platform::k_e_out_of_memory;
    } catch (const std::exception& e) {
      if (error != nullptr) *error = {k_drawing_error, k_drawing_source, e.what()};
      return platform::k_disp_e_exception;
    }
  }

 protected:
  ~Member_Object() override { platform::server_lifetime::object_destroyed(); }
  // `name` in lower case.
  virtual Variant member(const std::string& name, uint16_t kind, Variant* args, size_t count) = 0;
};

// Raises when no drawing is open; returns a reference to the state's pointer, which callers copy
// when they need it to outlive a replacement.
const std::shared_ptr<Dxf_Document>& open_document(const Drawing_State& state) {
  if (!state.document) raise("No drawing is open");
  return state.document;
}

// The pick view is made only on first use and kept in the state; the document is checked first, so
// the factory is never called without one. The returned copy keeps the view alive for the whole
// pick.
std::shared_ptr<Pick_Source> picks(Drawing_State& state) {
  open_document(state);
  if (!state.picks) {
    if (Dxf_Drawing::pick_source_factory == nullptr) {
      raise("There is no window to pick in (this build has no pick view)");
    }
    state.picks = Dxf_Drawing::pick_source_factory(state.document);
    if (!state.picks) raise("The pick view cannot be shown");
  }
  return state.picks;
}

class Entity_Object final : public Member_Object {
 public:
  Entity_Object(std::shared_ptr<Dxf_Document> document, size_t index)
      : document_(std::move(document)), index_(index) {}

 protected:
  Variant member(const std::string& name, uint16_t kind, Variant* args, size_t count) override {
    // at() throws std::out_of_range for a bad index, which invoke reports as an exception with its
    // message.
    const Entity& entity = document_->entities().at(index_);
    // TextString exists only for text entities; for others the name falls through to no such
    // member.
    if (name == "textstring" && entity.text) {
      if (kind == platform::k_invoke_put) {
        need(count, 1, 1);
        // set_text writes the file and reloads the model that `entity` refers to, so nothing after
        // this call uses it.
        document_->set_text(index_, args[0].to_text());
        return {};
      }
      if (!is_get(kind)) throw No_Such_Member{};
      need(count, 0, 0);
      return entity.text_string;
    }
    // Apart from putting TextString, every member is read-only and takes no arguments.
    if (!is_get(kind)) throw No_Such_Member{};
    need(count, 0, 0);
    if (name == "objectname") return entity.object_name;
    if (name == "handle") return entity.handle;
    if (name == "layer") return entity.layer;
    throw No_Such_Member{};
  }

 private:
  std::shared_ptr<Dxf_Document> document_;
  size_t index_;
};

Variant entity_value(const std::shared_ptr<Dxf_Document>& document, size_t index) {
  // The new object holds the document pointer, so an entity handed out keeps reading the drawing
  // it came from even after Open replaces it.
  return Object::adopt(new Entity_Object(document, index)).value();
}

class Utility_Object final : public Member_Object {
 public:
  explicit Utility_Object(std::shared_ptr<Drawing_State> state) : state_(std::move(state)) {}

 protected:
  Variant member(const std::string& name, uint16_t kind, Variant* args, size_t count) override {
    if (!is_call(kind)) throw No_Such_Member{};
    if (name == "getentity") {
      need(count, 2, 3);
      const std::string prompt = given(args, count, 2) ? args[2].to_text() : "";
      // The document pointer is copied before the pick, so the entity returned belongs to the
      // drawing that was open when the pick began.
      const std::shared_ptr<Dxf_Document> document = open_document(*state_);
      const std::optional<Pick_Source::Entity_Pick> pick = picks(*state_)->pick_entity(prompt);
      if (!pick) raise("GetEntity: the user cancelled the pick");
      // GetEntity answers through its first two arguments, written in place, and returns nothing.
      args[0] = entity_value(document, pick->entity);
      args[1] = point_value(pick->at);
      return {};
    }
    if (name == "getpoint") {
      need(count, 0, 2);
      std::optional<Point> base;
      if (given(args, count, 0)) base = point_of(args[0]);
      const std::string prompt = given(args, count, 1) ? args[1].to_text() : "";
      const std::optional<Point> p = picks(*state_)->pick_point(base, prompt);
      if (!p) raise("GetPoint: the user cancelled the pick");
      return point_value(*p);
    }
    if (name == "getcorner") {
      need(count, 1, 2);
      const Point base = point_of(args[0]);
      const std::string prompt = given(args, count, 1) ? args[1].to_text() : "";
      const std::optional<Point> p = picks(*state_)->pick_corner(base, prompt);
      if (!p) raise("GetCorner: the user cancelled the pick");
      return point_value(*p);
    }
    throw No_Such_Member{};
  }

 private:
  std::shared_ptr<Drawing_State> state_;
};

class Selection_Set_Object final : public Member_Object {
 public:
  Selection_Set_Object(std::shared_ptr<Drawing_State> state, std::string key)
      : state_(std::move(state)), key_(std::move(key)) {}

 protected:
  Variant member(const std::string& name, uint16_t kind, Variant* args, size_t count) override {
    if (!is_call(kind)) throw No_Such_Member{};
    const auto found = state_->sets.find(key_);
    // The set is looked up on every call: once another drawing is opened the sets are cleared, and
    // this object only raises.
    if (found == state_->sets.end()) raise("The selection set " + key_ + " no longer exists");
    std::vector<size_t>& members = found->second;
    if (name == "name") {
      need(count, 0, 0);
      // Add fills both maps and attach clears both, so a set found above always has its name here.
      return state_->set_names[key_];
    }
    if (name == "count") {
      need(count, 0, 0);
      return static_cast<int32_t>(members.size());
    }
    if (name == "clear") {
      need(count, 0, 0);
      members.clear();
      return {};
    }
    // An empty name is the default member, so set(i) works like set.Item(i).
    if (name == "item" || name.empty()) {
      need(count, 1, 1);
      const int32_t index = args[0].to_long();
      if (index < 0 || static_cast<size_t>(index) >= members.size()) {
        raise("No member " + std::to_string(index) + " in the selection set " + key_);
      }
      return entity_value(state_->document, members[static_cast<size_t>(index)]);
    }
    if (name == "select") {
      need(count, 1, 3);
      const int32_t mode = args[0].to_long();
      const std::shared_ptr<Dxf_Document>& document = open_document(*state_);
      std::vector<size_t> chosen;
      // Mode 5 takes every entity that has a shape and ignores any corners given.
      if (mode == k_select_all) {
        for (size_t k = 0; k < document->entities().size(); ++k) {
          if (!document->entities()[k].shape.empty()) chosen.push_back(k);
        }
      } else if (mode == k_select_window || mode == k_select_crossing) {
        // Window and crossing need both corners, so exactly three arguments.
        need(count, 3, 3);
        chosen = document->select(Box::of(point_of(args[1]), point_of(args[2])),
                                  mode == k_select_crossing);
      } else {
        raise("Selection mode " + std::to_string(mode) +
              " is not supported (0 window, 1 crossing, 5 all)");
      }
      // Entities already in the set are not added twice.
      for (size_t k : chosen) {
        // Existing members keep their place and new ones follow in file order; a linear search
        // skips any already present.
        if (std::find(members.begin(), members.end(), k) == members.end()) members.push_back(k);
      }
      return {};
    }
    throw No_Such_Member{};
  }

 private:
  std::shared_ptr<Drawing_State> state_;
  std::string key_;
};

class Selection_Sets_Object final : public Member_Object {
 public:
  explicit Selection_Sets_Object(std::shared_ptr<Drawing_State> state) : state_(std::move(state)) {}

 protected:
  Variant member(const std::string& name, uint16_t kind, Variant* args, size_t count) override {
    if (!is_call(kind)) throw No_Such_Member{};
    if (name == "count") {
      need(count, 0, 0);
      return static_cast<int32_t>(state_->sets.size());
    }
    if (name == "item" || name.empty()) {
      need(count, 1, 1);
      std::string key;
      // A text argument is a name, matched case-insensitively; any other value is read as a
      // zero-based index.
      if (args[0].kind() == Variant::Kind::text) {
        key = platform::ascii_lower(args[0].to_text());
        if (state_->sets.count(key) == 0) raise("No selection set named " + args[0].to_text());
      } else {
        const int32_t index = args[0].to_long();
        if (index < 0 || static_cast<size_t>(index) >= state_->sets.size()) {
          raise("No selection set " + std::to_string(index));
        }
        // Indices follow the sorted lower-case names, not the order of creation: after Add("Beta")
        // then Add("alpha"), Item(0) is alpha.
        key = std::next(state_->sets.begin(), index)->first;
      }
      return set_value(key);
    }
    if (name == "add") {
      need(count, 1, 1);
      const std::string set_name = args[0].to_text();
      const std::string key = platform::ascii_lower(set_name);
      // Empty names are refused; since keys are lower-cased, adding "SET1" after "Set1" is refused
      // as a duplicate.
      if (key.empty()) raise("A selection set needs a name");
      if (state_->sets.count(key) != 0) {
        raise("A selection set named " + set_name + " already exists");
      }
      state_->sets[key];
      state_->set_names[key] = set_name;
      return set_value(key);
    }
    throw No_Such_Member{};
  }

 private:
  Variant set_value(const std::string& key) {
    return Object::adopt(new Selection_Set_Object(state_, key)).value();
  }

  std::shared_ptr<Drawing_State> state_;
};

enum Drawing_Member {
  k_open,
  k_activate,
  k_full_name,
  k_name,
  k_utility,
  k_selection_sets,
  k_queue_entity,
  k_queue_point,
  k_queue_cancel,
  k_queue_count,
};

// The number of arguments of each member.
size_t argument_count(Drawing_Member member) {
  // The drawing's own members take exactly this many arguments and none is optional; invoke
  // refuses any other count.
  switch (member) {
    case k_open:
    case k_queue_entity:
      return 1;
    case k_queue_point:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

// Null unless a build with a pick view sets it; picks() then raises.
Pick_Source_Factory Dxf_Drawing::pick_source_factory = nullptr;

Dxf_Drawing* Dxf_Drawing::create() { return new Dxf_Drawing(); }

// The state is shared with every object handed out, so they all see the current document and sets.
Dxf_Drawing::Dxf_Drawing() : state_(std::make_shared<Drawing_State>()) {
  platform::server_lifetime::object_created();
}

Dxf_Drawing::~Dxf_Drawing() { platform::server_lifetime::object_destroyed(); }

void Dxf_Drawing::Open(const std::string& path) {
  try {
    attach(Dxf_Document::open(path));
  } catch (const Dxf_Error& e) {
    // Dxf_Error becomes an automation error here, since Dxf_Drawing::invoke has no handler of its
    // own for Dxf_Error.
    raise(e.what());
  }
}

void Dxf_Drawing::attach(std::shared_ptr<Dxf_Document> document) {
  // The view of the drawing read before goes with it.
  state_->picks.reset();
  state_->queue = nullptr;
  state_->sets.clear();
  state_->set_names.clear();
  state_->document = std::move(document);
}

void Dxf_Drawing::set_pick_source(std::unique_ptr<Pick_Source> source) {
  state_->picks = std::move(source);
  // queue is a borrowed pointer into picks, so it is cleared whenever picks is replaced.
  state_->queue = nullptr;
}

Pick_Queue& Dxf_Drawing::queue() {
  if (state_->queue == nullptr) {
    // Needs an open drawing; the raw pointer is taken before ownership moves into picks, which
    // keeps the queue alive.
    auto queue = std::make_shared<Pick_Queue>(open_document(*state_));
    state_->queue = queue.get();
    state_->picks = std::move(queue);
  }
  return *state_->queue;
}

// Makes the pick view if there is none yet, raising when no drawing is open or no view can be
// made.
void Dxf_Drawing::Activate() { picks(*state_)->show(); }

std::shared_ptr<Dxf_Document> Dxf_Drawing::document() const { return state_->document; }

Hresult Dxf_Drawing::invoke(std::string_view name, uint16_t kind, Variant* args, size_t count,
                            Variant* result, Exception_Info* error) {
  // Built once, on the first call; the keys are lower case because the name is lower-cased before
  // lookup.
  static const std::map<std::string, Drawing_Member> k_members = {
      {"open", k_open},
      {"activate", k_activate},
      {"fullname", k_full_name},
      {"name", k_name},
      {"utility", k_utility},
      {"selectionsets", k_selection_sets},
      {"queueentity", k_queue_entity},
      {"queuepoint", k_queue_point},
      {"queuecancel", k_queue_cancel},
      {"queuecount", k_queue_count}};
  const auto found = k_members.find(platform::ascii_lower(name));
  // A property put finds no member here, since is_call accepts only gets and method calls.
  if (found == k_members.end() || !is_call(kind)) return platform::k_disp_e_member_not_found;
  const Drawing_Member member = found->second;
  const size_t wanted = argument_count(member);
  // Counts must match exactly: QueuePoint with one argument returns a bad parameter count before
  // anything runs.
  if (count != wanted || (count > 0 && args == nullptr)) return platform::k_disp_e_bad_param_count;
  try {
    Variant value;
    switch (member) {
      case k_open:
        Open(args[0].to_text());
        break;
      case k_activate:
        Activate();
        break;
      case k_full_name:
        value = open_document(*state_)->path();
        break;
      case k_name:
        value = open_document(*state_)->name();
        break;
      case k_utility:
        value = Object::adopt(new Utility_Object(state_)).value();
        break;
      case k_selection_sets:
        value = Object::adopt(new Selection_Sets_Object(state_)).value();
        break;
      case k_queue_entity:
        queue().add_entity(args[0].to_text());
        break;
      case k_queue_point:
        queue().add_point({args[0].to_double(), args[1].to_double()});
        break;
      case k_queue_cancel:
        queue().add_cancel();
        break;
      case k_queue_count:
        // Reports 0 without making a queue, unlike the other queue members, which make one and
        // need an open drawing.
        value = static_cast<int32_t>(state_->queue != nullptr ? state_->queue->size() : 0);
        break;
    }
    if (result != nullptr) *result = std::move(value);
    return platform::k_s_ok;
  } catch (const Automation_Error& e) {
    if (error != nullptr) *error = {e.number(), e.source(), e.description()};
    return platform::k_disp_e_exception;
  } catch (const std::bad_alloc&) {
    return platform::k_e_out_of_memory;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = {k_drawing_error, k_drawing_source, e.what()};
    return platform::k_disp_e_exception;
  }
}

}  // namespace qz::pilko::dxf
