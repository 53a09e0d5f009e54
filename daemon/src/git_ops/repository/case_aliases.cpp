/*
 * Matches names by git's ASCII-only case folding when core.ignoreCase is set. CaseAliases::of
 * folds each index path into a set once, and hides folds the asked path the same way. The set is a
 * copy, so later index changes do not reach it.
 */
#include "git_ops/repository/case_aliases.h"

#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace {

// git folds ASCII letters alone (strncasecmp).
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool ignore_case_configured(git_repository* repo) { return repo_config_bool(repo, "core.ignorecase").value_or(false); }

void look_up_entries_by_exact_name(git_repository* repo, git_index* index) {
    (void)repo;
    if (index == nullptr) return;
    const int caps = git_index_caps(index);
    if ((caps & GIT_INDEX_CAPABILITY_IGNORE_CASE) == 0) return;
    // Clears just this one bit; the index's other capabilities stay as they were.
    if (git_index_set_caps(index, caps & ~GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) git_error_clear();
}

CaseAliases CaseAliases::of(git_repository* repo, git_index* index) {
    CaseAliases out;
    // An empty set makes hides answer false for every path.
    if (index == nullptr || !ignore_case_configured(repo)) return out;
    for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i)
        if (const git_index_entry* e = git_index_get_byindex(index, i); e != nullptr && e->path != nullptr)
            out.folded_.insert(folded(e->path));
    return out;
}

bool CaseAliases::hides(std::string_view path) const {
    if (folded_.empty()) return false;
    while (path.ends_with('/')) path.remove_suffix(1);
    // With its trailing slash removed, "Lib/" is looked up as "lib".
    return folded_.contains(folded(path));
}

}  // namespace lurvik
