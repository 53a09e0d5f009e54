/*
 * Checks decide_admission as a plain function over hand-built connection lists, so no socket is
 * opened. One table walks the open count through the bounds of a ceiling of 10 with 2 places
 * reserved, and a second test takes a reserve larger than the ceiling. An expected victim is an
 * index into the list of its own case.
 */
#include "server/connection_admission.h"

#include <gtest/gtest.h>

#include <vector>

namespace lurvik {
namespace {

constexpr OpenConnectionView kIdleStranger{true, false};
constexpr OpenConnectionView kBusyStranger{false, false};
constexpr OpenConnectionView kIdleLocal{true, true};
constexpr OpenConnectionView kBusyLocal{false, true};

struct Case {
    const char* name;
    // Passed apart from the list, so a case may state 8 open connections and list only those that
    // matter to the choice of a victim.
    std::size_t open;
    bool loopback;
    std::vector<OpenConnectionView> connections;  // oldest first
    bool admit;
    std::optional<std::size_t> close;
};

// Ceiling 10, of which the last 2 places are for loopback peers.
TEST(ConnectionAdmission, KeepsTheReserveForLoopbackAndMakesRoomFromStrangersFirst) {
    // Strangers have 10 - 2 = 8 free places: with 7 open one gets in at no cost, with 8 open
    // another connection has to go first.
    const AdmissionLimits limits{10, 2};
    const std::vector<Case> cases{
        {"a stranger below the reserve", 7, false, {}, true, std::nullopt},
        {"a stranger in the reserve, nobody idle", 8, false, {kBusyLocal, kBusyStranger}, false, std::nullopt},
        {"a loopback peer in the reserve", 8, true, {}, true, std::nullopt},
        {"a loopback peer just below the ceiling", 9, true, {}, true, std::nullopt},
        {"a stranger in the reserve closes the oldest idle stranger",
         8,
         false,
         {kBusyStranger, kIdleLocal, kIdleStranger, kIdleStranger},
         true,
         2},
        {"a stranger never closes a loopback peer", 8, false, {kIdleLocal, kBusyStranger}, false, std::nullopt},
        {"a loopback peer at the ceiling closes a stranger before an older local one",
         10,
         true,
         {kIdleLocal, kBusyStranger, kIdleStranger},
         true,
         2},
        {"a loopback peer at the ceiling closes the oldest idle local one",
         10,
         true,
         {kBusyStranger, kIdleLocal, kIdleLocal},
         true,
         1},
        {"at the ceiling with everyone busy", 10, true, {kBusyLocal, kBusyStranger}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Admission a = decide_admission(c.open, limits, c.loopback, c.connections);
        EXPECT_EQ(a.admit, c.admit);
        EXPECT_EQ(a.close, c.close);
    }
}

TEST(ConnectionAdmission, AReserveLargerThanTheCeilingLeavesEverythingToLoopback) {
    // The reserve is cut to 4, so a stranger is refused even with 0 open, while a loopback peer
    // gets in with 3 open and is refused with 4, as the empty list offers nothing to close.
    const AdmissionLimits limits{4, 64};
    EXPECT_FALSE(decide_admission(0, limits, false, {}).admit);
    EXPECT_TRUE(decide_admission(3, limits, true, {}).admit);
    EXPECT_FALSE(decide_admission(4, limits, true, {}).admit);
}

}  // namespace
}  // namespace lurvik
