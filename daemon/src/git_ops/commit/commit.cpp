#include "git_ops/commit/commit.h"

#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/text_encoding.h"
#include "base/text_utf8.h"
#include "git_ops/commit/commit_hooks.h"
#include "git_ops/commit/commit_message.h"
#include "git_ops/commit/commit_signing.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/head_lock.h"
#include "git_ops/repository/index_lock.h"
#include "git_ops/repository/shared_perms.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/intent_to_add.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

// A message file bigger than this is not read back.
constexpr std::size_t kMessageFileLimit = 8u << 20;

using GitSignature = std::unique_ptr<git_signature, void (*)(git_signature*)>;
using GitConfig = std::unique_ptr<git_config, void (*)(git_config*)>;

// The commits a merge in progress brings in (MERGE_HEAD), in their order; none outside a merge.
Result<std::vector<GitCommit>> merge_heads(git_repository* repo) {
    std::vector<git_oid> ids;
    const int rc = git_repository_mergehead_foreach(
        repo,
        [](const git_oid* id, void* payload) {
            static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
            return 0;
        },
        &ids);
    if (rc != 0 && rc != GIT_ENOTFOUND) return unexpected(from_git_error());
    std::vector<GitCommit> out;
    for (const auto& id : ids) {
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &id) != 0) return unexpected(from_git_error());
        out.emplace_back(raw);
    }
    return out;
}

// The commit a cherry-pick in progress picks (CHERRY_PICK_HEAD); none outside one.
Result<std::optional<GitCommit>> picked_commit(git_repository* repo) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, "CHERRY_PICK_HEAD") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &id) != 0) return unexpected(from_git_error());
    return std::optional<GitCommit>(GitCommit(raw));
}

// The encoding i18n.commitEncoding declares for new commits' messages; none for UTF-8, git's own.
std::optional<std::string> declared_message_encoding(git_config* config) {
    auto encoding = config_string(config, "i18n.commitEncoding");
    if (encoding && names_utf8(encoding->c_str())) return std::nullopt;
    return encoding;
}

// The message, typed as UTF-8, in the encoding its commit declares: git writes the bytes it is
// given under that declaration, so they are written in it, or the commit is refused saying why.
Result<std::string> message_in(const std::string& message, const std::optional<std::string>& encoding) {
    if (!encoding) return message;
    if (auto converted = reencode(message, "UTF-8", encoding->c_str())) return std::move(*converted);
    return unexpected(DaemonError::bad_request(fmt::format(
        "the message cannot be written in {}, the encoding i18n.commitEncoding declares for commits", *encoding)));
}

// The identity git takes for `role` ("author" or "committer"): <role>.name and <role>.email over
// user.name and user.email, dated now.
Result<GitSignature> configured_identity(git_config* config, std::string_view role) {
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        for (const std::string& name : {fmt::format("{}.{}", role, key), fmt::format("user.{}", key)})
            if (auto found = config_string(config, name.c_str())) return found;
        return std::nullopt;
    };
    const auto name = value("name");
    const auto email = value("email");
    git_signature* raw = nullptr;
    if (!name || !email || git_signature_now(&raw, name->c_str(), email->c_str()) != 0) {
        git_error_clear();
        return unexpected(
            DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    }
    return GitSignature(raw, git_signature_free);
}

GitSignature copy_of(const git_signature* signature) {
    git_signature* raw = nullptr;
    if (git_signature_dup(&raw, signature) != 0) git_error_clear();
    return GitSignature(raw, git_signature_free);
}

// What git removes once a commit is made: the state of a merge, and of a cherry-pick or revert,
// with the sequencer's own once its last pick is done. A rebase or a bisection keeps its state.
void end_commit_states(git_repository* repo) {
    const fs::path git_dir = git_repository_path(repo);
    bool picking = false;
    for (const char* name : {"CHERRY_PICK_HEAD", "REVERT_HEAD"})
        picking = ::unlink((git_dir / name).c_str()) == 0 || picking;
    ::unlink((git_dir / "AUTO_MERGE").c_str());
    if (picking) {
        // The sequencer's list holds the pick just made first: with nothing after it, it is done.
        auto todo = read_whole_file(git_dir / "sequencer" / "todo", kMessageFileLimit);
        if (todo) {
            const auto eol = todo->find('\n');
            std::error_code ec;
            if (eol == std::string::npos || eol + 1 == todo->size()) fs::remove_all(git_dir / "sequencer", ec);
        }
    }
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE", "SQUASH_MSG"}) ::unlink((git_dir / name).c_str());
}

