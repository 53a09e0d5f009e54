#pragma once
// The review store as the workspace, git and review handlers reach it. A daemon assembled
// without a store (tests of the frame alone) answers Internal instead of crashing.

#include <string_view>

#include "server/http/http_message.h"
#include "review/review_store.h"
#include "state/state.h"

namespace lurvik {

inline Expected<ReviewStore*, Response> store_of(const AppState& state) {
    if (!state.review_store) return unexpected(Response::error(DaemonError::internal("review store is not open")));
    return state.review_store.get();
}

}  // namespace lurvik
