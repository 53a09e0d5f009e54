#pragma once
// Generated histories for graph tests and benchmarks: a `git fast-import` stream with
// branches, merges, remote-tracking branches, a tag-only commit and commit times that
// are distinct but not always increasing along the history.

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lurvik::testing {

struct HistoryShape {
    std::size_t commits = 200;
    std::size_t max_branches = 6;
    unsigned merge_percent = 15;  // chance that a commit also merges another branch
    unsigned branch_percent = 8;  // chance that a new branch starts before a commit
    unsigned skew_percent = 10;   // chance that a commit is dated before its predecessor
    std::uint64_t seed = 12345;
    bool same_time = false;  // every commit at one time: only the topology orders them
};

// Branches are refs/heads/b0.. (some as refs/remotes/origin/r..); HEAD should point at
// refs/heads/b0 after the import.
inline std::string fast_import_stream(const HistoryShape& shape) {
    std::uint64_t state = shape.seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint64_t>((state >> 33) % bound);
    };
    struct Branch {
        std::string ref;
        std::size_t tip = 0;  // mark of the last commit; 0 = none yet
    };
    std::vector<Branch> branches{{"refs/heads/b0", 0}};
    std::set<std::int64_t> used_times;
    const std::int64_t base = 1'600'000'000;

    std::string out;
    out.reserve(shape.commits * 200);
    for (std::size_t i = 1; i <= shape.commits; ++i) {
        if (i > 1 && branches.size() < shape.max_branches && next(100) < shape.branch_percent) {
            const Branch& from = branches[next(branches.size())];
            if (from.tip != 0) {
                const std::size_t n = branches.size();
                branches.push_back(
                    {n % 3 == 2 ? "refs/remotes/origin/r" + std::to_string(n) : "refs/heads/b" + std::to_string(n),
                     from.tip});
            }
        }
        const std::size_t b = i <= 3 ? 0 : next(branches.size());
        Branch& branch = branches[b];

        std::int64_t t = base + static_cast<std::int64_t>(i) * 100;
        if (next(100) < shape.skew_percent) t -= 350;
        if (shape.same_time) t = base;
        else
            while (!used_times.insert(t).second) ++t;

        out += "commit " + branch.ref + "\n";
        out += "mark :" + std::to_string(i) + "\n";
        out += "author A" + std::to_string(b) + " <a" + std::to_string(b) + "@example.com> " + std::to_string(t) +
               " +0000\n";
        out += "committer C <c@example.com> " + std::to_string(t) + " +0000\n";
        const std::string msg = "commit " + std::to_string(i) + " on " + branch.ref + "\n\nbody line\n";
        out += "data " + std::to_string(msg.size()) + "\n" + msg;
        if (branch.tip != 0) out += "from :" + std::to_string(branch.tip) + "\n";
        if (branch.tip != 0 && branches.size() > 1 && next(100) < shape.merge_percent) {
            const Branch& other = branches[next(branches.size())];
            if (other.tip != 0 && other.tip != branch.tip && &other != &branch)
                out += "merge :" + std::to_string(other.tip) + "\n";
        }
        const std::string content = std::to_string(i) + "\n";
        out += "M 644 inline f" + std::to_string(b) + ".txt\ndata " + std::to_string(content.size()) + "\n" + content +
               "\n";
        branch.tip = i;
    }
    // A commit that only a tag reaches: the graph must not show it.
    out += "commit refs/tags/only-tagged\nmark :" + std::to_string(shape.commits + 1) +
           "\ncommitter C <c@example.com> " + std::to_string(base) + " +0000\ndata 7\ntagged\n";
    if (branches[0].tip != 0) out += "from :" + std::to_string(branches[0].tip) + "\n";
    out += "\n";
    return out;
}

// The non-empty lines of command output.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace lurvik::testing
