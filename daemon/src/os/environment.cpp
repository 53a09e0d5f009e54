/*
 * Reads the live process variables and returns copies, which later changes to the environment do
 * not affect.
 */
#include "os/environment.h"

#include <cstdlib>

extern char** environ;

namespace lurvik {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> ProcessEnvironment::entries() const {
    std::vector<std::string> out;
    // The list ends with a null pointer, and environ itself may be null after clearenv().
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace lurvik
