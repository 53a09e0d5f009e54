#pragma once
// The ignore and attributes files in a workspace's own folders, which git opens by name in every
// folder it walks: the first of them git must not be handed, found by walking the folders on
// several threads. A folder's listing gives each entry's kind, so only the rule files (and the
// entries whose kind the listing leaves open) are looked at one by one. Used while the watcher,
// which otherwise keeps these files, has not walked the workspace yet.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fs_ops/git_read_files.h"

namespace lurvik::fs_ops {

// `passed_over(path)` names the entries (absolute paths, folders and rule files alike) the walk
// neither looks at nor enters, as the watcher passes them over; ".git" folders are never
// entered. Links are not followed into folders; a rule file that is a link is judged by what it
// leads to. `threads` 0 takes the hardware's concurrency, at most 4.
std::optional<UnreadableGitFile> find_unreadable_rule_file(const std::filesystem::path& root,
                                                           const std::function<bool(const std::string&)>& passed_over,
                                                           unsigned threads = 0);

}  // namespace lurvik::fs_ops
