#include "git_ops/git_ops.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "review/review_store.h"
#include "fs_ops/safe_path.h"
#include "base/disk_hash.h"
#include "base/text_utf8.h"

namespace lurvik {

using proto::git::DiffHunk;
using proto::git::DiffLine;
using proto::git::DiffLineKind;
using proto::git::FileDiffPayload;
using proto::git::GitChangedFile;
using proto::git::GitFileStatus;
using proto::git::GitStatusSummary;

namespace {

DaemonError git_failure() { return DaemonError::from_git_error(); }

std::string lossy(const char* p, std::size_t n) { return lossy_utf8(std::string_view(p, n)); }

std::string trim_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::optional<std::uint32_t> lineno(int n) {
    if (n < 0) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<std::string> decode_delta_path(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    std::string p = lossy_utf8(raw);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

GitFileStatus status_from_delta(git_delta_t kind) {
    switch (kind) {
        case GIT_DELTA_ADDED: return GitFileStatus::Added;
        case GIT_DELTA_DELETED: return GitFileStatus::Deleted;
        case GIT_DELTA_RENAMED: return GitFileStatus::Renamed;
        case GIT_DELTA_UNTRACKED: return GitFileStatus::Untracked;
        case GIT_DELTA_CONFLICTED: return GitFileStatus::Conflicted;
        default: return GitFileStatus::Modified;
    }
}

std::string_view status_name(GitFileStatus status) {
    switch (status) {
        case GitFileStatus::Modified: return "Modified";
        case GitFileStatus::Added: return "Added";
        case GitFileStatus::Deleted: return "Deleted";
        case GitFileStatus::Renamed: return "Renamed";
        case GitFileStatus::Untracked: return "Untracked";
        case GitFileStatus::Conflicted: return "Conflicted";
    }
    return "Modified";
}

// ------------------------------------------------------------------ repository facts

std::optional<GitTree> head_tree(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) != 0) return std::nullopt;
    GitReference head_ref(head);
    git_object* commit = nullptr;
    if (git_reference_peel(&commit, head, GIT_OBJECT_COMMIT) != 0) return std::nullopt;
    GitObject commit_obj(commit);
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, reinterpret_cast<git_commit*>(commit)) != 0) return std::nullopt;
    return GitTree(tree);
}

namespace {

// The branch an unborn HEAD names ("trunk (unborn)" after `git init -b trunk`).
std::string unborn_branch_name(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_reference_lookup(&head, repo, "HEAD") != 0) return "main (unborn)";
    GitReference owned(head);
    const char* target = git_reference_symbolic_target(head);
    constexpr std::string_view kHeads = "refs/heads/";
    if (target == nullptr || !std::string_view(target).starts_with(kHeads) || !is_valid_utf8(target))
        return "main (unborn)";
    return std::string(std::string_view(target).substr(kHeads.size())) + " (unborn)";
}

}  // namespace

std::optional<std::string> resolve_branch_name(git_repository* repo) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) != 0) return unborn_branch_name(repo);
    GitReference head_ref(head);
    if (git_reference_is_branch(head)) {
        const char* shorthand = git_reference_shorthand(head);
        if (shorthand == nullptr || !is_valid_utf8(shorthand)) return std::nullopt;
        return std::string(shorthand);
    }
    const git_oid* target = git_reference_target(head);
    if (target == nullptr) return std::nullopt;
    return "detached@" + oid_hex(target).substr(0, 7);
}

RepoMeta quick_repo_meta(const std::filesystem::path& path) {
    auto repo = discover_repo(path);
    if (!repo) return {};
    return {true, resolve_branch_name(repo->get())};
}

// ------------------------------------------------------------------ status

