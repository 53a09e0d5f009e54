/*
 * Maps command names to handlers and runs the one an invocation names. dispatch finds the handler,
 * bundles the shell, the platform, the resources and the invocation into a Context and calls it;
 * results and refusals travel through inv.respond, while the return value only tells whether the
 * name was known. The handlers here share one course: read the arguments, settle the target
 * window, ask the shell or platform, answer. Each step that fails sends its refusal and returns at
 * once, so that a call is not answered twice. Dialogs answer later, from a callback. The table is
 * built once, on first use, and only read afterwards.
 */
#include "commands/shell_commands.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/file_io.h"
#include "commands/command_args_reader.h"
#include "commands/shell_command_args.h"
#include "commands/shell_command_handlers.h"
#include "commands/shell_paths.h"
#include "platform/external_links.h"

namespace lurvik::desktop {

namespace {

using namespace shell_handlers;
using nlohmann::json;

// Also the title of message dialogs that bring none of their own.
constexpr std::string_view kAppName = "Lurvik";

// A query of the target window's facts.
template <class Fn>
Handler window_fact(Fn fn) {
    // fn only turns the facts into JSON; finding the window and both refusals are handled here, so
    // that each fact in the table fits on one line.
    return with_args<WindowTargetArgs>([fn](Context& ctx, const WindowTargetArgs& args) {
        auto label = target_window(ctx, args.label);
        // target_window has already sent the refusal, so answering here would be a second response
        // to the same call.
        if (!label) return;
        auto facts = ctx.platform.window_facts(*label);
        // Reached when the shell lists the window but the platform has no facts for it.
        if (!facts) return refuse(ctx, fmt::format("window not found: {}", *label));
        answer(ctx, fn(*facts));
    });
}

// An action on the target window.
template <class Fn>
Handler window_action(Fn fn) {
    // For actions with no failure to report, since null is answered whatever fn does. An fn that
    // refused by itself would cause two responses, which is why start_dragging, set_theme and
    // internal_toggle_devtools are written out in full.
    return with_args<WindowTargetArgs>([fn](Context& ctx, const WindowTargetArgs& args) {
        auto label = target_window(ctx, args.label);
        if (!label) return;
        fn(ctx, *label);
        answer(ctx, nullptr);
    });
}

// nlohmann::json turns a braced list into an object when each element is a pair starting with a
// string, so this is {"x": ..., "y": ...} and not nested arrays.
json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(const MonitorFacts& m) {
    // A monitor without a name still has the key, with null. Both branches are wrapped in json so
    // that the conditional has a single type.
    return {{"name", m.name ? json(*m.name) : json(nullptr)},
            {"position", position_json(m.position)},
            {"size", size_json(m.size)},
            {"scaleFactor", m.scale_factor}};
}

// Left and top edges count as inside, right and bottom do not, so a point on the seam of two
// adjoining monitors belongs to one only. A monitor at x = 0 with width 1920 holds 1919 but not
// 1920.
bool contains(const MonitorFacts& m, std::int64_t x, std::int64_t y) {
    // The cast keeps the sum in signed 64-bit arithmetic: a monitor at x = -1920 with width 1920
    // ends at 0.
    return x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
           y < m.position.y + static_cast<std::int64_t>(m.size.height);
}

// If monitors overlap, as mirrored ones do, the first in the platform's order wins. A point on no
// monitor gives null, not a refusal.
json monitor_at(NativePlatform& platform, std::int64_t x, std::int64_t y) {
    for (const auto& m : platform.monitors())
        if (contains(m, x, y)) return monitor_json(m);
    return nullptr;
}

// The last step of both decoding commands. It passes a decoding error on as the refusal; otherwise
// the page gets the resource id, which it later hands to the rgba, size and close commands as rid.
void keep_image(Context& ctx, const DesktopResult<RgbaImage>& image) {
    if (!image) return refuse(ctx, image.error());
    answer(ctx, ctx.resources.add_image(*image));
}

// Looks the image up anew for each call and uses the pointer only until the answer is sent;
// nothing holds on to it after that.
template <class Fn>
Handler with_image(Fn fn) {
    return with_args<ResourceArgs>([fn](Context& ctx, const ResourceArgs& args) {
        const RgbaImage* image = ctx.resources.image(args.rid);
        if (!image) return refuse(ctx, fmt::format("no image has the resource id {}", args.rid));
        answer(ctx, fn(*image));
    });
}

// Shared by open and save. It returns as soon as the dialog is requested; the page's answer comes
// from the callback.
void show_file_dialog(Context& ctx, const FileDialogArgs& args, bool save) {
    FileDialogOptions options = args.options.value_or(FileDialogOptions{});
    FileDialogRequest request;
    // save is tested first, so a save request stays a save dialog even when the options ask for a
    // directory.
    request.kind = save                ? FileDialogKind::Save
                   : options.directory ? FileDialogKind::OpenFolder
                                       : FileDialogKind::OpenFile;
    request.title = options.title.value_or("");
    request.default_path = options.default_path;
    // The callback takes a copy of respond and must not capture ctx: that is a local of dispatch
    // and may be gone by the time the user has chosen.
    ctx.platform.show_file_dialog(ctx.inv.window_label, request,
                                  [respond = ctx.inv.respond](std::optional<std::string> chosen) {
                                      // Cancelling is a normal outcome: the call succeeds with
                                      // null, and the page can tell it from an error.
                                      if (!chosen) return respond({true, "null"});
                                      // A chosen path can still fail in page_path, and the call is
                                      // then refused with that error.
                                      auto path = page_path(std::move(*chosen));
                                      respond(path ? json_reply(*path) : CommandReply{false, path.error()});
                                  });
}

// A local static, so the table is built on the first call and its initialisation is thread-safe.
const std::unordered_map<std::string, Handler>& handlers() {
    // Static so that the lambda below can name it without a capture, and declared before the table
    // because building the table reads it.
    static const std::string kNoTray =
        "a tray icon needs a StatusNotifier host on the desktop and the library that speaks to it, which this "
        "application does not carry";
    // Filling the map inside a lambda lets the finished table be const, although entries are still
    // added after the initialiser list.
    static const std::unordered_map<std::string, Handler> table = [] {
        // Keys must be unique within this list: of two entries with the same name only one would
        // be kept, without any error.
        std::unordered_map<std::string, Handler> t = {
            // app
            {"plugin:app|name", [](Context& ctx) { answer(ctx, kAppName); }},
            {"plugin:app|version", [](Context& ctx) { answer(ctx, kAppVersion); }},
            {"plugin:app|identifier", [](Context& ctx) { answer(ctx, kAppIdentifier); }},
            // Not installed from a package format the shell knows.
            {"plugin:app|bundle_type", [](Context& ctx) { answer(ctx, nullptr); }},
            {"plugin:app|supports_multiple_windows", [](Context& ctx) { answer(ctx, true); }},
            {"plugin:app|shell_version", [](Context& ctx) { answer(ctx, ctx.platform.toolkit_version()); }},
            // Application-level events (a reopened dock icon and the like) never occur on Linux.
            {"plugin:app|register_listener", [](Context& ctx) { answer(ctx, nullptr); }},
            {"plugin:app|remove_listener", [](Context& ctx) { answer(ctx, nullptr); }},

            // dialog
            {"plugin:dialog|message", with_args<MessageArgs>([](Context& ctx, const MessageArgs& args) {
                 MessageDialogRequest request;
                 // An empty title is replaced as well, not only an absent one.
                 request.title = args.title && !args.title->empty() ? *args.title : std::string(kAppName);
                 request.message = args.message;
                 request.kind = args.kind.value_or("info");
                 // "YesNo" asks, "OkCancel" confirms; anything else tells.
                 std::string buttons = args.buttons.value_or("Ok");
                 // Matches by substring, with "Yes" tested before "Cancel": "YesNoCancel" would
                 // give the YesNo buttons, and "Ok" or an unknown word the single Ok button.
                 request.buttons = buttons.find("Yes") != std::string::npos      ? MessageButtons::YesNo
                                   : buttons.find("Cancel") != std::string::npos ? MessageButtons::OkCancel
                                                                                 : MessageButtons::Ok;
                 // As with file dialogs, only respond is copied, because the answer may come after
                 // ctx is gone.
                 ctx.platform.show_message(ctx.inv.window_label, request, [respond = ctx.inv.respond](bool ok) {
                     respond({true, ok ? "true" : "false"});
                 });
             })},
            {"plugin:dialog|open", with_args<FileDialogArgs>([](Context& ctx, const FileDialogArgs& args) {
                 show_file_dialog(ctx, args, false);
             })},
            {"plugin:dialog|save", with_args<FileDialogArgs>([](Context& ctx, const FileDialogArgs& args) {
                 show_file_dialog(ctx, args, true);
             })},

            // event
            {"plugin:event|emit", with_args<EmitArgs>([](Context& ctx, const EmitArgs& args) {
                 ctx.shell.emit(args.event, args.payload.value_or(nullptr).dump());
                 answer(ctx, nullptr);
             })},
            {"plugin:event|emit_to", with_args<EmitToArgs>([](Context& ctx, const EmitToArgs& args) {
                 // The target reader never fails; it leaves an empty label for a target it cannot
                 // use, and this is where that becomes a refusal.
                 if (args.target.label.empty()) return refuse(ctx, "emit_to needs a target window label");
                 // The label goes to the shell without a look-up through target_window, and the
                 // answer is null in either case.
                 ctx.shell.emit_to(args.target.label, args.event, args.payload.value_or(nullptr).dump());
                 answer(ctx, nullptr);
             })},
            // Listeners live in the page (window.lurvikDesktop.listen); the shell keeps none.
            {"plugin:event|listen", [](Context& ctx) { answer(ctx, nullptr); }},
            {"plugin:event|unlisten", [](Context& ctx) { answer(ctx, nullptr); }},

            // image
            {"plugin:image|new", with_args<NewImageArgs>([](Context& ctx, const NewImageArgs& args) {
                 // Widening width first makes the product a std::size_t. On a 64-bit system
                 // 40000x40000 then needs 6400000000 bytes, where 32-bit arithmetic would have
                 // wrapped round. An image of 0x0 with no bytes passes.
                 if (args.rgba.size() != std::size_t{args.width} * args.height * 4)
                     return refuse(ctx, fmt::format("an image of {}x{} needs {} RGBA bytes, not {}", args.width,
                                                    args.height, std::size_t{args.width} * args.height * 4,
                                                    args.rgba.size()));
                 answer(ctx, ctx.resources.add_image({args.rgba, args.width, args.height}));
             })},
            {"plugin:image|from_bytes", with_args<ImageBytesArgs>([](Context& ctx, const ImageBytesArgs& args) {
                 keep_image(ctx, ctx.platform.decode_image(args.bytes));
             })},
            {"plugin:image|from_path", with_args<PathArgs>([](Context& ctx, const PathArgs& args) {
                 auto bytes = read_whole_file(args.path);
                 // Only reading errors are reported here, with the path; decoding errors are
                 // refused by keep_image.
                 if (!bytes) return refuse(ctx, fmt::format("cannot read the image {}: {}", args.path, bytes.error().message()));
                 // Copied into a vector of unsigned bytes, the form in which from_bytes hands its
                 // data to the same decoder.
                 keep_image(ctx, ctx.platform.decode_image(std::vector<std::uint8_t>(bytes->begin(), bytes->end())));
             })},
            {"plugin:image|rgba", with_image([](const RgbaImage& image) { return json(image.rgba); })},
            {"plugin:image|size", with_image([](const RgbaImage& image) {
                 return size_json({image.width, image.height});
             })},
            {"plugin:resources|close", with_args<ResourceArgs>([](Context& ctx, const ResourceArgs& args) {
                 // Closing an id that is not held is refused, not silently ignored.
                 if (!ctx.resources.close(args.rid)) return refuse(ctx, fmt::format("no resource has the id {}", args.rid));
                 answer(ctx, nullptr);
             })},

            // path
            {"plugin:path|normalize", with_args<PathArgs>([](Context& ctx, const PathArgs& a) {
                 answer(ctx, normalize_path(a.path));
             })},
            {"plugin:path|join", with_args<PathsArgs>([](Context& ctx, const PathsArgs& a) {
                 answer(ctx, join_paths(a.paths));
             })},
            {"plugin:path|resolve", with_args<PathsArgs>([](Context& ctx, const PathsArgs& a) {
                 std::error_code ec;
                 // The error_code overload does not throw when the current directory cannot be
                 // read, for instance because it was deleted, so the failure can be refused like
                 // any other.
                 auto cwd = std::filesystem::current_path(ec);
                 if (ec) return refuse(ctx, "cannot read the current directory: " + ec.message());
                 answer_result(ctx, page_path(resolve_paths(a.paths, cwd)));
             })},
            {"plugin:path|basename", with_args<BasenameArgs>([](Context& ctx, const BasenameArgs& a) {
                 answer_result(ctx, path_basename(a.path, a.ext));
             })},
            {"plugin:path|dirname", with_args<PathArgs>([](Context& ctx, const PathArgs& a) {
                 answer_result(ctx, path_dirname(a.path));
             })},
            {"plugin:path|extname", with_args<PathArgs>([](Context& ctx, const PathArgs& a) {
                 answer_result(ctx, path_extname(a.path));
             })},
            {"plugin:path|is_absolute", with_args<PathArgs>([](Context& ctx, const PathArgs& a) {
                 // The empty test must come first, as front() on an empty string is undefined.
                 // Only a leading slash counts, so "./a" and "~/a" are both relative.
                 answer(ctx, !a.path.empty() && a.path.front() == '/');
             })},
            {"plugin:path|resolve_directory",
             with_args<ResolveDirectoryArgs>([](Context& ctx, const ResolveDirectoryArgs& a) {
                 auto dir = named_directory(ctx.platform, a.directory, kAppIdentifier);
                 if (!dir) return refuse(ctx, dir.error());
                 if (a.path && !a.path->empty()) {
                     // Needed because joining with an absolute right-hand side drops the left:
                     // "/data" / "/etc" is "/etc", and the named directory would have no effect.
                     if (a.path->front() == '/') return refuse(ctx, "the path must be relative to the directory");
                     // Normalised after joining, so "/data" with "a/../b" is answered as
                     // "/data/b".
                     return answer_result(ctx, page_path(normalize_path((*dir / *a.path).string())));
                 }
                 answer_result(ctx, page_path(normalize_path(dir->string())));
             })},
            // Programs shipped beside the executable.
            {"plugin:path|resolve_external_bin", with_args<PathArgs>([](Context& ctx, const PathArgs& a) {
                 auto dir = ctx.platform.user_directory(UserDirectory::Executable);
                 if (!dir) return refuse(ctx, "the executable's directory is not known");
                 // An empty name would give the directory itself, and a leading slash would
                 // replace it in the join below.
                 if (a.path.empty() || a.path.front() == '/') return refuse(ctx, "a program name is required");
                 answer_result(ctx, page_path(normalize_path((*dir / a.path).string())));
             })},

            // shell
            {"plugin:shell|open", with_args<ShellOpenArgs>([](Context& ctx, const ShellOpenArgs& a) {
                 // Tested before the platform is involved, so a refused address is never handed
                 // on.
                 if (!opens_externally(a.path)) return refuse(ctx, "Scoped shell IO error: the address is not allowed");
                 ctx.platform.open_externally(a.path);
                 answer(ctx, nullptr);
             })},

            // webview: one per window, with the window's label.
            {"plugin:webview|get_all_webviews", [](Context& ctx) {
                 // Starts as an array so that the answer is [] and not null when there are no
                 // windows.
                 json views = json::array();
                 for (const auto& label : ctx.shell.window_labels())
                     views.push_back({{"label", label}, {"windowLabel", label}});
                 answer(ctx, views);
             }},
            {"plugin:webview|webview_position", with_args<WindowTargetArgs>([](Context& ctx, const WindowTargetArgs& a) {
                 auto label = target_window(ctx, a.label);
                 if (!label) return;
                 auto bounds = ctx.platform.view_bounds(*label);
                 // The window itself was found above; this says that the platform has no view
                 // bounds for it.
                 if (!bounds) return refuse(ctx, fmt::format("webview not found: {}", *label));
                 answer(ctx, position_json(bounds->position));
             })},
            {"plugin:webview|webview_size", with_args<WindowTargetArgs>([](Context& ctx, const WindowTargetArgs& a) {
                 auto label = target_window(ctx, a.label);
                 if (!label) return;
                 auto bounds = ctx.platform.view_bounds(*label);
                 if (!bounds) return refuse(ctx, fmt::format("webview not found: {}", *label));
                 answer(ctx, size_json(bounds->size));
             })},
            {"plugin:webview|internal_toggle_devtools",
             with_args<WindowTargetArgs>([](Context& ctx, const WindowTargetArgs& a) {
                 auto label = target_window(ctx, a.label);
                 if (!label) return;
                 // The platform can fail here and gives its own reason, which becomes the refusal.
                 auto shown = ctx.platform.toggle_devtools(*label);
                 if (!shown) return refuse(ctx, shown.error());
                 answer(ctx, nullptr);
             })},

            // window: actions
            {"plugin:window|close", window_action([](Context& ctx, const std::string& l) { ctx.shell.close_window(l); })},
            {"plugin:window|set_focus", window_action([](Context& ctx, const std::string& l) { ctx.shell.focus_window(l); })},
            {"plugin:window|start_dragging", with_args<WindowTargetArgs>([](Context& ctx, const WindowTargetArgs& a) {
                 auto label = target_window(ctx, a.label);
                 if (!label) return;
                 // Can fail, so the result is checked before null is answered; window_action has
                 // no way to do that.
                 auto moving = ctx.platform.start_dragging(*label);
                 if (!moving) return refuse(ctx, moving.error());
                 answer(ctx, nullptr);
             })},
            {"plugin:window|internal_toggle_maximize",
             window_action([](Context& ctx, const std::string& l) { ctx.platform.toggle_maximize(l); })},
            {"plugin:window|set_theme", with_args<SetThemeArgs>([](Context& ctx, const SetThemeArgs& a) {
                 auto label = target_window(ctx, a.label);
                 if (!label) return;
                 // Stays empty when the page gives no value, and the shell then gets no theme of
                 // its own to set. Comparing an empty optional with a string is simply false, so
                 // the tests below need no separate check for absence.
                 std::optional<WindowTheme> theme;
                 if (a.value == "dark") theme = WindowTheme::Dark;
                 else if (a.value == "light") theme = WindowTheme::Light;
                 else if (a.value) return refuse(ctx, fmt::format("unknown theme {}", *a.value));
                 ctx.shell.set_theme(*label, theme);
                 answer(ctx, nullptr);
             })},
            {"plugin:window|theme", with_args<WindowTargetArgs>([](Context& ctx, const WindowTargetArgs& a) {
                 auto label = target_window(ctx, a.label);
                 if (!label) return;
                 // Any theme other than Light is reported as "dark", so the page always gets one
                 // of two words.
                 answer(ctx, ctx.shell.theme(*label) == WindowTheme::Light ? "light" : "dark");
             })},
            {"plugin:window|get_all_windows", [](Context& ctx) { answer(ctx, ctx.shell.window_labels()); }},

            // window: facts
            {"plugin:window|title", window_fact([](const WindowFacts& f) { return json(f.title); })},
            {"plugin:window|is_focused", window_fact([](const WindowFacts& f) { return json(f.focused); })},
            {"plugin:window|is_maximized", window_fact([](const WindowFacts& f) { return json(f.maximized); })},
            {"plugin:window|is_minimized", window_fact([](const WindowFacts& f) { return json(f.minimized); })},
            {"plugin:window|is_fullscreen", window_fact([](const WindowFacts& f) { return json(f.fullscreen); })},
            {"plugin:window|is_visible", window_fact([](const WindowFacts& f) { return json(f.visible); })},
            {"plugin:window|is_decorated", window_fact([](const WindowFacts& f) { return json(f.decorated); })},
            {"plugin:window|is_resizable", window_fact([](const WindowFacts& f) { return json(f.resizable); })},
            {"plugin:window|is_maximizable", window_fact([](const WindowFacts& f) { return json(f.resizable); })},
            {"plugin:window|is_minimizable", window_fact([](const WindowFacts&) { return json(true); })},
            {"plugin:window|is_closable", window_fact([](const WindowFacts& f) { return json(f.closable); })},
            {"plugin:window|is_enabled", window_fact([](const WindowFacts& f) { return json(f.enabled); })},
            {"plugin:window|is_always_on_top", window_fact([](const WindowFacts& f) { return json(f.always_on_top); })},
            {"plugin:window|scale_factor", window_fact([](const WindowFacts& f) { return json(f.scale_factor); })},
            {"plugin:window|inner_position", window_fact([](const WindowFacts& f) { return position_json(f.inner_position); })},
            {"plugin:window|outer_position", window_fact([](const WindowFacts& f) { return position_json(f.outer_position); })},
            {"plugin:window|inner_size", window_fact([](const WindowFacts& f) { return size_json(f.inner_size); })},
            {"plugin:window|outer_size", window_fact([](const WindowFacts& f) { return size_json(f.outer_size); })},

            // window: monitors and the pointer
            {"plugin:window|available_monitors", [](Context& ctx) {
                 json all = json::array();
                 for (const auto& m : ctx.platform.monitors()) all.push_back(monitor_json(m));
                 answer(ctx, all);
             }},
            {"plugin:window|primary_monitor", [](Context& ctx) {
                 auto all = ctx.platform.monitors();
                 // The platform's first monitor is taken as the primary one, so this depends on
                 // the order in which monitors() lists them. Without monitors the answer is null.
                 answer(ctx, all.empty() ? json(nullptr) : monitor_json(all.front()));
             }},
            {"plugin:window|monitor_from_point", with_args<PointArgs>([](Context& ctx, const PointArgs& p) {
                 // A point in a gap between monitors is answered with null.
                 answer(ctx, monitor_at(ctx.platform, p.x, p.y));
             })},
            {"plugin:window|cursor_position", [](Context& ctx) { answer(ctx, position_json(ctx.platform.cursor_position())); }},

            // Mobile platforms' notions.
            {"plugin:window|activity_name", unavailable("activities exist only on Android")},
            {"plugin:window|scene_identifier", unavailable("scenes exist only on iOS")},
        };
        // The monitor that holds the window's centre.
        t["plugin:window|current_monitor"] = with_args<WindowTargetArgs>([](Context& ctx, const WindowTargetArgs& a) {
            auto label = target_window(ctx, a.label);
            if (!label) return;
            auto facts = ctx.platform.window_facts(*label);
            if (!facts) return refuse(ctx, fmt::format("window not found: {}", *label));
            // Uses the outer rectangle, frame included. A window at (1800, 100) of 800x600 has its
            // centre at (2200, 400), so with a 1920-wide monitor at the origin it counts as being
            // on the one to the right. A centre on no monitor gives null.
            answer(ctx, monitor_at(ctx.platform, facts->outer_position.x + facts->outer_size.width / 2,
                                   facts->outer_position.y + facts->outer_size.height / 2));
        });
        // Writes into the same map, so menu commands are found by dispatch like the rest. Being
        // filled in after the list, an equal name assigned here or below could replace an entry
        // from above.
        add_menu_handlers(t);
        // Each tray command gets a handler that refuses with the reason, so the page learns why
        // instead of finding the command unknown.
        for (std::string_view name : {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                      "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
                                      "set_show_menu_on_left_click", "set_show_menu_on_right_click",
                                      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"}) {
            // The name is made a std::string first because a literal and a string_view cannot be
            // joined with +.
            t["plugin:tray|" + std::string(name)] = unavailable(kNoTray);
        }
        return t;
    }();
    return table;
}

}  // namespace

// Also true for commands that are only there to refuse, such as the tray ones: it tells that the
// name is known, not that the command can succeed. The map is keyed by std::string, hence the
// conversion.
bool ShellCommands::has_handler(std::string_view name) { return handlers().count(std::string(name)) > 0; }

// False means that the name is unknown and nothing was sent, so the caller still has to answer.
// True means only that a handler ran: it may have refused, or a dialog may still be open with the
// answer to come.
bool ShellCommands::dispatch(Invocation& inv) {
    const auto& table = handlers();
    auto found = table.find(inv.name);
    if (found == table.end()) return false;
    // Lives on this stack frame and holds references, so a handler that answers later must copy
    // what it needs out of it.
    Context ctx{shell_, platform_, resources_, inv};
    found->second(ctx);
    return true;
}

}  // namespace lurvik::desktop
