#pragma once
// Index entries marked with `git add -N`. git lists such a path as added in the working tree
// alone (" A"): nothing of it is staged or committed, and a tracked file moved in the working tree
// onto it is one rename. libgit2 takes the entry for a staged empty file.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/status/staged_renames.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

// Whether `index` marks any path, and which (almost always none).
bool has_intent_to_add(git_index* index);
std::unordered_set<std::string> intent_to_add_paths(git_index* index);

// Which of the marked paths `tree` (HEAD's) holds: git lists those as deleted in the index, the
// others as new in the working tree alone.
std::unordered_set<std::string> intents_in_tree(git_tree* tree, const std::unordered_set<std::string>& marked);

// A copy of `index` without the marked entries, what git stages and commits; none when it has none.
Result<std::optional<GitIndex>> index_without_intents(git_index* index);

// The unstaged rows (the index against the working tree) as git lists them: a marked path's file
// added, and a tracked file deleted from the working tree whose content a marked path now holds
// one renamed row with the marked path.
void list_intents_in_rows(git_repository* repo, std::vector<proto::git::GitChangedFile>& unstaged);

// The ends of the staged renames read from HEAD against the whole index (a status list's index
// half), made what the staged diff, which leaves the marked entries out, gives: a marked path HEAD
// lacks is no end, and one HEAD holds is HEAD's file deleted.
void leave_intents_out_of(git_repository* repo, RenameEnds& ends);

// The status map likewise: such a move is one renamed path, keyed where the file now is. A marked
// path HEAD holds is a staged deletion unless it is among `staged_rename_sources`.
void list_intents_in_map(git_repository* repo, StatusMap& map,
                         const std::unordered_set<std::string>& staged_rename_sources);

}  // namespace lurvik
