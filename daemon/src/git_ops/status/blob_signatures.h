#pragma once
// The similarity signatures of blobs weighed for renames, kept by object id within a bound on
// memory: a blob's content never changes, and the status, its map and the review each pair the
// same staged renames, so a file moved and edited is read and cut into pieces once.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "git_ops/status/git_similarity.h"

namespace lurvik {

// A blob's signature and how it was read.
struct BlobSignature {
    git_oid id{};
    bool binary = false;
    std::shared_ptr<const SimilaritySignature> signature;
};

// The signature of blob `id` of `repo`, weighed as binary when `binary` says so, else (none) as
// git decides without attributes: binary when a NUL byte is among its first bytes. None when the
// blob cannot be read.
std::optional<BlobSignature> blob_signature(git_repository* repo, const git_oid& id, std::optional<bool> binary);

// similarity_score of two blobs of these sizes, kept for the pair.
int blob_similarity_score(const BlobSignature& a, std::uint64_t a_size, const BlobSignature& b, std::uint64_t b_size);

}  // namespace lurvik
