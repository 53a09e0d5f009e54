/*
 * Checks how a LURVIK_LOG value maps to a level, one table row at a time, with warn as the
 * fallback throughout.
 */
#include "main/logging.h"

#include <gtest/gtest.h>

#include <map>

namespace lurvik {
namespace {

TEST(LogLevel, NamedByLurvikLogElseTheFallback) {
    struct Case {
        std::optional<std::string> value;
        spdlog::level::level_enum expected;
    };
    const Case cases[] = {
        {std::nullopt, spdlog::level::warn}, {"debug", spdlog::level::debug}, {"WARNING", spdlog::level::warn},
        {"err", spdlog::level::err},         {"Off", spdlog::level::off},     {"loud", spdlog::level::warn},
        {"", spdlog::level::warn},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        // An absent value leaves the variable out of the map, a different case from the row that
        // sets it to an empty string.
        if (c.value) vars["LURVIK_LOG"] = *c.value;
        EXPECT_EQ(log_level_from_env(spdlog::level::warn, FixedEnvironment(vars)), c.expected)
            << c.value.value_or("<unset>");
    }
}

}  // namespace
}  // namespace lurvik
