#pragma once
// The generated table of this build's pages (library brindlex_assets, built from ui/).
#include "embedded_config/app_context.h"
#include "embedded_config/asset_table.h"

namespace brindlex {

extern const AssetTable EMBEDDED_ASSETS;

// The 32 x 32 RGBA window icon decoded from icons/32x32.png at build time; width 0 when the
// build found no icon.
WindowIcon embedded_window_icon();

}  // namespace brindlex