// Moves HEAD (the branch it names) from `expected` (none: an unborn branch) to `id`, refused in
// git's words when it no longer points there: what a hook did to it is never written over.
VoidResult update_head(git_repository* repo, const git_oid* expected, const git_oid& id, const std::string& log) {
    git_reference* raw_head = nullptr;
    if (git_reference_lookup(&raw_head, repo, "HEAD") != 0) return unexpected(from_git_error());
    const GitReference head(raw_head);
    const bool symbolic = git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC;
    const std::string name = symbolic ? std::string(git_reference_symbolic_target(head.get())) : std::string("HEAD");
    std::optional<HeadLock> head_lock;
    if (symbolic) {
        auto taken = HeadLock::take(repo);
        if (!taken) return unexpected(std::move(taken).error());
        head_lock.emplace(std::move(*taken));
    }
    git_reference* raw_moved = nullptr;
    const int rc = expected != nullptr
                       ? git_reference_create_matching(&raw_moved, repo, name.c_str(), &id, 1, expected, log.c_str())
                       : git_reference_create(&raw_moved, repo, name.c_str(), &id, 0, log.c_str());
    if (rc == 0) {
        git_reference_free(raw_moved);
        return Ok{};
    }
    std::string why = last_git_message();
    git_error_clear();
    git_oid now;
    if (git_reference_name_to_id(&now, repo, name.c_str()) != 0) {
        git_error_clear();
        if (expected != nullptr) why = fmt::format("unable to resolve reference '{}'", name);
    } else if (expected == nullptr) {
        why = "reference already exists";
    } else if (!git_oid_equal(&now, expected)) {
        why = fmt::format("is at {} but expected {}", oid_hex(&now), oid_hex(expected));
    }
    return unexpected(DaemonError::conflict(fmt::format("cannot lock ref 'HEAD': {}", why)));
}

// What git's commit does once the commit is made: rerere records how the conflicts the merge kept a
// record of (MERGE_RR) were resolved, so that the same conflict is resolved so again. git itself
// does it (it alone knows its records and whether rerere is on); its outcome changes nothing.
void record_resolutions(git_repository* repo, const fs::path& top, ProcessRunner& runner) {
    if (::access((fs::path(git_repository_path(repo)) / "MERGE_RR").c_str(), F_OK) != 0) return;
    ProcessRequest request;
    request.program = "git";
    request.args = {"-C", top.string(), "rerere"};
    request.time_limit = std::chrono::minutes(1);
    request.output_limit = 64u << 10;
    (void)runner.run(request);
}

// The files a commit's move of HEAD writes: the branch it names (or HEAD itself) and their logs.
std::vector<std::filesystem::path> files_moving_head(git_repository* repo) {
    const std::filesystem::path own = git_repository_path(repo);
    const std::filesystem::path common = git_repository_commondir(repo);
    std::vector<std::filesystem::path> files = {own / "logs" / "HEAD"};
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, "HEAD") != 0) {
        git_error_clear();
        return files;
    }
    const GitReference head(raw);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) {
        files.push_back(own / "HEAD");
        return files;
    }
    const std::string branch = git_reference_symbolic_target(head.get());
    files.push_back(common / branch);
    files.push_back(common / "logs" / branch);
    return files;
}

// git's reflog line for the commit: its kind, then the subject, white space run together.
std::string reflog_message(std::string_view kind, std::string_view message) {
    const std::string line = fmt::format("{}: {}", kind, message.substr(0, message.find('\n')));
    std::string out;
    bool was_space = true;
    for (const char c : line) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (space && was_space) continue;
        was_space = space;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::optional<GitCommit> head_commit_of(git_repository* repo) {
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repo) != 0) return std::nullopt;
    GitReference head(raw_head);
    git_object* raw_commit = nullptr;
    if (git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
    return GitCommit(reinterpret_cast<git_commit*>(raw_commit));
}

