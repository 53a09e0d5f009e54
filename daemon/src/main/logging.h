#pragma once
// The daemon's logger: human-readable lines, level from LURVIK_LOG (trace, debug, info,
// warn, error, critical, off) or the mode's default when unset or unreadable.

#include <spdlog/common.h>

#include "os/environment.h"

namespace lurvik {

enum class LogTarget { Stdout, Stderr };

void install_logger(LogTarget target, spdlog::level::level_enum default_level, const Environment& environment);

// The level LURVIK_LOG in `environment` names, or `fallback`.
spdlog::level::level_enum log_level_from_env(spdlog::level::level_enum fallback, const Environment& environment);

}  // namespace lurvik
