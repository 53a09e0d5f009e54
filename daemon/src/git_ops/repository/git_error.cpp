#include "git_ops/repository/git_error.h"

#include <git2/errors.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace lurvik {

ErrorKind kind_for_git_error_class(int error_class) {
    switch (error_class) {
        case GIT_ERROR_NONE:  // a failure that left no error behind
        case GIT_ERROR_NOMEMORY:
        case GIT_ERROR_ZLIB:
        case GIT_ERROR_THREAD:
        case GIT_ERROR_INTERNAL:
        case GIT_ERROR_SHA:
        case GIT_ERROR_FILESYSTEM:
        case GIT_ERROR_CALLBACK:
        case GIT_ERROR_INDEXER:
        case GIT_ERROR_SSL:
        case GIT_ERROR_NET:
        case GIT_ERROR_HTTP:
        case GIT_ERROR_SSH: return ErrorKind::Internal;
        // The rest name what a request asked for (a missing or ambiguous ref or object, a
        // path outside the index, a patch that does not apply); OS stays here too, since a
        // vanished file is as often the request's as the machine's.
        default: return ErrorKind::BadRequest;
    }
}

namespace {

// A full disk (or quota). libgit2 names an operating-system failure by appending strerror's text,
// and some of its writes (loose objects) fail leaving no error at all; errno, taken before
// anything else runs, still holds the failed call's number then.
std::optional<int> full_disk(int error_class, std::string_view text, int err) {
    if (error_class != GIT_ERROR_OS && error_class != GIT_ERROR_NONE) return std::nullopt;
    for (const int full : {ENOSPC, EDQUOT}) {
        char buf[256];
        if (err == full || text.ends_with(strerror_r(full, buf, sizeof buf))) return full;
    }
    return std::nullopt;
}

}  // namespace

DaemonError from_git_error() {
    const int err = errno;
    const git_error* e = git_error_last();
    int error_class = e ? e->klass : GIT_ERROR_NONE;
    std::string_view text = e && e->message ? std::string_view(e->message) : std::string_view("unknown error");
    if (const auto full = full_disk(error_class, e ? text : std::string_view(), err)) {
        if (e) return DaemonError::from_git_message(text, ErrorKind::InsufficientStorage);
        return DaemonError::from_git_message(DaemonError::from_errno(*full).message(), ErrorKind::InsufficientStorage);
    }
    return DaemonError::from_git_message(text, kind_for_git_error_class(error_class));
}

}  // namespace lurvik
