/*
 * Binds the event records to the generic JSON functions: two members write, as compact text or as
 * a JSON value, and two functions read text, returning a ReadError on failure.
 */
#include "protocol/events.h"

#include <nlohmann/json.hpp>

namespace lurvik::proto::events {

std::string ServerEventEnvelope::serialize() const { return to_json(*this); }

nlohmann::json ActiveEditorContext::serialize() const { return to_value(*this); }

Expected<ActiveEditorContext, ReadError> ActiveEditorContext::deserialize(std::string_view text) {
    return from_json<ActiveEditorContext>(text);
}

Expected<ClientWsMessage, ReadError> deserialize_client_ws_message(std::string_view text) {
    return from_json<ClientWsMessage>(text);
}

}  // namespace lurvik::proto::events
