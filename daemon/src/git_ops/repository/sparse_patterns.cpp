#include "git_ops/repository/sparse_patterns.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <string>

#include "fs_ops/gitignore.h"
#include "git_ops/repository/skip_worktree.h"

namespace lurvik {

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
    auto rules = std::make_unique<fs_ops::GitignoreRules>();
    if (!rules->add_file(file) || rules->empty()) return out;
    out.rules_ = std::move(rules);
    return out;
}

bool SparsePatterns::leave_out(std::string_view path, bool is_folder) const {
    if (!rules_ || path.empty()) return false;
    // git reads the patterns as ignore rules do, a matching one keeping the path in; a path no
    // pattern names is judged by its folders, and left out when none is named. (Cone mode's
    // patterns, read so, give what its own matching gives.)
    return rules_->match_path_or_parents(path, is_folder) != fs_ops::IgnoreMatch::Ignore;
}

}  // namespace lurvik
