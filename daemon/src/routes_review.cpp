// Review routes: overview, reviewed marks and review notes.
#include "request_readers.h"
#include "routes.h"

namespace lurvik::routes {

// Answered from the handler's name alone; neither the stored marks nor the changes are consulted.
Response get_review_overview(const AppState&, Request&) {
    return not_built("get_review_overview");
}

Response mark_reviewed(const AppState&, Request&) {
    return not_built("mark_reviewed");
}

// The string carries the `_handler` suffix too, matching the function's full name.
Response list_review_notes_handler(const AppState&, Request&) {
    return not_built("list_review_notes_handler");
}

Response create_review_note_handler(const AppState&, Request&) {
    return not_built("create_review_note_handler");
}

Response update_review_note_handler(const AppState&, Request&) {
    return not_built("update_review_note_handler");
}

Response delete_review_note_handler(const AppState&, Request&) {
    return not_built("delete_review_note_handler");
}

}  // namespace lurvik::routes
