#include "fs_ops/git_read_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "base/file_io.h"
#include "base/git_readable.h"
#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "fs_ops/git_folder_walk.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

// `p` normalised, without the trailing separator ".." leaves ("a/b/.." is "a", not "a/").
fs::path normal_folder(const fs::path& p) {
    fs::path n = p.lexically_normal();
    return n.has_filename() || !n.has_parent_path() ? n : n.parent_path();
}

// What a ".git" file or a "commondir" file (one line naming a folder) may hold at most.
constexpr std::size_t kFolderPointerLimit = 64u << 10;
// git follows includes this deep at most.
constexpr int kIncludeDepth = 10;
// The first line of such a file; empty when it cannot be read (a FIFO is never opened).
std::string first_line_of(const fs::path& file) {
    auto text = read_whole_file(file, kFolderPointerLimit);
    if (!text) return {};
    text->resize(std::min(text->size(), text->find('\n')));
    while (!text->empty() && (text->back() == '\r' || text->back() == ' ')) text->pop_back();
    return std::move(*text);
}

bool is_folder(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<UnreadableGitFile> look_at(const fs::path& file, std::uint64_t limit) {
    if (auto reason = git_unreadable_reason(file, limit)) return UnreadableGitFile{file, std::move(*reason)};
    return std::nullopt;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// git reads a ".git" file whole and refuses one larger than this ("too large to be a .git file").
constexpr std::uint64_t kDotGitFileLimit = 1u << 20;

// The ".git" files of the work tree at `top` and of the submodules its .gitmodules places (a path
// leaving the work tree is passed over, as git passes it over).
std::vector<fs::path> dot_git_files(const fs::path& top) {
    std::vector<fs::path> out{top / ".git"};
    auto text = read_whole_file(top / ".gitmodules", kGitTextFileLimit);
    if (!text) return out;
    const auto trim = [](std::string_view v) {
        while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
        while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
        return v;
    };
    bool in_submodule = false;
    for (std::size_t at = 0; at < text->size();) {
        const std::size_t end = std::min(text->size(), text->find('\n', at));
        const std::string_view line = trim(std::string_view(*text).substr(at, end - at));
        at = end + 1;
        if (line.starts_with('[')) {
            in_submodule = lower(line.substr(0, 10)) == "[submodule";
            continue;
        }
        const auto eq = line.find('=');
        if (!in_submodule || eq == std::string_view::npos || lower(trim(line.substr(0, eq))) != "path") continue;
        std::string_view value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        const fs::path path(value);
        if (value.empty() || path.is_absolute() ||
            std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; }))
            continue;
        out.push_back(top / path / ".git");
    }
    return out;
}

std::optional<fs::path> expand_home(const std::string& value, const std::optional<std::string>& home) {
    if (value == "~" || value.starts_with("~/")) {
        if (!home || home->empty()) return std::nullopt;
        return fs::path(*home) / value.substr(std::min<std::size_t>(2, value.size()));
    }
    if (value.starts_with("~")) return std::nullopt;  // another user's home
    return fs::path(value);
}

