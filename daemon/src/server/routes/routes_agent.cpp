// Agent routes: the Model Context Protocol endpoint and its status.
#include <nlohmann/json.hpp>

#include "state/app_agent_services.h"
#include "mcp/mcp.h"
#include "mcp/mcp_status.h"
#include "server/http/request_readers.h"
#include "server/routes/routes.h"

namespace lurvik::routes {

Response mcp_http_endpoint(const AppState& state, Request& req) {
    auto message = read_json_body<nlohmann::json>(req);
    if (!message) return std::move(message.error());
    AppAgentServices services(state);
    auto reply = mcp::handle_mcp_jsonrpc(services, std::move(*message));
    // A notification is not acted on and gets no body.
    if (!reply) return Response::empty(202);
    return Response::json_text(200, mcp::serialize_compact(*reply));
}

Response get_mcp_status(const AppState& state, Request&) {
    const auto& cfg = *state.config;
    return Response::json(mcp::mcp_status(cfg.data_dir, cfg.bind, cfg.port, state.get_active_context().has_value()));
}

}  // namespace lurvik::routes
