#pragma once
// The window shell's page commands ("plugin:<area>|<command>"): a table from each name to
// its handler, which reads its argument record (shell_command_args.h). The page bridge
// checks the grant first (shell_grant.h). Runs on the main thread, where pages' messages
// arrive; dialogs answer when the user closes them.

#include <string_view>

#include "commands/command_table.h"
#include "commands/shell_resources.h"
#include "platform/native_platform.h"
#include "platform/window_shell.h"

namespace lurvik::desktop {

class ShellCommands {
public:
    ShellCommands(WindowShell& shell, NativePlatform& platform) : shell_(shell), platform_(platform) {}

    // False when no handler has the name; otherwise `invocation` is (or will be) answered.
    bool dispatch(Invocation& invocation);

    // Whether a handler has the name (some answer only that the command cannot exist here).
    static bool has_handler(std::string_view name);

    struct Context;

private:
    WindowShell& shell_;
    NativePlatform& platform_;
    ShellResources resources_;
};

}  // namespace lurvik::desktop
