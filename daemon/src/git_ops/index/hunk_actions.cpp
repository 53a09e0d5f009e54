// Acting on one hunk of a file: staging it, unstaging it or discarding it, as git applies it.
#include "git_ops/index/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "base/disk_hash.h"
#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/safe_path.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/delta_patch.h"
#include "git_ops/diff/hunk_patch.h"
#include "git_ops/index/clean_filter.h"
#include "git_ops/index/set_aside_entry.h"
#include "git_ops/index/staging_steps.h"
#include "git_ops/repository/filter_process_scope.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/index_lock.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/repository/skip_worktree.h"
#include "git_ops/repository/sparse_patterns.h"
#include "git_ops/repository/working_file_blob.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/staged_diff.h"
#include "git_ops/status/staged_renames.h"

namespace lurvik {
namespace fs = std::filesystem;
using proto::git::HunkActionKind;
using proto::git::HunkActionReq;
using proto::git::HunkActionResp;
using namespace staging;

namespace {

DaemonError only_part_staged() {
    return DaemonError::bad_request(
        "only part of this hunk is staged, or none of it: nothing was unstaged; unstage the whole file instead");
}

bool bytes_need_server_hunk(const std::optional<std::string>& bytes) {
    return bytes && (bytes->find('\r') != std::string::npos || !is_valid_utf8(*bytes));
}

// The hunks libgit2 itself produces for one file, with their exact bytes.
Result<std::vector<PatchHunk>> library_hunks(git_repository* repo, git_index* index, const std::string& path,
                                             bool staged_side) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    std::string spec = path;
    char* spec_ptr = spec.data();
    opts.pathspec = {&spec_ptr, 1};
    git_diff* raw = nullptr;
    if (staged_side) {
        auto tree = head_tree(repo);
        if (git_diff_tree_to_index(&raw, repo, tree ? tree->get() : nullptr, index, &opts) != 0)
            return unexpected(from_git_error());
    } else {
        const SkippedEntries skipped(repo, index);
        skipped.apply(opts);
        if (git_diff_index_to_workdir(&raw, repo, index, &opts) != 0) return unexpected(from_git_error());
    }
    GitDiff diff(raw);
    const auto new_side = staged_side ? DiffNewSide::stored(repo) : DiffNewSide::working_tree(repo, opts);
    std::vector<PatchHunk> out;
    for (std::size_t d = 0; d < git_diff_num_deltas(diff.get()); ++d) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), d);
        const char* np = delta->new_file.path;
        const char* op = delta->old_file.path;
        if (!((np && path == np) || (op && path == op))) continue;
        auto patch = delta_patch(diff.get(), d, new_side);
        if (!patch) return unexpected(std::move(patch).error());
        if (patch->get() == nullptr) continue;
        for (std::size_t h = 0; h < git_patch_num_hunks(patch->get()); ++h) {
            const git_diff_hunk* gh = nullptr;
            std::size_t n = 0;
            if (git_patch_get_hunk(&gh, &n, patch->get(), h) != 0) return unexpected(from_git_error());
            PatchHunk hunk;
            hunk.old_start = static_cast<std::uint32_t>(gh->old_start);
            hunk.old_lines = static_cast<std::uint32_t>(gh->old_lines);
            hunk.new_start = static_cast<std::uint32_t>(gh->new_start);
            hunk.new_lines = static_cast<std::uint32_t>(gh->new_lines);
            for (std::size_t l = 0; l < n; ++l) {
                const git_diff_line* gl = nullptr;
                if (git_patch_get_line_in_hunk(&gl, patch->get(), h, l) != 0) return unexpected(from_git_error());
                std::string text(gl->content, gl->content_len);
                if (text.ends_with('\n')) text.pop_back();
                switch (gl->origin) {
                    case GIT_DIFF_LINE_CONTEXT:
                        hunk.lines.push_back({PatchLineKind::Context, std::move(text), false});
                        break;
                    case GIT_DIFF_LINE_ADDITION:
                        hunk.lines.push_back({PatchLineKind::Addition, std::move(text), false});
                        break;
                    case GIT_DIFF_LINE_DELETION:
                        hunk.lines.push_back({PatchLineKind::Deletion, std::move(text), false});
                        break;
                    case GIT_DIFF_LINE_CONTEXT_EOFNL:
                    case GIT_DIFF_LINE_ADD_EOFNL:
                    case GIT_DIFF_LINE_DEL_EOFNL:
                        if (!hunk.lines.empty()) hunk.lines.back().no_newline = true;
                        break;
                    default: break;
                }
            }
            out.push_back(std::move(hunk));
        }
    }
    return out;
}

