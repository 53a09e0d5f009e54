/*
 * Checks the asset lookup on real files in temporary directories, and the origin that the
 * application's URLs share with the daemon. Most lookup rows expect index.html, because a path
 * that is missing or refused falls back to it. The refusal itself is therefore seen in which file
 * comes back, not in an empty result.
 */
#include "app_scheme.h"

#include <gtest/gtest.h>

#include "server/http/http_layers.h"
#include "testing/test_support.h"

namespace lurvik::desktop {
namespace {

namespace fs = std::filesystem;
using lurvik::testing::write_file;
using lurvik::testing::TempDir;

TEST(AppScheme, LookupRules) {
    TempDir outside;
    TempDir root;
    fs::create_directories(root / "assets");
    fs::create_directories(root / "docs");
    write_file(root / "index.html", "page");
    write_file(root / "favicon.svg", "svg");
    write_file(root / "assets" / "index-C21VcS3W.js", "js");
    write_file(root / "about.html", "about");
    write_file(root / "docs" / "index.html", "docs");
    write_file(root / "a b.css", "css");
    write_file(outside / "secret.txt", "secret");
    // The link lies inside the root but its target does not; after links are followed the file
    // fails the containment check and the page is served.
    fs::create_symlink(outside / "secret.txt", root / "link.txt");
    // "/assets" is a folder with no index.html of its own, so it gets the root's page, while
    // "/docs" gets the one inside it. The "%2e%2e" row shows that the check for ".." sees the
    // decoded text.
    struct Case {
        std::string request;
        std::string file;
        std::string type;
    } cases[] = {
        {"/", "index.html", "text/html"},
        {"", "index.html", "text/html"},
        {"/index.html?window=terminal&workspaceId=w", "index.html", "text/html"},
        {"/assets/index-C21VcS3W.js", "assets/index-C21VcS3W.js", "text/javascript"},
        {"/favicon", "index.html", "text/html"},
        {"/favicon.svg", "favicon.svg", "image/svg+xml"},
        {"/about", "about.html", "text/html"},
        {"/docs", "docs/index.html", "text/html"},
        {"/no/such/thing", "index.html", "text/html"},
        {"/a%20b.css", "a b.css", "text/css"},
        {"/../" + outside.path().filename().string() + "/secret.txt", "index.html", "text/html"},
        {"/%2e%2e/secret.txt", "index.html", "text/html"},
        {"/link.txt", "index.html", "text/html"},
        {"/assets", "index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto hit = resolve_asset(root.path(), c.request);
        ASSERT_TRUE(hit) << c.request;
        // The lookup returns a path with links resolved, so the expected one is resolved as well,
        // in case the temporary directory is reached through a link.
        EXPECT_EQ(hit->file, fs::canonical(root / c.file)) << c.request;
        EXPECT_EQ(hit->content_type, c.type) << c.request;
    }
}

TEST(AppScheme, NothingWithoutAPageDocument) {
    TempDir root;
    write_file(root / "app.js", "js");
    // With no index.html the last candidate fails too, and only then is there no answer.
    EXPECT_FALSE(resolve_asset(root.path(), "/missing"));
    // A root that does not exist cannot be resolved, which gives an empty result and no exception.
    EXPECT_FALSE(resolve_asset(root / "nope", "/"));
}

TEST(AppScheme, OwnPagesAreTheOriginTheDaemonAdmits) {
    // Checked when compiling: if the two constants drift apart, the test does not build.
    static_assert(kAppOrigin == kDesktopShellOrigin);
    EXPECT_EQ(app_url("index.html?window=terminal"), "lurvik://localhost/index.html?window=terminal");
    EXPECT_TRUE(is_app_page("lurvik://localhost/index.html"));
    EXPECT_FALSE(is_app_page("lurvik://localhost.evil/index.html"));
    EXPECT_FALSE(is_app_page("lurvik://other/index.html"));
    EXPECT_FALSE(is_app_page("http://localhost/"));
}

}  // namespace
}  // namespace lurvik::desktop
