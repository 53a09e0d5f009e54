#pragma once
// host-settings.json: the network mode wanted between runs, shared with the desktop app.

#include <filesystem>
#include <optional>

#include "error/error.h"
#include "host/network_mode.h"
#include "os/environment.h"

namespace lurvik {

inline constexpr const char* kHostSettingsFile = "host-settings.json";

// The data folder the daemon and the desktop share: $HOME/.lurvik-v2, or the relative
// .lurvik-v2 when HOME is unset or not UTF-8.
std::filesystem::path default_data_dir(const Environment& environment);

// The stored mode: none when there is no file, local when it is not exactly readable (a
// mode name other than "local", "tailscale" or "lan", a second "network_mode", not JSON).
std::optional<NetworkMode> read_host_settings(const std::filesystem::path& data_dir);

// The desktop's reading, more lenient: none when the file is missing, unreadable or not
// UTF-8 (the desktop then asks Tailscale); a mode name with blanks around it or in
// capitals counts (not the aliases); anything else that is not one object naming one
// mode reads local.
std::optional<NetworkMode> read_host_settings_leniently(const std::filesystem::path& data_dir);

// The stored mode; local whenever the file is missing or not exactly readable.
NetworkMode load_host_settings(const std::filesystem::path& data_dir);

// Creates the directory and writes {"network_mode": "<mode>"} indented, plus a line feed.
VoidResult save_host_settings(const std::filesystem::path& data_dir, NetworkMode mode);

}  // namespace lurvik