Result<std::vector<GitChangedFile>> changed_files_from_diff(git_diff* diff, bool staged) {
    std::vector<GitChangedFile> rows;
    const std::size_t n = git_diff_num_deltas(diff);
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        GitChangedFile row;
        auto new_path = decode_delta_path(delta->new_file.path);
        auto old_path = decode_delta_path(delta->old_file.path);
        row.path = new_path ? *new_path : old_path ? *old_path : std::string();
        if (delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) row.old_path = old_path;
        row.status = status_from_delta(delta->status);
        row.staged = staged;
        git_patch* patch = nullptr;
        if (git_patch_from_diff(&patch, diff, i) != 0) return unexpected(git_failure());
        GitPatch owned(patch);
        if (patch != nullptr) {
            std::size_t context = 0, additions = 0, deletions = 0;
            if (git_patch_line_stats(&context, &additions, &deletions, patch) != 0) return unexpected(git_failure());
            row.additions = additions;
            row.deletions = deletions;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// The path a status entry is known by: the old side of its HEAD-to-index delta, else
// of its index-to-workdir delta.
const char* status_entry_path(const git_status_entry* e) {
    if (e->head_to_index) return e->head_to_index->old_file.path;
    if (e->index_to_workdir) return e->index_to_workdir->old_file.path;
    return nullptr;
}

std::optional<GitFileStatus> status_by_priority(unsigned flags) {
    if (flags & GIT_STATUS_CONFLICTED) return GitFileStatus::Conflicted;
    if (flags & GIT_STATUS_WT_NEW) return GitFileStatus::Untracked;
    if (flags & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) return GitFileStatus::Deleted;
    if (flags & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return GitFileStatus::Renamed;
    if (flags & GIT_STATUS_INDEX_NEW) return GitFileStatus::Added;
    if (flags & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED |
                 GIT_STATUS_WT_TYPECHANGE))
        return GitFileStatus::Modified;
    return std::nullopt;
}

using GitConfig = GitHandle<git_config, git_config_free>;
using GitRefspec = GitHandle<git_refspec, git_refspec_free>;

std::optional<std::string> config_string(git_config* cfg, const std::string& key) {
    GitBuf value;
    if (git_config_get_string_buf(&value.buf, cfg, key.c_str()) != 0) return std::nullopt;
    return std::string(value.buf.ptr, value.buf.size);
}

// The commit a local branch's upstream points to, from branch.<name>.remote/merge and the
// remote's fetch refspecs. Resolved here rather than with git_branch_upstream, whose remote
// look-up leaks memory on every call in this libgit2 version (a status request each time).
std::optional<git_oid> upstream_target(git_repository* repo, const std::string& branch) {
    git_config* raw_cfg = nullptr;
    if (git_repository_config_snapshot(&raw_cfg, repo) != 0) return std::nullopt;
    GitConfig cfg(raw_cfg);
    const auto remote = config_string(cfg.get(), "branch." + branch + ".remote");
    const auto merge = config_string(cfg.get(), "branch." + branch + ".merge");
    if (!remote || !merge || remote->empty() || merge->empty()) return std::nullopt;
    std::string upstream_ref;
    if (*remote == ".") {
        upstream_ref = *merge;
    } else {
        std::vector<std::string> fetch_specs;
        const std::string key = "remote." + *remote + ".fetch";
        (void)git_config_get_multivar_foreach(
            cfg.get(), key.c_str(), nullptr,
            [](const git_config_entry* e, void* payload) {
                static_cast<std::vector<std::string>*>(payload)->emplace_back(e->value);
                return 0;
            },
            &fetch_specs);
        for (const auto& text : fetch_specs) {
            git_refspec* raw_spec = nullptr;
            if (git_refspec_parse(&raw_spec, text.c_str(), /*is_fetch=*/1) != 0) continue;
            GitRefspec spec(raw_spec);
            if (!git_refspec_src_matches(raw_spec, merge->c_str())) continue;
            GitBuf transformed;
            if (git_refspec_transform(&transformed.buf, raw_spec, merge->c_str()) != 0) return std::nullopt;
            upstream_ref.assign(transformed.buf.ptr, transformed.buf.size);
            break;
        }
        if (upstream_ref.empty()) return std::nullopt;
    }
    git_oid oid;
    if (git_reference_name_to_id(&oid, repo, upstream_ref.c_str()) != 0) return std::nullopt;
    return oid;
}

void read_ahead_behind(git_repository* repo, GitStatusSummary& out) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) != 0) return;
    GitReference head_ref(head);
    if (!git_reference_is_branch(head) || git_reference_target(head) == nullptr) return;
    const char* shorthand = git_reference_shorthand(head);
    if (shorthand == nullptr || !is_valid_utf8(shorthand)) return;
    git_reference* local = nullptr;
    if (git_branch_lookup(&local, repo, shorthand, GIT_BRANCH_LOCAL) != 0) return;
    GitReference local_ref(local);
    const git_oid* local_oid = git_reference_target(local);
    const auto upstream_oid = upstream_target(repo, shorthand);
    if (local_oid == nullptr || !upstream_oid) return;
    std::size_t ahead = 0, behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, local_oid, &*upstream_oid) != 0) return;
    out.ahead = ahead;
    out.behind = behind;
}

}  // namespace

