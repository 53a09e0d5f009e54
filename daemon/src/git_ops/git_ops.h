#pragma once
// The git engine's reading side: repository status, the status map, quick repository
// facts, and file diffs cut into hunks with their identities. Calls given a workspace root open
// the repository anew and release it before returning; others use the open repository given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/disk_hash.h"
#include "error/error.h"
#include "git_ops/delta_patch.h"
#include "git_ops/git_repo.h"
#include "git_ops/parallel_workdir_diff.h"
#include "git_ops/staged_renames.h"
#include "git_ops/status_map.h"
#include "protocol/git.h"

namespace lurvik {

// Hunk identities marked reviewed (for one file under one baseline, or for every file).
using ReviewedSet = std::unordered_set<std::string>;

// ---- repository access and status

// Tree of the commit HEAD resolves to; none when HEAD is unborn or unreadable.
std::optional<GitTree> head_tree(git_repository* repo);
// Short branch name, "detached@{7 hex}", "main (unborn)", or none.
std::optional<std::string> resolve_branch_name(git_repository* repo);

struct RepoMeta {
    bool is_repo = false;
    std::optional<std::string> branch;
};
// Never fails: no repository gives {false, none}.
RepoMeta quick_repo_meta(const std::filesystem::path& path);

// No repository gives the empty summary (is_repo false), not an error.
Result<proto::git::GitStatusSummary> git_status(const std::filesystem::path& root);
// The same from an open repository.
Result<proto::git::GitStatusSummary> git_status(git_repository* repo);
// The two halves of a status: the quick facts about HEAD (branch, commit, ahead/behind) and
// the staged and unstaged rows (the unstaged ones on several threads for a large index).
void read_status_head(git_repository* repo, proto::git::GitStatusSummary& out);
VoidResult read_status_changes(git_repository* repo, proto::git::GitStatusSummary& out,
                               const WorkdirDiffOptions& options = {});

// The status map (see status_map.h); never fails. From a root below the repository's top, the
// root's own files named from it (workspace_paths.h).
StatusMap collect_status_map(const std::filesystem::path& root);
StatusMap collect_status_map(git_repository* repo);
// The same, or the error that kept git from listing the status.
Result<StatusMap> read_status_map(git_repository* repo);
// The status list the map is read from: index and working tree, untracked files recursed; the
// map pairs staged renames as git does (staged_renames.h). A file moved in the working tree alone
// is a deleted one and an untracked one, as git shows it (pairing them would also hash every
// untracked file whole). Ignored entries are listed (ignored folders not recursed) only for the
// untracked folders holding a repository that libgit2 takes for ignored (nested_repos.h).
inline constexpr unsigned kStatusMapFlags =
    GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_INCLUDE_IGNORED;
// The one status the map gives a path with these git status flags (none for a clean one).
std::optional<proto::git::GitFileStatus> status_by_priority(unsigned flags);

// Puts a path's status flags (renames already paired) into `map` as git lists them.
void list_in_status_map(StatusMap& map, const std::string& path, unsigned flags);

// One row per delta (each `listed` takes, when given), in delta order, with line counts from each
// delta's patch. A delta whose stored side names an object `repo` lacks is listed as git lists it,
// without counts.
using DeltaFilter = std::function<bool(const git_diff_delta*)>;
Result<std::vector<proto::git::GitChangedFile>> changed_files_from_diff(git_repository* repo, git_diff* diff,
                                                                        bool staged, const DiffNewSide& new_source,
                                                                        const DeltaFilter& listed = {});

// changed_files_from_diff with the renames found among the diff's added and deleted deltas: a
// rename's two ends as one row, listed by path.
Result<std::vector<proto::git::GitChangedFile>> changed_files_with_renames(git_repository* repo, git_diff* diff,
                                                                           bool staged, const RenameEnds& ends,
                                                                           const StagedRenames& renames);

// Delta kind to file status.
proto::git::GitFileStatus status_from_delta(git_delta_t kind);

// Whether a FIFO, a socket or a device stands at `path` (links not followed). Git stores none
// of these, and opening one may block or act on a device.
bool is_special_entry(const std::filesystem::path& path);

// Whether the working-tree side of a delta libgit2 gives as deleted is such an entry standing
// in a tracked file's place. libgit2 passes those over; git lists the file modified, with no
// lines (it cannot read them).
bool special_entry_in_workdir(git_repository* repo, const git_diff_delta* delta);

// Whether a path a diff gives as deleted is, as git lists it, also an untracked file: taken from
// the index while its file (or link) stays in the working tree, not ignored.
bool untracked_beside_deletion(git_repository* repo, const git_diff_delta* delta);

// ---- file diffs and hunks

enum class DiffMode : int { Workdir = 0, Staged = 1, Head = 2 };

// The diff route's choice: `scope` "workdir"/"staged"/"head" (exact) wins, then the
// `staged` flag, then a given baseline (even empty) selects Head; else Workdir.
DiffMode diff_mode_for_query(const std::optional<std::string>& scope, std::optional<bool> staged, bool baseline_given);

// The diff of one file: in `mode`, or for `commit_sha` against its first parent when given.
// A hunk is flagged reviewed when its identity is in `reviewed`. A side above the file preview
// limit is not sent: the payload then holds the sides' sizes (`too_large`) and no hunks.
Result<proto::git::FileDiffPayload> file_diff(const ReviewedSet& reviewed, const std::filesystem::path& root,
                                              std::string_view path, DiffMode mode, std::string_view baseline,
                                              const std::optional<std::string>& commit_sha);
// The same from an open repository holding `root`.
Result<proto::git::FileDiffPayload> file_diff(const ReviewedSet& reviewed, git_repository* repo,
                                              const std::filesystem::path& root, std::string_view path, DiffMode mode,
                                              std::string_view baseline, const std::optional<std::string>& commit_sha);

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

// Each gives (text, binary) by the text rule; any failure gives ("", false).
std::pair<std::string, bool> read_blob_from_tree(git_repository* repo, git_tree* tree, std::string_view path);
std::pair<std::string, bool> read_blob_from_index(git_repository* repo, git_index* index, std::string_view path);
// A working-tree file above the repository's big-file threshold is binary, unread.
std::pair<std::string, bool> read_workdir_text(git_repository* repo, const std::filesystem::path& root,
                                               std::string_view path);

// "" or "HEAD" gives HEAD's tree (none while HEAD is unborn); other text is parsed as a
// revision and must resolve to something with a tree: a misspelt baseline would otherwise
// show every file as new, and a hunk action on such a "new file" would act on the whole file.
Result<std::optional<GitTree>> resolve_baseline_tree(git_repository* repo, std::string_view baseline);

// Delta path decoded as UTF-8 (lossy; a backslash is a byte of a name like any other); none when absent.
std::optional<std::string> decode_delta_path(const char* raw);

}  // namespace lurvik
