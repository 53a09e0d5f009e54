#pragma once
// What the window shell's command handlers share: the context of one call, the handler
// type, and the helpers that read arguments and answer. For the files that fill the table.

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "commands/command_args_reader.h"
#include "commands/json_reply.h"
#include "commands/shell_commands.h"

namespace lurvik::desktop {

struct ShellCommands::Context {
    WindowShell& shell;
    NativePlatform& platform;
    ShellResources& resources;
    Invocation& inv;
};

namespace shell_handlers {

using Context = ShellCommands::Context;
// Answers through ctx.inv.respond, now or (dialogs) later.
using Handler = std::function<void(Context&)>;
using HandlerTable = std::unordered_map<std::string, Handler>;

inline constexpr std::string_view kAppIdentifier = "com.lurvik.v2";

inline void answer(Context& ctx, const nlohmann::json& value) { ctx.inv.respond(json_reply(value)); }
inline void refuse(Context& ctx, const std::string& message) { ctx.inv.respond({false, message}); }

template <class T>
inline void answer_result(Context& ctx, const DesktopResult<T>& result) {
    if (!result) return refuse(ctx, result.error());
    answer(ctx, *result);
}

// A handler that first reads its argument record.
template <class Args, class Fn>
Handler with_args(Fn fn) {
    return [fn](Context& ctx) {
        auto args = read_command_args<Args>(ctx.inv.name, ctx.inv.args_json);
        if (!args) return refuse(ctx, args.error());
        fn(ctx, *args);
    };
}

// The window a window command acts on: the one it names, else the caller.
inline std::optional<std::string> target_window(Context& ctx, const std::optional<std::string>& label) {
    std::string target = label.value_or(ctx.inv.window_label);
    if (!ctx.shell.has_window(target)) {
        refuse(ctx, fmt::format("window not found: {}", target));
        return std::nullopt;
    }
    return target;
}

// A command that cannot exist on Linux, and why.
inline Handler unavailable(std::string why) {
    return [why = std::move(why)](Context& ctx) {
        refuse(ctx, fmt::format("command {} is not available on Linux: {}", ctx.inv.name, why));
    };
}

// Every menu command.
void add_menu_handlers(HandlerTable& table);

}  // namespace shell_handlers

}  // namespace lurvik::desktop
