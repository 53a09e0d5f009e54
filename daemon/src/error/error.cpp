#include "error/error.h"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "protocol/json_writer.h"

namespace lurvik {

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::BadRequest: return "BadRequest";
        case ErrorKind::Unauthorized: return "Unauthorized";
        case ErrorKind::Forbidden: return "Forbidden";
        case ErrorKind::NotFound: return "NotFound";
        case ErrorKind::Conflict: return "Conflict";
        case ErrorKind::InsufficientStorage: return "InsufficientStorage";
        case ErrorKind::Internal: return "Internal";
    }
    return "Internal";
}

// Classified by meaning, so the same rule holds whatever numbers the platform uses.
ErrorKind kind_for_errno(int err) {
    switch (err) {
        case ENOENT: return ErrorKind::NotFound;
        case EPERM:
        case EACCES: return ErrorKind::Forbidden;
        case EEXIST: return ErrorKind::Conflict;
        // A name the file system cannot hold is the request's fault, not the daemon's.
        case ENAMETOOLONG: return ErrorKind::BadRequest;
        case ENOSPC:
        case EDQUOT: return ErrorKind::InsufficientStorage;
        default: return ErrorKind::Internal;
    }
}

DaemonError DaemonError::from_git_message(std::string_view library_message, ErrorKind kind) {
    return {kind, fmt::format("git error: {}", library_message)};
}

DaemonError DaemonError::from_errno(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* text = strerror_r(err, buf, sizeof buf);
    return {kind_for_errno(err), fmt::format("{} (os error {})", text, err)};
}

DaemonError DaemonError::from_error_code(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return from_errno(ec.value());
    return internal(ec.message());
}

std::string DaemonError::debug_string() const {
    std::string out(kind_name(kind_));
    out += '(';
    proto::append_json_string(out, message_);
    out += ')';
    return out;
}

}  // namespace lurvik
