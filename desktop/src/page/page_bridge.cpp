/*
 * Carries calls and events between the page's script and the desktop. The injected script posts
 * each call as JSON with an id, a command, arguments and a key; on_message checks it and hands it
 * to the shell commands or the command table. The answer returns as a settle script that resolves
 * or rejects the promise waiting under that id. Events go the other way through event_script and
 * need no answer.
 */
#include "page/page_bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "commands/json_reply.h"
#include "commands/shell_grant.h"
#include "page/app_scheme.h"
#include "platform/page_events.h"

namespace lurvik::desktop {

namespace {

using nlohmann::json;

// Opens the injected script; the key follows as a JSON string, then kScriptInsets, the
// title row's insets as a JSON object, kScriptTheme, the window's theme as a JSON string,
// kScriptHeld, the menu command event's name as a JSON string, kScriptHeldCount,
// kHeldMenuCommands, kScriptHeldFor, kMenuCommandsHeldFor in milliseconds, kScriptListens,
// kPageListensHandler as a JSON string, and kScriptBody.
constexpr std::string_view kScriptHead = R"JS((() => {
  if (window.lurvikDesktop) return;
  const key = )JS";
// Each piece closes what the one before left open: this one ends in "Object.freeze(" and
// kScriptTheme begins with the matching ")". Reordering them breaks the script's syntax.
constexpr std::string_view kScriptInsets = R"JS(;
  const titlebarInsets = Object.freeze()JS";
constexpr std::string_view kScriptTheme = R"JS();
  const initialTheme = )JS";
constexpr std::string_view kScriptHeld = R"JS(;
  const menuCommandEvent = )JS";
// Caps how many menu commands the page keeps while nothing listens; once the list is full, further
// ones are dropped and the oldest stay.
constexpr std::string_view kScriptHeldCount = R"JS(;
  const menuCommandsHeld = )JS";
// In milliseconds, since the script compares it with a difference of Date.now() values. The age is
// checked at hand-over, not when the command is stored.
constexpr std::string_view kScriptHeldFor = R"JS(;
  const menuCommandsHeldFor = )JS";
constexpr std::string_view kScriptListens = R"JS(;
  const listensHandler = )JS";
// settle removes a call from `pending` before finishing it, so a second answer to the same id does
// nothing. deliver walks a copy of the listeners, so a handler may add or remove some meanwhile.
// Held commands are handed over from a timer, after listen has returned, and are skipped if that
// listener is gone by then. A drag starts once the horizontal and vertical distances add up to 4:
// a move of 2 and 1 makes 3 and is still a click.
constexpr std::string_view kScriptBody = R"JS(;
  const handler = window.webkit.messageHandlers.lurvik;
  const pending = new Map();
  const listeners = new Map();
  // Menu items chosen (a key pressed) while the page's script still starts and nothing listens
  // yet: handed to the first listener, unless they are older than a few seconds by then.
  const heldMenuCommands = [];
  let nextCall = 1;
  let nextListener = 1;
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        handler.postMessage(JSON.stringify({ id, cmd, args: args ?? {}, key }));
      } catch (err) {
        pending.delete(id);
        reject(String(err));
      }
    });
  const listen = (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event, handler });
    // The window holds the keys pressed until the page listens, and hands them over now.
    if (event === menuCommandEvent) {
      try { window.webkit.messageHandlers[listensHandler].postMessage(key); } catch (err) { console.error(err); }
    }
    if (event === menuCommandEvent && heldMenuCommands.length > 0) {
      const held = heldMenuCommands.splice(0);
      setTimeout(() => {
        for (const h of held) {
          if (!listeners.has(id) || Date.now() - h.at > menuCommandsHeldFor) continue;
          try { handler({ event, payload: h.payload }); } catch (err) { console.error(err); }
        }
      }, 0);
    }
    return Promise.resolve(() => { listeners.delete(id); });
  };
  // What the page uses.
  Object.defineProperty(window, "lurvikDesktop", {
    value: Object.freeze({
      invoke,
      listen,
      onThemeChanged: (handler) => listen("window-theme-changed", handler),
      openDialog: (options) => invoke("plugin:dialog|open", { options }),
      titlebarInsets,
      initialTheme,
    }),
  });
  // Drag regions: a primary press on an element that itself carries the marker (not on a
  // button or text inside it) moves the window once the pointer moves with the button
  // held; a double press there maximises or restores it.
  const dragMarker = "data-lurvik-drag-region";
  let pressedAt = null;
  window.addEventListener("mousedown", (e) => {
    pressedAt = null;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(dragMarker)) return;
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize").catch(() => {});
    else if (e.detail === 1) pressedAt = { x: e.clientX, y: e.clientY };
  }, true);
  window.addEventListener("mousemove", (e) => {
    if (!pressedAt) return;
    if (!(e.buttons & 1)) { pressedAt = null; return; }
    if (Math.abs(e.clientX - pressedAt.x) + Math.abs(e.clientY - pressedAt.y) < 4) return;
    pressedAt = null;
    invoke("plugin:window|start_dragging").catch(() => {});
  }, true);
  window.addEventListener("mouseup", () => { pressedAt = null; }, true);
  // What the desktop calls: answers to invocations and application events.
  Object.defineProperty(window, "__LURVIK_IPC__", {
    value: Object.freeze({
      settle(id, ok, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(value);
      },
      deliver(event, payload) {
        let heard = false;
        for (const entry of [...listeners.values()]) {
          if (entry.event !== event) continue;
          heard = true;
          try { entry.handler({ event, payload }); } catch (err) { console.error(err); }
        }
        if (!heard && event === menuCommandEvent && heldMenuCommands.length < menuCommandsHeld)
          heldMenuCommands.push({ payload, at: Date.now() });
      },
    }),
  });
})();
)JS";

