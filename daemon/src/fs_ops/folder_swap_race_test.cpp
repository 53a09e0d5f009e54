// Every file operation on paths below a folder that a racer keeps exchanging with a link to a
// folder outside the workspace: nothing is read from outside, nothing is created, renamed,
// replaced or deleted there, and no temporary file is left there. One test per operation, so
// that they run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>

#include "fs_ops/file_search.h"
#include "fs_ops/fs_ops.h"
#include "os/environment.h"
#include "testing/folder_swap_race.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRaceTime = 10s;
const std::string kOutsideText = "OUTSIDE-SECRET\n";

struct Tally {
    std::uint64_t runs = 0, succeeded = 0, escapes = 0;
    std::map<std::string, std::uint64_t> errors;
};

// What one operation came to: its error ("" when it succeeded), and whether it read something
// from outside.
struct Outcome {
    std::string error;
    bool read_outside = false;
};

template <class T>
Outcome outcome_of(const Result<T>& r, bool read_outside = false) {
    return {r ? std::string() : std::string(kind_name(r.error().kind())) + " " + r.error().message(), read_outside};
}

struct RaceKind {
    const char* name;
    // Plants what the operation needs, before the racer starts.
    std::function<void(testing::FolderSwapRace&)> plant;
    std::function<Outcome(const fs::path& root, testing::FolderSwapRace&, std::uint64_t i)> run;
};

// Names the operation in test listings.
void PrintTo(const RaceKind& kind, std::ostream* out) { *out << kind.name; }

class FolderSwapRaceTest : public ::testing::TestWithParam<RaceKind> {};

TEST_P(FolderSwapRaceTest, NothingEscapesTheWorkspace) {
    const RaceKind& kind = GetParam();
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "ws";
    testing::FolderSwapRace race(root, tmp.path() / "outside");
    kind.plant(race);
    race.start();
    Tally tally;
    testing::run_for(kRaceTime, [&](std::uint64_t i) {
        const Outcome outcome = kind.run(root, race, i);
        ++tally.runs;
        if (outcome.error.empty()) ++tally.succeeded;
        else ++tally.errors[outcome.error];
        if (race.outside_changed() || outcome.read_outside) ++tally.escapes;
    });
    race.stop();
    std::printf("[figures] %s under folder swaps: %llu runs, %llu succeeded, %llu escapes, %llu swaps\n", kind.name,
                static_cast<unsigned long long>(tally.runs), static_cast<unsigned long long>(tally.succeeded),
                static_cast<unsigned long long>(tally.escapes), static_cast<unsigned long long>(race.swaps()));
    for (const auto& [error, count] : tally.errors)
        std::printf("[figures]   %llu times: %s\n", static_cast<unsigned long long>(count), error.c_str());
    EXPECT_EQ(tally.escapes, 0u);
    // The race is real: the operation got through at times (sanitizer builds run it slowly).
    EXPECT_GT(tally.succeeded, 10u);
    EXPECT_GT(race.swaps(), 1000u);
}

class TestTrash {
public:
    TestTrash() : trash_(home_.path() / "Trash", ::getuid()) {}
    Trash& get() {
        // Keeps the Trash small, so that finding a free name stays cheap.
        std::error_code ec;
        fs::remove_all(home_.path() / "Trash", ec);
        return trash_;
    }

private:
    testing::TempDir home_;
    FreedesktopTrash trash_;
};

const RaceKind kKinds[] = {
    {"read", [](testing::FolderSwapRace& r) { r.plant("secret.txt", "inside\n", kOutsideText); },
     [](const fs::path& root, testing::FolderSwapRace&, std::uint64_t) {
         auto doc = read_file(root, "d/secret.txt");
         return outcome_of(doc, doc && doc->content == kOutsideText);
     }},
    {"write", [](testing::FolderSwapRace& r) { r.plant("existing.txt", "inside\n", kOutsideText); },
     [](const fs::path& root, testing::FolderSwapRace&, std::uint64_t i) {
         // A new file, then one that exists on both sides.
         const char* path = i % 2 ? "d/planted.txt" : "d/existing.txt";
         static const testing::TempDir data;
         static const InPlaceWrites in_place(data.path() / "in-place-writes");
         return outcome_of(write_file(root, proto::fs::WriteFileReq{path, "written\n", std::nullopt, true}, in_place));
     }},
    {"create", [](testing::FolderSwapRace&) {},
     [](const fs::path& root, testing::FolderSwapRace& r, std::uint64_t i) {
         const bool folder = i % 2;
         auto made = create_entry(root, proto::fs::CreateEntryReq{folder ? "d/new/deeper" : "d/new.txt", folder});
         if (folder) r.remove_inside("new/deeper");
         r.remove_inside(folder ? "new" : "new.txt");
         return outcome_of(made);
     }},
    {"rename", [](testing::FolderSwapRace& r) { r.plant("r.txt", "inside\n", kOutsideText); },
     [](const fs::path& root, testing::FolderSwapRace& r, std::uint64_t) {
         // Round and round: d/r.txt -> d/s.txt -> top.txt -> d/r.txt.
         proto::fs::RenameEntryReq req;
         if (r.inside_has("r.txt")) req = {"d/r.txt", "d/s.txt"};
         else if (r.inside_has("s.txt")) req = {"d/s.txt", "top.txt"};
         else req = {"top.txt", "d/r.txt"};
         auto renamed = rename_entry(root, req);
         std::error_code ec;
         return outcome_of(renamed,
                           fs::exists(root / "top.txt", ec) && testing::slurp(root / "top.txt") == kOutsideText);
     }},
    {"delete", [](testing::FolderSwapRace& r) { r.plant("gone.txt", "inside\n", kOutsideText); },
     [](const fs::path& root, testing::FolderSwapRace& r, std::uint64_t i) {
         static TestTrash trash;
         r.write_inside("gone.txt", "inside\n");
         return outcome_of(delete_entry(root, proto::fs::DeleteEntryReq{"d/gone.txt", i % 2 == 0}, trash.get()));
     }},
    {"search", [](testing::FolderSwapRace& r) { r.plant("secret.txt", "inside\n", kOutsideText); },
     [](const fs::path& root, testing::FolderSwapRace&, std::uint64_t) {
         static const ProcessEnvironment environment;
         proto::fs::SearchReq req;
         req.query = "SECRET";
         req.include_hidden = true;
         auto found = search_workspace(root, req, environment);
         return outcome_of(found, found && found->found.total_matches > 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Operations, FolderSwapRaceTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lurvik::fs_ops
