#pragma once
// The recording jobs' names for the display box's writers (the box and its rule live in app/).
#include "app/display_box.h"

namespace qz::record {

using app::kDisplayBox;
using app::kDisplayLimit;
using app::write_display;

}  // namespace qz::record
