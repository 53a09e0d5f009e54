/*
 * Runs decide_navigation over a table of requests, each with the verdict it must give. The rows
 * pair near misses with the allowed forms, such as another host under the application's scheme or
 * a blob of a foreign origin, so that a loosened prefix check shows up.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

// The Navigation rows vary `link_clicked` although it has no say there: a clicked web link is
// still refused inside the window, and for new windows the same address changes verdict with the
// click.
TEST(NavigationPolicy, OwnPagesStayLinksLeaveTheRestIsRefused) {
    using R = NavigationRequest;
    using V = NavigationVerdict;
    struct Case {
        R request;
        bool link_clicked;
        std::string uri;
        V verdict;
    } cases[] = {
        {R::Navigation, false, "lurvik://localhost/index.html", V::Allow},
        {R::Navigation, true, "lurvik://localhost/index.html?window=terminal&workspaceId=w", V::Allow},
        {R::Navigation, false, "about:blank", V::Allow},
        {R::Navigation, false, "about:srcdoc", V::Allow},
        {R::Navigation, false, "blob:lurvik://localhost/0f1e", V::Allow},
        {R::Navigation, true, "https://example.com/", V::Refuse},
        {R::Navigation, false, "lurvik://elsewhere/index.html", V::Refuse},
        {R::Navigation, false, "blob:https://example.com/0f1e", V::Refuse},
        {R::Navigation, false, "file:///etc/passwd", V::Refuse},
        // A new window opens nothing inside the application; only a clicked web, mail or
        // phone link goes to the system's handler.
        {R::NewWindow, true, "https://example.com/", V::OpenOutside},
        {R::NewWindow, true, "mailto:someone@example.com", V::OpenOutside},
        {R::NewWindow, false, "https://example.com/", V::Refuse},
        {R::NewWindow, true, "lurvik://localhost/index.html", V::Refuse},
        {R::NewWindow, true, "file:///etc/passwd", V::Refuse},
        {R::Response, false, "https://example.com/", V::Allow},
    };
    // The expectation does not stop the loop, so one run reports every failing row with its
    // request number, click and address.
    for (const auto& c : cases)
        EXPECT_EQ(decide_navigation(c.request, c.link_clicked, c.uri), c.verdict)
            << static_cast<int>(c.request) << " " << c.link_clicked << " " << c.uri;
}

}  // namespace
}  // namespace lurvik::desktop
