// The bytes of a DXF file with one entity's text replaced and every other
// byte kept: what our reader does not model (extension dictionaries,
// extended data, objects, classes, unknown entities) cannot be lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pilko/dxf/dxf_groups.h"

namespace qz::pilko::dxf {

// `text_groups` are the indices (into `groups`, in file order, at least
// one) of the entity's text groups (text_value_groups()); `chunks` the
// encoded new value, all but the last written as group 3, the last as
// group 1. When there are as many chunks as groups only the value lines
// change; otherwise the new groups take the first text group's place,
// written with its code-line layout and line breaks, and the other text
// groups are removed.
std::string replace_text(std::string_view bytes, const std::vector<Group>& groups,
                         const std::vector<size_t>& text_groups,
                         const std::vector<std::string>& chunks);

}  // namespace qz::pilko::dxf
