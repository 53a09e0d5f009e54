/*
 * Reads the commits at which a shallow clone's history was cut, and answers parent and
 * ahead/behind questions as if those commits had no parents. The ids are read once from the
 * repository's shallow file and sorted, and the membership test is a binary search that relies on
 * that order. Counting ahead and behind walks both histories through the same parent rule, so a
 * walk stops at a cut.
 */
#include "git_ops/shallow_roots.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "base/file_io.h"

namespace lurvik {

namespace {

bool oid_less(const git_oid& a, const git_oid& b) { return git_oid_cmp(&a, &b) < 0; }

struct OidHash {
    // The id is already a digest, so its leading bytes serve as the hash.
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
    // A full repository, or below a list that can't be read, gives no roots; commits then keep
    // their own parent counts.
    if (common == nullptr || git_repository_is_shallow(repo) != 1) return roots;
    auto text = read_whole_file(std::filesystem::path(common) / "shallow");
    if (!text) return roots;
    std::string_view rest(*text);
    while (!rest.empty()) {
        // A last line without a newline ends at the text's size, and the clamp on the removal
        // keeps it within the text, so the loop ends.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        git_oid id;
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

std::optional<std::pair<std::size_t, std::size_t>> ShallowRoots::ahead_behind(git_repository* repo,
                                                                              const git_oid& local,
                                                                              const git_oid& upstream) const {
    const auto reachable = [&](const git_oid& tip) -> std::optional<OidSet> {
        OidSet seen{tip};
        std::vector<git_oid> todo{tip};
        while (!todo.empty()) {
            const git_oid id = todo.back();
            todo.pop_back();
            git_commit* raw = nullptr;
            if (git_commit_lookup(&raw, repo, &id) != 0) {
                // One commit that can't be read voids the count, since a partial set would give
                // wrong numbers.
                git_error_clear();
                return std::nullopt;
            }
            const unsigned count = parent_count(raw);
            // A commit reached over several merge paths is queued only the first time.
            for (unsigned i = 0; i < count; ++i)
                if (const git_oid* parent = git_commit_parent_id(raw, i); seen.insert(*parent).second)
                    todo.push_back(*parent);
            git_commit_free(raw);
        }
        return seen;
    };
    const auto mine = reachable(local);
    const auto theirs = reachable(upstream);
    if (!mine || !theirs) return std::nullopt;
    const auto only_in = [](const OidSet& a, const OidSet& b) {
        return static_cast<std::size_t>(std::ranges::count_if(a, [&](const git_oid& id) { return !b.contains(id); }));
    };
    // Local A-B-C against upstream A-D gives the sets {A,B,C} and {A,D}: 2 ahead, 1 behind.
    return std::pair{only_in(*mine, *theirs), only_in(*theirs, *mine)};
}

}  // namespace lurvik
