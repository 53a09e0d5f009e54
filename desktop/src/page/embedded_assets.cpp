/*
 * Finds a file by binary search over the sorted paths and unpacks it into a new string on each
 * lookup.
 */
#include "page/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace lurvik::desktop {

std::optional<std::string> AssetTable::lookup(std::string_view path) const {
    // Table keys start with a slash, so "index.html" is looked up as "/index.html".
    std::string key = path.substr(0, 1) == "/" ? std::string(path) : "/" + std::string(path);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const EmbeddedAsset& entry, const std::string& k) { return entry.path < k; });
    if (it == entries_.end() || it->path != key) return std::nullopt;
    std::string out(it->original_size, '\0');
    std::size_t decoded = out.size();
    if (it->original_size == 0) return out;
    // `decoded` goes in as the room in `out` and comes back as the bytes written; a shorter result
    // than recorded counts as a failure.
    if (BrotliDecoderDecompress(it->size, blob_ + it->offset, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != it->original_size)
        return std::nullopt;
    return out;
}

}  // namespace lurvik::desktop
