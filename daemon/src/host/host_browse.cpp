/*
 * Answers one request of the folder picker. The requested text is refused if it holds a NUL,
 * expanded against the home folder, checked to be a folder and made canonical; then its
 * sub-folders are read, up to a limit, and sorted by name. Because the limit applies while
 * reading, the sort orders only the folders that were kept. The shortcuts depend on the
 * environment and the options, not on the folder asked for.
 */
#include "host/host_browse.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <set>

#include "base/path_text.h"
#include "base/text_utf8.h"
#include "host/host_facts.h"
#include "os/dir_listing.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;

// Blanks around the text are cut before the comparisons, so " ~ " is the home folder. Only "~"
// alone or before a slash is expanded: "~bob" stays an ordinary relative name.
fs::path browse_target(const std::optional<std::string>& path, const fs::path& home) {
    std::string_view trimmed = path ? trim_white_space(*path) : std::string_view{};
    if (trimmed.empty() || trimmed == "~") return home;
    if (trimmed.starts_with("~/")) return home / fs::path(std::string(trimmed.substr(2)));
    return fs::path(std::string(trimmed));
}

// Collects shortcuts in the order offered, dropping paths that are not folders. Folders are
// compared by canonical path, so a link and its target give one row, under the label offered
// first.
class ShortcutList {
public:
    void offer(std::string label, const fs::path& path, std::string kind) {
        if (!is_folder(path)) return;
        fs::path canonical = canonical_or_self(path);
        if (!seen_.insert(canonical).second) return;
        rows_.push_back({std::move(label), path_text(canonical), std::move(kind)});
    }
    // Moves the rows out, so it has to be the last call on the list.
    std::vector<proto::fs::BrowseShortcut> take() { return std::move(rows_); }

private:
    std::set<fs::path> seen_;
    std::vector<proto::fs::BrowseShortcut> rows_;
};

std::vector<proto::fs::BrowseShortcut> build_shortcuts(const Environment& environment, const fs::path& home,
                                                       const BrowseOptions& options) {
    ShortcutList list;
    list.offer("Home", home, "home");
    for (const char* name : {"projects", "Developer", "code", "dev", "src", "Documents"})
        list.offer(name, home / name, "projects");
    list.offer("T3 Worktrees", resolve_t3_dir(environment) / "worktrees", "t3");

    // A confined home folder hides the machine's volumes.
    if (!env_text(environment, "LURVIK_BROWSE_HOME")) {
        for_each_dir_entry(options.volumes_dir, [&](const std::string& name) {
            // Returning true goes on to the next name; here it only skips this one.
            if (name.starts_with(".") || name == "Macintosh HD") return true;
            fs::path volume = options.volumes_dir / name;
            std::string label = lossy_utf8(name);
            list.offer(label, volume, "volume");
            list.offer(fmt::format("{}/projects", label), volume / "projects", "projects");
            return true;
        });
    }
    return list.take();
}

}  // namespace

Result<proto::fs::BrowseDirResp> browse_host_directory(const Environment& environment, const WorkspaceRoots& workspaces,
                                                       const std::optional<std::string>& path, bool include_hidden,
                                                       const BrowseOptions& options) {
    // The system calls below take C strings, which end at the first NUL, so the text after it
    // would be lost and another folder opened.
    if (path)
        if (auto nul = refuse_nul_in_path(*path); !nul) return unexpected(std::move(nul).error());
    const fs::path home = canonical_or_self(resolve_home_dir(environment));
    const fs::path target = browse_target(path, home);

    struct stat st {};
    // stat follows symbolic links, so a link to a folder is accepted.
    if (::stat(target.c_str(), &st) != 0)
        return unexpected(DaemonError::not_found(fmt::format("directory not found: {}", path_text(target))));
    if (!S_ISDIR(st.st_mode))
        return unexpected(DaemonError::bad_request(fmt::format("not a directory: {}", path_text(target))));

    std::error_code ec;
    const fs::path current = fs::canonical(target, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));

    proto::fs::BrowseDirResp resp;
    resp.current_path = path_text(current);
    resp.home_path = path_text(home);
    resp.shortcuts = build_shortcuts(environment, home, options);

    int err = for_each_dir_entry(current, [&](const std::string& raw_name) {
        if (!include_hidden && raw_name.starts_with(".")) return true;
        fs::path entry = current / raw_name;
        if (!is_folder(entry)) return true;
        fs::path canonical = canonical_or_self(entry);
        // Its path as text would name another folder, so no request could reach it.
        std::optional<std::string> unopenable;
        if (!is_valid_utf8(canonical.native()))
            unopenable = fmt::format("the path {} is not valid UTF-8, which the page cannot use", path_text(canonical));
        // ".git" may be a folder or, as in a linked worktree, a file; either marks the entry as a
        // repository.
        resp.entries.push_back({lossy_utf8(raw_name), path_text(canonical), exists_following_links(canonical / ".git"),
                                workspaces.id_for(canonical), std::move(unopenable)});
        // Stops after the entry that fills the list: the 500th push makes the size 500 and the
        // comparison false. Files and skipped names do not count.
        return resp.entries.size() < kBrowseEntryLimit;
    });
    if (err != 0) return unexpected(DaemonError::from_errno(err));

    std::vector<std::pair<std::string, proto::fs::BrowseDirEntry>> keyed;
    keyed.reserve(resp.entries.size());
    // Lower-cases each name once instead of in every comparison. std::move is only a cast here, so
    // `e` is still whole when its key is made. Names with equal keys keep their listing order.
    for (auto& e : resp.entries) keyed.emplace_back(unicode_lower(e.name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    resp.entries.clear();
    for (auto& [key, e] : keyed) resp.entries.push_back(std::move(e));

    // "/" has no relative part and so gets no parent; its parent_path() would be "/" again.
    if (current.has_relative_path()) resp.parent_path = path_text(current.parent_path());
    return resp;
}

}  // namespace lurvik