Result<GitStatusSummary> git_status(const std::filesystem::path& root) {
    auto opened = discover_repo(root);
    if (!opened) return GitStatusSummary{};
    return git_status(opened->get());
}

Result<GitStatusSummary> git_status(git_repository* repo) {
    GitStatusSummary out;
    read_status_head(repo, out);
    if (auto changes = read_status_changes(repo, out); !changes) return unexpected(std::move(changes).error());
    return out;
}

void read_status_head(git_repository* repo, GitStatusSummary& out) {
    out.is_repo = true;
    out.branch = resolve_branch_name(repo);
    {
        git_reference* head = nullptr;
        if (git_repository_head(&head, repo) == 0) {
            GitReference head_ref(head);
            if (const git_oid* oid = git_reference_target(head)) out.head_sha = oid_hex(oid);
        }
    }
    read_ahead_behind(repo, out);
}

VoidResult read_status_changes(git_repository* repo, GitStatusSummary& out) {
    {
        auto tree = head_tree(repo);
        git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
        opts.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_INCLUDE_UNTRACKED);
        git_diff* diff = nullptr;
        if (git_diff_tree_to_index(&diff, repo, tree ? tree->get() : nullptr, nullptr, &opts) != 0)
            return unexpected(git_failure());
        GitDiff owned(diff);
        git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
        find.flags = GIT_DIFF_FIND_RENAMES;
        (void)git_diff_find_similar(diff, &find);
        auto rows = changed_files_from_diff(diff, true);
        if (!rows) return unexpected(std::move(rows).error());
        out.staged = std::move(*rows);
    }
    {
        git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
        opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
        git_diff* diff = nullptr;
        if (git_diff_index_to_workdir(&diff, repo, nullptr, &opts) != 0) return unexpected(git_failure());
        GitDiff owned(diff);
        auto rows = changed_files_from_diff(diff, false);
        if (!rows) return unexpected(std::move(rows).error());
        out.unstaged = std::move(*rows);
    }
    // Unmerged paths the working-tree diff did not list. They are read from the index's
    // conflict entries (in path order, as a status list would give them) instead of from a
    // second full status scan of the working tree; most of the time there are none.
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) == 0) {
        GitIndex index_owned(index);
        git_index_conflict_iterator* it = nullptr;
        if (git_index_has_conflicts(index) && git_index_conflict_iterator_new(&it, index) == 0) {
            std::unordered_set<std::string> known;
            for (const auto& row : out.unstaged) known.insert(row.path);
            const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
            while (git_index_conflict_next(&ancestor, &ours, &theirs, it) == 0) {
                const git_index_entry* e = ancestor ? ancestor : ours ? ours : theirs;
                if (e == nullptr || e->path == nullptr || !is_valid_utf8(e->path)) continue;
                if (!known.insert(e->path).second) continue;
                out.unstaged.push_back(GitChangedFile{e->path, std::nullopt, GitFileStatus::Conflicted, 0, 0, false});
            }
            git_index_conflict_iterator_free(it);
        }
    }
    return Ok{};
}

StatusMap collect_status_map(const std::filesystem::path& root) {
    auto repo = discover_repo(root);
    if (!repo) return {};
    return collect_status_map(repo->get());
}

StatusMap collect_status_map(git_repository* repo) {
    StatusMap map;
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                 GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
    git_status_list* list = nullptr;
    if (git_status_list_new(&list, repo, &opts) != 0) return map;
    GitStatusList owned(list);
    const std::size_t n = git_status_list_entrycount(list);
    for (std::size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list, i);
        const char* path = status_entry_path(e);
        if (path == nullptr || !is_valid_utf8(path)) continue;
        auto status = status_by_priority(e->status);
        if (!status) continue;
        map[path] = *status;
    }
    return map;
}

