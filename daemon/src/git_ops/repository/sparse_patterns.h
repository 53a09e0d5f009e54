#pragma once
// The patterns of a sparse checkout (core.sparseCheckout), which say what git keeps in the
// working tree: `git add` refuses a path they leave out, tracked or not.

#include <git2.h>

#include <memory>
#include <string_view>

#include "error/error.h"

namespace lurvik {

namespace fs_ops {
class GitignoreRules;
}

class SparsePatterns {
public:
    // The repository's patterns (info/sparse-checkout of its git folder); none when the
    // checkout is not sparse or the file is missing or empty. A file larger than ignore rules
    // are read (100 MiB) is a conflict naming it: git reads it whole, so work past its patterns
    // would do what git refuses.
    static Result<SparsePatterns> of(git_repository* repo);

    SparsePatterns(SparsePatterns&&) noexcept;
    SparsePatterns& operator=(SparsePatterns&&) noexcept;
    ~SparsePatterns();

    // Whether `path` (repository-relative; "" for the whole tree) lies outside the patterns. In cone
    // mode (core.sparseCheckoutCone) a path is looked up by its folders, as git does.
    bool leave_out(std::string_view path, bool is_folder) const;

private:
    struct Cone;
    SparsePatterns();
    std::unique_ptr<Cone> cone_;  // cone mode's patterns, when every line is one
    std::unique_ptr<fs_ops::GitignoreRules> rules_;
};

}  // namespace lurvik