// The tree git commits from the index: entries only marked to be added have no content yet and
// stay out of it (in the index still). A workspace below the repository's top (`prefix`) commits
// its own folder's entries alone, the rest as `base` (HEAD's tree) holds it: what is staged
// outside, which the workspace never lists, stays staged and out of the commit.
Result<git_oid> committed_tree(git_repository* repo, git_index* index, git_tree* base, const std::string& prefix) {
    auto without = index_without_intents(index);
    if (!without) return unexpected(std::move(without).error());
    git_oid id;
    if (prefix.empty()) {
        const int rc =
            *without ? git_index_write_tree_to(&id, (*without)->get(), repo) : git_index_write_tree(&id, index);
        if (rc != 0) return unexpected(from_git_error());
        return id;
    }
    git_index* source = *without ? (*without)->get() : index;
    git_index* raw = nullptr;
    if (git_index_new(&raw) != 0) return unexpected(from_git_error());
    const GitIndex scoped(raw);
    if (base != nullptr && git_index_read_tree(raw, base) != 0) return unexpected(from_git_error());
    if (git_index_remove_directory(raw, prefix.substr(0, prefix.size() - 1).c_str(), 0) != 0)
        return unexpected(from_git_error());
    for (std::size_t i = 0, n = git_index_entrycount(source); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(source, i);
        if (std::string_view(e->path).starts_with(prefix) && git_index_add(raw, e) != 0)
            return unexpected(from_git_error());
    }
    if (git_index_write_tree_to(&id, raw, repo) != 0) return unexpected(from_git_error());
    return id;
}

// git's refusal of an index that still holds conflicts, naming the paths.
VoidResult refuse_unmerged(git_index* index) {
    if (!git_index_has_conflicts(index)) return Ok{};
    std::vector<std::string> paths;
    for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (git_index_entry_stage(e) == 0) continue;
        std::string path = lossy_utf8(e->path);
        if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
    }
    constexpr std::size_t kNamed = 20;
    std::string named;
    for (std::size_t i = 0; i < std::min(paths.size(), kNamed); ++i) named += (i ? ", " : "") + paths[i];
    if (paths.size() > kNamed) named += fmt::format(" and {} more", paths.size() - kNamed);
    return unexpected(DaemonError::conflict(
        fmt::format("cannot commit: {} unmerged {} ({}); resolve the conflicts and stage the result first",
                    paths.size(), paths.size() == 1 ? "path" : "paths", named)));
}

// The message as git builds it: written to COMMIT_EDITMSG, handed to prepare-commit-msg ("message":
// it came with the command) and then commit-msg, read back and cleaned by the configured rules.
Result<std::string> message_through_hooks(const CommitHooks& hooks, std::string_view message, MessageRules rules) {
    const fs::path file = hooks.message_file();
    const std::string written = message_file_text(message, rules);
    // Put in place whole: whatever stood at that name (a pipe nobody reads) holds nothing up.
    if (auto put = write_file_atomically(file, written, 0666); !put) return unexpected(std::move(put).error());
    if (auto checked = hooks.run_checking("prepare-commit-msg", {file.string(), "message"}); !checked)
        return unexpected(std::move(checked).error());
    if (auto checked = hooks.run_checking("commit-msg", {file.string()}); !checked)
        return unexpected(std::move(checked).error());
    std::string read = written;
    if (hooks.has("prepare-commit-msg") || hooks.has("commit-msg")) {
        auto back = read_whole_file(file, kMessageFileLimit);
        if (!back) return unexpected(std::move(back).error());
        read = std::move(*back);
    }
    return committed_message(read, rules);
}

}  // namespace

VoidResult check_commit_message(const proto::git::CommitReq& request) {
    if (trim_white_space(request.message).empty())
        return unexpected(DaemonError::bad_request("commit message cannot be empty"));
    return Ok{};
}

Result<proto::git::CommitResp> create_commit(const fs::path& root, const proto::git::CommitReq& request,
                                             ProcessRunner& runner) {
    if (auto checked = check_commit_message(request); !checked) return unexpected(std::move(checked).error());
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return create_commit(repo->get(), root, request, runner);
}

