// Dxf_Drawing: a DXF file as the drawing object that clsTov works with,
// answering, late-bound by name, the members of AutoCAD's document that
// clsTov calls:
//
//   drawing.Utility                  .GetEntity(entity out, point out, [prompt])
//                                    .GetPoint([base point], [prompt]) -> point
//                                    .GetCorner(base point, [prompt]) -> point
//   drawing.SelectionSets            (name) or .Item(name|index), .Add(name), .Count
//   selection set                    .Clear, .Select(mode, corner 1, corner 2),
//                                    .Count, .Item(index) or (index), .Name
//   entity                           .ObjectName, .TextString (read; written for
//                                    texts), .Handle, .Layer
//
// and of its own: Open(path) reads the file, Activate shows the pick view,
// FullName and Name tell the file; QueueEntity(handle), QueuePoint(x, y)
// and QueueCancel fill a queue that answers the next picks instead of the
// pick view (Pick_Queue; the Windows build has no view), QueueCount tells
// how many are left. Points are arrays of 3 doubles
// (2 accepted). Selection modes: 0 window, 1 crossing, 5 all.
//
// Picks go to the drawing's Pick_Source, made on first use by
// pick_source_factory. Failures (the user cancels, no drawing open, a set
// that does not exist, a text that cannot be saved) are automation errors
// with the source "LTov.DxfDrawing". Objects are used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pilko/dxf/dxf_document.h"
#include "pilko/dxf/pick_source.h"
#include "pilko/platform/dispatch_object.h"

namespace qz::pilko::dxf {

// The source of the drawing's automation errors, and the number they carry
// (the one AutoCAD's failing members raise).
inline constexpr char k_drawing_source[] = "LTov.DxfDrawing";
inline constexpr int32_t k_drawing_error = static_cast<int32_t>(0x80020009u);

struct Drawing_State;
class Pick_Queue;

class Dxf_Drawing final : public platform::Dispatch_Object {
 public:
  // A drawing with no file yet, holding one reference (the caller's).
  static Dxf_Drawing* create();

  // Makes the pick view of a drawing; null in builds without one.
  static Pick_Source_Factory pick_source_factory;

  // Reads `path`, replacing any drawing read before (and its selection
  // sets). Raises Automation_Error with the reason when it cannot.
  void Open(const std::string& path);
  // Uses `document` as the drawing (tests, in-memory drawings).
  void attach(std::shared_ptr<Dxf_Document> document);
  // Picks go to `source` instead of the factory's view (tests).
  void set_pick_source(std::unique_ptr<Pick_Source> source);
  // Shows the pick view. Raises Automation_Error when there is none.
  void Activate();
  // The queue of scripted picks, made the pick source on first use. Raises
  // Automation_Error when no drawing is open.
  Pick_Queue& queue();
  // Null until a drawing is open.
  std::shared_ptr<Dxf_Document> document() const;

  platform::Hresult invoke(std::string_view name, uint16_t kind, platform::Variant* args,
                           size_t count, platform::Variant* result,
                           platform::Exception_Info* error) override;

 private:
  Dxf_Drawing();
  ~Dxf_Drawing() override;

  std::shared_ptr<Drawing_State> state_;
};

}  // namespace qz::pilko::dxf
