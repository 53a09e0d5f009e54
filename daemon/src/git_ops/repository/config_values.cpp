/*
 * Reads single settings through libgit2, turning each failure into an empty optional and clearing
 * libgit2's error so that it is not reported later for another call. The repo_ forms take a fresh
 * snapshot per call and hand it to the config_ forms; a caller with several keys to read can take
 * one snapshot and use those directly.
 */
#include "git_ops/repository/config_values.h"

#include <memory>

namespace lurvik {

namespace {

using Config = std::unique_ptr<git_config, void (*)(git_config*)>;

Config snapshot_of(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return Config(nullptr, git_config_free);
    }
    return Config(raw, git_config_free);
}

}  // namespace

std::optional<std::string> config_string(git_config* config, const char* name) {
    git_buf value = GIT_BUF_INIT;
    std::optional<std::string> out;
    // The buffer form accepts a live configuration too, where git_config_get_string demands a
    // snapshot.
    if (git_config_get_string_buf(&value, config, name) == 0) out.emplace(value.ptr, value.size);
    else git_error_clear();
    git_buf_dispose(&value);
    return out;
}

std::optional<std::string> repo_config_string(git_repository* repo, const char* name) {
    const Config config = snapshot_of(repo);
    if (!config) return std::nullopt;
    return config_string(config.get(), name);
}

std::optional<bool> config_value_bool(const char* value) {
    int on = 0;
    if (git_config_parse_bool(&on, value) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return on != 0;
}

std::optional<bool> config_bool(git_config* config, const char* name) {
    int on = 0;
    if (git_config_get_bool(&on, config, name) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    // Integers count as well: 2 and -1 give true, 0 gives false.
    return on != 0;
}

std::optional<bool> repo_config_bool(git_repository* repo, const char* name) {
    const Config config = snapshot_of(repo);
    if (!config) return std::nullopt;
    return config_bool(config.get(), name);
}

}  // namespace lurvik
