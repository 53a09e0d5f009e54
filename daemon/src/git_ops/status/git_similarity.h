#pragma once
// How alike two files are, scored as git scores a rename: the bytes of the pieces (lines, or 64
// bytes where lines are longer) the two files have in common, against the larger file. libgit2's
// own measure calls a small file twice the size of another a rename of it, and gives a file it
// takes for binary no content at all, where git scores both.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace lurvik {

// Scores are in git's units: kMaxScore is the same content.
inline constexpr int kMaxScore = 60000;
// What git asks of a rename by default: half of the larger file.
inline constexpr int kDefaultRenameScore = kMaxScore / 2;

// A file's pieces: the bytes of content per piece hash, in hash order.
struct SimilaritySignature {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> bytes_by_hash;
};

// `text`: a CR before LF counts for nothing (a file converted to CRLF is still the same file).
SimilaritySignature similarity_signature(std::string_view bytes, bool text);

// Whether two files of these sizes are too far apart to reach `minimum_score`: git weighs no
// further then.
bool sizes_rule_out(std::uint64_t a, std::uint64_t b, int minimum_score);

// The score of two files of these sizes and signatures (in kMaxScore units).
int similarity_score(const SimilaritySignature& a, std::uint64_t a_size, const SimilaritySignature& b,
                     std::uint64_t b_size);

}  // namespace lurvik
