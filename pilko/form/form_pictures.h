// The five 16x16 button pictures and the window icon, drawn rather than
// shipped.
#pragma once

#include <QIcon>

#include "pilko/form_controls.h"

namespace qz::pilko::form {

using Picture = Form_Picture;

// An empty picture for Picture::none.
QIcon picture(Picture which);
QIcon window_icon();

}  // namespace qz::pilko::form