// Replaces each of the client's hunks by libgit2's own hunk with the same identity, so
// carriage returns and bytes that are not UTF-8 reach the index and the file unchanged.
Result<FilePatch> with_library_hunks(git_repository* repo, git_index* index, const std::string& path, FilePatch patch,
                                     bool staged_side, std::string_view client_path) {
    auto candidates = library_hunks(repo, index, path, staged_side);
    if (!candidates) return unexpected(std::move(candidates).error());
    std::vector<std::string> hashes;
    for (const auto& c : *candidates) hashes.push_back(hunk_hash(path, c));
    for (auto& h : patch.hunks) {
        const std::string want = hunk_hash(path, h);
        const PatchHunk* best = nullptr;
        std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < candidates->size(); ++i) {
            if (hashes[i] != want) continue;
            const auto& c = (*candidates)[i];
            const std::int64_t distance = std::llabs(static_cast<std::int64_t>(c.old_start) - h.old_start) +
                                          std::llabs(static_cast<std::int64_t>(c.new_start) - h.new_start);
            if (distance < best_distance) {
                best = &c;
                best_distance = distance;
            }
        }
        if (best == nullptr)
            return unexpected(DaemonError::bad_request(fmt::format(
                "hunk does not match the current diff of {} (a file with carriage returns or bytes that are not "
                "UTF-8 takes only its own current hunks)",
                client_path)));
        h = *best;
    }
    return patch;
}

std::string mode_text(std::uint32_t mode) { return fmt::format("{:06o}", mode); }

