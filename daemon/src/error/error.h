#pragma once
// The daemon's one failure type, and its HTTP form.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "protocol/expected.h"
#include "protocol/json_record.h"

namespace lurvik {

enum class ErrorKind : std::uint8_t { BadRequest, Unauthorized, Forbidden, NotFound, Conflict, Internal };

class DaemonError {
public:
    DaemonError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static DaemonError bad_request(std::string m) { return {ErrorKind::BadRequest, std::move(m)}; }
    static DaemonError unauthorized(std::string m) { return {ErrorKind::Unauthorized, std::move(m)}; }
    static DaemonError forbidden(std::string m) { return {ErrorKind::Forbidden, std::move(m)}; }
    static DaemonError not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
    static DaemonError conflict(std::string m) { return {ErrorKind::Conflict, std::move(m)}; }
    static DaemonError internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

    // A git library failure: always BadRequest, "git error: {library message}".
    static DaemonError from_git_message(std::string_view library_message);
    // The last libgit2 error of this thread (call right after a failing libgit2 call).
    static DaemonError from_git_error();
    // An operating-system error number, classified by meaning: "{description} (os error {n})".
    static DaemonError from_errno(int err);
    static DaemonError from_error_code(const std::error_code& ec);

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // Text form: the message alone.
    const std::string& to_string() const { return message_; }
    // Diagnostic form: Kind("message") with the message escaped like a string literal.
    std::string debug_string() const;

    int http_status() const;
    std::string_view code() const;
    // The compact JSON error body {"error":...,"code":...}.
    std::string body_json() const;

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

struct ErrorBody {
    std::string error;
    std::string code;
};

}  // namespace lurvik

template <>
struct lurvik::proto::RecordTraits<lurvik::ErrorBody> {
    static constexpr std::string_view name = "ErrorBody";
    static constexpr auto fields = std::tuple{
        field("error", &ErrorBody::error),
        field("code", &ErrorBody::code),
    };
};
