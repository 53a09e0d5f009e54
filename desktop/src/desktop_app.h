#pragma once
// The desktop application put together: the window shell, the command table behind the
// page bridge, the menu, and the daemon supervision. main() runs one; the window tests
// run one on a virtual display.

#include <functional>
#include <memory>

#include "commands/command_table.h"
#include "commands/shell_commands.h"
#include "commands/task_runner.h"
#include "os/process_runner.h"
#include "page/embedded_assets.h"
#include "page/page_bridge.h"
#include "shell/gio_screen_reader_status.h"
#include "shell/gtk_native_platform.h"
#include "shell/gtk_shell.h"
#include "supervision/daemon_supervisor.h"
#include "supervision/local_host_status.h"

namespace lurvik::desktop {

struct DesktopAppConfig {
    SupervisorConfig supervisor;
    SupervisorPorts ports;
    HostStatusSources host_status;
    UpdaterConfig updater;
    // The front end the windows show.
    AssetTable assets;
};

class DesktopApp {
public:
    // On the main thread, after gtk_init.
    explicit DesktopApp(DesktopAppConfig config);
    ~DesktopApp();

    // Installs the menu, opens the main window with its glass, and starts the daemon
    // check in the background without waiting for it.
    DesktopStatus start();

    GtkShell& shell() { return *shell_; }
    DaemonSupervisor& supervisor() { return supervisor_; }

private:
    SystemProcessRunner processes_;
    DaemonSupervisor supervisor_;
    HostStatusSources host_status_;
    TaskRunner tasks_;
    RemoteTunnels tunnels_;
    std::unique_ptr<GtkShell> shell_;
    std::unique_ptr<GioScreenReaderStatus> screen_reader_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<CommandTable> table_;
    std::unique_ptr<GtkNativePlatform> platform_;
    std::unique_ptr<ShellCommands> shell_commands_;
    std::unique_ptr<PageBridge> bridge_;
};

// The main window of the built-in configuration.
WindowSpec main_window_spec();

}  // namespace lurvik::desktop
