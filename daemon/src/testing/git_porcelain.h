#pragma once
// What `git status` lists, the oracle the status tests compare with: its porcelain v1 entries,
// read from the NUL-separated form so any byte of a name survives.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/engine_test_support.h"

namespace lurvik::testing {

struct PorcelainEntry {
    char index = ' ';     // X: the index against HEAD ('?' for an untracked file)
    char worktree = ' ';  // Y: the working tree against the index
    std::string path;     // the new path of a rename
    std::optional<std::string> old_path;
    auto operator<=>(const PorcelainEntry&) const = default;
};

// `git status --porcelain=v1 -z -uall` in `root` (-uno where the repository asks), in git's
// order. The index is only read: git would write what it refreshed (and in a sparse checkout the
// marks it cleared). Line-ending warnings are not asked for, and what git says on its standard
// error is not its answer: a filter that fails says so there whenever git hashes the file, which
// a racily clean entry (written in the index's second) has it do. It is shown when git fails.
inline std::vector<PorcelainEntry> git_porcelain(const std::filesystem::path& root) {
    const auto fields = split_lines(sh(root,
                                       "e=$(mktemp) && git --no-optional-locks -c core.safecrlf=false status "
                                       "--porcelain=v1 -z -u\"$(git config status.showUntrackedFiles | grep -qx no "
                                       "&& echo no || echo all)\" 2>\"$e\"; s=$?; [ $s = 0 ] || cat \"$e\"; "
                                       "rm -f \"$e\"; exit $s"),
                                    '\0');
    std::vector<PorcelainEntry> out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.size() < 4) {
            ADD_FAILURE() << "unexpected porcelain field: " << f;
            continue;
        }
        PorcelainEntry e{f[0], f[1], f.substr(3), std::nullopt};
        // A rename or copy, in the index or the working tree, is followed by its old path.
        const auto moved = [](char c) { return c == 'R' || c == 'C'; };
        if ((moved(e.index) || moved(e.worktree)) && i + 1 < fields.size()) e.old_path = fields[++i];
        out.push_back(std::move(e));
    }
    return out;
}

// The entries as "XY path" (", from old" for a rename), one a line, for messages and equality.
inline std::string porcelain_text(const std::vector<PorcelainEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += std::string{e.index, e.worktree, ' '} + e.path;
        if (e.old_path) out += ", from " + *e.old_path;
        out += '\n';
    }
    return out;
}

// git's entries in path order, a type change as a modification (the daemon's rows and maps know
// no type change).
inline std::vector<PorcelainEntry> git_porcelain_by_path(const std::filesystem::path& root) {
    auto entries = git_porcelain(root);
    for (auto& e : entries) {
        if (e.index == 'T') e.index = 'M';
        if (e.worktree == 'T') e.worktree = 'M';
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

// One row of a status as the daemon lists it, by its status's name.
struct ListedRow {
    std::string path;
    std::optional<std::string> old_path;
    std::string status;  // "Modified", "Added", "Deleted", "Renamed", "Untracked", "Conflicted"
    bool staged = false;
};

// A row's status and its porcelain letter; anything else is a modification ('M', or git's 'T'
// for a type change, which the rows list as modified).
inline constexpr std::pair<char, std::string_view> kStatusLetters[] = {
    {'A', "Added"}, {'D', "Deleted"}, {'R', "Renamed"}, {'U', "Conflicted"}, {'?', "Untracked"}};

// The rows as porcelain entries in path order: a path's staged and unstaged rows make one entry, as
// git lists it, but an untracked row stands alone, beside a staged deletion of its path or another
// untracked file listed under the same name (names that are not UTF-8 are listed with their bad
// bytes replaced).
inline std::vector<PorcelainEntry> porcelain_of(const std::vector<ListedRow>& rows) {
    const auto letter = [](const std::string& status) {
        for (const auto& [c, name] : kStatusLetters)
            if (name == status) return c;
        return 'M';
    };
    std::map<std::tuple<std::string, bool, std::size_t>, PorcelainEntry> by_path;  // (path, untracked, nth)
    for (const auto& row : rows) {
        const bool untracked = row.status == "Untracked";
        std::size_t nth = 0;
        while (untracked && by_path.contains({row.path, true, nth})) ++nth;
        auto& e = by_path[{row.path, untracked, nth}];
        e.path = row.path;
        if (untracked) e.index = e.worktree = '?';
        else if (row.staged) e.index = letter(row.status), e.old_path = row.old_path;
        else if (e.worktree = letter(row.status); !e.old_path) e.old_path = row.old_path;
    }
    std::vector<PorcelainEntry> out;
    for (auto& [key, e] : by_path) out.push_back(std::move(e));
    return out;
}

// Whether git lists the entry as unmerged: either side 'U', or both added or both deleted.
inline bool unmerged(const PorcelainEntry& e) {
    return e.index == 'U' || e.worktree == 'U' || (e.index == 'A' && e.worktree == 'A') ||
           (e.index == 'D' && e.worktree == 'D');
}

// git's entries as the daemon's rows: an entry's staged and unstaged sides apart. Entries whose
// names the daemon lists alike then merge as its rows do (through `porcelain_of`).
inline std::vector<ListedRow> rows_of(const std::vector<PorcelainEntry>& entries) {
    const auto name = [](char letter) -> std::string {
        for (const auto& [c, status] : kStatusLetters)
            if (c == letter) return std::string(status);
        return "Modified";
    };
    std::vector<ListedRow> rows;
    for (const auto& e : entries) {
        if (unmerged(e)) {
            // One kind for every pair of sides a conflict has (AA, UD, DU, ...), on both.
            rows.push_back({e.path, std::nullopt, "Conflicted", true});
            rows.push_back({e.path, std::nullopt, "Conflicted", false});
            continue;
        }
        if (e.index == '?') {
            rows.push_back({e.path, std::nullopt, "Untracked", false});
            continue;
        }
        if (e.index != ' ') rows.push_back({e.path, e.old_path, name(e.index), true});
        if (e.worktree != ' ') rows.push_back({e.path, std::nullopt, name(e.worktree), false});
    }
    return rows;
}

// The status map git's entries give: path to the one status the first of conflicted, untracked,
// deleted, renamed, added and modified that applies.
inline std::map<std::string, std::string> status_map_of(const std::vector<PorcelainEntry>& entries) {
    const auto rank = [](const PorcelainEntry& e) {
        const auto either = [&](char c) { return e.index == c || e.worktree == c; };
        if (unmerged(e)) return 0;
        if (e.index == '?') return 1;
        if (either('D')) return 2;
        if (either('R')) return 3;
        if (either('A')) return 4;
        return 5;
    };
    static const char* const kNames[] = {"Conflicted", "Untracked", "Deleted", "Renamed", "Added", "Modified"};
    std::map<std::string, int> best;
    for (const auto& e : entries) {
        auto [it, fresh] = best.emplace(e.path, rank(e));
        if (!fresh) it->second = std::min(it->second, rank(e));
    }
    std::map<std::string, std::string> out;
    for (const auto& [path, r] : best) out[path] = kNames[r];
    return out;
}

}  // namespace lurvik::testing