// The user's own configuration folder for git: $XDG_CONFIG_HOME/git, else ~/.config/git.
std::optional<fs::path> xdg_git_dir(const Environment& environment) {
    if (auto xdg = environment.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return fs::path(*xdg) / "git";
    if (auto home = environment.get("HOME"); home && !home->empty()) return fs::path(*home) / ".config" / "git";
    return std::nullopt;
}

// A configuration file and, in turn, what it names.
std::optional<UnreadableGitFile> look_at_config(const fs::path& file, const std::optional<std::string>& home,
                                                int depth) {
    if (auto bad = look_at(file, kGitTextFileLimit)) return bad;
    auto text = read_whole_file(file, kGitTextFileLimit);
    if (!text) return std::nullopt;
    for (const auto& named : files_named_in_config(*text, file, home)) {
        if (named.is_config) {
            if (depth >= kIncludeDepth) continue;
            if (auto bad = look_at_config(named.path, home, depth + 1)) return bad;
        } else if (auto bad = look_at(named.path, kGitTextFileLimit)) {
            return bad;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<GitLayout> layout_of_dot_git(const fs::path& dot_git) {
    struct stat st;
    if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
    GitLayout layout;
    layout.top = dot_git.parent_path();
    if (S_ISDIR(st.st_mode)) {
        layout.gitdir = dot_git;
    } else if (S_ISREG(st.st_mode)) {
        const std::string line = first_line_of(dot_git);
        if (!line.starts_with("gitdir:")) return std::nullopt;
        std::string dir = line.substr(7);
        while (!dir.empty() && (dir.front() == ' ' || dir.front() == '\t')) dir.erase(0, 1);
        fs::path gitdir(dir);
        if (gitdir.is_relative()) gitdir = layout.top / gitdir;
        layout.gitdir = normal_folder(gitdir);
        if (!is_folder(layout.gitdir)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    layout.common_dir = layout.gitdir;
    if (const std::string common = first_line_of(layout.gitdir / "commondir"); !common.empty()) {
        fs::path c(common);
        if (c.is_relative()) c = layout.gitdir / c;
        layout.common_dir = normal_folder(c);
    }
    return layout;
}

std::optional<GitLayout> find_git_layout(const fs::path& root) {
    // From the folder the root is now, as git starts from its real working folder: a root
    // replaced by a link to another repository's folder is in that repository.
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    for (fs::path at = ec ? root : real;; at = at.parent_path()) {
        if (auto layout = layout_of_dot_git(at / ".git")) return layout;
        if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    }
}

DaemonError unreadable_git_file_error(const UnreadableGitFile& file, const fs::path& root) {
    std::string shown = file.path.string();
    const std::string top = root.string();
    if (shown.size() > top.size() && shown.starts_with(top) && shown[top.size()] == '/')
        shown = shown.substr(top.size() + 1);
    return DaemonError::conflict(
        fmt::format("{} is {}; git cannot {} it", lossy_utf8(shown), file.reason, file.written ? "write to" : "read"));
}

std::vector<ConfigNamedFile> files_named_in_config(std::string_view text, const fs::path& config_file,
                                                   const std::optional<std::string>& home) {
    std::vector<ConfigNamedFile> out;
    std::string section;
    bool subsection = false;
    std::size_t i = 0;
    const auto skip_line = [&] {
        while (i < text.size() && text[i] != '\n') ++i;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '#' || c == ';') {
            skip_line();
        } else if (c == '[') {
            // [name], [name "subsection"] or [name.subsection].
            const std::size_t end = text.find(']', i);
            const std::string_view header = text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
            const std::size_t name_end = header.find_first_of(" \t\".");
            section = lower(header.substr(0, name_end));
            subsection = name_end != std::string_view::npos;
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            const std::size_t key_start = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-')) ++i;
            const std::string key = lower(text.substr(key_start, i - key_start));
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            if (key.empty() || i >= text.size() || text[i] != '=') {
                skip_line();
                continue;
            }
            ++i;
            // The value: quotes dropped, escapes and continued lines followed, a comment ends it.
            std::string value;
            bool quoted = false;
            std::size_t kept = 0;  // the value's length without trailing blanks outside quotes
            while (i < text.size()) {
                const char v = text[i++];
                if (v == '\n' && !quoted) break;
                if (v == '\\' && i < text.size()) {
                    const char e = text[i++];
                    if (e == '\n') continue;
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
                    kept = value.size();
                } else if (v == '"') {
                    quoted = !quoted;
                } else if ((v == '#' || v == ';') && !quoted) {
                    skip_line();
                    break;
                } else if (v == '\r' && !quoted) {
                    continue;
                } else {
                    if (value.empty() && !quoted && (v == ' ' || v == '\t')) continue;
                    value += v;
                    if (quoted || (v != ' ' && v != '\t')) kept = value.size();
                }
            }
            value.resize(kept);
            // includeIf's subsection is its condition, taken as met: the file may well be read.
            const bool include = ((section == "include" && !subsection) || section == "includeif") && key == "path";
            const bool named = section == "core" && !subsection && (key == "excludesfile" || key == "attributesfile");
            if ((!include && !named) || value.empty()) continue;
            auto path = expand_home(value, home);
            if (!path) continue;
            if (path->is_relative()) {
                if (!include) continue;
                path = config_file.parent_path() / *path;
            }
            out.push_back({path->lexically_normal(), include});
        }
    }
    return out;
}

namespace {

// The first configuration file git would read for `layout` (none: no repository, the user's and
// the system's alone), or one such a file names, that git must not be handed.
std::optional<UnreadableGitFile> find_unreadable_git_config(const std::optional<GitLayout>& layout,
                                                            const Environment& environment) {
    const auto home = environment.get("HOME");
    std::vector<fs::path> configs{"/etc/gitconfig"};
    std::vector<fs::path> others{"/etc/gitattributes"};
    if (auto xdg = xdg_git_dir(environment)) {
        configs.push_back(*xdg / "config");
        others.push_back(*xdg / "ignore");
        others.push_back(*xdg / "attributes");
    }
    if (home && !home->empty()) configs.push_back(fs::path(*home) / ".gitconfig");
    if (layout) {
        configs.push_back(layout->common_dir / "config");
        configs.push_back(layout->gitdir / "config.worktree");
    }
    for (const auto& file : configs)
        if (auto bad = look_at_config(file, home, 0)) return bad;
    for (const auto& file : others)
        if (auto bad = look_at(file, kGitTextFileLimit)) return bad;
    return std::nullopt;
}

// Whether git keeps the ref in the work tree's own folder rather than in the common one.
bool is_per_worktree_ref(std::string_view name) {
    return !name.starts_with("refs/") || name.starts_with("refs/bisect/") || name.starts_with("refs/worktree/") ||
           name.starts_with("refs/rewritten/");
}

fs::path ref_file(const GitLayout& layout, const std::string& name) {
    return (is_per_worktree_ref(name) ? layout.gitdir : layout.common_dir) / name;
}

// git follows symbolic refs this deep at most.
constexpr int kSymbolicRefDepth = 5;

// HEAD and each ref it leads to in turn ("ref: refs/heads/main"), as their files name them: the
// refs a commit moves. A name that could leave git's folders ends the chain.
std::vector<std::string> refs_moved_through_head(const GitLayout& layout) {
    std::vector<std::string> names{"HEAD"};
    for (int depth = 0; depth < kSymbolicRefDepth; ++depth) {
        const std::string line = first_line_of(ref_file(layout, names.back()));
        if (!line.starts_with("ref:")) break;
        const std::size_t start = line.find_first_not_of(" \t", 4);
        if (start == std::string::npos) break;
        const fs::path target(line.substr(start));
        if (target.is_absolute() || std::any_of(target.begin(), target.end(), [](const fs::path& part) {
                return part == ".." || part == "." || part.empty();
            }))
            break;
        names.push_back(target.string());
    }
    return names;
}

// git follows alternates this deep at most.
constexpr int kAlternatesDepth = 5;

// A folder as the kernel knows it, whatever the path that spelt it.
struct FolderIdentity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> folder_identity(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

// The object folders an alternates file's text names, in order: one a line, "#" starting a
// comment, a relative one from `objects`.
std::vector<fs::path> folders_named_in_alternates(std::string_view text, const fs::path& objects) {
    std::vector<fs::path> out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        fs::path alternate(line);
        if (alternate.is_relative()) alternate = objects / alternate;
        out.push_back(normal_folder(alternate));
    }
    return out;
}

// Walks the chain of alternate object folders as git links them: each folder once (by its
// identity, so a file naming its own folder, or a cycle, costs one look), to git's depth.
class AlternatesChain {
public:
    explicit AlternatesChain(const fs::path& objects) {
        if (auto id = folder_identity(objects)) seen_.insert(*id);
    }

    // The alternates file of `objects` and the folders it names, each one's alternates file and
    // packs, and in turn theirs.
    std::optional<UnreadableGitFile> walk(const fs::path& objects, int depth) {
        if (depth > kAlternatesDepth) return std::nullopt;
        const fs::path file = objects / "info" / "alternates";
        if (auto bad = look_at(file, kAlternatesFileLimit)) return bad;
        std::vector<fs::path> named;
        {
            auto text = read_whole_file(file, kAlternatesFileLimit);
            if (!text) return std::nullopt;
            named = folders_named_in_alternates(*text, objects);
        }
        for (const auto& alternate : named) {
            // Nobody reads the answer: what is left is not looked at, and not taken as sound.
            if (!still_wanted()) return UnreadableGitFile{alternate, "not looked at: nobody waits for the answer"};
            const auto id = folder_identity(alternate);
            if (!id || !seen_.insert(*id).second) continue;
            if (auto bad = find_unreadable_below(alternate / "pack", 0)) return bad;
            if (auto bad = walk(alternate, depth + 1)) return bad;
        }
        return std::nullopt;
    }

private:
    std::set<FolderIdentity> seen_;
};

}  // namespace

std::optional<UnreadableGitFile> find_unreadable_git_file(const fs::path& root, const Environment& environment) {
    const auto layout = find_git_layout(root);
    if (auto bad = find_unreadable_git_config(layout, environment)) return bad;
    if (!layout) return std::nullopt;
    const fs::path& gitdir = layout->gitdir;
    const fs::path& common = layout->common_dir;
    // Small files read whole, then files of any size (git maps or streams those).
    std::vector<fs::path> text{
        layout->top / ".git",           gitdir / "commondir",           gitdir / "gitdir",
        gitdir / "info" / "exclude",    gitdir / "info" / "attributes", common / "info" / "exclude",
        common / "info" / "attributes", common / "info" / "grafts"};
    for (const char* head : {"HEAD", "ORIG_HEAD", "FETCH_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"})
        text.push_back(gitdir / head);
    const std::vector<fs::path> any_size{gitdir / "index", common / "packed-refs", common / "shallow",
                                         common / "objects" / "info" / "commit-graph"};
    for (const auto& file : text)
        if (auto bad = look_at(file, kGitTextFileLimit)) return bad;
    // libgit2 reads them whole on every request where git refuses the work at once.
    for (const auto& file : dot_git_files(layout->top)) {
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) > kDotGitFileLimit)
            return UnreadableGitFile{file, "too large to be a .git file"};
    }
    for (const auto& file : any_size)
        if (auto bad = look_at(file, 0)) return bad;
    // Written by name: a change of the index locks it; a commit locks the ref it moves and
    // appends to the reflogs of HEAD and of each ref HEAD leads to. git creates a lock file only
    // where none is (so another program's lock stays a plain file), but appends to a reflog
    // with a blocking open.
    std::vector<fs::path> written{gitdir / "index.lock", gitdir / "HEAD.lock"};
    for (const auto& ref : refs_moved_through_head(*layout)) {
        written.push_back((ref == "HEAD" ? gitdir : common) / "logs" / ref);
        written.push_back(ref_file(*layout, ref).string() + ".lock");
    }
    for (const auto& file : written) {
        if (auto bad = look_at(file, 0)) {
            bad->written = true;
            return bad;
        }
    }
    // The ignore and attributes files of the folders above the workspace, up to the top.
    if (root != layout->top) {
        for (fs::path at = root.parent_path();; at = at.parent_path()) {
            for (const char* name : {".gitignore", ".gitattributes"})
                if (auto bad = look_at(at / name, kGitTextFileLimit)) return bad;
            if (at == layout->top || !at.has_relative_path() || at.parent_path() == at) break;
        }
    }
    if (auto bad = find_unreadable_below(common / "refs", kGitTextFileLimit)) return bad;
    for (const fs::path& dir :
         {common / "objects" / "pack", common / "objects" / "info" / "commit-graphs", common / "worktrees"})
        if (auto bad = find_unreadable_below(dir, 0)) return bad;
    return AlternatesChain(common / "objects").walk(common / "objects", 0);
}

}  // namespace lurvik::fs_ops
