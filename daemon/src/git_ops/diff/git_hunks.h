#pragma once
// The hunks of a file diff: cut from libgit2's patches, named by their content hash, or tallied
// without their lines.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/disk_hash.h"
#include "error/error.h"
#include "git_ops/diff/delta_patch.h"
#include "protocol/git.h"

namespace lurvik {

// Hunk identities marked reviewed (for one file under one baseline, or for every file).
using ReviewedSet = std::unordered_set<std::string>;

struct ExtractedHunks {
    std::optional<std::string> old_path;
    bool is_binary = false;
    std::vector<proto::git::DiffHunk> hunks;
};
// The hunks of every delta of `diff` whose new-side (else old-side) path equals `path`. Each
// hunk's patch and id name the file `shown` (the path as the client names it, `path` when
// empty); its identity is hashed from `path`, as the review's tallies are.
Result<ExtractedHunks> extract_hunks_from_diff(git_diff* diff, std::string_view path, const ReviewedSet& reviewed,
                                               const DiffNewSide& new_source, std::string_view shown = {});

// Hunks of delta `index` of `diff` for `path`, appended to `out`. Generates the patch
// once; the building block of extract_hunks_from_diff.
VoidResult append_delta_hunks(git_diff* diff, std::size_t index, std::string_view path, const ReviewedSet& reviewed,
                              const DiffNewSide& new_source, ExtractedHunks& out, std::string_view shown = {});

// What the review keeps of a hunk: its identity and line counts, not its lines.
struct HunkTally {
    std::string hunk_hash;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    bool operator==(const HunkTally&) const = default;
};
struct TalliedHunks {
    bool is_binary = false;
    std::vector<HunkTally> hunks;
};
// The tallies of the hunks append_delta_hunks gives, appended to `out`: the patch's lines are
// read once and none is kept, so a file costs its patch alone while it is read.
VoidResult tally_delta_hunks(git_diff* diff, std::size_t index, std::string_view path, const DiffNewSide& new_source,
                             TalliedHunks& out);

// Lower-case hex SHA-256 of path, "\n", body.
std::string compute_hunk_hash(std::string_view path, std::string_view body);

// The text a hunk's identity is hashed from: each added or deleted line as its marker
// ('+' or '-'), its text without the line ending and a line feed; context lines do not count.
// Hashed as the lines come, so a hunk of any size costs a small buffer.
class HunkIdentity {
public:
    explicit HunkIdentity(std::string_view path);
    void add_changed_line(char marker, std::string_view text);
    // compute_hunk_hash of the path and the lines added so far; ends the identity.
    std::string hash();

private:
    Sha256 sha_;
    std::string pending_;
};

// The single all-added hunk of a text that is new in full; none for the empty text. Its patch
// and id name `shown` (`path` when empty).
std::vector<proto::git::DiffHunk> synthesize_untracked_hunk(std::string_view path, std::string_view text,
                                                            const ReviewedSet& reviewed, std::string_view shown = {});
// Its tally, without its lines.
std::optional<HunkTally> tally_untracked_text(std::string_view path, std::string_view text);

// (text, binary): binary when a NUL occurs in the first 8192 bytes or the bytes are not UTF-8.
std::pair<std::string, bool> bytes_to_text(std::string_view bytes);

}  // namespace lurvik
