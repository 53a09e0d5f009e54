/*
 * Maps each command name of the page to a handler and runs it. command_handlers builds the map
 * once; with_args and with_args_of wrap a function so that its argument record is read before it
 * runs, and a bad record becomes the reply. dispatch looks the name up and, according to at_once,
 * either runs the body on the calling thread or moves the call into a spawned task. Either way the
 * body returns one CommandReply, which goes to inv.respond. A new command needs an entry here
 * under its constant from page_commands.h.
 */
#include "commands/command_table.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "commands/command_args.h"
#include "commands/command_args_reader.h"
#include "commands/page_commands.h"
#include "platform/appearance.h"
#include "platform/terminal_window.h"

namespace lurvik::desktop {

namespace {

using nlohmann::json;

// The text must already be JSON; it is passed on as it stands.
CommandReply ok_json(std::string json_text) { return {true, std::move(json_text)}; }
CommandReply failed(std::string message) { return {false, std::move(message)}; }

template <class T>
CommandReply reply_record(const DesktopResult<T>& result) {
    if (!result) return failed(result.error());
    return ok_json(proto::to_json(*result));
}

CommandReply reply_null(const DesktopStatus& status) {
    if (!status) return failed(status.error());
    return ok_json("null");
}

using Body = std::function<CommandReply(CommandServices&, const Invocation&)>;

struct CommandHandler {
    // The appearance commands answer at once on the caller's (main) thread; the others
    // each run as a task of their own.
    bool at_once = false;
    // Takes the services as a parameter instead of capturing them, so one shared map can serve
    // every CommandTable.
    Body body;
};

// A body that first reads its argument record; a bad argument is the command's failure.
template <class Args, class Fn>
Body with_args(Fn fn) {
    // fn is copied into the body, which outlives this call. The record lives only until the body
    // returns, so fn must not leave references to it behind, for example in a callback.
    return [fn](CommandServices& s, const Invocation& inv) -> CommandReply {
        auto args = read_command_args<Args>(inv.name, inv.args_json);
        if (!args) return failed(args.error());
        return fn(s, *args, inv);
    };
}

// The same, for a command of the page's contract: its argument record is the list's.
template <class Command, class Fn>
Body with_args_of(const Command&, Fn fn) {
    // Only the type of the constant is used, to find Args; its value is ignored.
    return with_args<typename Command::Args>(std::move(fn));
}

CommandHandler at_once(Body body) { return {true, std::move(body)}; }
CommandHandler as_task(Body body) { return {false, std::move(body)}; }

// The map is built on the first call, and the language guarantees a single build even when threads
// race for it. It is not changed afterwards, so references into it stay valid. Its keys are views
// of the string literals in page_commands.h; a key made from a temporary string would dangle.
const std::unordered_map<std::string_view, CommandHandler>& command_handlers() {
    static const std::unordered_map<std::string_view, CommandHandler> handlers = {
        {kSetLiquidGlass.name, at_once(with_args_of(kSetLiquidGlass,
                                                    [](CommandServices& s, const auto& a, const Invocation& inv) {
                                                        return reply_null(set_liquid_glass(s.shell, inv.window_label,
                                                                                           a.enabled, a.is_dark));
                                                    }))},
        {kSetAppearanceMode.name, at_once(with_args_of(kSetAppearanceMode,
                                                       [](CommandServices& s, const auto& a, const Invocation& inv) {
                                                           auto shown =
                                                               set_appearance_mode(s.shell, inv.window_label, a.mode);
                                                           // The theme is plain text, so json quotes it: dark
                                                           // is answered as "dark" with its quotes.
                                                           return shown ? ok_json(json(*shown).dump())
                                                                        : failed(shown.error());
                                                       }))},
        // Off when the accessibility service cannot be asked.
        {kGetScreenReaderEnabled.name, at_once([](CommandServices& s, const Invocation&) {
             // No value arises in two ways, from an unset function or from one that returns
             // nullopt; both answer false.
             auto enabled = s.screen_reader_enabled ? s.screen_reader_enabled() : std::nullopt;
             return ok_json(enabled.value_or(false) ? "true" : "false");
         })},
        {kOpenTerminalWindow.name, as_task(with_args_of(kOpenTerminalWindow,
                                                        [](CommandServices& s, const auto& a, const Invocation&) {
                                                            return reply_null(open_terminal_window(s.shell, a));
                                                        }))},
        {kDockTerminalWindow.name, as_task(with_args_of(kDockTerminalWindow,
                                                        [](CommandServices& s, const auto& a, const Invocation&) {
                                                            dock_terminal_window(s.shell, a.workspace_id, a.session_id);
                                                            return ok_json("null");
                                                        }))},
        {kHandTypedKeys.name, at_once(with_args_of(kHandTypedKeys,
                                                   [](CommandServices& s, const auto& a, const Invocation&) {
                                                       // Runs before dispatch returns, so successive calls
                                                       // from one thread hand over their text in the order
                                                       // they were dispatched. typed may be none and is
                                                       // passed on as such.
                                                       hand_keys_to_terminal_window(s.shell, a.typed);
                                                       return ok_json("null");
                                                   }))},
        {kAnswerCloseRequest.name, at_once(with_args_of(kAnswerCloseRequest,
                                                        [](CommandServices& s, const auto& a, const Invocation& inv) {
                                                            // The calling window's label goes along because the
                                                            // argument record does not say which window is
                                                            // answering.
                                                            s.shell.answer_close_request(inv.window_label, a.unsaved);
                                                            return ok_json("null");
                                                        }))},
        {kAnswerSaveAll.name, at_once(with_args_of(kAnswerSaveAll,
                                                   [](CommandServices& s, const auto& a, const Invocation& inv) {
                                                       s.shell.answer_save_all(inv.window_label, a.failure);
                                                       return ok_json("null");
                                                   }))},
        {kGetDaemonConnection.name, as_task(with_args_of(kGetDaemonConnection,
                                                         [](CommandServices& s, const auto& a, const Invocation&) {
                                                             return reply_record(
                                                                 s.supervisor.get_daemon_connection(a.retry_now));
                                                         }))},
        {kGetLocalHostStatus.name, as_task([](CommandServices& s, const Invocation&) {
             return reply_record(get_local_host_status(s.supervisor, s.host_status));
         })},
        {kSetLocalHostNetworkMode.name, as_task(with_args_of(kSetLocalHostNetworkMode,
                                                             [](CommandServices& s, const auto& a, const Invocation&) {
                                                                 return reply_record(set_local_host_network_mode(
                                                                     s.supervisor, s.host_status, a.mode));
                                                             }))},
        {kCheckAppUpdate.name,
         as_task([](CommandServices& s, const Invocation&) { return reply_record(s.updater.check_app_update()); })},
        {kInstallAppUpdate.name, as_task([](CommandServices& s, const Invocation&) {
             auto installed = s.updater.install_app_update();
             // Only a failed result is a failure reply; an installed value of false is still an ok
             // reply, with false as its JSON.
             if (!installed) return failed(installed.error());
             return ok_json(*installed ? "true" : "false");
         })},
        {kDiscoverTailscaleDaemons.name, as_task([](CommandServices& s, const Invocation&) {
             const auto& status_json = s.supervisor.config().tailscale.status_json;
             // An unset status_json is not called; discovery gets nullopt instead.
             auto peers = discover_tailscale_daemons(status_json ? status_json() : std::nullopt, s.peer_prober);
             return ok_json(proto::to_json(peers));
         })},
        {kOpenRemoteTunnel.name, as_task(with_args_of(kOpenRemoteTunnel,
                                                      [](CommandServices& s, const auto& a, const Invocation&) {
                                                          auto url = s.tunnels.open_remote_tunnel(a.target_url);
                                                          if (!url) return failed(url.error());
                                                          // The address is plain text and needs JSON quoting
                                                          // here, as ok_json adds none.
                                                          return ok_json(json(*url).dump());
                                                      }))},
    };
    return handlers;
}

}  // namespace

std::vector<std::string_view> CommandTable::command_names() {
    std::vector<std::string_view> names;
    // The order is that of the hash map and is unspecified, so a comparison with another list must
    // sort or use sets.
    for (const auto& [name, handler] : command_handlers()) names.push_back(name);
    return names;
}

// inv comes in by value, and on false it is dropped with respond uncalled, so a caller that moved
// it in needs another way to answer the page.
bool CommandTable::dispatch(Invocation inv) {
    const auto& handlers = command_handlers();
    auto found = handlers.find(inv.name);
    if (found == handlers.end()) return false;
    const CommandHandler& handler = found->second;
    if (handler.at_once) {
        inv.respond(handler.body(services_, inv));
        return true;
    }
    // The task reaches services_ through this, so the table must live until its tasks are done.
    // The lookup is finished before inv is moved, and the task owns both the call and its copy of
    // the body.
    services_.tasks.spawn([this, inv = std::move(inv), body = handler.body] { inv.respond(body(services_, inv)); });
    return true;
}

}  // namespace lurvik::desktop
