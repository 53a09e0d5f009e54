/*
 * Cuts each blob into pieces, adds up the bytes per piece hash, and scores two blobs by the bytes
 * they share. libgit2 drives it through the table of callbacks at the end: a buffer becomes a
 * heap-allocated Signature, pairs of signatures are compared, and each signature comes back to be
 * deleted. The callbacks keep no state between calls.
 */
#include "git_ops/git_similarity.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "git_ops/delta_patch.h"

namespace lurvik {

namespace {

constexpr std::uint32_t kHashBase = 107927;
constexpr unsigned kLongestPiece = 64;

// Bytes of content per piece hash, and the file's size.
struct Signature {
    std::unordered_map<std::uint32_t, std::uint64_t> bytes_by_hash;
    std::uint64_t size = 0;
};

Signature signature_of(std::string_view bytes) {
    Signature sig;
    sig.size = bytes.size();
    // A text's CR before LF counts for nothing: a file converted to CRLF is still the same file.
    const bool text = bytes.substr(0, kBinaryProbeBytes).find('\0') == std::string_view::npos;
    std::uint32_t accum1 = 0, accum2 = 0;
    unsigned n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (text && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        // The two halves rotate into each other by 7 bits, so accum2 needs the value accum1 had
        // before the line below overwrites it.
        const std::uint32_t old1 = accum1;
        accum1 = (accum1 << 7) ^ (accum2 >> 25);
        accum2 = (accum2 << 7) ^ (old1 >> 25);
        accum1 += c;
        // A piece ends at an LF or at 64 counted bytes: 100 bytes without an LF give pieces of 64
        // and 36, the last one added after the loop.
        if (++n < kLongestPiece && c != '\n') continue;
        sig.bytes_by_hash[(accum1 + accum2 * 0x61) % kHashBase] += n;
        n = 0;
        accum1 = accum2 = 0;
    }
    if (n > 0) sig.bytes_by_hash[(accum1 + accum2 * 0x61) % kHashBase] += n;
    return sig;
}

int buffer_signature(void** out, const git_diff_file*, const char* buf, size_t len, void*) {
    *out = new Signature(signature_of(std::string_view(buf, len)));
    return 0;
}

// Only blobs are compared here (HEAD against the index): a file on disk is given no signature.
int file_signature(void** out, const git_diff_file*, const char*, void*) {
    *out = nullptr;
    return 0;
}

void free_signature(void* sig, void*) { delete static_cast<Signature*>(sig); }

int similarity(int* score, void* a, void* b, void*) {
    *score = 0;
    const auto* source = static_cast<const Signature*>(a);
    const auto* target = static_cast<const Signature*>(b);
    if (source == nullptr || target == nullptr) return 0;
    const std::uint64_t larger = std::max(source->size, target->size);
    // Two empty files score 0, which also keeps the division below from dividing by zero.
    if (larger == 0) return 0;
    // Taking the smaller count per hash means repeats count only as often as both sides have them:
    // a 5-byte line three times here and once there shares 5 bytes. If the larger file has 20
    // bytes, the score is 5 * 100 / 20 = 25.
    std::uint64_t shared = 0;
    for (const auto& [hash, bytes] : source->bytes_by_hash)
        if (auto it = target->bytes_by_hash.find(hash); it != target->bytes_by_hash.end())
            shared += std::min(bytes, it->second);
    *score = static_cast<int>(shared * 100 / larger);
    return 0;
}

}  // namespace

const git_diff_similarity_metric& git_similarity_metric() {
    static const git_diff_similarity_metric metric{file_signature, buffer_signature, free_signature, similarity,
                                                   nullptr};
    return metric;
}

}  // namespace lurvik
