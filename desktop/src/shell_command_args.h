/*
 * Declares one plain struct for each set of command arguments and, at the end, registers it with
 * the protocol's record layer. A RecordTraits specialization gives the struct's name and ties each
 * JSON key to a member. A new struct or member needs its entry there too, since the traits list
 * the fields by hand.
 */
#pragma once
// The arguments of the window shell's page commands ("plugin:<area>|<command>"), as records.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik::desktop {

// Window commands act on the calling window unless they name another.
struct WindowTargetArgs {
    std::optional<std::string> label;
};

// The theme arrives as free text; the record itself does not limit it to the values named below.
struct SetThemeArgs {
    std::optional<std::string> label;
    std::optional<std::string> value;  // "light", "dark", or none for the system's
};

struct PointArgs {
    std::int32_t x = 0, y = 0;
};

// The payload stays raw JSON, so each event can carry a shape of its own without a record for it
// here.
struct EmitArgs {
    std::string event;
    std::optional<nlohmann::json> payload;
};

// `target` has two possible shapes, text or object, so it is kept as JSON and whoever handles the
// command has to tell them apart.
struct EmitToArgs {
    // A window label, or {"kind": ..., "label": ...}.
    nlohmann::json target;
    std::string event;
    std::optional<nlohmann::json> payload;
};

struct MessageArgs {
    std::string message;
    std::optional<std::string> title;
    std::optional<std::string> kind;
    // "Ok" or "OkCancel"; any text that names Cancel asks with OK and Cancel.
    std::optional<std::string> buttons;
};

// Both switches start as false, which asks for a single file.
struct FileDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

struct FileDialogArgs {
    std::optional<FileDialogOptions> options;
};

struct ShellOpenArgs {
    std::string path;
};

struct PathArgs {
    std::string path;
};

struct PathsArgs {
    std::vector<std::string> paths;
};

struct BasenameArgs {
    std::string path;
    std::optional<std::string> ext;
};

struct ResolveDirectoryArgs {
    std::string directory;
    std::optional<std::string> path;
};

// The record does not compare the three values. With four channels to a pixel, an image of 2 by 2
// would need 16 entries in `rgba`.
struct NewImageArgs {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct ImageBytesArgs {
    std::vector<std::uint8_t> bytes;
};

// ShellResources counts its ids from 1, so the initial 0 is not the id of a first image.
struct ResourceArgs {
    std::uint32_t rid = 0;
};

}  // namespace lurvik::desktop

namespace lurvik::proto {

// Variadic because the field list contains commas. #Type makes the name from the bare argument, so
// it reads "PointArgs" without the namespace, while the specialization itself names desktop::Type.
// The closing semicolon is left to each use.
#define LURVIK_DESKTOP_RECORD(Type, ...)                               \
    template <>                                                        \
    struct RecordTraits<desktop::Type> {                               \
        static constexpr std::string_view name = #Type;                \
        static constexpr auto fields = std::tuple{__VA_ARGS__};        \
    }

LURVIK_DESKTOP_RECORD(WindowTargetArgs, field("label", &desktop::WindowTargetArgs::label));
LURVIK_DESKTOP_RECORD(SetThemeArgs, field("label", &desktop::SetThemeArgs::label),
                      field("value", &desktop::SetThemeArgs::value));
LURVIK_DESKTOP_RECORD(PointArgs, field("x", &desktop::PointArgs::x), field("y", &desktop::PointArgs::y));
LURVIK_DESKTOP_RECORD(EmitArgs, field("event", &desktop::EmitArgs::event), field("payload", &desktop::EmitArgs::payload));
LURVIK_DESKTOP_RECORD(EmitToArgs, field("target", &desktop::EmitToArgs::target),
                      field("event", &desktop::EmitToArgs::event), field("payload", &desktop::EmitToArgs::payload));
LURVIK_DESKTOP_RECORD(MessageArgs, field("message", &desktop::MessageArgs::message),
                      field("title", &desktop::MessageArgs::title), field("kind", &desktop::MessageArgs::kind),
                      field("buttons", &desktop::MessageArgs::buttons));
// Registered ahead of FileDialogArgs, which holds this record: a specialization must be declared
// before anything instantiates the template for its type. The key "defaultPath" differs from its
// member, default_path, so renaming the member leaves the JSON unchanged.
LURVIK_DESKTOP_RECORD(FileDialogOptions, field("directory", &desktop::FileDialogOptions::directory, defaulted),
                      field("multiple", &desktop::FileDialogOptions::multiple, defaulted),
                      field("title", &desktop::FileDialogOptions::title),
                      field("defaultPath", &desktop::FileDialogOptions::default_path));
LURVIK_DESKTOP_RECORD(FileDialogArgs, field("options", &desktop::FileDialogArgs::options));
LURVIK_DESKTOP_RECORD(ShellOpenArgs, field("path", &desktop::ShellOpenArgs::path));
LURVIK_DESKTOP_RECORD(PathArgs, field("path", &desktop::PathArgs::path));
LURVIK_DESKTOP_RECORD(PathsArgs, field("paths", &desktop::PathsArgs::paths));
LURVIK_DESKTOP_RECORD(BasenameArgs, field("path", &desktop::BasenameArgs::path), field("ext", &desktop::BasenameArgs::ext));
LURVIK_DESKTOP_RECORD(ResolveDirectoryArgs, field("directory", &desktop::ResolveDirectoryArgs::directory),
                      field("path", &desktop::ResolveDirectoryArgs::path));
LURVIK_DESKTOP_RECORD(NewImageArgs, field("rgba", &desktop::NewImageArgs::rgba),
                      field("width", &desktop::NewImageArgs::width), field("height", &desktop::NewImageArgs::height));
LURVIK_DESKTOP_RECORD(ImageBytesArgs, field("bytes", &desktop::ImageBytesArgs::bytes));
LURVIK_DESKTOP_RECORD(ResourceArgs, field("rid", &desktop::ResourceArgs::rid));

#undef LURVIK_DESKTOP_RECORD

}  // namespace lurvik::proto
