// Git change routes: staging, unstaging, discarding, hunk actions and commits.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

Response stage_files(const AppState&, Request&) {
    return not_built("stage_files");
}

Response unstage_files(const AppState&, Request&) {
    return not_built("unstage_files");
}

Response discard_files(const AppState&, Request&) {
    return not_built("discard_files");
}

Response hunk_action(const AppState&, Request&) {
    return not_built("hunk_action");
}

Response create_commit(const AppState&, Request&) {
    return not_built("create_commit");
}

}  // namespace lurvik::routes
