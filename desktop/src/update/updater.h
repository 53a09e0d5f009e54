#pragma once
// Checking the update feed and installing a signed update: the newer item the check
// finds is remembered for the installation, which downloads it (streamed to a private
// temporary folder, with a size limit), verifies its Ed25519 signature before anything
// of it is used, unpacks and checks the application inside, stops the local daemon,
// swaps the bundles with a rollback, and relaunches. One installation at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "desktop_payloads.h"
#include "desktop_result.h"
#include "os/process_runner.h"
#include "supervision/daemon_ports.h"
#include "update/appcast.h"
#include "update/bundle_config.h"

namespace lurvik::desktop {

struct AvailableUpdate {
    std::string version;
    std::optional<std::uint64_t> build;
    std::string url;
    std::string signature;
    std::uint64_t length = 0;
    bool operator==(const AvailableUpdate&) const = default;
};

struct UpdaterConfig {
    // The running executable; none when it cannot be read.
    std::optional<std::filesystem::path> executable;
    // LURVIK_UPDATER_FEED_URL as read from the environment.
    std::optional<std::string> feed_override;
    BundleDefaults defaults;
    // What a downloaded bundle must name.
    std::string bundle_identifier;
    std::string team_identifier;
    std::uint64_t max_download_bytes = 512ull << 20;
    std::chrono::milliseconds feed_time_limit{15000};
    std::chrono::milliseconds download_time_limit{300000};
};

struct UpdaterPorts {
    ProcessLauncher& launcher;
    ProcessRunner& runner;
    // Stops the local daemon before the bundle is replaced; never fails.
    std::function<void()> stop_local_daemon;
    // Makes the application exit with status 0 once the command has answered.
    std::function<void()> request_exit;
};

// The built-in feed, key, team and identifier of released builds.
UpdaterConfig default_updater_config();

class Updater {
public:
    Updater(UpdaterConfig config, UpdaterPorts ports);

    DesktopResult<UpdateCheckResp> check_app_update();
    // True when installed and relaunched (the application then exits), false when
    // there was nothing to install.
    DesktopResult<bool> install_app_update();

    std::optional<AvailableUpdate> available();
    BundleUpdateConfig read_config() const;

private:
    DesktopResult<std::vector<AppcastItem>> fetch_items(const BundleUpdateConfig& config) const;
    DesktopResult<bool> install(const std::filesystem::path& bundle);

    UpdaterConfig config_;
    UpdaterPorts ports_;
    std::mutex mutex_;
    std::optional<AvailableUpdate> available_;
    std::atomic<bool> installing_{false};
};

}  // namespace lurvik::desktop
