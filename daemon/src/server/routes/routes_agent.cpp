// Agent routes: the Model Context Protocol endpoint and its status.
#include <nlohmann/json.hpp>

#include "mcp/mcp.h"
#include "mcp/mcp_status.h"
#include "protocol/json_node.h"
#include "protocol/json_record.h"
#include "server/http/request_readers.h"
#include "server/routes/routes.h"
#include "state/app_agent_services.h"

namespace lurvik::routes {

Response mcp_http_endpoint(const AppState& state, Request& req) {
    if (auto refusal = json_body_precheck(req)) return std::move(*refusal);
    auto node = proto::parse_json(req.body);
    if (!node) {
        const auto& e = node.error();
        // Nested deeper than the reader follows is still JSON: the protocol's Parse error, as
        // the standard-input bridge answers it; text that is no JSON is the HTTP layer's refusal.
        if (e.too_deep) return Response::json_text(200, mcp::serialize_compact(mcp::parse_error_reply(e.to_string())));
        return json_read_rejection(proto::ReadError{{}, e.message, e.line, e.column, true});
    }
    AppAgentServices services(state);
    auto reply = mcp::handle_mcp_jsonrpc(services, proto::node_to_value(*node));
    // A notification is not acted on and gets no body.
    if (!reply) return Response::empty(202);
    return Response::json_text(200, mcp::serialize_compact(*reply));
}

Response get_mcp_status(const AppState& state, Request&) {
    const auto& cfg = *state.config;
    return Response::json(mcp::mcp_status(cfg.data_dir, cfg.bind, cfg.port, state.get_active_context().has_value()));
}

}  // namespace lurvik::routes
