// Identifiers under which the component's classes are registered and created.
#pragma once

#include "pilko/platform/guid.h"

namespace qz::pilko {

// Project and type-library name, and the class's program identifier.
inline constexpr char k_project_name[] = "LTov";
inline constexpr char k_prog_id[] = "LTov.clsTov";
inline constexpr char k_threading_model[] = "Apartment";

inline constexpr platform::Guid k_clsid_clsTov = {
    0x6B1D2F3A, 0x8C4E, 0x4A57, {0x9E, 0x21, 0x5D, 0x7C, 0x3B, 0x9A, 0x0F, 0x12}};
// The class's own (dual) interface.
inline constexpr platform::Guid k_iid_clsTov = {
    0x6B1D2F3B, 0x8C4E, 0x4A57, {0x9E, 0x21, 0x5D, 0x7C, 0x3B, 0x9A, 0x0F, 0x12}};

// A DXF file as the drawing clsTov works with (LTov.DxfDrawing).
inline constexpr char k_prog_id_drawing[] = "LTov.DxfDrawing";
inline constexpr platform::Guid k_clsid_Dxf_Drawing = {
    0x6B1D2F3C, 0x8C4E, 0x4A57, {0x9E, 0x21, 0x5D, 0x7C, 0x3B, 0x9A, 0x0F, 0x12}};

}  // namespace qz::pilko
