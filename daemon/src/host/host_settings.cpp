#include "host/host_settings.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "base/file_io.h"
#include "protocol/json_node.h"

namespace lurvik {

namespace {

std::optional<NetworkMode> exact_mode_name(std::string_view s) {
    if (s == "local") return NetworkMode::Local;
    if (s == "tailscale") return NetworkMode::Tailscale;
    if (s == "lan") return NetworkMode::Lan;
    return std::nullopt;
}

// The text of the file; none when it cannot be read or is not UTF-8.
std::optional<std::string> settings_text(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(data_dir / kHostSettingsFile);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// The mode `mode_of` reads from the one `network_mode` member of the one JSON object in
// `text`; local when the text is anything else, the member is missing or given twice, or
// `mode_of` reads none.
template <class ModeOf>
NetworkMode mode_member(std::string_view text, ModeOf mode_of) {
    auto doc = proto::parse_json(text);
    if (!doc || doc->kind != proto::JsonNode::Kind::Object) return NetworkMode::Local;
    const proto::JsonNode* value = nullptr;
    for (const auto& m : doc->members) {
        if (m.key != "network_mode") continue;
        if (value) return NetworkMode::Local;
        value = &m.value;
    }
    if (!value) return NetworkMode::Local;
    return mode_of(*value).value_or(NetworkMode::Local);
}

}  // namespace

std::filesystem::path default_data_dir(const Environment& environment) {
    const auto home = environment.get("HOME");
    if (!home || !is_valid_utf8(*home)) return ".lurvik-v2";
    return std::filesystem::path(*home) / ".lurvik-v2";
}

std::optional<NetworkMode> read_host_settings(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(data_dir / kHostSettingsFile, ec)))
        return std::nullopt;
    auto text = settings_text(data_dir);
    if (!text) return NetworkMode::Local;
    return mode_member(*text, [](const proto::JsonNode& v) -> std::optional<NetworkMode> {
        if (v.kind == proto::JsonNode::Kind::String) return exact_mode_name(v.text);
        // The enum's other JSON form: {"lan": null}.
        if (v.kind == proto::JsonNode::Kind::Object && v.members.size() == 1 && v.members[0].value.is_null())
            return exact_mode_name(v.members[0].key);
        return std::nullopt;
    });
}

std::optional<NetworkMode> read_host_settings_leniently(const std::filesystem::path& data_dir) {
    auto text = settings_text(data_dir);
    if (!text) return std::nullopt;
    return mode_member(*text, [](const proto::JsonNode& v) -> std::optional<NetworkMode> {
        if (v.kind != proto::JsonNode::Kind::String) return std::nullopt;
        return parse_mode_name(v.text);
    });
}

NetworkMode load_host_settings(const std::filesystem::path& data_dir) {
    return read_host_settings(data_dir).value_or(NetworkMode::Local);
}

VoidResult save_host_settings(const std::filesystem::path& data_dir, NetworkMode mode) {
    if (auto made = create_private_directory(data_dir); !made) return made;
    std::string text = fmt::format("{{\n  \"network_mode\": \"{}\"\n}}\n", network_mode_text(mode));
    // Replaced whole: a crash mid-write leaves the previous mode, never a partial file.
    return write_file_atomically(data_dir / kHostSettingsFile, text, 0666);
}

}  // namespace lurvik
