/*
 * Builds the process-wide spdlog logger and picks its level. install_logger asks
 * log_level_from_env for the level, then makes the new logger spdlog's default, so plain spdlog
 * calls go through it from then on.
 */
#include "main/logging.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>

namespace lurvik {

spdlog::level::level_enum log_level_from_env(spdlog::level::level_enum fallback, const Environment& environment) {
    auto raw = environment.get("LURVIK_LOG");
    if (!raw) return fallback;
    std::string v = std::move(*raw);
    // Case is folded first, so "Off" is compared as "off". The unsigned char parameter keeps bytes
    // above 127 from reaching tolower as negative values.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v == "warning") v = "warn";
    // Both spellings are settled here, which is why the loop below leaves err out.
    if (v == "error" || v == "err") return spdlog::level::err;
    for (auto level : {spdlog::level::trace, spdlog::level::debug, spdlog::level::info, spdlog::level::warn,
                       spdlog::level::critical, spdlog::level::off}) {
        auto name = spdlog::level::to_string_view(level);
        if (v == std::string_view(name.data(), name.size())) return level;
    }
    return fallback;
}

void install_logger(LogTarget target, spdlog::level::level_enum default_level, const Environment& environment) {
    // spdlog registers the logger under its name and throws if that name is already taken, so a
    // second call in the same process fails.
    auto logger = target == LogTarget::Stdout ? spdlog::stdout_logger_mt("lurvik-daemon")
                                              : spdlog::stderr_logger_mt("lurvik-daemon");
    logger->set_level(log_level_from_env(default_level, environment));
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
    // Trace is the lowest level, so each line is flushed as it is written.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

}  // namespace lurvik
