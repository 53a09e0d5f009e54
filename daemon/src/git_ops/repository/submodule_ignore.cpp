/*
 * Decides which submodule changes a diff lists, by weighing ignore levels from the configuration
 * against what the submodule holds. The class first builds a table of submodules and their levels,
 * then has the diff made with libgit2's own filter off, and judges each delta by the table entry
 * for its path. The functions taking a delta without the table look the submodule up and work out
 * its level anew. When a submodule or its status cannot be read, the error is cleared and the
 * change stays listed, or the line stays as it was.
 */
#include "git_ops/repository/submodule_ignore.h"

#include <map>
#include <optional>
#include <string_view>

namespace lurvik {

namespace {

// Matches exactly, case included; an empty or unknown value gives the level that hides nothing.
git_submodule_ignore_t parse_level(std::string_view v) {
    if (v == "all") return GIT_SUBMODULE_IGNORE_ALL;
    if (v == "dirty") return GIT_SUBMODULE_IGNORE_DIRTY;
    if (v == "untracked") return GIT_SUBMODULE_IGNORE_UNTRACKED;
    return GIT_SUBMODULE_IGNORE_NONE;
}

// Submodule name to the level the repository's configuration (not .gitmodules) sets.
std::map<std::string, git_submodule_ignore_t> configured_levels(git_repository* repo) {
    std::map<std::string, git_submodule_ignore_t> out;
    git_config* cfg = nullptr;
    // An unreadable configuration counts as one that sets no level.
    if (git_repository_config_snapshot(&cfg, repo) != 0) {
        git_error_clear();
        return out;
    }
    git_config_iterator* it = nullptr;
    if (git_config_iterator_glob_new(&it, cfg, "^submodule\\..*\\.ignore$") == 0) {
        git_config_entry* entry = nullptr;
        // The entry belongs to the iterator and lasts only until the next step, so the name is
        // copied out and the entry is not freed here.
        while (git_config_next(&entry, it) == 0) {
            std::string_view key(entry->name);
            constexpr std::string_view head = "submodule.", tail = ".ignore";
            // "submodule.libs/a.ignore" has 23 characters; less 10 for the head and 7 for the
            // tail, 6 are left: "libs/a". "submodule..ignore" has exactly 17, an empty name, and
            // is skipped.
            if (key.size() <= head.size() + tail.size()) continue;
            // The last value read wins, as in git.
            out[std::string(key.substr(head.size(), key.size() - head.size() - tail.size()))] =
                parse_level(entry->value ? entry->value : "");
        }
        git_config_iterator_free(it);
    }
    git_error_clear();
    git_config_free(cfg);
    return out;
}

}  // namespace

// Once the configuration sets one level, every submodule walked gets an entry, not just the
// configured one: widen() lifts the filter for the whole diff, so the levels of the others must be
// applied from here too.
SubmoduleIgnores SubmoduleIgnores::of(git_repository* repo) {
    SubmoduleIgnores out;
    const auto configured = configured_levels(repo);
    if (configured.empty() || git_repository_is_bare(repo) == 1) return out;
    struct Walk {
        const std::map<std::string, git_submodule_ignore_t>* configured;
        std::vector<Entry>* entries;
    } walk{&configured, &out.entries_};
    git_submodule_foreach(
        repo,
        [](git_submodule* sm, const char* name, void* payload) -> int {
            auto& w = *static_cast<Walk*>(payload);
            // Starts from the level libgit2 holds for the submodule; one set in the configuration
            // replaces it.
            Entry e{git_submodule_path(sm), name, git_submodule_ignore(sm)};
            if (auto it = w.configured->find(name); it != w.configured->end()) e.level = it->second;
            w.entries->push_back(std::move(e));
            return 0;
        },
        &walk);
    git_error_clear();
    return out;
}

void SubmoduleIgnores::widen(git_diff_options& opts) const {
    if (any()) opts.ignore_submodules = GIT_SUBMODULE_IGNORE_NONE;
}

const SubmoduleIgnores::Entry* SubmoduleIgnores::find(const char* path) const {
    if (path == nullptr) return nullptr;
    for (const auto& e : entries_)
        if (e.path == path) return &e;
    return nullptr;
}

// The order of the checks is the rule. With `recorded` A and B staged, the change shows even at
// "all". With A staged and B checked out, "all" hides it but "dirty" shows it. With A in both
// places, only "none" and "untracked" go on to look inside the submodule.
bool SubmoduleIgnores::shows(git_repository* repo, const Entry& e, const git_oid& recorded) const {
    git_submodule* sm = nullptr;
    if (git_submodule_lookup(&sm, repo, e.name.c_str()) != 0) {
        git_error_clear();
        return true;
    }
    const git_oid* checked_out = git_submodule_wd_id(sm);
    // A submodule with no checked-out commit to read counts as moved.
    const bool moved = checked_out == nullptr || git_oid_equal(checked_out, &recorded) == 0;
    // A commit staged in the index is listed whatever the level.
    const git_oid* staged = git_submodule_index_id(sm);
    const bool staged_apart = staged != nullptr && git_oid_equal(staged, &recorded) == 0;
    // Both ids point into the submodule object, so they are compared before it is freed.
    git_submodule_free(sm);
    if (staged_apart) return true;
    if (e.level == GIT_SUBMODULE_IGNORE_ALL) return false;
    if (moved) return true;
    if (e.level == GIT_SUBMODULE_IGNORE_DIRTY) return false;
    unsigned status = 0;
    // Asked with the entry's own level, so at "untracked" untracked files alone do not raise a
    // flag tested below.
    if (git_submodule_status(&status, repo, e.name.c_str(), e.level) != 0) {
        git_error_clear();
        return true;
    }
    return (status & (GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED |
                      GIT_SUBMODULE_STATUS_WD_UNTRACKED)) != 0;
}

bool SubmoduleIgnores::shows(git_repository* repo, const std::string& path, const git_oid& recorded) const {
    const Entry* e = find(path.c_str());
    return e == nullptr || shows(repo, *e, recorded);
}

// Only a change from one submodule commit to another can be hidden; an added or removed submodule,
// or one that became a file, stays listed.
bool SubmoduleIgnores::hides(git_repository* repo, const git_diff_delta* delta) const {
    if (!any() || delta->old_file.mode != GIT_FILEMODE_COMMIT || delta->new_file.mode != GIT_FILEMODE_COMMIT ||
        delta->status != GIT_DELTA_MODIFIED)
        return false;
    const Entry* e = find(delta->new_file.path);
    return e != nullptr && !shows(repo, *e, delta->old_file.id);
}

namespace {

// The value `key` holds in `cfg`, if it is set there.
std::optional<std::string> config_value(git_config* cfg, const std::string& key) {
    // A key present without a value gives an empty string, not nullopt, so it still ends the
    // search in diff_level() and parses as "none". A null `cfg` is accepted because the snapshot
    // there may have failed.
    git_config_entry* entry = nullptr;
    if (cfg == nullptr || git_config_get_entry(&entry, cfg, key.c_str()) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::optional<std::string> out = std::string(entry->value ? entry->value : "");
    git_config_entry_free(entry);
    return out;
}

// The level `git diff` applies to the submodule's untracked files: its own `ignore` first, then
// diff.ignoreSubmodules; untracked files are left out when neither is set.
git_submodule_ignore_t diff_level(git_repository* repo, const char* name) {
    std::optional<std::string> set;
    git_config* cfg = nullptr;
    if (git_repository_config_snapshot(&cfg, repo) != 0) git_error_clear();
    const std::string own = std::string("submodule.") + name + ".ignore";
    set = config_value(cfg, own);
    if (!set) {
        // Read only when the configuration has no level for this submodule, so the configuration
        // wins over .gitmodules.
        if (const char* workdir = git_repository_workdir(repo)) {
            git_config* modules = nullptr;
            if (git_config_open_ondisk(&modules, (std::string(workdir) + ".gitmodules").c_str()) == 0) {
                set = config_value(modules, own);
                git_config_free(modules);
            }
            git_error_clear();
        }
    }
    if (!set) set = config_value(cfg, "diff.ignoreSubmodules");
    git_config_free(cfg);
    return set ? parse_level(*set) : GIT_SUBMODULE_IGNORE_UNTRACKED;
}

}  // namespace

// True only when untracked files are the submodule's sole difference and its level is other than
// "none".
bool diff_leaves_out_untracked_only(git_repository* repo, const git_diff_delta* delta) {
    if (delta->status != GIT_DELTA_MODIFIED || delta->old_file.mode != GIT_FILEMODE_COMMIT ||
        delta->new_file.mode != GIT_FILEMODE_COMMIT || delta->new_file.path == nullptr)
        return false;
    // A staged commit of its own is listed whatever the submodule holds.
    if (!git_oid_is_zero(&delta->new_file.id) && git_oid_equal(&delta->new_file.id, &delta->old_file.id) == 0)
        return false;
    git_submodule* sm = nullptr;
    if (git_submodule_lookup(&sm, repo, delta->new_file.path) != 0) {
        git_error_clear();
        return false;
    }
    const git_oid* checked_out = git_submodule_wd_id(sm);
    const bool moved = checked_out == nullptr || git_oid_equal(checked_out, &delta->old_file.id) == 0;
    const std::string name = git_submodule_name(sm);
    git_submodule_free(sm);
    if (moved || diff_level(repo, name.c_str()) == GIT_SUBMODULE_IGNORE_NONE) return false;
    unsigned status = 0;
    // Asked with "none" so that the submodule's own level cannot hide a flag; the level was
    // already weighed above.
    if (git_submodule_status(&status, repo, name.c_str(), GIT_SUBMODULE_IGNORE_NONE) != 0) {
        git_error_clear();
        return false;
    }
    return (status & GIT_SUBMODULE_STATUS_WD_UNTRACKED) != 0 &&
           (status & (GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED)) == 0;
}

// The result is a view into the caller's text, at most shortened by the suffix. A line still
// carrying its newline does not end in "-dirty" and comes back unchanged.
std::string_view submodule_line_as_git_writes(git_repository* repo, const git_diff_delta* delta,
                                              std::string_view line) {
    constexpr std::string_view dirty = "-dirty";
    if (delta->new_file.mode != GIT_FILEMODE_COMMIT || delta->new_file.path == nullptr ||
        !line.starts_with("Subproject commit ") || !line.ends_with(dirty))
        return line;
    git_submodule* sm = nullptr;
    if (git_submodule_lookup(&sm, repo, delta->new_file.path) != 0) {
        git_error_clear();
        return line;
    }
    const std::string name = git_submodule_name(sm);
    git_submodule_free(sm);
    const git_submodule_ignore_t level = diff_level(repo, name.c_str());
    unsigned status = 0;
    if (git_submodule_status(&status, repo, name.c_str(), GIT_SUBMODULE_IGNORE_NONE) != 0) {
        git_error_clear();
        return line;
    }
    const bool modified =
        (status & (GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED)) != 0;
    const bool untracked = (status & GIT_SUBMODULE_STATUS_WD_UNTRACKED) != 0;
    // At "none" either kind of change keeps the suffix, at "untracked" only a modification, at
    // "dirty" and "all" nothing does. With just an untracked file and no level set, the level is
    // "untracked" and `modified` is false, so the suffix goes.
    const bool marked = level == GIT_SUBMODULE_IGNORE_NONE ? modified || untracked
                                                           : level == GIT_SUBMODULE_IGNORE_UNTRACKED && modified;
    if (!marked) line.remove_suffix(dirty.size());
    return line;
}

// Includes submodules whose own level is not configured, as the table holds them too.
std::vector<std::string> SubmoduleIgnores::paths() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.path);
    return out;
}

}  // namespace lurvik
