// Git read routes: status and file diffs.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response get_git_status(const AppState&, Request&) {
    return not_built("get_git_status");
}

Response get_git_diff(const AppState&, Request&) {
    return not_built("get_git_diff");
}

}  // namespace lurvik::routes
