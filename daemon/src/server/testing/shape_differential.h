#pragma once
// One seeded run of the daemon's actions against git's on a shape of repository: every change made
// in the daemon's repository and in a twin copy, through the file system and git in both, or
// through a route in the daemon's and through what git does for it in the twin. After each step
// the index, the files and the commits' trees (of repositories inside too) are the twin's, a route
// answers an error where git refuses, and the status, the overview's files and lines, the list's
// count and the tree's git columns are what git lists. The shapes are the tests' own.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace lurvik::testing {

struct Shape {
    std::string name;
    std::string setup;      // run in the repository's top after `git init`; makes the first commit
    std::string workspace;  // the folder registered, from the top
    std::vector<std::string> names;
    // The shape's own change, made alike in both copies: a script to run, given a seeded pick.
    std::string (*change)(std::size_t pick) = nullptr;
    std::size_t change_weight = 2;  // in 15 + this many steps
    bool change_at_top = false;     // the change runs in the top rather than the workspace's folder
    // Registration is refused with these words (and the run ends there); empty: served.
    std::string refused{};
    // Run in each copy's top until it succeeds before the copies are compared: what the repository
    // set off (a hook's job) has finished. Empty: nothing to wait for.
    std::string settled{};
    // Run in each copy's top; its output is compared too (what lies in the git folder).
    std::string kept{};
    // git's answers are read in the twin, so git fetches nothing into the daemon's copy.
    bool git_reads_twin = false;
};

inline void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// What one seed ran.
struct ShapeRun {
    int steps = 0;   // the steps compared, the set-up's comparison not counted
    int routes = 0;  // of them, through a route
    int hunks = 0;   // of them, a hunk action through a route
};

// Runs `steps` seeded steps of `shape` from `seed`; a mismatch is a test failure. With `go_on`
// answers that differ from git's are reported and the run goes on (waiting 3 s for them to
// settle); a seed still stops where the two copies part.
ShapeRun run_shape_seed(const Shape& shape, int seed, int steps, bool go_on);

}  // namespace lurvik::testing
