#pragma once
// Whether any attribute rule can reach a file, found with a few looks at the files that could
// hold one rather than by libgit2's look-up, which reads the system's, the user's and the
// repository's attribute files again and walks the path's folders for every path it is asked.
// A rule reaches a file only from the system's `gitattributes`, the user's (core.attributesFile,
// else `attributes` in git's XDG folder), the repository's `info/attributes`, and the
// `.gitattributes` of its folder and each folder above it (in the working tree or the index).
// Where none of those exists, every attribute of the file is unspecified: libgit2 answers so too.

#include <git2.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lurvik {

class AttributeRules {
public:
    explicit AttributeRules(git_repository* repo);

    // Whether a rule may set an attribute of the file at the repository-relative `path`: false
    // only when none of the files above exists. Answers for a folder are kept.
    bool may_reach(std::string_view path);

private:
    bool folder_may_hold(std::string_view folder);

    git_repository* repo_;
    bool anywhere_ = true;  // a source outside the working tree, or no working tree
    std::mutex mutex_;
    std::unordered_map<std::string, bool> folders_;  // folder ("" the top) to whether rules may reach it
};

}  // namespace lurvik
