/*
 * Answers desktop commands that a page calls by name with JSON arguments. dispatch compares the
 * name against a fixed chain of strings: the two appearance commands run on the calling thread
 * before it returns, while the others become a body that a spawned task runs. ArgReader pulls
 * typed values out of the argument object and remembers the first problem, so a body reads its
 * arguments, then checks error() before it touches a service. Results go back through inv.respond
 * as a CommandReply holding JSON text or a failure message.
 */
#include "command_table.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "appearance.h"
#include "terminal_window.h"

namespace lurvik::desktop {

namespace {

using nlohmann::json;

// Reads the arguments in table order; the first missing or mistyped key is the error.
class ArgReader {
public:
    // Empty text counts as {}. With exceptions turned off, json::parse marks bad input as
    // discarded instead of throwing, and args_ then becomes an empty object so that the getters
    // can still look up keys. The error set here stays, since later ones do not replace it.
    ArgReader(std::string command, const std::string& text) : command_(std::move(command)) {
        args_ = json::parse(text.empty() ? std::string("{}") : text, nullptr, false);
        if (args_.is_discarded() || !args_.is_object()) {
            error_ = fmt::format("invalid args for command `{}`: the arguments are not a JSON object", command_);
            args_ = json::object();
        }
    }

    // On failure the getters return a placeholder, here false, which a caller cannot tell from a
    // real value without checking error(). A key that is present but null is mistyped here, not
    // missing.
    bool boolean(const char* key) {
        const json* v = find(key);
        if (!v) return missing(key), false;
        if (!v->is_boolean()) return mistyped(key, "a boolean"), false;
        return v->get<bool>();
    }

    std::string string(const char* key) {
        const json* v = find(key);
        if (!v) return missing(key), std::string();
        if (!v->is_string()) return mistyped(key, "a string"), std::string();
        return v->get<std::string>();
    }

    // Missing or null is none.
    std::optional<std::string> optional_string(const char* key) {
        const json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return mistyped(key, "a string or null"), std::nullopt;
        return v->get<std::string>();
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    // The pointer refers into args_ and is valid only while args_ is unchanged.
    const json* find(const char* key) const {
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }
    void missing(const char* key) {
        // The first error wins: for open_terminal_window with {}, workspaceId is reported and the
        // later miss of isDark changes nothing.
        if (!error_)
            error_ = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                 command_, command_, key);
    }
    void mistyped(const char* key, const char* expected) {
        if (!error_) error_ = fmt::format("invalid args `{}` for command `{}`: expected {}", key, command_, expected);
    }

    std::string command_;
    json args_;
    std::optional<std::string> error_;
};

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

}  // namespace

// The task bodies keep a reference to services_, so this table must outlive the tasks it spawns.
// An unknown name returns false without calling respond.
bool CommandTable::dispatch(Invocation inv) {
    const std::string& name = inv.name;
    auto& s = services_;

    // At once, on the dispatcher's thread.
    if (name == "set_liquid_glass" || name == "set_appearance_mode") {
        ArgReader args(name, inv.args_json);
        CommandReply reply;
        if (name == "set_liquid_glass") {
            bool enabled = args.boolean("enabled");
            bool dark = args.boolean("isDark");
            reply = args.error() ? failed(*args.error())
                                 : reply_null(set_liquid_glass(s.shell, inv.window_label, enabled, dark));
        } else {
            std::string mode = args.string("mode");
            if (args.error()) {
                reply = failed(*args.error());
            } else {
                auto shown = set_appearance_mode(s.shell, inv.window_label, mode);
                // Dumping through json adds the quotes and escapes: dark becomes "dark", a valid
                // JSON string.
                reply = shown ? ok_json(json(*shown).dump()) : failed(shown.error());
            }
        }
        inv.respond(std::move(reply));
        return true;
    }

    using Body = std::function<CommandReply(ArgReader&)>;
    Body body;
    if (name == "open_terminal_window") {
        body = [&s](ArgReader& args) {
            OpenTerminalWindowArgs open;
            open.workspace_id = args.string("workspaceId");
            open.session_id = args.optional_string("sessionId");
            open.workspace_name = args.optional_string("workspaceName");
            open.is_dark = args.boolean("isDark");
            if (args.error()) return failed(*args.error());
            return reply_null(open_terminal_window(s.shell, open));
        };
    } else if (name == "dock_terminal_window") {
        body = [&s](ArgReader& args) {
            auto workspace = args.optional_string("workspaceId");
            auto session = args.optional_string("sessionId");
            if (args.error()) return failed(*args.error());
            dock_terminal_window(s.shell, workspace, session);
            return ok_json("null");
        };
    } else if (name == "get_daemon_connection") {
        body = [&s](ArgReader&) { return reply_record(s.supervisor.get_daemon_connection()); };
    } else if (name == "get_local_host_status") {
        body = [&s](ArgReader&) { return reply_record(get_local_host_status(s.supervisor, s.host_status)); };
    } else if (name == "set_local_host_network_mode") {
        body = [&s](ArgReader& args) {
            std::string mode = args.string("mode");
            if (args.error()) return failed(*args.error());
            return reply_record(set_local_host_network_mode(s.supervisor, s.host_status, mode));
        };
    } else if (name == "check_app_update") {
        body = [&s](ArgReader&) { return reply_record(s.updater.check_app_update()); };
    } else if (name == "install_app_update") {
        body = [&s](ArgReader&) {
            auto installed = s.updater.install_app_update();
            // There are two layers: the outer result tells whether the install call failed, and
            // the inner bool becomes the JSON answer.
            if (!installed) return failed(installed.error());
            return ok_json(*installed ? "true" : "false");
        };
    } else if (name == "discover_tailscale_daemons") {
        body = [&s](ArgReader&) {
            const auto& status_json = s.supervisor.config().tailscale.status_json;
            // status_json may be unset; discovery then gets nullopt in place of its result.
            auto peers = discover_tailscale_daemons(status_json ? status_json() : std::nullopt, s.peer_prober);
            return ok_json(proto::to_json(peers));
        };
    } else if (name == "open_remote_tunnel") {
        body = [&s](ArgReader& args) {
            std::string target = args.string("targetUrl");
            if (args.error()) return failed(*args.error());
            auto url = s.tunnels.open_remote_tunnel(target);
            if (!url) return failed(url.error());
            return ok_json(json(*url).dump());
        };
    } else {
        return false;
    }

    // name refers into inv and must not be used after this move. The arguments are parsed inside
    // the task, so bad ones are answered through respond while dispatch itself returns true.
    s.tasks.spawn([inv = std::move(inv), body = std::move(body)] {
        ArgReader args(inv.name, inv.args_json);
        inv.respond(body(args));
    });
    return true;
}

}  // namespace lurvik::desktop
