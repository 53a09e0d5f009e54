/*
 * Reads the boundary commits of a shallow clone into a sorted list and answers history questions
 * with that list in view. A listed commit counts as having no parents, which keeps the walks here
 * from looking up commits that were never fetched. The list is filled once by `of`, and the other
 * methods only read it. An empty list means that commits keep the parents they record.
 */
#include "git_ops/repository/shallow_roots.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/file_io.h"

namespace lurvik {

namespace {

// The sort in `of` and the binary search in `contains` must share this order, or lookups would
// miss entries.
bool oid_less(const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; }

struct OidHash {
    // Object ids are hash output already, so their first bytes serve as the bucket hash without
    // further mixing.
    std::size_t operator()(const git_oid& id) const {
        std::size_t h;
        std::memcpy(&h, id.id, sizeof h);
        return h;
    }
};
struct OidEq {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEq>;

}  // namespace

ShallowRoots ShallowRoots::of(git_repository* repo) {
    ShallowRoots roots;
    const char* common = git_repository_commondir(repo);
    if (common == nullptr || git_repository_is_shallow(repo) != 1) return roots;
    auto text = read_whole_file(std::filesystem::path(common) / "shallow");
    if (!text) return roots;
    std::string_view rest(*text);
    while (!rest.empty()) {
        // The last line may lack a newline: find then gives npos, which the minimum turns into the
        // remaining length. The second minimum keeps the removal from going past the end.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        git_oid id;
        // A line that is not exactly one full hex id is skipped; the error a failed parse leaves
        // is cleared after the loop.
        if (line.size() == GIT_OID_HEXSZ && git_oid_fromstrn(&id, line.data(), line.size()) == 0)
            roots.ids_.push_back(id);
    }
    git_error_clear();
    std::ranges::sort(roots.ids_, oid_less);
    return roots;
}

bool ShallowRoots::contains(const git_oid& id) const { return std::ranges::binary_search(ids_, id, oid_less); }

unsigned ShallowRoots::parent_count(const git_commit* commit) const {
    if (!ids_.empty() && contains(*git_commit_id(commit))) return 0;
    return git_commit_parentcount(commit);
}

bool ShallowRoots::steps_past(git_repository* repo, std::string_view revision) const {
    if (ids_.empty()) return false;
    // The steps: the longest tail of "~", "^" and digits ("^{...}" and the like end no step).
    std::size_t start = revision.size();
    // For "v1.2~3" the backward scan stops at the dot, leaving "2~3"; the forward scan then skips
    // the 2, which belongs to the name. The base is "v1.2" and the steps are "~3".
    while (start > 0 && (revision[start - 1] == '~' || revision[start - 1] == '^' ||
                         (revision[start - 1] >= '0' && revision[start - 1] <= '9')))
        --start;
    while (start < revision.size() && revision[start] != '~' && revision[start] != '^') ++start;
    if (start == 0 || start == revision.size()) return false;
    const std::string base(revision.substr(0, start));
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repo, base.c_str()) != 0) {
        git_error_clear();
        return false;
    }
    // The base may name an annotated tag, so it is peeled to the commit the steps start from.
    git_object* peeled = nullptr;
    const int found = git_object_peel(&peeled, raw, GIT_OBJECT_COMMIT);
    git_object_free(raw);
    if (found != 0) {
        git_error_clear();
        return false;
    }
    git_oid at = *git_object_id(peeled);
    git_object_free(peeled);
    for (std::size_t i = start; i < revision.size();) {
        const char step = revision[i++];
        std::size_t digits = i;
        while (digits < revision.size() && revision[digits] >= '0' && revision[digits] <= '9') ++digits;
        const unsigned n =
            digits == i ? 1u : static_cast<unsigned>(std::stoul(std::string(revision.substr(i, digits - i))));
        i = digits;
        // "~N" is N first parents, "^N" the Nth parent ("^0" the commit itself).
        const unsigned generations = step == '~' ? n : (n == 0 ? 0u : 1u);
        const unsigned nth = step == '^' ? n : 1u;
        for (unsigned g = 0; g < generations; ++g) {
            // The test comes before the step, since landing on a boundary commit is fine and only
            // leaving it is not. If HEAD's first parent is a boundary, HEAD~1 gives false and
            // HEAD~2 gives true.
            if (contains(at)) return true;
            git_commit* commit = nullptr;
            if (git_commit_lookup(&commit, repo, &at) != 0) {
                git_error_clear();
                return false;
            }
            // Here nth is at least 1, because "^0" makes no pass through this loop, so nth - 1
            // cannot wrap. The parent id belongs to the commit and is copied before the commit is
            // freed.
            const bool has = git_commit_parentcount(commit) >= nth;
            if (has) at = *git_commit_parent_id(commit, nth - 1);
            git_commit_free(commit);
            if (!has) return false;
        }
    }
    return false;
}

std::optional<std::pair<std::size_t, std::size_t>> ShallowRoots::ahead_behind(git_repository* repo,
                                                                              const git_oid& local,
                                                                              const git_oid& upstream) const {
    // Walks with an explicit stack rather than recursion, so long histories do not exhaust the
    // call stack. A parent is marked as seen when it is pushed, so a commit reached through
    // several merges is visited once.
    const auto reachable = [&](const git_oid& tip) -> std::optional<OidSet> {
        OidSet seen{tip};
        std::vector<git_oid> todo{tip};
        while (!todo.empty()) {
            const git_oid id = todo.back();
            todo.pop_back();
            git_commit* raw = nullptr;
            if (git_commit_lookup(&raw, repo, &id) != 0) {
                git_error_clear();
                return std::nullopt;
            }
            const unsigned count = parent_count(raw);
            for (unsigned i = 0; i < count; ++i)
                if (const git_oid* parent = git_commit_parent_id(raw, i); seen.insert(*parent).second)
                    todo.push_back(*parent);
            git_commit_free(raw);
        }
        return seen;
    };
    // Both histories are held whole in memory and then compared. If local has A, B, C and upstream
    // has A, D, the result is 2 ahead and 1 behind.
    const auto mine = reachable(local);
    const auto theirs = reachable(upstream);
    if (!mine || !theirs) return std::nullopt;
    const auto only_in = [](const OidSet& a, const OidSet& b) {
        return static_cast<std::size_t>(std::ranges::count_if(a, [&](const git_oid& id) { return !b.contains(id); }));
    };
    return std::pair{only_in(*mine, *theirs), only_in(*theirs, *mine)};
}

}  // namespace lurvik
