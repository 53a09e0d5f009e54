#pragma once
// What the seeded runs compare after each change: the status, the overview's files and lines, the
// list's count and the tree's git columns, as git gives them in a repository and as the daemon
// serves them for a workspace; and what the runs read their settings and quote names with.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "server/testing/git_route_test.h"
#include "server/testing/test_daemon.h"

namespace lurvik::testing {

// A seeded run's setting from the environment (a positive number), else `fallback`.
int seeded_setting(const char* name, int fallback);

// `path` quoted for the shell, whatever bytes it holds.
std::string shell_quoted(const std::string& path);

// `path` for a URL's query: every byte but the unreserved percent-encoded.
std::string query_quoted(const std::string& path);

// A name as the daemon gives it in JSON: bytes that are not UTF-8 replaced.
std::string as_listed(const std::string& path);

// Path to (added, deleted) lines against HEAD (the empty tree before a first commit) as git counts
// them, untracked files included, a type change's two sides summed, as a file's deletion from the
// index and the untracked file kept; none for a file whose content git cannot read (a partial
// clone's blob its promisor remote did not give).
std::map<std::string, LineCounts> git_line_counts(const std::filesystem::path& top);

struct Observed {
    std::string status, overview_paths;
    std::map<std::string, LineCounts> lines;
    std::uint64_t count = 0;
    std::map<std::string, std::string> tree;
    bool operator==(const Observed&) const = default;
};

std::string describe(const Observed& o);

// git's answers in the repository whose top is `top`, with the tree's columns when `with_tree`,
// for a workspace at the folder `prefix` ("" or "sub/dir/") names: what lies outside it left out,
// the rest named from there (a rename from outside it without its old path).
Observed git_observation(const std::filesystem::path& top, bool with_tree, const std::string& prefix = "");

// The daemon's answers for workspace `id`.
Observed served_observation(TestDaemon& server, const std::string& id, bool with_tree);

}  // namespace lurvik::testing
