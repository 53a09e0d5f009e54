#pragma once
// Apps for server tests, built by create_app like the daemon's own: the test seam (a Trash that
// deletes for good) and no inotify watching unless a test asks for it.

#include <gtest/gtest.h>

#include "server/app.h"
#include "testing/test_os_env.h"

namespace lurvik::testing {

inline AppParts test_app_parts(bool watchers = false) {
    AppParts parts;
    parts.os = test_os_env();
    parts.watchers = watchers;
    return parts;
}

// Fails the test (and answers an empty app) when the app cannot be built.
inline App make_test_app(DaemonConfig config, AppParts parts = test_app_parts()) {
    auto app = create_app(std::move(config), std::move(parts));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    return app ? std::move(*app) : App{};
}

}  // namespace lurvik::testing
