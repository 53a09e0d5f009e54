/*
 * Turns a DaemonError into its HTTP status and JSON body. Both switches cover the same kinds and
 * must be extended together, since the status and the code describe one error to the client.
 */
#include "server/http/http_error.h"

#include <tuple>

#include "protocol/json_record.h"

namespace lurvik {

namespace {
struct ErrorBody {
    std::string error;
    std::string code;
};
}  // namespace

}  // namespace lurvik

// The specialization has to come before error_body_json, whose to_json call uses it, and the order
// of the fields is the order of the keys in the output.
template <>
struct lurvik::proto::RecordTraits<lurvik::ErrorBody> {
    static constexpr std::string_view name = "ErrorBody";
    static constexpr auto fields = std::tuple{
        field("error", &ErrorBody::error),
        field("code", &ErrorBody::code),
    };
};

namespace lurvik {

unsigned http_status_for(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::BadRequest: return 400;
        case ErrorKind::Unauthorized: return 401;
        case ErrorKind::Forbidden: return 403;
        case ErrorKind::NotFound: return 404;
        case ErrorKind::Conflict: return 409;
        case ErrorKind::InsufficientStorage: return 507;
        case ErrorKind::Internal: return 500;
    }
    // Reached only by a value outside the listed kinds. Leaving out a default case lets compilers
    // warn when a new kind has no status.
    return 500;
}

std::string_view error_code_for(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::BadRequest: return "bad_request";
        case ErrorKind::Unauthorized: return "unauthorized";
        case ErrorKind::Forbidden: return "forbidden";
        case ErrorKind::NotFound: return "not_found";
        case ErrorKind::Conflict: return "conflict";
        case ErrorKind::InsufficientStorage: return "insufficient_storage";
        case ErrorKind::Internal: return "internal_error";
    }
    return "internal_error";
}

std::string error_body_json(const DaemonError& e) {
    return proto::to_json(ErrorBody{e.message(), std::string(error_code_for(e.kind()))});
}

}  // namespace lurvik
