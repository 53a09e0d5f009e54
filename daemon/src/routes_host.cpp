// Host routes: host facts and folder browsing.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response get_host_info(const AppState&, Request&) {
    return not_built("get_host_info");
}

Response browse_fs(const AppState&, Request&) {
    return not_built("browse_fs");
}

}  // namespace lurvik::routes
