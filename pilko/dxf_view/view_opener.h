// Makes Dxf_Drawing ask its user in a Pick_View window.
#pragma once

namespace qz::pilko::dxf_view {

// From then on every drawing shows its picks in a Pick_View of its own,
// made (with a Qt application object when the process has none) at the
// drawing's first pick or Activate. Making one raises Automation_Error
// when there is no display.
void install();

}  // namespace qz::pilko::dxf_view