Result<proto::git::CommitResp> create_commit(git_repository* repo, const fs::path& root,
                                             const proto::git::CommitReq& request, ProcessRunner& runner) {
    if (auto checked = check_commit_message(request); !checked) return unexpected(std::move(checked).error());
    if (git_repository_is_bare(repo))
        return unexpected(DaemonError::bad_request(
            fmt::format("cannot commit in the bare repository at '{}': it has no working tree", root.string())));
    git_config* raw_config = nullptr;
    if (git_repository_config_snapshot(&raw_config, repo) != 0) return unexpected(from_git_error());
    const GitConfig config(raw_config, git_config_free);
    auto rules = message_rules(config.get());
    if (!rules) return unexpected(std::move(rules).error());
    auto committer = configured_identity(config.get(), "committer");
    if (!committer) return unexpected(std::move(committer).error());
    auto signing = signing_rules(config.get(), *committer->get());
    if (!signing) return unexpected(std::move(signing).error());
    const auto encoding = declared_message_encoding(config.get());
    if (auto fits = message_in(request.message, encoding); !fits) return unexpected(std::move(fits).error());

    // Where the workspace lies in the work tree: what a workspace below the top commits.
    auto where = locate_workspace_in_repo(repo, root);
    if (!where) return unexpected(std::move(where).error());

    // What the commit builds on is read before any hook runs; the branch is moved only from there.
    std::optional<GitCommit> head = head_commit_of(repo);
    auto heads = merge_heads(repo);
    if (!heads) return unexpected(std::move(heads).error());
    std::vector<GitCommit> merging = std::move(*heads);
    auto picked = picked_commit(repo);
    if (!picked) return unexpected(std::move(picked).error());
    if (request.amend) {
        if (!merging.empty())
            return unexpected(DaemonError::bad_request("a merge is in progress: commit it before amending"));
        if (*picked)
            return unexpected(DaemonError::bad_request("a cherry-pick is in progress: commit it before amending"));
        if (!head) {
            // No commit to amend: git's own words for why.
            git_reference* raw_head = nullptr;
            if (git_repository_head(&raw_head, repo) != 0) return unexpected(from_git_error());
            GitReference head_ref(raw_head);
            git_object* raw_commit = nullptr;
            if (git_reference_peel(&raw_commit, head_ref.get(), GIT_OBJECT_COMMIT) != 0)
                return unexpected(from_git_error());
            GitObject peeled(raw_commit);
            return unexpected(DaemonError::from_git_message("HEAD does not name a commit to amend"));
        }
    }
    // The author as git takes it: an amend keeps the amended commit's, a cherry-pick takes the
    // picked commit's (name, address and date); otherwise the configured one, now.
    GitSignature author(nullptr, git_signature_free);
    if (request.amend) author = copy_of(git_commit_author(head->get()));
    else if (*picked) author = copy_of(git_commit_author((*picked)->get()));
    else {
        auto configured = configured_identity(config.get(), "author");
        if (!configured) return unexpected(std::move(configured).error());
        author = std::move(*configured);
    }
    if (!author) return unexpected(DaemonError::internal("could not copy the commit's author"));

    auto hooks = CommitHooks::of(repo, root, *author, runner);
    if (!hooks) return unexpected(std::move(hooks).error());
    if (hooks->has("pre-commit")) {
        // git refuses an unmerged index before any hook runs.
        auto lock = IndexLock::acquire(repo);
        if (!lock) return unexpected(std::move(lock).error());
        git_index* raw_index = nullptr;
        if (git_repository_index(&raw_index, repo) != 0) return unexpected(from_git_error());
        GitIndex index(raw_index);
        if (auto merged = refuse_unmerged(index.get()); !merged) return unexpected(std::move(merged).error());
    }
    // Run as git runs it, with the index unlocked: what the hook stages is committed.
    if (auto checked = hooks->run_checking("pre-commit", {}); !checked) return unexpected(std::move(checked).error());

    std::optional<GitTree> tree;
    {
        // The index committed is the one no other action changes until its tree is written.
        auto lock = IndexLock::acquire(repo);
        if (!lock) return unexpected(std::move(lock).error());
        git_index* raw_index = nullptr;
        if (git_repository_index(&raw_index, repo) != 0) return unexpected(from_git_error());
        GitIndex index(raw_index);
        if (auto merged = refuse_unmerged(index.get()); !merged) return unexpected(std::move(merged).error());
        git_tree* raw_head_tree = nullptr;
        if (head && git_commit_tree(&raw_head_tree, head->get()) != 0) return unexpected(from_git_error());
        const GitTree base_tree(raw_head_tree);
        auto written = committed_tree(repo, index.get(), base_tree.get(), where->prefix);
        if (!written) return unexpected(std::move(written).error());
        const git_oid tree_id = *written;
        if (!where->prefix.empty() && (!merging.empty() || *picked)) {
            // A merge's or a pick's result is committed whole or not at all, as git refuses a
            // partial commit then.
            auto whole = committed_tree(repo, index.get(), nullptr, {});
            if (!whole) return unexpected(std::move(whole).error());
            if (!git_oid_equal(&*whole, &tree_id))
                return unexpected(DaemonError::bad_request(fmt::format(
                    "cannot do a partial commit during a {}: the index holds changes outside the workspace's "
                    "folder {}; commit from the repository's top",
                    merging.empty() ? "cherry-pick" : "merge", lossy_utf8(where->prefix))));
        }
        git_tree* raw_tree = nullptr;
        if (git_tree_lookup(&raw_tree, repo, &tree_id) != 0) return unexpected(from_git_error());
        tree.emplace(raw_tree);
        if (!request.amend) {
            // A merge in progress is committed even when its tree is HEAD's.
            const bool nothing_staged =
                head ? git_oid_equal(&tree_id, git_commit_tree_id(head->get())) : git_tree_entrycount(tree->get()) == 0;
            if (merging.empty() && nothing_staged) return unexpected(DaemonError::bad_request("nothing to commit"));
        }
        if (auto put = lock->commit(); !put) return unexpected(std::move(put).error());
    }

    auto message = message_through_hooks(*hooks, request.message, *rules);
    if (!message) return unexpected(std::move(message).error());

    // An amend takes the amended commit's parents; a merge adds the commits it brings in.
    std::vector<const git_commit*> parents;
    std::vector<GitCommit> amended_parents;
    if (request.amend) {
        for (unsigned i = 0, n = git_commit_parentcount(head->get()); i < n; ++i) {
            git_commit* raw = nullptr;
            if (git_commit_parent(&raw, head->get(), i) != 0) return unexpected(from_git_error());
            amended_parents.emplace_back(raw);
            parents.push_back(raw);
        }
    } else {
        if (head) parents.push_back(head->get());
        for (const auto& m : merging) parents.push_back(m.get());
    }
    // A shared repository's new commit, ref and logs get the modes git gives them.
    const SharedPerms shared = SharedPerms::before_writes(repo, files_moving_head(repo));
    auto written = message_in(*message, encoding);
    if (!written) return unexpected(std::move(written).error());
    GitBuf content;
    if (git_commit_create_buffer(&content.buf, repo, author.get(), committer->get(),
                                 encoding ? encoding->c_str() : nullptr, written->c_str(), tree->get(), parents.size(),
                                 parents.data()) != 0)
        return unexpected(from_git_error());
    const std::string payload(content.buf.ptr, content.buf.size);
    std::string signature;
    if (signing->sign) {
        auto signed_by = sign_payload(*signing, payload, hooks->top(), runner);
        if (!signed_by) return unexpected(std::move(signed_by).error());
        signature = std::move(*signed_by);
        // The header holds its lines; the one after the last is the header's own end.
        if (signature.ends_with('\n')) signature.pop_back();
    }
    git_oid new_id;
    if (git_commit_create_with_signature(&new_id, repo, payload.c_str(),
                                         signature.empty() ? nullptr : signature.c_str(), nullptr) != 0)
        return unexpected(from_git_error());
    const std::string_view kind = request.amend      ? "commit (amend)"
                                  : !head            ? "commit (initial)"
                                  : !merging.empty() ? "commit (merge)"
                                  : *picked          ? "commit (cherry-pick)"
                                                     : "commit";
    if (auto moved =
            update_head(repo, head ? git_commit_id(head->get()) : nullptr, new_id, reflog_message(kind, *message));
        !moved) {
        // The commit is written, but no ref moved: their files keep their modes.
        shared.after_objects_written();
        return unexpected(std::move(moved).error());
    }
    shared.after_writes();
    end_commit_states(repo);
    record_resolutions(repo, hooks->top(), runner);
    hooks->run_after("post-commit", {}, {}, true);
    if (request.amend)
        hooks->run_after("post-rewrite", {"amend"},
                         fmt::format("{} {}\n", oid_hex(git_commit_id(head->get())), oid_hex(&new_id)), false);
    return proto::git::CommitResp{oid_hex(&new_id)};
}

}  // namespace lurvik