// `value_json` is pasted in as it stands and must already be valid JSON: id 7 with "null" ends in
// settle(7, true, null). The leading && makes the script do nothing in a document without the
// bridge.
std::string settle_script(const json& id, bool ok, const std::string& value_json) {
    return fmt::format("window.__LURVIK_IPC__ && window.__LURVIK_IPC__.settle({}, {}, {});", id.dump(),
                       ok ? "true" : "false", value_json);
}

}  // namespace

PageBridge::PageBridge(CommandTable& table, ScriptSink sink, ShellCommands shell_commands)
    : table_(table), sink_(std::move(sink)), shell_commands_(std::move(shell_commands)) {}

// Made on first use and then the same for the whole process, so every script injected and every
// message checked agree on it.
const std::string& PageBridge::frame_key() {
    static const std::string key = new_uuid_v4();
    return key;
}

// The result contains the key, so a frame that receives this script can have its commands
// answered.
std::string PageBridge::injected_script(const TitleBarInsets& insets, WindowTheme initial_theme) {
    json titlebar = {{"left", insets.left}, {"right", insets.right}};
    json theme = initial_theme == WindowTheme::Dark ? "dark" : "light";
    const auto held_for = std::chrono::duration_cast<std::chrono::milliseconds>(kMenuCommandsHeldFor).count();
    // The script pieces are arguments rather than the format string, because fmt would read their
    // many braces as placeholders.
    return fmt::format("{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}", kScriptHead, json(frame_key()).dump(), kScriptInsets,
                       titlebar.dump(), kScriptTheme, theme.dump(), kScriptHeld,
                       json(std::string(kMenuCommandEvent)).dump(), kScriptHeldCount, kHeldMenuCommands, kScriptHeldFor,
                       held_for, kScriptListens, json(std::string(kPageListensHandler)).dump(), kScriptBody);
}

// The event name is quoted here, but the payload is pasted in unchanged and must already be JSON.
std::string PageBridge::event_script(std::string_view event, const std::string& payload_json) {
    return fmt::format("window.__LURVIK_IPC__ && window.__LURVIK_IPC__.deliver({}, {});",
                       json(std::string(event)).dump(), payload_json);
}

// A message without an integer id or the right key is dropped silently; every later failure
// rejects the call, so the page's promise does not stay pending.
void PageBridge::on_message(const std::string& label, std::string_view page_uri, std::string_view text) {
    // The false turns off exceptions: malformed text yields a discarded value, which the next line
    // filters out.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    auto id_it = message.find("id");
    // The id is written back into a script, and the page numbers its calls with integers, so
    // nothing else could match one.
    if (id_it == message.end() || !id_it->is_number_integer()) return;
    json id = *id_it;
    // Every frame of the page can post to the handler; only the top frame's script holds
    // the key. Others get no answer, which could settle a call of the top frame.
    auto key_it = message.find("key");
    if (key_it == message.end() || !key_it->is_string() || key_it->get_ref<const std::string&>() != frame_key()) return;
    // Captures by reference, which is fine only because it is used before on_message returns.
    auto reject = [&](const std::string& why) { sink_(label, settle_script(id, false, message_json(why))); };

    if (!is_app_page(page_uri)) return reject("commands are only answered for the application's own pages");
    auto cmd_it = message.find("cmd");
    if (cmd_it == message.end() || !cmd_it->is_string()) return reject("a command name is required");
    std::string name = cmd_it->get<std::string>();
    auto args_it = message.find("args");
    // Missing or null arguments become an empty object, so a command gets JSON text in either
    // case.
    std::string args = args_it == message.end() || args_it->is_null() ? "{}" : args_it->dump();

    // The reply callback holds its own copies of the sink, label and id, so it can still answer
    // after this function has returned.
    ScriptSink sink = sink_;
    Invocation inv{name, args, label, [sink, label, id](CommandReply reply) {
                       // A successful value is already JSON and passes unchanged; an error goes
                       // through message_json, as in reject.
                       std::string value = reply.ok ? reply.value : message_json(reply.value);
                       sink(label, settle_script(id, reply.ok, value));
                   }};
    // Names with this prefix, such as "plugin:dialog|open", must be granted to the window's label
    // and never reach the command table, even when no shell command takes them.
    if (name.rfind("plugin:", 0) == 0) {
        if (!shell_command_granted(label, name)) return reject(fmt::format("Command {} not allowed by ACL", name));
        // True means the command was taken and answers through the invocation's callback, so
        // nothing is rejected here.
        if (shell_commands_ && shell_commands_(inv)) return;
        return reject(fmt::format("command {} is not available in this window shell", name));
    }
    // `inv` is moved away, but `name` was copied into it and can still be used in the message.
    if (!table_.dispatch(std::move(inv))) reject(fmt::format("command {} not found", name));
}

}  // namespace lurvik::desktop