// ------------------------------------------------------------------ hunks

std::string compute_hunk_hash(std::string_view path, std::string_view body) {
    std::string bytes;
    bytes.reserve(path.size() + 1 + body.size());
    bytes.append(path);
    bytes += '\n';
    bytes.append(body);
    return fs_ops::sha256_hex(bytes);
}

std::pair<std::string, bool> bytes_to_text(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 8192);
    if (head.find('\0') != std::string_view::npos || !is_valid_utf8(bytes)) return {std::string(), true};
    return {std::string(bytes), false};
}

namespace {

bool delta_is_binary(const git_diff_delta* d) { return (d->flags & GIT_DIFF_FLAG_BINARY) != 0; }

}  // namespace

VoidResult append_delta_hunks(git_diff* diff, std::size_t index, std::string_view path, const ReviewedSet& reviewed,
                              ExtractedHunks& out) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta->status == GIT_DELTA_RENAMED) out.old_path = decode_delta_path(delta->old_file.path);
    if (delta_is_binary(delta)) {
        out.is_binary = true;
        return Ok{};
    }
    git_patch* raw_patch = nullptr;
    if (git_patch_from_diff(&raw_patch, diff, index) != 0) return unexpected(git_failure());
    GitPatch patch(raw_patch);
    // Loading the contents is what tells libgit2 a file is binary.
    if (patch == nullptr || delta_is_binary(git_patch_get_delta(raw_patch))) {
        out.is_binary = true;
        return Ok{};
    }

    const std::string requested(path);
    std::string file_header = fmt::format("diff --git a/{0} b/{0}\n", requested);
    const bool added = delta->status == GIT_DELTA_ADDED || delta->status == GIT_DELTA_UNTRACKED;
    const bool deleted = delta->status == GIT_DELTA_DELETED;
    if (added) file_header += "new file mode 100644\n";
    else if (deleted) file_header += "deleted file mode 100644\n";
    const auto old_side = decode_delta_path(delta->old_file.path);
    const auto new_side = decode_delta_path(delta->new_file.path);
    file_header += added ? std::string("--- /dev/null\n") : fmt::format("--- a/{}\n", old_side.value_or(requested));
    file_header += deleted ? std::string("+++ /dev/null\n") : fmt::format("+++ b/{}\n", new_side.value_or(requested));

    const std::size_t num_hunks = git_patch_num_hunks(raw_patch);
    for (std::size_t h = 0; h < num_hunks; ++h) {
        const git_diff_hunk* gh = nullptr;
        std::size_t num_lines = 0;
        if (git_patch_get_hunk(&gh, &num_lines, raw_patch, h) != 0) return unexpected(git_failure());
        DiffHunk hunk;
        hunk.header = trim_line_end(lossy(gh->header, gh->header_len));
        hunk.old_start = static_cast<std::uint32_t>(gh->old_start);
        hunk.old_lines = static_cast<std::uint32_t>(gh->old_lines);
        hunk.new_start = static_cast<std::uint32_t>(gh->new_start);
        hunk.new_lines = static_cast<std::uint32_t>(gh->new_lines);
        hunk.patch_text = file_header;
        hunk.patch_text += hunk.header;
        hunk.patch_text += '\n';
        const int line_count = git_patch_num_lines_in_hunk(raw_patch, h);
        if (line_count < 0) return unexpected(git_failure());
        std::string body;
        hunk.lines.reserve(static_cast<std::size_t>(line_count));
        for (int l = 0; l < line_count; ++l) {
            const git_diff_line* line = nullptr;
            if (git_patch_get_line_in_hunk(&line, raw_patch, h, static_cast<std::size_t>(l)) != 0)
                return unexpected(git_failure());
            DiffLineKind kind;
            char marker;
            switch (line->origin) {
                case GIT_DIFF_LINE_CONTEXT: kind = DiffLineKind::Context; marker = ' '; break;
                case GIT_DIFF_LINE_ADDITION: kind = DiffLineKind::Addition; marker = '+'; break;
                case GIT_DIFF_LINE_DELETION: kind = DiffLineKind::Deletion; marker = '-'; break;
                case GIT_DIFF_LINE_CONTEXT_EOFNL:
                case GIT_DIFF_LINE_ADD_EOFNL:
                case GIT_DIFF_LINE_DEL_EOFNL: hunk.patch_text += "\\ No newline at end of file\n"; continue;
                default: continue;
            }
            std::string content = trim_line_end(lossy(line->content, line->content_len));
            hunk.patch_text += marker;
            hunk.patch_text += content;
            hunk.patch_text += '\n';
            if (kind != DiffLineKind::Context) {
                body += marker;
                body += content;
                body += '\n';
                if (kind == DiffLineKind::Addition) ++hunk.additions;
                else ++hunk.deletions;
            }
            hunk.lines.push_back(DiffLine{kind, lineno(line->old_lineno), lineno(line->new_lineno), std::move(content)});
        }
        hunk.hunk_hash = compute_hunk_hash(path, body);
        hunk.reviewed = reviewed.contains(hunk.hunk_hash);
        hunk.id = fmt::format("{}#{}:{}", requested, h, hunk.hunk_hash);
        out.hunks.push_back(std::move(hunk));
    }
    return Ok{};
}

