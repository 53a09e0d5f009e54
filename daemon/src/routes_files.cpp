// File routes: tree, flat list, read, write, search, create, rename, delete.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

// The handlers here leave both parameters unnamed, so the answer depends on neither the state nor
// the request; `not_built` gets only the handler's name.
Response get_file_tree(const AppState&, Request&) {
    return not_built("get_file_tree");
}

Response list_flat_files(const AppState&, Request&) {
    return not_built("list_flat_files");
}

Response read_file(const AppState&, Request&) {
    return not_built("read_file");
}

// The request is not read, so no path or content from it reaches the file system through this
// handler.
Response write_file(const AppState&, Request&) {
    return not_built("write_file");
}

Response search_workspace_handler(const AppState&, Request&) {
    return not_built("search_workspace_handler");
}

Response create_entry(const AppState&, Request&) {
    return not_built("create_entry");
}

Response rename_entry(const AppState&, Request&) {
    return not_built("rename_entry");
}

Response delete_entry(const AppState&, Request&) {
    return not_built("delete_entry");
}

}  // namespace lurvik::routes
