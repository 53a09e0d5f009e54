#pragma once
// Files carried inside the executable: a table of paths ("/index.html",
// "/assets/index-….js"), sorted, each with its Brotli-compressed bytes in one blob. The
// build makes one such table from the built front end (web_assets()).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lurvik::desktop {

struct EmbeddedAsset {
    std::string_view path;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t original_size = 0;
};

class AssetTable {
public:
    AssetTable() = default;
    AssetTable(std::span<const EmbeddedAsset> entries, const unsigned char* blob) : entries_(entries), blob_(blob) {}

    // The file's bytes for a key with or without its leading "/"; none when it is not in
    // the table or does not decompress.
    std::optional<std::string> lookup(std::string_view path) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
    std::span<const EmbeddedAsset> entries_;
    const unsigned char* blob_ = nullptr;
};

// The built front end (ui/dist), packed at build time.
AssetTable web_assets();

}  // namespace lurvik::desktop
