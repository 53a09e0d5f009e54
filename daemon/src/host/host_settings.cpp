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

}  // namespace

std::optional<NetworkMode> read_host_settings(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(data_dir / kHostSettingsFile, ec)))
        return std::nullopt;
    auto text = read_whole_file(data_dir / kHostSettingsFile);
    if (!text || !is_valid_utf8(*text)) return NetworkMode::Local;
    auto doc = proto::parse_json(*text);
    if (!doc || doc->kind != proto::JsonNode::Kind::Object) return NetworkMode::Local;
    std::optional<NetworkMode> mode;
    bool seen = false;
    for (const auto& m : doc->members) {
        if (m.key != "network_mode") continue;
        if (seen) return NetworkMode::Local;
        seen = true;
        const auto& v = m.value;
        if (v.kind == proto::JsonNode::Kind::String) {
            mode = exact_mode_name(v.text);
        } else if (v.kind == proto::JsonNode::Kind::Object && v.members.size() == 1 && v.members[0].value.is_null()) {
            mode = exact_mode_name(v.members[0].key);
        }
        if (!mode) return NetworkMode::Local;
    }
    return mode.value_or(NetworkMode::Local);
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
