#pragma once
// The daemon's route table: every API path with its handler and what the server must know of it.

#include "server/http/router.h"

namespace lurvik::routes {

// The daemon's full table under /api/v1.
Router build_api_routes();

}  // namespace lurvik::routes
