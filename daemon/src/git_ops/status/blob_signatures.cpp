/*
 * Gives the similarity signature of a blob and the score of two signatures, keeping earlier
 * results in memory for the whole process. Three stores work together: one remembers whether a
 * blob's content is binary, one holds signatures under id and kind, and one holds the scores of
 * pairs. A lookup settles the kind first, then tries the kept signature, and reads the blob only
 * when either is unknown. Each store locks its own mutex just for its own access, so the computing
 * itself runs unlocked.
 */
#include "git_ops/status/blob_signatures.h"

#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "git_ops/diff/delta_patch.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace {

// About the pieces of 100 files of 3 MB on one line.
constexpr std::size_t kKeptBytes = 64u << 20;

// The kind is part of the key because one blob gives different signatures when read as text and as
// binary.
struct Key {
    git_oid id;
    bool binary;
    bool operator==(const Key& o) const { return binary == o.binary && git_oid_equal(&id, &o.id) != 0; }
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::size_t h = k.binary ? 1 : 0;
        for (std::size_t i = 0; i < sizeof(h); ++i) h = (h << 8) ^ k.id.id[i];
        return h;
    }
};

std::size_t kept_size(const SimilaritySignature& sig) {
    return sizeof(sig) + sig.bytes_by_hash.size() * sizeof(sig.bytes_by_hash[0]);
}

// Least recently used first out.
class KeptSignatures {
public:
    std::shared_ptr<const SimilaritySignature> find(const Key& key) {
        const std::lock_guard lock(mutex_);
        auto it = by_key_.find(key);
        if (it == by_key_.end()) return nullptr;
        // Moves the entry to the most recently used end; splicing a list keeps its iterators
        // valid, so the map needs no update.
        order_.splice(order_.end(), order_, it->second);
        return it->second->second;
    }
    void keep(const Key& key, std::shared_ptr<const SimilaritySignature> sig) {
        const std::size_t size = kept_size(*sig);
        // A signature above the whole budget is not kept: it would push out all the others and
        // still not fit.
        if (size > kKeptBytes) return;
        const std::lock_guard lock(mutex_);
        // Two threads may have computed the same signature at once; the second is dropped here, so
        // its size is not counted twice.
        if (by_key_.contains(key)) return;
        // With 60 MB held and 10 MB coming, entries leave from the front until at most 54 MB
        // remain. A caller still holding an evicted signature keeps it alive through its shared
        // pointer.
        while (bytes_ + size > kKeptBytes && !order_.empty()) {
            bytes_ -= kept_size(*order_.front().second);
            // The map entry goes before the list node, whose key is needed to find it.
            by_key_.erase(order_.front().first);
            order_.pop_front();
        }
        order_.emplace_back(key, std::move(sig));
        by_key_.emplace(key, std::prev(order_.end()));
        bytes_ += size;
    }

private:
    using Entry = std::pair<Key, std::shared_ptr<const SimilaritySignature>>;
    std::mutex mutex_;
    std::list<Entry> order_;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> by_key_;
    std::size_t bytes_ = 0;
};

KeptSignatures& kept() {
    static KeptSignatures signatures;
    return signatures;
}

// Whether git calls each blob binary by its content (a NUL byte among its first bytes), for the
// blobs whose attributes leave it to the content: known, the kept signature is found unread.
class ContentKinds {
public:
    std::optional<bool> find(const git_oid& id) {
        const std::lock_guard lock(mutex_);
        auto it = binary_.find({id, false});
        if (it == binary_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const git_oid& id, bool binary) {
        const std::lock_guard lock(mutex_);
        // A full store is emptied at once rather than by age; what is lost is only worked out
        // again.
        if (binary_.size() >= kKeptKinds) binary_.clear();
        // The flag in this key is a fixed false, here and in the lookup; the blob's kind is the
        // mapped value.
        binary_.emplace(Key{id, false}, binary);
    }

private:
    static constexpr std::size_t kKeptKinds = 1u << 18;  // about 12 MB at most
    std::mutex mutex_;
    std::unordered_map<Key, bool, KeyHash> binary_;
};

ContentKinds& content_kinds() {
    static ContentKinds kinds;
    return kinds;
}

// The scores of pairs already weighed: a matrix of sources and destinations weighed again for
// the map and the review costs lookups only.
struct PairKey {
    Key a, b;
    bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};
struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const {
        // The factor makes the order of the pair count, and keeps a pair of equal keys from
        // cancelling to zero.
        return KeyHash{}(k.a) * 31 ^ KeyHash {}(k.b);
    }
};
class KeptScores {
public:
    std::optional<int> find(const PairKey& key) {
        const std::lock_guard lock(mutex_);
        auto it = scores_.find(key);
        if (it == scores_.end()) return std::nullopt;
        return it->second;
    }
    void keep(const PairKey& key, int score) {
        const std::lock_guard lock(mutex_);
        if (scores_.size() >= kKeptScores) scores_.clear();
        scores_.emplace(key, score);
    }

private:
    static constexpr std::size_t kKeptScores = 1u << 18;  // about 20 MB at most
    std::mutex mutex_;
    std::unordered_map<PairKey, int, PairKeyHash> scores_;
};

KeptScores& kept_scores() {
    static KeptScores scores;
    return scores;
}

}  // namespace

std::optional<BlobSignature> blob_signature(git_repository* repo, const git_oid& id, std::optional<bool> binary) {
    // A kind given by the caller wins over the content; the store is asked only when none was
    // given.
    if (!binary) binary = content_kinds().find(id);
    if (binary)
        if (auto found = kept().find({id, *binary})) return BlobSignature{id, *binary, std::move(found)};
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &id) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const GitBlob blob(raw);
    // The view points into the blob's own memory, so the blob must stay open until the signature
    // is made.
    const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(raw)),
                                 static_cast<std::size_t>(git_blob_rawsize(raw)));
    if (!binary) {
        // A blob shorter than the probe is searched whole, and an empty one counts as text.
        binary = bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos;
        // Only a kind found from the content is kept; one the caller gave says nothing about the
        // bytes.
        content_kinds().keep(id, *binary);
    }
    auto sig = std::make_shared<const SimilaritySignature>(similarity_signature(bytes, !*binary));
    kept().keep({id, *binary}, sig);
    return BlobSignature{id, *binary, std::move(sig)};
}

int blob_similarity_score(const BlobSignature& a, std::uint64_t a_size, const BlobSignature& b, std::uint64_t b_size) {
    // The sizes are not part of the key, so they must be those of the two blobs: a pair seen
    // before returns its first score whatever sizes are passed. The order counts too, so (a, b)
    // and (b, a) are kept apart.
    const PairKey key{{a.id, a.binary}, {b.id, b.binary}};
    if (auto score = kept_scores().find(key)) return *score;
    const int score = similarity_score(*a.signature, a_size, *b.signature, b_size);
    kept_scores().keep(key, score);
    return score;
}

}  // namespace lurvik
