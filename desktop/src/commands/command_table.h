#pragma once
// The desktop commands the front end invokes by name with one JSON object of
// camelCase arguments: a table from each name to its handler, which reads its argument
// record (command_args.h). The two appearance commands run at once on the calling (main)
// thread; the others each run as a task of their own and answer when done.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invocation.h"
#include "commands/task_runner.h"
#include "platform/window_shell.h"
#include "remote/peer_discovery.h"
#include "remote/remote_tunnels.h"
#include "supervision/daemon_supervisor.h"
#include "supervision/local_host_status.h"
#include "update/updater.h"

namespace lurvik::desktop {

struct CommandServices {
    WindowShell& shell;
    DaemonSupervisor& supervisor;
    HostStatusSources host_status;
    TaskRunner& tasks;
    RemoteTunnels& tunnels;
    Updater& updater;
    PeerProber peer_prober;
    // Whether the system's screen reader runs; none when the accessibility service
    // cannot be asked.
    std::function<std::optional<bool>()> screen_reader_enabled;
};

class CommandTable {
public:
    explicit CommandTable(CommandServices services) : services_(std::move(services)) {}

    // False when no command has the name (compared exactly); the caller then rejects
    // the call. Never waits for a command to finish.
    bool dispatch(Invocation invocation);

    // The names of every command, for the tests that hold them to the page's contract.
    static std::vector<std::string_view> command_names();

private:
    CommandServices services_;
};

}  // namespace lurvik::desktop