// libgit2 writes the mode the patch states, 100644 when it states none, and the patches the
// daemon hands out always say 100644: without this an executable file would lose its
// executable bit on every hunk action. The mode kept is the one of the entry the patch
// rewrites (a file recreated by a discard gets its index mode back).
void keep_file_mode(FilePatch& patch, git_index* index, const Target& target, bool to_workdir,
                    std::optional<std::uint32_t> restored_mode) {
    const git_index_entry* entry = git_index_get_bypath(index, target.index_path.c_str(), 0);
    std::optional<std::uint32_t> mode;
    if (entry != nullptr) mode = entry->mode;
    struct stat st {};
    if (to_workdir && ::lstat(target.literal.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) mode = GIT_FILEMODE_LINK;
        else if (S_ISREG(st.st_mode)) mode = (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    }
    const auto starts = [&](std::string_view prefix) {
        return std::any_of(patch.mode_lines.begin(), patch.mode_lines.end(),
                           [&](const std::string& m) { return m.starts_with(prefix); });
    };
    if (patch.old_path && patch.new_path && mode) {
        // An unchanged mode travels on the "index" line, as git writes it.
        if (!starts("old mode") && !starts("new mode") && !starts("index "))
            patch.mode_lines.push_back("index 0000000..0000000 " + mode_text(*mode));
    } else if (!patch.old_path && restored_mode) {
        for (auto& m : patch.mode_lines)
            if (m.starts_with("new file mode")) m = "new file mode " + mode_text(*restored_mode);
    }
}

// Whether the index holds the file as HEAD does (an untracked file: in neither): then no hunk of it
// is staged, and an Unstage has nothing to act on.
bool nothing_staged(git_repository* repo, git_index* index, const std::string& path) {
    const git_index_entry* staged = git_index_get_bypath(index, path.c_str(), 0);
    auto head = head_entry(repo, path);
    if (staged == nullptr || !head) return staged == nullptr && !head;
    return git_oid_equal(&staged->id, git_tree_entry_id(head->get())) != 0 &&
           staged->mode == static_cast<std::uint32_t>(git_tree_entry_filemode(head->get()));
}

// A hunk that adds the whole file is acted on as the whole file only where the file really is
// new on the side the action reads: Stage and Discard a file the index lacks, Unstage a file
// HEAD lacks. Anywhere else such a hunk comes from a stale view or another baseline, and the
// whole-file road would stage, unstage or delete content the hunk never showed.
VoidResult refuse_whole_file_hunk(git_repository* repo, git_index* index, const Target& target,
                                  const HunkActionReq& request) {
    std::size_t pos = 0;
    const bool in_index = git_index_find(&pos, index, target.index_path.c_str()) == 0;
    const bool in_head = head_entry(repo, target.index_path).has_value();
    const bool tracked_on_read_side = request.action == HunkActionKind::Unstage ? in_head : in_index;
    if (!tracked_on_read_side) return Ok{};
    return unexpected(DaemonError::bad_request(
        fmt::format("the hunk adds '{}' as a new file, but the file is already {}; act on the whole file instead",
                    request.path, request.action == HunkActionKind::Unstage ? "in HEAD" : "in the index")));
}

// The working file as a one-entry index of its blob (through its clean filters): what a write of
// the hunk's result compares the file with. `working_text`: the file as the hunks were placed in it
// (a link's target), when already read.
Result<GitIndex> working_file_index(git_repository* repo, const Target& target,
                                    const std::optional<std::string>& working_text) {
    git_index* raw_pre = nullptr;
    if (git_index_new(&raw_pre) != 0) return unexpected(from_git_error());
    GitIndex preimage(raw_pre);
    if (struct stat st{}; ::lstat(target.literal.c_str(), &st) == 0) {
        git_index_entry e{};
        e.path = target.index_path.c_str();
        e.mode = S_ISLNK(st.st_mode)      ? GIT_FILEMODE_LINK
                 : (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE
                                          : GIT_FILEMODE_BLOB;
        if (working_text) {
            if (git_blob_create_from_buffer(&e.id, repo, working_text->data(), working_text->size()) != 0)
                return unexpected(from_git_error());
        } else if (S_ISLNK(st.st_mode)) {
            if (git_blob_create_from_workdir(&e.id, repo, target.index_path.c_str()) != 0)
                return unexpected(from_git_error());
        } else if (auto blob = working_file_blob(repo, target.index_path); blob) {
            e.id = *blob;
        } else {
            return unexpected(std::move(blob).error());
        }
        if (git_index_add(preimage.get(), &e) != 0) return unexpected(from_git_error());
    }
    return preimage;
}

// Writes the postimage's entry to the working file (through the smudge filters, the index
// untouched), with the file named by an escaped pathspec: git_apply's own checkout reads the name
// as a pattern and unescapes a backslash, so "a\b" would be taken for "ab" and nothing written.
VoidResult check_out_entry(git_repository* repo, git_index* preimage, git_index* postimage, const Target& target) {
    std::vector<std::string> specs;
    add_literal_pathspecs(specs, target.index_path, false);
    std::vector<char*> ptrs;
    for (auto& spec : specs) ptrs.push_back(spec.data());
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    // Forced: a safe checkout refuses while any other path of the index is unmerged, where git's
    // checkout -p writes this one. The baseline is the file as just read, so nothing else is lost.
    opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_WRITE_INDEX | GIT_CHECKOUT_DONT_UPDATE_INDEX;
    opts.baseline_index = preimage;
    opts.paths = {ptrs.data(), ptrs.size()};
    if (git_checkout_index(repo, postimage, &opts) != 0) return unexpected(from_git_error());
    return Ok{};
}

// Writes the patch's result to the working file as git_apply does (the file read through the clean
// filters, the result written through the smudge filters, the index untouched).
VoidResult apply_to_working_file(git_repository* repo, git_diff* diff, const Target& target,
                                 const std::optional<std::string>& working_text) {
    auto preimage = working_file_index(repo, target, working_text);
    if (!preimage) return unexpected(std::move(preimage).error());
    git_oid tree_id;
    git_tree* raw_tree = nullptr;
    if (git_index_write_tree_to(&tree_id, preimage->get(), repo) != 0 ||
        git_tree_lookup(&raw_tree, repo, &tree_id) != 0)
        return unexpected(from_git_error());
    GitTree tree(raw_tree);
    git_index* raw_post = nullptr;
    if (git_apply_to_tree(&raw_post, repo, tree.get(), diff, nullptr) != 0) return unexpected(from_git_error());
    GitIndex postimage(raw_post);
    return check_out_entry(repo, preimage->get(), postimage.get(), target);
}

// The mode a patch gives its file: its "new mode" line's, or the one its "index" line keeps.
std::optional<std::uint32_t> patch_mode(const FilePatch& patch) {
    for (const auto& m : patch.mode_lines) {
        std::string_view line = m;
        if (line.starts_with("new mode ")) line.remove_prefix(9);
        else if (line.starts_with("index ") && line.rfind(' ') > 6) line.remove_prefix(line.rfind(' ') + 1);
        else continue;
        std::uint32_t mode = 0;
        for (const char c : line) {
            if (c < '0' || c > '7') return std::nullopt;
            mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
        }
        return mode;
    }
    return std::nullopt;
}

// Puts a result made here where git_apply would put it: in the index (an entry without stat data,
// as git apply --cached leaves it) or in the working file.
VoidResult put_result(git_repository* repo, const Target& target, const FilePatch& patch, const std::string& result,
                      bool to_workdir, const std::optional<std::string>& working_text) {
    git_oid blob;
    if (git_blob_create_from_buffer(&blob, repo, result.data(), result.size()) != 0)
        return unexpected(from_git_error());
    if (to_workdir) {
        auto preimage = working_file_index(repo, target, working_text);
        if (!preimage) return unexpected(std::move(preimage).error());
        const git_index_entry* now = git_index_get_bypath(preimage->get(), target.index_path.c_str(), 0);
        git_index* raw_post = nullptr;
        if (git_index_new(&raw_post) != 0) return unexpected(from_git_error());
        GitIndex postimage(raw_post);
        git_index_entry e{};
        e.path = target.index_path.c_str();
        e.mode = patch_mode(patch).value_or(now != nullptr ? now->mode : std::uint32_t{GIT_FILEMODE_BLOB});
        e.id = blob;
        if (git_index_add(postimage.get(), &e) != 0) return unexpected(from_git_error());
        return check_out_entry(repo, preimage->get(), postimage.get(), target);
    }
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    const git_index_entry* held = git_index_get_bypath(index->get(), target.index_path.c_str(), 0);
    git_index_entry e{};
    e.path = target.index_path.c_str();
    e.mode = patch_mode(patch).value_or(held != nullptr ? held->mode : std::uint32_t{GIT_FILEMODE_BLOB});
    e.id = blob;
    if (git_index_add(index->get(), &e) != 0 || git_index_write(index->get()) != 0) return unexpected(from_git_error());
    return Ok{};
}

VoidResult apply_hunk_patch(git_repository* repo, GitIndex index, const Target& target, const HunkActionReq& request,
                            ProcessRunner& processes) {
    // The patch must change exactly this file; the client may name it as sent or normalised.
    const std::string normal = fs_ops::normalise_path_text(request.path);
    auto parsed = parse_single_file_patch(request.hunk_patch, normal);
    if (!parsed && normal != request.path) {
        auto as_sent = parse_single_file_patch(request.hunk_patch, request.path);
        if (as_sent) parsed = std::move(as_sent);
    }
    if (!parsed) return unexpected(std::move(parsed).error());

    const bool to_workdir = request.action == HunkActionKind::Discard;
    const bool staged_side = request.action == HunkActionKind::Unstage;
    // libgit2 would open it to read and write it, and block on a FIFO.
    if (to_workdir && is_special_entry(target.literal)) return unexpected(not_a_file(request.path));
    if (auto present = sides_present(repo, index.get(), target.index_path, staged_side); !present) return present;
    // The text the patch is applied to, and the other side of the change.
    std::optional<std::string> target_text;
    std::optional<std::string> other_text;
    // The working file as its diff reads it: through its clean filters (end of line too, so that a
    // hunk is placed among the lines the diff counted).
    std::optional<std::string> working_raw;
    std::optional<std::string> working_text;
    if (request.action != HunkActionKind::Unstage) {
        working_raw = entry_bytes(repo, target.literal);
        working_text = working_raw;
        struct stat st {};
        if (working_raw && ::lstat(target.literal.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            if (auto cleaned = clean_filter_bytes(repo, target.index_path.c_str(), *working_text); !cleaned)
                return unexpected(std::move(cleaned).error());
    }
    if (request.action == HunkActionKind::Stage) {
        target_text = index_content(repo, index.get(), target.index_path);
        other_text = working_text;
    } else if (request.action == HunkActionKind::Unstage) {
        target_text = index_content(repo, index.get(), target.index_path);
        other_text = head_content(repo, target.index_path);
    } else {
        target_text = working_text;
        other_text = index_content(repo, index.get(), target.index_path);
    }

    FilePatch patch = std::move(*parsed);
    if (bytes_need_server_hunk(target_text) || bytes_need_server_hunk(other_text)) {
        auto exact =
            with_library_hunks(repo, index.get(), target.index_path, std::move(patch), staged_side, request.path);
        if (!exact) return unexpected(std::move(exact).error());
        patch = std::move(*exact);
    }
    if (request.action != HunkActionKind::Stage) patch = reversed_patch(patch);
    // A file that the action brings back gets the mode of the version it comes from.
    std::optional<std::uint32_t> restored_mode;
    if (request.action == HunkActionKind::Unstage) {
        restored_mode = head_mode(repo, target.index_path);
    } else if (const git_index_entry* e = git_index_get_bypath(index.get(), target.index_path.c_str(), 0)) {
        restored_mode = e->mode;
    }
    keep_file_mode(patch, index.get(), target, to_workdir, restored_mode);
    patch = place_hunks(std::move(patch), target_text.value_or(std::string()));

    // libgit2 matches no line holding a NUL (one past git's probe leaves the file text): the result
    // is made here, where git apply makes it.
    const auto holds_nul = [](const std::optional<std::string>& t) { return t && t->find('\0') != std::string::npos; };
    std::optional<std::string> own_result;
    if ((holds_nul(target_text) || holds_nul(other_text)) && patch.old_path && patch.new_path) {
        own_result = apply_placed(patch, target_text.value_or(std::string()));
        if (!own_result && staged_side) return unexpected(only_part_staged());
        if (!own_result)
            return unexpected(DaemonError::bad_request(
                fmt::format("the hunk does not apply to {} as it is now: nothing was changed", request.path)));
    }

    const std::string text = format_patch(patch, target.index_path);
    git_diff* raw = nullptr;
    if (git_diff_from_buffer(&raw, text.data(), text.size()) != 0) return unexpected(from_git_error());
    GitDiff diff(raw);
    index.reset();  // git_apply reads and writes the index itself
    // The write reads the file before it writes over it: a copy is kept to put back.
    std::optional<SetAsideEntry> kept;
    if (to_workdir) {
        auto copy = SetAsideEntry::copy(target.literal);
        if (!copy) return unexpected(std::move(copy).error());
        kept.emplace(std::move(*copy));
    }
    VoidResult applied = Ok{};
    if (own_result) {
        applied = put_result(repo, target, patch, *own_result, to_workdir, working_text);
    } else if (to_workdir) {
        applied = apply_to_working_file(repo, diff.get(), target, working_text);
    } else if (const int code = git_apply(repo, diff.get(), GIT_APPLY_LOCATION_INDEX, nullptr); code != 0) {
        DaemonError why = from_git_error();
        // The index lacks some of the lines the hunk adds: git's "hunk did not apply" names a patch
        // the user never saw.
        if (code == GIT_EAPPLYFAIL && staged_side) why = only_part_staged();
        applied = unexpected(std::move(why));
    }
    if (!applied) {
        if (kept)
            if (auto back = kept->put_back(); !back) return unexpected(std::move(back).error());
        return applied;
    }
    // A working file the write left as it was is said, never answered as discarded.
    if (kept && working_raw && entry_bytes(repo, target.literal) == working_raw) {
        if (auto back = kept->put_back(); !back) return unexpected(std::move(back).error());
        return unexpected(DaemonError::internal(
            fmt::format("nothing was discarded: the hunk could not be written to {}", request.path)));
    }
    if (kept) kept->drop();
    if (request.action == HunkActionKind::Stage) return clean_staged_hunk(repo, target, processes);
    return Ok{};
}

bool is_marked_intent(git_index* index, const std::string& path) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    return e != nullptr && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
}

// Whether the index or HEAD holds the path as a submodule's commit.
bool is_submodule_entry(git_repository* repo, git_index* index, const std::string& path) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (e != nullptr) return e->mode == GIT_FILEMODE_COMMIT;
    return head_mode(repo, path) == GIT_FILEMODE_COMMIT;
}

// The commit a "Subproject commit <id>" line of the patch names on the side `sign` marks.
std::optional<git_oid> subproject_commit(std::string_view patch, char sign) {
    const std::string prefix = std::string(1, sign) + "Subproject commit ";
    for (std::size_t at = 0; at < patch.size();) {
        const std::size_t end = std::min(patch.find('\n', at), patch.size());
        std::string_view line = patch.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(prefix)) continue;
        line.remove_prefix(prefix.size());
        git_oid id;
        if (line.size() < GIT_OID_HEXSZ || git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) != 0) {
            git_error_clear();
            return std::nullopt;
        }
        return id;
    }
    return std::nullopt;
}

