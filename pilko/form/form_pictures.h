// The five 16x16 button pictures and the window icon, drawn rather than
// shipped.
#pragma once

#include <QIcon>

namespace qz::pilko::form {

enum class Picture { up, down, copy, get_text, modify_text };

QIcon picture(Picture which);
QIcon window_icon();

}  // namespace qz::pilko::form
