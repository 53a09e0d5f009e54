#pragma once
// The daemon's one failure type.
//
// Error policy:
// - Every function that can fail across a module boundary returns Result<T> or VoidResult
//   holding a DaemonError (a kind and a message for people); nothing is thrown across one.
// - A plain string or std::error_code error is allowed only inside a leaf: a parser of one
//   format, or a call at the operating-system edge (os/). Its caller converts it into a
//   DaemonError at once, choosing the kind by meaning (from_errno, from_error_code, and
//   git_ops' from_git_error for libgit2, which this module does not know).
// - Exceptions are caught where a library throws them and nowhere else: JSON parsing and
//   encoding at the edges (protocol/, server/, mcp/), std::filesystem calls without an
//   error_code overload, and Asio/Beast completion handlers in server/. Each catch turns the
//   exception into a DaemonError or a closed connection; none lets one escape a thread.
// - The HTTP form of an error (status and JSON body) belongs to the server
//   (server/http/http_error.h); engines never choose a status.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "protocol/expected.h"

namespace lurvik {

// InsufficientStorage: the disk (or the user's quota) is full.
enum class ErrorKind : std::uint8_t {
    BadRequest,
    Unauthorized,
    Forbidden,
    NotFound,
    Conflict,
    InsufficientStorage,
    Internal
};

class DaemonError {
public:
    DaemonError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static DaemonError bad_request(std::string m) { return {ErrorKind::BadRequest, std::move(m)}; }
    static DaemonError unauthorized(std::string m) { return {ErrorKind::Unauthorized, std::move(m)}; }
    static DaemonError forbidden(std::string m) { return {ErrorKind::Forbidden, std::move(m)}; }
    static DaemonError not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
    static DaemonError conflict(std::string m) { return {ErrorKind::Conflict, std::move(m)}; }
    static DaemonError internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

    // A git failure described in words: "git error: {message}", BadRequest unless the
    // failure's class says otherwise.
    static DaemonError from_git_message(std::string_view library_message, ErrorKind kind = ErrorKind::BadRequest);
    // An operating-system error number, classified by meaning: "{description} (os error {n})".
    static DaemonError from_errno(int err);
    static DaemonError from_error_code(const std::error_code& ec);

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // Text form: the message alone.
    const std::string& to_string() const { return message_; }
    // Diagnostic form: Kind("message") with the message escaped like a string literal.
    std::string debug_string() const;

    bool operator==(const DaemonError&) const = default;

private:
    ErrorKind kind_;
    std::string message_;
};

std::string_view kind_name(ErrorKind kind);
ErrorKind kind_for_errno(int err);

template <class T>
using Result = Expected<T, DaemonError>;
using VoidResult = Expected<Ok, DaemonError>;

}  // namespace lurvik