// The commit checked out in the submodule's folder; none when the folder holds no repository.
std::optional<git_oid> checked_out_commit(const fs::path& folder) {
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const GitRepo inner(raw);
    git_oid id;
    if (git_reference_name_to_id(&id, raw, "HEAD") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return id;
}

// A submodule's one hunk is its commit: staged and unstaged whole, as git add -p and git reset -p
// act on it, its addition or removal too. git checkout -p leaves the commit checked out in the
// submodule as it is (it cannot remove the folder), so a discard of a moved commit changes nothing
// and says why; a discarded removal puts the empty folder back (with those above it), as git does.
VoidResult act_on_submodule_commit(git_repository* repo, const fs::path& root, const Target& target,
                                   const HunkActionReq& request, ProcessRunner& processes) {
    const auto from = subproject_commit(request.hunk_patch, '-');
    const auto to = subproject_commit(request.hunk_patch, '+');
    // The two commits the hunk shows must be the ones the action moves between.
    std::optional<git_oid> old_side, new_side;
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    const git_index_entry* held = git_index_get_bypath(index->get(), target.index_path.c_str(), 0);
    if (request.action == HunkActionKind::Unstage) {
        if (auto head = head_entry(repo, target.index_path)) old_side = *git_tree_entry_id(head->get());
        if (held != nullptr) new_side = held->id;
    } else {
        if (held != nullptr) old_side = held->id;
        if (entry_exists(target.literal)) new_side = checked_out_commit(target.literal);
    }
    const auto same = [](const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
        return a.has_value() == b.has_value() && (!a || git_oid_equal(&*a, &*b) != 0);
    };
    if (!(from || to) || !same(from, old_side) || !same(to, new_side))
        return unexpected(DaemonError::bad_request(
            fmt::format("the hunk does not show the submodule {}'s current commits: nothing was {}", request.path,
                        request.action == HunkActionKind::Stage     ? "staged"
                        : request.action == HunkActionKind::Unstage ? "unstaged"
                                                                    : "discarded")));
    if (request.action == HunkActionKind::Discard) {
        if (to || entry_exists(target.literal))
            return unexpected(DaemonError::bad_request(
                fmt::format("{} is a submodule: a discard does not move the commit checked out in it (check out the "
                            "recorded commit inside the submodule)",
                            request.path)));
        std::error_code ec;
        fs::create_directories(target.literal, ec);
        if (ec)
            return unexpected(
                DaemonError::internal(fmt::format("could not restore {}: {}", request.path, ec.message())));
        return Ok{};
    }
    index->reset();
    if (request.action == HunkActionKind::Stage) return stage_in(repo, root, {request.path}, processes);
    return unstage_in(repo, root, {request.path});
}

}  // namespace

