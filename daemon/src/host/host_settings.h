#pragma once
// host-settings.json: the network mode wanted between runs, shared with the desktop app.

#include <filesystem>

#include "error/error.h"
#include "host/network_mode.h"

namespace lurvik {

inline constexpr const char* kHostSettingsFile = "host-settings.json";

// The stored mode; local whenever the file is missing or not exactly readable.
NetworkMode load_host_settings(const std::filesystem::path& data_dir);

// Creates the directory and writes {"network_mode": "<mode>"} indented, plus a line feed.
VoidResult save_host_settings(const std::filesystem::path& data_dir, NetworkMode mode);

}  // namespace lurvik
