#include "git_ops/repository/sparse_patterns.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "base/file_io.h"
#include "fs_ops/gitignore.h"
#include "git_ops/repository/skip_worktree.h"

namespace lurvik {

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using FolderSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A cone pattern's folder as git keys it: "/a/b", escapes taken out, a trailing "/*" dropped.
std::string cone_key(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        out += pattern[i];
    }
    if (out.size() > 2 && out.ends_with("/*")) out.resize(out.size() - 2);
    return out;
}

}  // namespace

// Cone mode's patterns as git keeps them: the folders taken whole, and those of which only the
// files directly inside are taken. A path is looked up by its folders, whatever the number of
// patterns.
struct SparsePatterns::Cone {
    bool full = false;
    FolderSet recursive;
    FolderSet parent;

    // Adds one line as git adds a pattern to its cone; false when it is no cone pattern.
    bool add(std::string_view line) {
        bool negative = false, folder = false;
        if (line.starts_with('!')) {
            negative = true;
            line.remove_prefix(1);
        }
        if (line.ends_with('/')) {
            folder = true;
            line.remove_suffix(1);
        }
        if (line == "/*" && negative && folder) {
            full = false;
            return true;
        }
        if (line == "/*" && !negative && !folder) {
            full = true;
            return true;
        }
        if (line.size() < 2 || line.front() != '/' || line.find("**") != std::string_view::npos) return false;
        if (!folder) return false;
        for (std::size_t i = 1; i < line.size(); ++i) {
            const char c = line[i];
            if (!fs_ops::is_glob_special(c) || line[i - 1] == '\\') continue;
            if (c == '\\' && i + 1 < line.size() && fs_ops::is_glob_special(line[i + 1])) continue;
            if (line[i - 1] == '/' && c == '*' && i + 1 == line.size()) continue;
            return false;
        }
        std::string key = cone_key(line);
        if (line.size() > 2 && line.ends_with("/*")) {
            // "!/a/*/" keeps the files of a folder taken whole just before.
            if (!negative) return false;
            auto whole = recursive.find(key);
            if (whole == recursive.end()) return false;
            recursive.erase(whole);
            parent.insert(std::move(key));
            return true;
        }
        if (negative) return false;
        if (parent.contains(key)) return false;
        recursive.insert(std::move(key));
        return true;
    }

    // Whether git keeps `path` (repository-relative), judged as git judges a path it adds.
    bool keeps(std::string_view path) const {
        if (full) return true;
        std::string at = "/" + std::string(path);
        std::size_t slash;
        // A folder is judged by a file directly inside it.
        if (at.ends_with('/')) {
            slash = at.size() - 1;
            at += '-';
        } else {
            slash = at.rfind('/');
        }
        if (recursive.contains(at)) return true;
        if (slash == 0) return true;  // the top folder's files are always kept
        at.resize(slash);
        if (parent.contains(at)) return true;
        for (std::string_view above = at; !above.empty(); above = above.substr(0, above.rfind('/')))
            if (recursive.contains(above)) return true;
        return false;
    }
};

SparsePatterns::SparsePatterns() = default;
SparsePatterns::SparsePatterns(SparsePatterns&&) noexcept = default;
SparsePatterns& SparsePatterns::operator=(SparsePatterns&&) noexcept = default;
SparsePatterns::~SparsePatterns() = default;

Result<SparsePatterns> SparsePatterns::of(git_repository* repo) {
    SparsePatterns out;
    if (!sparse_checkout_on(repo)) return out;
    // A linked worktree keeps its own, in its own git folder.
    const std::string file = std::string(git_repository_path(repo)) + "info/sparse-checkout";
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > fs_ops::kIgnoreFileLimit)
        return unexpected(DaemonError::conflict(fmt::format(
            "{} is larger than {} MiB: its sparse-checkout patterns are not read, so nothing is staged or unstaged "
            "past them",
            file, fs_ops::kIgnoreFileLimit >> 20)));
    auto text = read_whole_file(file, fs_ops::kIgnoreFileLimit);
    if (!text) return out;
    if (sparse_checkout_cone(repo)) {
        // Read as git reads them; a line that is no cone pattern has git match them all as patterns.
        auto cone = std::make_unique<Cone>();
        bool any = false, cone_lines = true;
        fs_ops::for_each_pattern_line(*text, [&](std::string_view line) {
            any = true;
            cone_lines = cone->add(line);
            return cone_lines;
        });
        if (!any) return out;
        if (cone_lines) {
            out.cone_ = std::move(cone);
            return out;
        }
    }
    auto rules = std::make_unique<fs_ops::GitignoreRules>();
    rules->add_text(*text);
    if (rules->empty()) return out;
    out.rules_ = std::move(rules);
    return out;
}

bool SparsePatterns::leave_out(std::string_view path, bool is_folder) const {
    if (path.empty()) return false;
    if (cone_) return !cone_->keeps(path);
    if (!rules_) return false;
    // git reads the patterns as ignore rules do, a matching one keeping the path in; a path no
    // pattern names is judged by its folders, and left out when none is named.
    return rules_->match_path_or_parents(path, is_folder) != fs_ops::IgnoreMatch::Ignore;
}

}  // namespace lurvik