Result<HunkActionResp> apply_hunk_action(const fs::path& root, const HunkActionReq& request, ProcessRunner& processes,
                                         Trash& trash) {
    const FilterProcessScope filters;
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return apply_hunk_action(repo->get(), root, request, processes, trash);
}

Result<HunkActionResp> apply_hunk_action(git_repository* repo, const fs::path& root, const HunkActionReq& request,
                                         ProcessRunner& processes, Trash& trash) {
    auto lock = IndexLock::acquire(repo);
    if (!lock) return unexpected(std::move(lock).error());
    auto wt = locate_worktree(repo, root);
    if (!wt) return unexpected(std::move(wt).error());
    auto target = confine(repo, *wt, root, request.path);
    if (!target) return unexpected(std::move(target).error());

    HunkActionResp resp;
    if (auto before = target->readable ? read_whole(repo, *target->readable) : std::nullopt;
        before && is_valid_utf8(*before))
        resp.previous_content = std::move(*before);
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    const unsigned status = status_of(repo, index.value().get(), *target);
    // git's patch modes see no change in a file git takes as its index holds it.
    if (const git_index_entry* held = git_index_get_bypath(index.value().get(), target->index_path.c_str(), 0);
        request.action != HunkActionKind::Unstage && git_leaves_alone(repo, held, target->literal)) {
        if (skips_worktree(held)) return unexpected(outside_sparse_checkout(request.path));
        return unexpected(DaemonError::from_git_message(
            fmt::format("'{}' is marked assume-unchanged: git sees no change in it to act on", request.path)));
    }
    if (request.action != HunkActionKind::Unstage)
        if (auto alike = encoding_kept_alike(repo, target->index_path, request.path); !alike)
            return unexpected(std::move(alike).error());
    const bool whole_new_file = is_new_file_patch(request.hunk_patch);
    if (whole_new_file) {
        if (auto r = refuse_whole_file_hunk(repo, index.value().get(), *target, request); !r)
            return unexpected(std::move(r).error());
    }
    // The patch names no other file, also where the whole file is acted on.
    if (auto named = check_patch_names(request.hunk_patch, fs_ops::normalise_path_text(request.path)); !named) {
        if (!check_patch_names(request.hunk_patch, request.path)) return unexpected(std::move(named).error());
    }

    if (!whole_new_file && is_submodule_entry(repo, index.value().get(), target->index_path)) {
        if (auto r = act_on_submodule_commit(repo, root, *target, request, processes); !r)
            return unexpected(std::move(r).error());
        return commit_index<HunkActionResp>(*lock, std::move(resp));
    }

    switch (request.action) {
        case HunkActionKind::Stage:
            if ((status & GIT_STATUS_WT_NEW) || whole_new_file) {
                if (auto r = stage_in(repo, root, {request.path}, processes); !r)
                    return unexpected(std::move(r).error());
            } else if (auto r = apply_hunk_patch(repo, std::move(index).value(), *target, request, processes); !r) {
                return unexpected(std::move(r).error());
            }
            break;
        case HunkActionKind::Unstage:
            if (nothing_staged(repo, index.value().get(), target->index_path))
                return unexpected(DaemonError::bad_request("nothing of this hunk is staged"));
            if ((status & GIT_STATUS_INDEX_NEW) || whole_new_file) {
                if (auto r = unstage_in(repo, root, {request.path}); !r) return unexpected(std::move(r).error());
            } else if (auto r = apply_hunk_patch(repo, std::move(index).value(), *target, request, processes); !r) {
                return unexpected(std::move(r).error());
            }
            break;
        case HunkActionKind::Discard:
            if (auto held = index_holds(repo, index.value().get(), *wt, target->index_path); !held) {
                return unexpected(std::move(held).error());
            } else if (whole_new_file && !(status & GIT_STATUS_WT_NEW) && !*held) {
                // An ignored file is not untracked: git's clean and checkout -p leave it, as a
                // discard of the path does.
                return unexpected(DaemonError::from_git_message(
                    fmt::format("pathspec '{}' did not match any file(s) known to git", request.path)));
            }
            if ((status & GIT_STATUS_WT_NEW) || whole_new_file) {
                if (entry_exists(target->literal)) {
                    if (auto r = delete_path_with_trash(target->literal, /*use_trash=*/true, trash); !r)
                        return unexpected(std::move(r).error());
                }
                // As git's clean, which writes no index.
                return commit_index<HunkActionResp>(*lock, std::move(resp), IndexLock::Unchanged::LeftAlone);
            }
            {
                const bool marked = is_marked_intent(index.value().get(), target->index_path);
                if (auto r = apply_hunk_patch(repo, std::move(index).value(), *target, request, processes); !r)
                    return unexpected(std::move(r).error());
                // A path marked with git add -N whose every line was discarded is gone, as git's
                // reversed patch deletes the file; the mark stays.
                if (struct stat st{}; marked && ::lstat(target->literal.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                      st.st_size == 0 && ::unlink(target->literal.c_str()) != 0)
                    return unexpected(DaemonError::from_errno(errno));
            }
            break;
    }
    // Streamed: the file may be too big to read whole.
    if (target->readable)
        if (auto after = sha256_file_hex(*target->readable)) resp.new_disk_hash = std::move(*after);
    return commit_index<HunkActionResp>(*lock, std::move(resp));
}

}  // namespace lurvik