Result<ExtractedHunks> extract_hunks_from_diff(git_diff* diff, std::string_view path, const ReviewedSet& reviewed) {
    ExtractedHunks out;
    const std::size_t n = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        const auto new_side = decode_delta_path(delta->new_file.path);
        const auto old_side = decode_delta_path(delta->old_file.path);
        if (new_side != path && old_side != path) continue;
        if (auto r = append_delta_hunks(diff, i, path, reviewed, out); !r) return unexpected(std::move(r).error());
        if (out.is_binary) break;
    }
    return out;
}

std::vector<DiffHunk> synthesize_untracked_hunk(std::string_view path, std::string_view text,
                                                const ReviewedSet& reviewed) {
    if (text.empty()) return {};
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    const std::size_t n = lines.size();
    DiffHunk hunk;
    hunk.header = fmt::format("@@ -0,0 +1,{} @@", n);
    hunk.old_start = 0;
    hunk.old_lines = 0;
    hunk.new_start = 1;
    hunk.new_lines = static_cast<std::uint32_t>(n);
    hunk.additions = n;
    hunk.patch_text = fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n{1}\n",
                                  path, hunk.header);
    std::string body;
    for (std::size_t i = 0; i < n; ++i) {
        hunk.patch_text += '+';
        hunk.patch_text += lines[i];
        hunk.patch_text += '\n';
        body += '+';
        body += lines[i];
        body += '\n';
        hunk.lines.push_back(DiffLine{DiffLineKind::Addition, std::nullopt, static_cast<std::uint32_t>(i + 1), lines[i]});
    }
    if (!text.ends_with('\n')) hunk.patch_text += "\\ No newline at end of file\n";
    hunk.hunk_hash = compute_hunk_hash(path, body);
    hunk.reviewed = reviewed.contains(hunk.hunk_hash);
    hunk.id = fmt::format("{}#0:{}", path, hunk.hunk_hash);
    std::vector<DiffHunk> out;
    out.push_back(std::move(hunk));
    return out;
}

// ------------------------------------------------------------------ contents

namespace {

std::pair<std::string, bool> blob_text(git_repository* repo, const git_oid* oid) {
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo, oid) != 0) return {};
    GitBlob owned(blob);
    const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
    return bytes_to_text(std::string_view(data, static_cast<std::size_t>(git_blob_rawsize(blob))));
}

}  // namespace

std::pair<std::string, bool> read_blob_from_tree(git_repository* repo, git_tree* tree, std::string_view path) {
    if (tree == nullptr) return {};
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, std::string(path).c_str()) != 0) return {};
    GitTreeEntry owned(entry);
    return blob_text(repo, git_tree_entry_id(entry));
}

std::pair<std::string, bool> read_blob_from_index(git_repository* repo, git_index* index, std::string_view path) {
    const git_index_entry* entry = git_index_get_bypath(index, std::string(path).c_str(), 0);
    if (entry == nullptr) return {};
    return blob_text(repo, &entry->id);
}

