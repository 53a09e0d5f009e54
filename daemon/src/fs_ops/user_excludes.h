#pragma once
// The user's own excludes file, as git finds it: core.excludesFile, else git/ignore in
// $XDG_CONFIG_HOME, else in ~/.config. The one place both the workspace walk and the git
// engine's ignore judgement look for it.

#include <filesystem>

#include "os/environment.h"

struct git_config;

namespace lurvik::fs_ops {

// `config`: the configuration git reads for the repository (none: only the default place counts).
// Empty when nothing names a file (core.excludesFile set empty names none); the file named may
// not exist.
std::filesystem::path user_excludes_file(git_config* config, const Environment& environment);

}  // namespace lurvik::fs_ops
