// What status_observation.h declares.
#include "server/testing/status_observation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "base/text_utf8.h"
#include "server/testing/git_route_test.h"
#include "testing/engine_test_support.h"
#include "testing/git_porcelain.h"

namespace lurvik::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The tree's files with a git column, by path.
void tree_columns(const json& nodes, std::map<std::string, std::string>& out) {
    for (const auto& n : nodes) {
        if (!n["git_status"].is_null()) out[n["path"].get<std::string>()] = n["git_status"].get<std::string>();
        if (n["children"].is_array()) tree_columns(n["children"], out);
    }
}

}  // namespace

int seeded_setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

std::string shell_quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string query_quoted(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string as_listed(const std::string& path) { return lossy_utf8(path); }

std::map<std::string, LineCounts> git_line_counts(const fs::path& top) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
    const std::string base = "\"$(git rev-parse -q --verify HEAD || git hash-object -t tree /dev/null)\"";
    const std::string diff =
        "git --no-optional-locks --literal-pathspecs -c core.safecrlf=false diff " + base + " --no-renames -z ";
    auto numstat = run_shell(top, diff + "--numstat 2>/dev/null");
    // git's diff fails as a whole on content it cannot read; each file's alone says which it is
    // (diff-index names them without reading any).
    std::set<std::string> not_present;
    if (numstat.status != 0) {
        numstat.out.clear();
        for (const auto& path : split_lines(sh(top, "git diff-index --name-only -z " + base), '\0')) {
            const std::string one = diff + "--numstat -- " + shell_quoted(path);
            if (auto counted = run_shell(top, one + " 2>/dev/null"); counted.status == 0) numstat.out += counted.out;
            else if (const auto failed = run_shell(top, one).out; failed.find("could not fetch ") != std::string::npos)
                not_present.insert(as_listed(path));
            else ADD_FAILURE() << "git diff failed on " << path << ": " << failed;
        }
    }
    const auto fields = split_lines(numstat.out, '\0');
    // Above core.bigFileThreshold a side makes the file binary, as git's diff-index and its patch
    // modes take it (its porcelain diff, having read a file whose stat data moved to compare it,
    // diffs what it read as text).
    std::optional<std::uint64_t> big_from;
    if (const std::string big = run_shell(top, "git config --type=int core.bigFileThreshold").out; !big.empty())
        big_from = std::stoull(big);
    std::set<std::string> big_in_head;
    if (big_from)
        for (const auto& e : split_lines(run_shell(top, "git ls-tree -r -l -z HEAD").out, '\0')) {
            std::istringstream in(e);
            std::string mode, type, id, size;
            in >> mode >> type >> id >> size;
            const auto tab = e.find('\t');
            if (type == "blob" && tab != std::string::npos && std::stoull(size) > *big_from)
                big_in_head.insert(e.substr(tab + 1));
        }
    const auto big = [&](const std::string& path) {
        if (!big_from) return false;
        const auto st = fs::symlink_status(top / path);
        return big_in_head.contains(path) || (fs::is_regular_file(st) && fs::file_size(top / path) > *big_from);
    };
    for (const auto& f : fields) {
        std::istringstream in(f);
        std::string add, del;
        in >> add >> del;
        const auto tab = f.find('\t', f.find('\t') + 1);
        const std::string path = f.substr(tab + 1);
        auto& counts = out[as_listed(path)];
        if (big(path)) continue;
        counts.first += add == "-" ? 0 : std::stoull(add);
        counts.second += del == "-" ? 0 : std::stoull(del);
    }
    // An untracked file adds its lines (where git lists them), none when git takes it for binary (by
    // its attributes, a NUL among its first 8000 bytes, or a size above core.bigFileThreshold), and
    // those of what its clean filter makes of it, as git's diff reads it once it is added; git reads
    // them for regular files alone, so a link's target is a line.
    const auto with_not_present = [&] {
        std::map<std::string, LineCounts> lines(out.begin(), out.end());
        for (const auto& path : not_present) lines[path] = std::nullopt;
        return lines;
    };
    if (run_shell(top, "git config status.showUntrackedFiles").out == "no\n") return with_not_present();
    std::set<std::string> binary;
    std::map<std::string, std::string> filtered;
    const auto attributes = split_lines(
        sh(top, "git ls-files -z --others --exclude-standard | git check-attr --stdin -z diff filter"), '\0');
    for (std::size_t i = 0; i + 2 < attributes.size(); i += 3) {
        if (attributes[i + 1] == "diff" && attributes[i + 2] == "unset") binary.insert(attributes[i]);
        if (attributes[i + 1] == "filter" && attributes[i + 2] != "unspecified" && attributes[i + 2] != "unset")
            filtered[attributes[i]] = attributes[i + 2];
    }
    for (const auto& path : split_lines(sh(top, "git ls-files -z --others --exclude-standard"), '\0')) {
        if (binary.contains(path) && !fs::is_symlink(top / path)) {
            out[as_listed(path)].first += 0;
            continue;
        }
        const fs::path file = top / path;
        // A link's content is its target.
        std::string text = fs::is_symlink(file) ? fs::read_symlink(file).string() : slurp(file);
        if (!fs::is_symlink(file) &&
            (text.substr(0, 8000).find('\0') != std::string::npos || (big_from && text.size() > *big_from))) {
            out[as_listed(path)].first += 0;
            continue;
        }
        if (const auto driver = filtered.find(path); driver != filtered.end() && !fs::is_symlink(file)) {
            const std::string clean = run_shell(top, "git config filter." + driver->second + ".clean").out;
            if (!clean.empty()) text = sh(top, clean.substr(0, clean.size() - 1) + " < " + shell_quoted(path));
        }
        std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        if (!text.empty() && text.back() != '\n') ++lines;
        out[as_listed(path)].first += lines;
    }
    return with_not_present();
}

