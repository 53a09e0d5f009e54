/*
 * Collects candidate projects from a SQLite database and from a two-level folder of worktrees. A
 * Discovery object runs both passes in turn, dropping folders it has already offered, and hands
 * over the combined list at the end. Each pass returns early when its source is absent or
 * unreadable, so one failing does not stop the other.
 */
#include "host/t3_discovery.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/text_utf8.h"
#include "host/host_facts.h"
#include "os/dir_listing.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;

// IS NOT NULL yields 1 or 0, so DESC puts pinned rows first. The limit counts rows before their
// folders are checked, so a row dropped later still uses up a place.
constexpr const char* kProjectQuery =
    "SELECT title, workspace_root\n"
    "                 FROM projection_projects\n"
    "                 WHERE deleted_at IS NULL AND archived_at IS NULL\n"
    "                 ORDER BY pinned_at IS NOT NULL DESC, updated_at DESC\n"
    "                 LIMIT ?1";

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// Follows links. A missing path or a folder gives false, so SQLite is not asked to open it.
bool names_regular_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> column_text(sqlite3_stmt* stmt, int col) {
    // The type is checked before the text is fetched, because sqlite3_column_text would turn a
    // number into text: a title stored as 7 is refused, not read as "7".
    if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    // Taking the length from SQLite keeps any NUL bytes inside the value.
    std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

class Discovery {
public:
    Discovery(const WorkspaceRoots& workspaces, const BranchLookup& branch_of)
        : workspaces_(workspaces), branch_of_(branch_of) {}

    void add_projects(const fs::path& database) {
        if (!names_regular_file(database)) return;
        sqlite3* raw = nullptr;
        // Read-only and never created: the database belongs to another application.
        int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        // Owned before rc is checked, since sqlite3_open_v2 usually hands back a handle even when
        // it fails, and that handle must be closed too.
        std::unique_ptr<sqlite3, DbCloser> db(raw);
        if (rc != SQLITE_OK) return;
        // Set before preparing, which already reads the schema and can meet another process's
        // lock.
        sqlite3_busy_timeout(db.get(), kT3BusyTimeoutMs);

        sqlite3_stmt* raw_stmt = nullptr;
        if (sqlite3_prepare_v2(db.get(), kProjectQuery, -1, &raw_stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw_stmt);
            return;
        }
        // Declared after db, so the statement is finalized before the connection closes.
        std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw_stmt);
        if (sqlite3_bind_int(stmt.get(), 1, kT3ProjectRowLimit) != SQLITE_OK) return;

        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            auto title = column_text(stmt.get(), 0);
            auto root = column_text(stmt.get(), 1);
            // A NULL, a non-text value or invalid UTF-8 drops this row only.
            if (!title || !root) continue;
            fs::path folder(std::string(trim_white_space(*root)));
            if (!is_folder(folder)) continue;
            fs::path canonical = canonical_or_self(folder);
            // Keyed by the resolved path, so two rows reaching one folder through a link give one
            // project, and the row earlier in query order wins.
            if (!offered_.insert(canonical).second) continue;

            std::string name(trim_white_space(*title));
            // A blank title falls back to the folder's own name, and to "project" when that is
            // empty or not UTF-8.
            if (name.empty()) {
                std::string last = canonical.filename().native();
                name = (!last.empty() && is_valid_utf8(last)) ? last : "project";
            }
            out_.push_back(record(std::move(name), canonical, proto::DiscoveredProjectSource::T3Project, std::nullopt,
                                  dir_modified_ms(canonical)));
        }
        // A stepping error (locked, wrong schema) ends the list; earlier rows stay.
    }

    void add_worktrees(const fs::path& worktrees) {
        if (!is_folder(worktrees)) return;
        struct Candidate {
            std::string project;
            std::string name;
            fs::path path;
            std::int64_t modified_ms;
        };
        std::vector<Candidate> candidates;
        // The outer walk lists projects and the inner one their worktrees. Skipped entries also
        // return true, so that the walk carries on past them.
        for_each_dir_entry(worktrees, [&](const std::string& project) {
            fs::path project_dir = worktrees / project;
            if (project.starts_with(".") || !is_folder(project_dir)) return true;
            for_each_dir_entry(project_dir, [&](const std::string& name) {
                fs::path dir = project_dir / name;
                // Only the existence of .git is checked, because in a linked worktree it is a file
                // and not a folder.
                if (name.starts_with(".") || !is_folder(dir) || !exists_following_links(dir / ".git")) return true;
                // The names are made valid UTF-8 for display, while the path keeps its original
                // bytes so that it still opens.
                candidates.push_back({lossy_utf8(project), lossy_utf8(name), dir, dir_modified_ms(dir)});
                return true;
            });
            return true;
        });
        // Stable, so worktrees with equal times stay in listing order.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.modified_ms > b.modified_ms; });
        // Cut before duplicates are removed: if one of the 40 newest was already offered as a
        // project, 39 are added and no older one moves up.
        if (candidates.size() > kT3WorktreeLimit) candidates.resize(kT3WorktreeLimit);
        for (auto& c : candidates) {
            fs::path canonical = canonical_or_self(c.path);
            if (!offered_.insert(canonical).second) continue;  // still counted toward the limit
            out_.push_back(record(std::move(c.name), canonical, proto::DiscoveredProjectSource::T3Worktree,
                                  std::move(c.project), c.modified_ms));
        }
    }

    // Empties the list, so call it last.
    std::vector<proto::DiscoveredProject> take() { return std::move(out_); }

private:
    proto::DiscoveredProject record(std::string name, const fs::path& canonical, proto::DiscoveredProjectSource source,
                                    std::optional<std::string> parent, std::int64_t modified_ms) {
        proto::DiscoveredProject p;
        p.name = std::move(name);
        p.root_path = path_text(canonical);
        p.source = source;
        p.parent_project = std::move(parent);
        // An empty BranchLookup is allowed and leaves the branch unset; calling it would throw.
        if (branch_of_) p.current_branch = branch_of_(canonical);
        p.registered_workspace_id = workspaces_.id_for(canonical);
        p.updated_at_ms = modified_ms;
        return p;
    }

    // Held by reference, so both arguments must outlive this object.
    const WorkspaceRoots& workspaces_;
    const BranchLookup& branch_of_;
    // Shared by both passes; this is what keeps a worktree from repeating a project.
    std::set<fs::path> offered_;
    std::vector<proto::DiscoveredProject> out_;
};

}  // namespace

std::int64_t dir_modified_ms(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    // Whole seconds and nanoseconds are scaled apart: 5 s and 250,000,000 ns give 5000 + 250 =
    // 5250.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::vector<proto::DiscoveredProject> discover_t3_projects(const fs::path& t3_dir, const WorkspaceRoots& workspaces,
                                                           const BranchLookup& branch_of) {
    Discovery d(workspaces, branch_of);
    // Projects go first, so a folder found by both passes is listed as a project.
    d.add_projects(t3_dir / "userdata" / "statev2.sqlite");
    d.add_worktrees(t3_dir / "worktrees");
    return d.take();
}

std::vector<proto::DiscoveredProject> discover_host_projects(const Environment& environment,
                                                             const WorkspaceRoots& workspaces,
                                                             const BranchLookup& branch_of) {
    return discover_t3_projects(resolve_t3_dir(environment), workspaces, branch_of);
}

}  // namespace lurvik
