#pragma once
// What a client's view of a repository's git state rests on, as stat() results: the index,
// HEAD and the branch it names, MERGE_HEAD, the packed refs, every folder of refs, the worktrees'
// records, the exclude file and the config. Two equal stamps mean no git command changed any of
// them in between; reading one opens nothing but HEAD (a small regular file, never a pipe) and
// the folders of refs.

#include <filesystem>
#include <string>

namespace lurvik {

// The stamp of the repository that holds `root`; empty outside a repository.
std::string git_state_stamp(const std::filesystem::path& root);

}  // namespace lurvik
