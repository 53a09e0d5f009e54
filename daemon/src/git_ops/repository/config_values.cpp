#include "git_ops/repository/config_values.h"

#include <memory>

namespace lurvik {

std::optional<std::string> config_string(git_config* config, const char* name) {
    git_buf value = GIT_BUF_INIT;
    std::optional<std::string> out;
    if (git_config_get_string_buf(&value, config, name) == 0) out.emplace(value.ptr, value.size);
    else git_error_clear();
    git_buf_dispose(&value);
    return out;
}

std::optional<std::string> repo_config_string(git_repository* repo, const char* name) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    return config_string(config.get(), name);
}

}  // namespace lurvik
