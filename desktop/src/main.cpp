// lurvik-desktop: the window with the embedded front end, the menu, the daemon
// supervision and the commands the front end calls.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/text_utf8.h"
#include "desktop_app.h"
#include "host/host_settings.h"
#include "os/environment.h"
#include "os/process_launcher.h"
#include "page/embedded_assets.h"
#include "supervision/daemon_ports.h"

using namespace lurvik;
using namespace lurvik::desktop;

namespace {

SupervisorConfig supervisor_config() {
    SupervisorConfig config;
    config.data_dir = default_data_dir(ProcessEnvironment{});
    if (const char* bin = std::getenv("LURVIK_DAEMON_BIN"); bin && is_valid_utf8(bin)) config.daemon_bin_override = bin;
    if (auto exe = current_executable(); exe && exe->has_parent_path()) config.exe_dir = exe->parent_path();
    config.resource_dir = config.exe_dir / ".." / "Resources";
#ifdef LURVIK_DEV_DAEMON_PATH
    // Development builds also find the daemon and the front end in the build tree.
    config.dev_daemon_candidates = {LURVIK_DEV_DAEMON_PATH};
    config.dev_web_ui_candidates = {LURVIK_DEV_WEB_UI_PATH};
#endif
    config.tailscale = system_tailscale_sources();
    return config;
}

UpdaterConfig updater_config() {
    UpdaterConfig config = default_updater_config();
    if (auto exe = current_executable()) config.executable = *exe;
    if (const char* feed = std::getenv("LURVIK_UPDATER_FEED_URL")) config.feed_override = std::string(feed);
    return config;
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("error while running Lurvik desktop shell: cannot open the display\n", stderr);
        return 101;
    }
    int status = 0;
    {
        DesktopApp app(
            DesktopAppConfig{supervisor_config(),
                             {system_process_launcher(), system_daemon_pid_check(), system_daemon_health_client()},
                             system_host_status_sources(),
                             updater_config(),
                             web_assets()});
        app.shell().set_on_last_window_closed([] { gtk_main_quit(); });
        if (auto started = app.start(); !started) {
            std::fprintf(stderr, "error while running Lurvik desktop shell: %s\n", started.error().c_str());
            status = 101;
        } else {
            gtk_main();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // A daemon check still waiting in the background does not hold up quitting; the
        // daemon keeps running on its own.
        ::_exit(status);
    }
}
