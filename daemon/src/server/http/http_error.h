#pragma once
// The HTTP form of a DaemonError: a status by kind and the JSON body {"error":...,"code":...}.

#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

unsigned http_status_for(ErrorKind kind);
// The body's machine-readable code: "bad_request", "unauthorized", "forbidden", "not_found",
// "conflict" or "internal_error".
std::string_view error_code_for(ErrorKind kind);
// The compact JSON error body, "error" before "code".
std::string error_body_json(const DaemonError& e);

}  // namespace lurvik
