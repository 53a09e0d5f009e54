#include "git_ops/git_error.h"

#include <git2/errors.h>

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

DaemonError from_git_error() {
    const git_error* e = git_error_last();
    int error_class = e ? e->klass : GIT_ERROR_NONE;
    std::string_view text = e && e->message ? std::string_view(e->message) : std::string_view("unknown error");
    return DaemonError::from_git_message(text, kind_for_git_error_class(error_class));
}

}  // namespace lurvik
