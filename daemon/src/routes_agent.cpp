// Agent routes: the Model Context Protocol endpoint and its status.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response mcp_http_endpoint(const AppState&, Request&) {
    return not_built("mcp_http_endpoint");
}

Response get_mcp_status(const AppState&, Request&) {
    return not_built("get_mcp_status");
}

}  // namespace lurvik::routes
