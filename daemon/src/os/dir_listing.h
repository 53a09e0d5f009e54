#pragma once
// Reading a folder's entry names in the order the file system lists them.

#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <string>

namespace lurvik {

// Calls `visit` with each entry name (without "." and ".."), until it returns false.
// Returns 0, or the errno of opening the folder.
int for_each_dir_entry(const std::filesystem::path& dir, const std::function<bool(const std::string&)>& visit);

// Whether `p` names a folder, following symbolic links.
bool is_folder(const std::filesystem::path& p);
// Whether anything exists at `p`, following symbolic links.
bool exists_following_links(const std::filesystem::path& p);

}  // namespace lurvik
