#pragma once
// The application's own scheme in the web engine, served from the embedded front end.

#include "page/embedded_assets.h"

namespace lurvik::desktop {

// Registers the scheme once per process; later calls only replace the table it serves.
void register_app_scheme(const AssetTable& assets);

}  // namespace lurvik::desktop
