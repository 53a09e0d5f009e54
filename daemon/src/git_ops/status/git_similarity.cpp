/*
 * Cuts content into pieces, each ended by a line feed or at 64 bytes, and sums the bytes per piece
 * hash into a signature. Two signatures are then scored by the bytes they share against the larger
 * size, in one walk that relies on both being in hash order. The size test needs no content, so a
 * hopeless pair can be dropped before either file is cut up.
 */
#include "git_ops/status/git_similarity.h"

#include <algorithm>

namespace lurvik {

namespace {

constexpr std::uint32_t kHashBase = 107927;
constexpr unsigned kLongestPiece = 64;

}  // namespace

SimilaritySignature similarity_signature(std::string_view bytes, bool text) {
    // Hashes are below kHashBase: counted in place, they come out in hash order.
    std::vector<std::uint64_t> by_hash(kHashBase);
    std::size_t distinct = 0;
    const auto count = [&](std::uint32_t hash, unsigned n) {
        if (by_hash[hash] == 0) ++distinct;
        by_hash[hash] += n;
    };
    std::uint32_t accum1 = 0, accum2 = 0;
    unsigned n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Skipped before it is hashed or counted, so "a\r\n" and "a\n" both give one piece of 2
        // bytes.
        if (text && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        // Kept because accum1 is overwritten first: the two words turn left by 7 bits as one
        // 64-bit value.
        const std::uint32_t old1 = accum1;
        accum1 = (accum1 << 7) ^ (accum2 >> 25);
        accum2 = (accum2 << 7) ^ (old1 >> 25);
        accum1 += c;
        if (++n < kLongestPiece && c != '\n') continue;
        count((accum1 + accum2 * 0x61) % kHashBase, n);
        n = 0;
        accum1 = accum2 = 0;
    }
    if (n > 0) count((accum1 + accum2 * 0x61) % kHashBase, n);
    SimilaritySignature sig;
    sig.bytes_by_hash.reserve(distinct);
    for (std::uint32_t h = 0; h < kHashBase; ++h)
        if (by_hash[h] != 0) sig.bytes_by_hash.emplace_back(h, by_hash[h]);
    return sig;
}

bool sizes_rule_out(std::uint64_t a, std::uint64_t b, int minimum_score) {
    const std::uint64_t larger = std::max(a, b);
    const std::uint64_t apart = larger - std::min(a, b);
    // At a minimum of 30000, sizes 100 and 40 are ruled out (3000000 < 3600000), while 100 and 50
    // are not (3000000 on both sides).
    return larger * static_cast<std::uint64_t>(kMaxScore - minimum_score) < apart * kMaxScore;
}

int similarity_score(const SimilaritySignature& a, std::uint64_t a_size, const SimilaritySignature& b,
                     std::uint64_t b_size) {
    const std::uint64_t larger = std::max(a_size, b_size);
    if (larger == 0 || b_size == 0) return 0;
    // Both in hash order: one walk.
    std::uint64_t shared = 0;
    auto i = a.bytes_by_hash.begin();
    auto j = b.bytes_by_hash.begin();
    while (i != a.bytes_by_hash.end() && j != b.bytes_by_hash.end()) {
        if (i->first < j->first) {
            ++i;
        } else if (j->first < i->first) {
            ++j;
        } else {
            shared += std::min(i->second, j->second);
            ++i;
            ++j;
        }
    }
    return static_cast<int>(shared * kMaxScore / larger);
}

}  // namespace lurvik
