// Workspace routes: list, register, discover and remove workspaces.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

// Shares its name with `ReviewStore::list_workspaces` but does not call it: the state holding the
// store is left unnamed.
Response list_workspaces(const AppState&, Request&) {
    return not_built("list_workspaces");
}

Response create_workspace(const AppState&, Request&) {
    return not_built("create_workspace");
}

Response discover_workspaces(const AppState&, Request&) {
    return not_built("discover_workspaces");
}

Response delete_workspace(const AppState&, Request&) {
    return not_built("delete_workspace");
}

}  // namespace lurvik::routes
