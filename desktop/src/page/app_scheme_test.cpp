/*
 * Checks how request paths map to embedded files and which URIs count as the application's own.
 * The lookup tests compress small files into a real table, so each hit also passes through the
 * Brotli decoding. The origin test needs no table.
 */
#include "page/app_scheme.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <deque>

#include "server/http/http_layers.h"

namespace lurvik::desktop {
namespace {

// A table packed the way the build packs the front end.
class PackedAssets {
public:
    // Sorted first because lookup does a binary search and would miss entries in an unsorted
    // table.
    explicit PackedAssets(std::vector<std::pair<std::string, std::string>> files) {
        std::sort(files.begin(), files.end());
        for (auto& [path, bytes] : files) {
            std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
            std::size_t size = packed.size();
            // `size` goes in as the room in the buffer and comes out as the compressed length;
            // only that many bytes join the blob, whose length beforehand is the entry's offset.
            EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(packed.data())));
            paths_.push_back(path);
            entries_.push_back({{}, blob_.size(), size, bytes.size()});
            blob_ += packed.substr(0, size);
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].path = paths_[i];
    }
    // The table only points into this object's entries and blob, so the object must outlive it.
    AssetTable table() const { return AssetTable(entries_, reinterpret_cast<const unsigned char*>(blob_.data())); }

private:
    // The entries hold views of these strings. A deque leaves its elements in place as it grows,
    // whereas a growing vector would move short strings, whose characters can lie inside the
    // string object.
    std::deque<std::string> paths_;
    std::vector<EmbeddedAsset> entries_;
    std::string blob_;
};

// The order of the candidates decides these cases. "/favicon" tries favicon, favicon.html and
// favicon/index.html, never favicon.svg, and so ends at index.html; "/docs" stops at the third
// candidate, docs/index.html.
TEST(AppScheme, LookupRules) {
    PackedAssets packed({{"/index.html", "page"},
                         {"/favicon.svg", "svg"},
                         {"/assets/index-C21VcS3W.js", "js"},
                         {"/about.html", "about"},
                         {"/docs/index.html", "docs"},
                         {"/a b.css", "css"}});
    AssetTable assets = packed.table();
    struct Case {
        std::string request;
        std::string body;
        std::string type;
    } cases[] = {
        {"/", "page", "text/html"},
        {"", "page", "text/html"},
        {"/index.html?window=terminal&workspaceId=w", "page", "text/html"},
        {"/assets/index-C21VcS3W.js", "js", "text/javascript"},
        {"/favicon", "page", "text/html"},
        {"/favicon.svg", "svg", "image/svg+xml"},
        {"/about", "about", "text/html"},
        {"/docs", "docs", "text/html"},
        {"/no/such/thing", "page", "text/html"},
        {"/a%20b.css", "css", "text/css"},
        {"/assets", "page", "text/html"},
        // Nothing outside the table: a way out of the folder is only another unknown key.
        {"/../../etc/passwd", "page", "text/html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "page", "text/html"},
        {"/assets/..%2F..%2F..%2Fetc%2Fpasswd", "page", "text/html"},
        {"/assets/../favicon.svg", "page", "text/html"},
        {"/%00", "page", "text/html"},
    };
    for (const auto& c : cases) {
        auto hit = resolve_asset(assets, c.request);
        ASSERT_TRUE(hit) << c.request;
        EXPECT_EQ(hit->bytes, c.body) << c.request;
        EXPECT_EQ(hit->content_type, c.type) << c.request;
    }
}

// The fallback to index.html is itself a lookup, so a table without that file answers unknown
// paths with nothing, while its exact keys still work. A default table has no entries, so even "/"
// finds none.
TEST(AppScheme, NothingWithoutAPageDocument) {
    PackedAssets packed(std::vector<std::pair<std::string, std::string>>{{"/app.js", "js"}});
    EXPECT_FALSE(resolve_asset(packed.table(), "/missing"));
    EXPECT_TRUE(resolve_asset(packed.table(), "/app.js"));
    EXPECT_FALSE(resolve_asset(AssetTable(), "/"));
}

TEST(AppScheme, OwnPagesAreTheOriginTheDaemonAdmits) {
    // Compares the two constants at compile time, so changing just one of them breaks the build of
    // this test.
    static_assert(kAppOrigin == kDesktopShellOrigin);
    EXPECT_EQ(app_url("index.html?window=terminal"), "lurvik://localhost/index.html?window=terminal");
    EXPECT_TRUE(is_app_page("lurvik://localhost/index.html"));
    EXPECT_FALSE(is_app_page("lurvik://localhost.evil/index.html"));
    EXPECT_FALSE(is_app_page("lurvik://other/index.html"));
    EXPECT_FALSE(is_app_page("http://localhost/"));
}

}  // namespace
}  // namespace lurvik::desktop
