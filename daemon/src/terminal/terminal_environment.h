#pragma once
// What a terminal session's shell starts with: which shell, and its environment.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lurvik {

// "NAME=value" entries, like the process environment.
using EnvironmentList = std::vector<std::string>;
// Tells whether a path names something of the asked kind (following symbolic links).
using PathTest = std::function<bool(const std::string&)>;

std::optional<std::string> environment_value(const EnvironmentList& env, std::string_view name);

bool is_existing_folder(const std::string& path);
bool is_existing_regular_file(const std::string& path);

// The user's SHELL (trimmed) when it names a regular file, else the first of /bin/zsh,
// /bin/bash, /bin/sh that does, else /bin/sh.
std::string choose_shell(const EnvironmentList& env, const PathTest& is_regular_file = is_existing_regular_file);

// Login shells that want "-l" to read their profile.
std::vector<std::string> shell_arguments(std::string_view shell);

// Homebrew, /usr/local and cargo folders the inherited PATH lacks, in front of it; empty
// when the result would be empty.
std::string extended_search_path(const EnvironmentList& env, const PathTest& is_folder = is_existing_folder);

// The inherited environment plus the terminal's own variables.
EnvironmentList session_environment(const EnvironmentList& base, std::string_view workspace_id,
                                    std::string_view workspace_root, std::uint16_t port,
                                    const PathTest& is_folder = is_existing_folder);

}  // namespace lurvik
