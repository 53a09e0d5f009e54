/*
 * Builds the application's parts, connects them and starts them. The shell comes first because the
 * others call back into it; the page bridge comes last and is hooked in as the shell's message
 * handler. A page's message then runs from the shell to the bridge, which has the command table
 * and the shell commands to answer it, and scripts return to the window by label. start() opens
 * the window and leaves the daemon check to a background task.
 */
#include "desktop_app.h"

#include <gtk/gtk.h>

#include "client/daemon_client.h"
#include "shell/app_menu.h"
#include "shell/saved_appearance.h"

namespace lurvik::desktop {

WindowSpec main_window_spec() {
    WindowSpec spec;
    // start() finds the window again by this label to set its glass.
    spec.label = "main";
    spec.page = "index.html";
    spec.title = "Lurvik";
    spec.width = 1440;
    spec.height = 920;
    spec.min_width = 960;
    spec.min_height = 620;
    return spec;
}

DesktopApp::DesktopApp(DesktopAppConfig config)
    : supervisor_(std::move(config.supervisor), config.ports), host_status_(std::move(config.host_status)) {
    // The data directory is read back from supervisor_, since config.supervisor has been moved
    // from.
    shell_ = std::make_unique<GtkShell>(config.assets, saved_appearance_file(supervisor_.config().data_dir));
    // The callbacks below hold plain pointers. shell_ is declared before the members that use it
    // and so is destroyed after them; keep that order.
    GtkShell* shell = shell_.get();
    DaemonSupervisor* supervisor = &supervisor_;
    // GTK belongs to the main thread, so the updater's quit is posted there instead of being
    // called directly.
    updater_ = std::make_unique<Updater>(
        std::move(config.updater),
        UpdaterPorts{config.ports.launcher, processes_, [supervisor] { supervisor->shutdown_daemon_for_update(); },
                     [shell] { shell->post_to_main([] { gtk_main_quit(); }); }});
    screen_reader_ = std::make_unique<GioScreenReaderStatus>(
        [shell](bool enabled) { shell->emit(kScreenReaderChangedEvent, enabled ? "true" : "false"); });
    GioScreenReaderStatus* screen_reader = screen_reader_.get();
    // Dereferences updater_ and captures the screen reader, so both must be built before this.
    table_ = std::make_unique<CommandTable>(CommandServices{*shell_, supervisor_, host_status_, tasks_, tunnels_,
                                                            *updater_, probe_host_health,
                                                            [screen_reader] { return screen_reader->enabled(); }});
    platform_ =
        std::make_unique<GtkNativePlatform>(*shell_, supervisor_.config().exe_dir,
                                            supervisor_.config().resource_dir.value_or(supervisor_.config().exe_dir));
    shell_commands_ = std::make_unique<ShellCommands>(*shell_, *platform_);
    ShellCommands* shell_commands = shell_commands_.get();
    bridge_ = std::make_unique<PageBridge>(
        *table_, [shell](const std::string& label, const std::string& script) { shell->run_script(label, script); },
        [shell_commands](Invocation& inv) { return shell_commands->dispatch(inv); });
    PageBridge* bridge = bridge_.get();
    shell_->set_message_handler([bridge](const std::string& label, const std::string& uri, const std::string& text) {
        bridge->on_message(label, uri, text);
    });
}

DesktopApp::~DesktopApp() {
    // Tasks still running find the shell stopped instead of waiting on it.
    shell_->stop();
    // Joined here and not left to the member's destructor: tasks_ is declared before shell_, so it
    // would be destroyed after the shell and command table that tasks may still use.
    tasks_.join_all();
}

DesktopStatus DesktopApp::start() {
    GtkShell* shell = shell_.get();
    shell_->install_menu(build_menu(), [shell](const std::string& label, const std::string& id) {
        handle_menu_event(*shell, label, id);
    });
    // The main window is the application: closing it closes the terminal window too, and
    // with the last window the application ends.
    auto close_the_rest = [shell] {
        for (const auto& label : shell->window_labels()) shell->close_window(label);
    };
    // A failure returns before the daemon check is spawned.
    if (auto created = shell_->create_window(main_window_spec(), close_the_rest); !created) return created;
    if (shell_->has_window("main")) {
        // Dark unless the window reads light.
        bool dark = shell_->theme("main") != WindowTheme::Light;
        shell_->apply_glass("main", true, dark);
    }
    DaemonSupervisor* supervisor = &supervisor_;
    // The outcome is dropped here; get_daemon_connection repeats the check and reports its error.
    tasks_.spawn([supervisor] { (void)supervisor->ensure_daemon_running(); });
    return Ok{};
}

}  // namespace lurvik::desktop