namespace {

// A regular file's bytes; none for a folder or on any read failure.
std::optional<std::string> read_regular_file(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                bytes.clear();
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::pair<std::string, bool> read_workdir_text(const std::filesystem::path& root, std::string_view path) {
    auto resolved = resolve_safe_path(root, path, true);
    if (!resolved) return {};
    auto bytes = read_regular_file(*resolved);
    if (!bytes) return {};
    return bytes_to_text(*bytes);
}

Result<std::optional<GitTree>> resolve_baseline_tree(git_repository* repo, std::string_view baseline) {
    if (baseline.empty() || baseline == "HEAD") return head_tree(repo);
    const auto unresolved = [&] {
        const git_error* e = git_error_last();
        return DaemonError::bad_request(fmt::format("baseline '{}' does not resolve: {}", baseline,
                                                    e && e->message ? e->message : "unknown revision"));
    };
    git_object* obj = nullptr;
    if (git_revparse_single(&obj, repo, std::string(baseline).c_str()) != 0) return unexpected(unresolved());
    GitObject owned(obj);
    git_object* tree = nullptr;
    if (git_object_peel(&tree, obj, GIT_OBJECT_TREE) != 0) return unexpected(unresolved());
    return std::optional<GitTree>(GitTree(reinterpret_cast<git_tree*>(tree)));
}

// ------------------------------------------------------------------ file diff

namespace {

git_diff_options path_diff_options(const std::string& path, char** pathspec_storage, bool untracked) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    pathspec_storage[0] = const_cast<char*>(path.c_str());
    opts.pathspec.strings = pathspec_storage;
    opts.pathspec.count = 1;
    if (untracked)
        opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    return opts;
}

// Shared tail of every payload builder.
Result<FileDiffPayload> build_payload(git_diff* diff, std::string_view path, const ReviewedSet& reviewed,
                                      const std::function<std::pair<std::string, bool>(std::string_view)>& read_old,
                                      const std::function<std::pair<std::string, bool>()>& read_new,
                                      bool synthesize_new_files) {
    auto extracted = extract_hunks_from_diff(diff, path, reviewed);
    if (!extracted) return unexpected(std::move(extracted).error());
    FileDiffPayload payload;
    payload.path = std::string(path);
    payload.old_path = extracted->old_path;
    auto [old_text, old_binary] = read_old(extracted->old_path ? std::string_view(*extracted->old_path) : path);
    auto [new_text, new_binary] = read_new();
    payload.hunks = std::move(extracted->hunks);
    if (synthesize_new_files && payload.hunks.empty() && !new_binary && !new_text.empty() && old_text.empty())
        payload.hunks = synthesize_untracked_hunk(path, new_text, reviewed);
    payload.is_binary = extracted->is_binary || old_binary || new_binary;
    payload.old_content = std::move(old_text);
    payload.new_content = std::move(new_text);
    return payload;
}

}  // namespace

DiffMode diff_mode_for_query(const std::optional<std::string>& scope, std::optional<bool> staged,
                             bool baseline_given) {
    if (scope == "head") return DiffMode::Head;
    if (scope == "staged") return DiffMode::Staged;
    if (scope == "workdir") return DiffMode::Workdir;
    if (staged) return *staged ? DiffMode::Staged : DiffMode::Workdir;
    return baseline_given ? DiffMode::Head : DiffMode::Workdir;
}

Result<FileDiffPayload> file_diff(const ReviewStore& store, std::string_view workspace_id,
                                  const std::filesystem::path& root, std::string_view path, DiffMode mode,
                                  std::string_view baseline, const std::optional<std::string>& commit_sha) {
    if (auto nul = refuse_nul_in_path(path); !nul) return unexpected(std::move(nul).error());
    auto opened = open_repo(root);
    if (!opened) return unexpected(std::move(opened).error());
    return file_diff(store, workspace_id, opened->get(), root, path, mode, baseline, commit_sha);
}

Result<FileDiffPayload> file_diff(const ReviewStore& store, std::string_view workspace_id, git_repository* repo,
                                  const std::filesystem::path& root, std::string_view path, DiffMode mode,
                                  std::string_view baseline, const std::optional<std::string>& commit_sha) {
    if (auto nul = refuse_nul_in_path(path); !nul) return unexpected(std::move(nul).error());
    auto reviewed = store.reviewed_hashes_for_file(workspace_id, baseline, path);
    if (!reviewed) return unexpected(std::move(reviewed).error());

    const std::string path_text(path);
    char* pathspec[1];

    if (commit_sha) {
        git_oid oid;
        if (git_oid_fromstrn(&oid, commit_sha->data(), commit_sha->size()) != 0)
            return unexpected(DaemonError::bad_request(fmt::format("invalid commit sha: {}", *commit_sha)));
        git_commit* commit = nullptr;
        if (git_commit_lookup(&commit, repo, &oid) != 0) return unexpected(git_failure());
        GitCommit commit_owned(commit);
        git_tree* new_tree = nullptr;
        if (git_commit_tree(&new_tree, commit) != 0) return unexpected(git_failure());
        GitTree new_tree_owned(new_tree);
        GitTree old_tree_owned;
        if (git_commit_parentcount(commit) > 0) {
            git_commit* parent = nullptr;
            if (git_commit_parent(&parent, commit, 0) != 0) return unexpected(git_failure());
            GitCommit parent_owned(parent);
            git_tree* old_tree = nullptr;
            if (git_commit_tree(&old_tree, parent) != 0) return unexpected(git_failure());
            old_tree_owned.reset(old_tree);
        }
        auto opts = path_diff_options(path_text, pathspec, false);
        git_diff* diff = nullptr;
        if (git_diff_tree_to_tree(&diff, repo, old_tree_owned.get(), new_tree, &opts) != 0)
            return unexpected(git_failure());
        GitDiff diff_owned(diff);
        return build_payload(
            diff, path, *reviewed,
            [&](std::string_view p) { return read_blob_from_tree(repo, old_tree_owned.get(), p); },
            [&] { return read_blob_from_tree(repo, new_tree, path); }, false);
    }

    switch (mode) {
        case DiffMode::Workdir: {
            git_index* index = nullptr;
            if (git_repository_index(&index, repo) != 0) return unexpected(git_failure());
            GitIndex index_owned(index);
            auto opts = path_diff_options(path_text, pathspec, true);
            git_diff* diff = nullptr;
            if (git_diff_index_to_workdir(&diff, repo, index, &opts) != 0) return unexpected(git_failure());
            GitDiff diff_owned(diff);
            return build_payload(
                diff, path, *reviewed, [&](std::string_view p) { return read_blob_from_index(repo, index, p); },
                [&] { return read_workdir_text(root, path); }, true);
        }
        case DiffMode::Staged: {
            auto tree = head_tree(repo);
            git_tree* tree_ptr = tree ? tree->get() : nullptr;
            git_index* index = nullptr;
            if (git_repository_index(&index, repo) != 0) return unexpected(git_failure());
            GitIndex index_owned(index);
            auto opts = path_diff_options(path_text, pathspec, false);
            git_diff* diff = nullptr;
            if (git_diff_tree_to_index(&diff, repo, tree_ptr, index, &opts) != 0) return unexpected(git_failure());
            GitDiff diff_owned(diff);
            return build_payload(
                diff, path, *reviewed, [&](std::string_view p) { return read_blob_from_tree(repo, tree_ptr, p); },
                [&] { return read_blob_from_index(repo, index, path); }, false);
        }
        case DiffMode::Head:
        default: {
            auto resolved = resolve_baseline_tree(repo, baseline);
            if (!resolved) return unexpected(std::move(resolved).error());
            const auto& tree = *resolved;
            git_tree* tree_ptr = tree ? tree->get() : nullptr;
            auto opts = path_diff_options(path_text, pathspec, true);
            git_diff* diff = nullptr;
            if (git_diff_tree_to_workdir_with_index(&diff, repo, tree_ptr, &opts) != 0)
                return unexpected(git_failure());
            GitDiff diff_owned(diff);
            return build_payload(
                diff, path, *reviewed, [&](std::string_view p) { return read_blob_from_tree(repo, tree_ptr, p); },
                [&] { return read_workdir_text(root, path); }, true);
        }
    }
}

}  // namespace lurvik