std::string describe(const Observed& o) {
    std::string out = "status:\n" + o.status + "count: " + std::to_string(o.count) + "\nlines:\n";
    for (const auto& [path, c] : o.lines)
        out += path + (c ? " +" + std::to_string(c->first) + " -" + std::to_string(c->second) : " not present") + "\n";
    out += "tree:\n";
    for (const auto& [path, s] : o.tree) out += path + " " + s + "\n";
    return out;
}

Observed git_observation(const fs::path& top, bool with_tree, const std::string& prefix) {
    const auto inside = [&](const std::string& path) -> std::optional<std::string> {
        if (!path.starts_with(prefix)) return std::nullopt;
        return path.substr(prefix.size());
    };
    Observed o;
    std::vector<PorcelainEntry> listed;
    for (auto e : git_porcelain_by_path(top)) {
        const auto path = inside(e.path);
        if (!path) {
            // A staged rename out of the folder: its file deleted there, as `git status -- .` lists it.
            if (e.index == 'R' && e.old_path)
                if (const auto old = inside(*e.old_path))
                    listed.push_back(PorcelainEntry{'D', ' ', *old, std::nullopt});
            continue;
        }
        e.path = *path;
        if (e.old_path) e.old_path = inside(*e.old_path);
        listed.push_back(std::move(e));
    }
    auto entries = listed;
    for (auto& e : entries) {
        e.path = as_listed(e.path);
        if (e.old_path) e.old_path = as_listed(*e.old_path);
    }
    // Through the rows, so entries whose names are listed alike merge as the daemon's do.
    o.status = porcelain_text(porcelain_of(rows_of(entries)));
    o.count = entries.size();
    for (auto& [path, counts] : git_line_counts(top))
        if (const auto path_inside = inside(path)) o.lines[*path_inside] = counts;
    // A known difference: the daemon lists a conflicted path without lines, where git's diff
    // against HEAD counts the working file's (none when it is HEAD's).
    for (const auto& e : listed)
        if (unmerged(e)) o.lines[as_listed(e.path)] = std::pair<std::uint64_t, std::uint64_t>{0, 0};
    for (const auto& [path, c] : o.lines) o.overview_paths += path + "\n";
    if (with_tree)
        for (const auto& [path, s] : status_map_of(listed))
            if (is_valid_utf8(path) && fs::exists(fs::symlink_status(top / prefix / path)) &&
                !fs::is_directory(fs::symlink_status(top / prefix / path)))
                o.tree[path] = s;
    return o;
}

Observed served_observation(TestDaemon& server, const std::string& id, bool with_tree) {
    const auto get = [&](const std::string& target) { return server.send(http::verb::get, "/api/v1" + target); };
    const std::string base = "/workspaces/" + id;
    Observed o;
    const json status = json::parse(get(base + "/git/status").body);
    std::vector<ListedRow> rows;
    for (const char* side : {"staged", "unstaged"})
        for (const auto& r : status.value(side, json::array()))
            rows.push_back({r["path"],
                            r["old_path"].is_null() ? std::nullopt : std::optional<std::string>(r["old_path"]),
                            r["status"], r["staged"]});
    o.status = porcelain_text(porcelain_of(rows));
    const json overview = json::parse(get(base + "/review/overview?baseline=HEAD").body);
    // A type change's deletion and addition each carry the counts of the path, as do a
    // file's deletion from the index and the untracked file kept.
    o.lines = served_line_counts(overview);
    for (const auto& [path, c] : o.lines) o.overview_paths += path + "\n";
    // The list answers without its counts when they take longer than its wait (a filter process
    // slow to start); they are read on meanwhile, and a later list has them.
    json listed;
    const bool counted = wait_for(
        [&] {
            for (const auto& w : json::parse(get("/workspaces").body))
                if (w["id"] == id) listed = w;
            return listed["changed_files"].is_number();
        },
        std::chrono::minutes(2));
    if (counted) o.count = listed["changed_files"].get<std::uint64_t>();
    else ADD_FAILURE() << "the list never counted the workspace's files: " << listed;
    if (with_tree) {
        const auto tree = get(base + "/tree");
        if (tree.status == 200) tree_columns(json::parse(tree.body), o.tree);
    }
    return o;
}

}  // namespace lurvik::testing
