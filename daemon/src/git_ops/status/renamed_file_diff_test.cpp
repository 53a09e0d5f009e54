// A file diff of a renamed path shows the rename as git does: against the old path, its hunks
// those of `git show` for a commit; none for a pure rename.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "git_ops/git_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

using testing::sh;
using testing::TempDir;

// What a file diff shows: its old path when renamed, and its hunks as "@@ -a,b +c,d @@" with
// their lines.
struct Shown {
    std::optional<std::string> old_path;
    std::string hunks;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "from " << s.old_path.value_or("(none)") << "\n" << s.hunks;
}

// The section of `git show`'s (or `git diff`'s) patch for `path`, by its new path.
Shown git_shows(const std::string& patch, const std::string& path) {
    Shown out;
    std::istringstream in(patch);
    std::string line;
    bool mine = false, in_hunks = false;
    std::optional<std::string> from;
    std::string hunks;
    const auto finish = [&] {
        if (mine) out = Shown{from, hunks};
    };
    while (std::getline(in, line)) {
        if (line.starts_with("diff --git ")) {
            finish();
            mine = line.ends_with(" b/" + path);
            in_hunks = false;
            from.reset();
            hunks.clear();
        } else if (line.starts_with("rename from ")) {
            from = line.substr(12);
        } else if (line.starts_with("@@ ")) {
            in_hunks = true;
            hunks += line.substr(0, line.find(" @@", 3) + 3) + "\n";
        } else if (in_hunks) {
            hunks += line + "\n";
        }
    }
    finish();
    return out;
}

std::string range(std::uint32_t start, std::uint32_t lines) {
    return lines == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(lines);
}

Shown daemon_shows(const proto::git::FileDiffPayload& p) {
    Shown out{p.old_path, ""};
    for (const auto& h : p.hunks) {
        out.hunks += "@@ -" + range(h.old_start, h.old_lines) + " +" + range(h.new_start, h.new_lines) + " @@\n";
        for (const auto& l : h.lines)
            out.hunks += (l.kind == proto::git::DiffLineKind::Addition   ? "+"
                          : l.kind == proto::git::DiffLineKind::Deletion ? "-"
                                                                         : " ") +
                         l.content + "\n";
    }
    return out;
}

const std::string kTwelveLines = "printf 'fn main() {\\n%s\\n}\\n' \"$(seq 1 10)\"";

struct Case {
    const char* name;
    std::string commit;  // run after `old.rs` was committed; makes the commit shown
    std::optional<std::string> old_path;
};

TEST(RenamedFileDiff, ACommitsRenameShowsAsGitShowShowsIt) {
    const std::vector<Case> cases = {
        {"a pure rename", "git mv old.rs new.rs && git commit -qm mv", "old.rs"},
        {"a rename with a change", "git mv old.rs new.rs && sed -i 's/^5$/five/' new.rs && git commit -qam mv",
         "old.rs"},
        {"a rename with renames off", "git config diff.renames false && git mv old.rs new.rs && git commit -qm mv",
         std::nullopt},
        {"a rename beside a new file",
         "git mv old.rs new.rs && echo other > other.rs && git add other.rs && "
         "git commit -qm mv",
         "old.rs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        sh(tmp.path(),
           "git init -q -b main && " + kTwelveLines + " > old.rs && git add . && git commit -qm base && " + c.commit);
        const std::string head = sh(tmp.path(), "git rev-parse HEAD").substr(0, 40);
        const Shown git = git_shows(sh(tmp.path(), "git show --format= HEAD"), "new.rs");
        EXPECT_EQ(git.old_path, c.old_path);
        auto payload = file_diff({}, tmp.path(), "new.rs", DiffMode::Workdir, "", head);
        ASSERT_TRUE(payload.has_value()) << payload.error().message();
        EXPECT_EQ(daemon_shows(*payload), git);
        if (c.old_path) {
            EXPECT_EQ(payload->old_content, sh(tmp.path(), "git show HEAD~1:old.rs"));
        }
    }
}

}  // namespace
}  // namespace lurvik
