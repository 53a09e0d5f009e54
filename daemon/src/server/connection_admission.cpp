/*
 * Turns the open count and the state of the listed connections into one verdict: admit, admit
 * after closing one, or refuse.
 */
#include "server/connection_admission.h"

#include <algorithm>

namespace lurvik {

Admission decide_admission(std::size_t open, const AdmissionLimits& limits, bool loopback,
                           std::span<const OpenConnectionView> connections) {
    const std::size_t ceiling = limits.max_connections;
    // Capped so that ceiling - reserve cannot wrap below zero: a ceiling of 4 with a reserve of 64
    // leaves 4 - 4 = 0 free places for strangers.
    const std::size_t reserve = std::min(limits.loopback_reserve, ceiling);
    if (open < ceiling - reserve || (loopback && open < ceiling)) return {true, std::nullopt};
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (!connections[i].closable) continue;
        if (!connections[i].loopback) {
            victim = i;
            break;
        }
        // Only a fallback: the scan goes on, as a closable stranger further along still takes
        // precedence.
        if (!victim) victim = i;
    }
    if (!victim) return {false, std::nullopt};
    if (connections[*victim].loopback && !loopback) return {false, std::nullopt};
    return {true, victim};
}

}  // namespace lurvik
