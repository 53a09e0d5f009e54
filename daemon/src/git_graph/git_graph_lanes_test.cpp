// Lane assignment on small histories given in walk order, with lanes drawn by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git_graph/git_graph.h"

namespace lurvik {
namespace {

using proto::git::GraphEdge;

struct Commit {
    std::string id;
    std::vector<std::string> parents;
};

struct Expected {
    std::uint64_t lane;
    std::uint64_t color;
    std::vector<GraphEdge> edges;
};

GraphEdge edge(std::string parent, std::uint64_t from, std::uint64_t to, std::uint64_t color, bool merge = false) {
    return {from, to, std::move(parent), color, merge};
}

void expect_rows(const std::vector<Commit>& walk, const std::vector<Expected>& rows, std::uint64_t max_lanes) {
    ASSERT_EQ(walk.size(), rows.size());
    GraphLanes lanes;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        const GraphRow got = lanes.place(walk[i].id, walk[i].parents);
        SCOPED_TRACE("row " + walk[i].id);
        EXPECT_EQ(got.lane, rows[i].lane);
        EXPECT_EQ(got.color_index, rows[i].color);
        EXPECT_EQ(proto::to_json(got.edges), proto::to_json(rows[i].edges));
    }
    EXPECT_EQ(lanes.max_lanes(), max_lanes);
}

// C3 - C2 - C1
TEST(GraphLanes, LinearHistoryStaysInLaneZero) {
    expect_rows({{"C3", {"C2"}}, {"C2", {"C1"}}, {"C1", {}}},
                {
                    {0, 0, {edge("C2", 0, 0, 0)}},
                    {0, 0, {edge("C1", 0, 0, 0)}},
                    {0, 0, {}},
                },
                1);
}

// T1   T2
//   \ /
//    F
TEST(GraphLanes, TwoTipsForkedFromOneCommit) {
    expect_rows({{"T1", {"F"}}, {"T2", {"F"}}, {"F", {}}},
                {
                    {0, 0, {edge("F", 0, 0, 0)}},
                    {1, 1, {edge("F", 0, 0, 0), edge("F", 1, 0, 1)}},
                    {0, 0, {}},
                },
                2);
}

//  M
//  |\      (second parent B opens lane 1)
//  A |
//  | B
//  |/
//  F
TEST(GraphLanes, BranchAndMerge) {
    expect_rows({{"M", {"A", "B"}}, {"A", {"F"}}, {"B", {"F"}}, {"F", {}}},
                {
                    {0, 0, {edge("A", 0, 0, 0), edge("B", 0, 1, 1, true)}},
                    {0, 0, {edge("B", 1, 1, 1), edge("F", 0, 0, 0)}},
                    {1, 1, {edge("F", 0, 0, 0), edge("F", 1, 0, 1)}},
                    {0, 0, {}},
                },
                2);
}

// B2 = merge(B1, A1), A2 = merge(A1, B1), both forked from F; walk B2 A2 B1 A1 F.
TEST(GraphLanes, CrissCrossMerges) {
    expect_rows({{"B2", {"B1", "A1"}}, {"A2", {"A1", "B1"}}, {"B1", {"F"}}, {"A1", {"F"}}, {"F", {}}},
                {
                    {0, 0, {edge("B1", 0, 0, 0), edge("A1", 0, 1, 1, true)}},
                    {2, 2, {edge("B1", 0, 0, 0), edge("A1", 1, 1, 1), edge("A1", 2, 1, 2), edge("B1", 2, 0, 0, true)}},
                    {0, 0, {edge("A1", 1, 1, 1), edge("F", 0, 0, 0)}},
                    {1, 1, {edge("F", 0, 0, 0), edge("F", 1, 0, 1)}},
                    {0, 0, {}},
                },
                3);
}

// O merges A, B and C, all children of the root R; R ends up in the lane of C.
TEST(GraphLanes, OctopusMerge) {
    expect_rows({{"O", {"A", "B", "C"}}, {"C", {"R"}}, {"B", {"R"}}, {"A", {"R"}}, {"R", {}}},
                {
                    {0, 0, {edge("A", 0, 0, 0), edge("B", 0, 1, 1, true), edge("C", 0, 2, 2, true)}},
                    {2, 2, {edge("A", 0, 0, 0), edge("B", 1, 1, 1), edge("R", 2, 2, 2)}},
                    {1, 1, {edge("A", 0, 0, 0), edge("R", 2, 2, 2), edge("R", 1, 2, 1)}},
                    {0, 0, {edge("R", 2, 2, 2), edge("R", 0, 2, 0)}},
                    {2, 2, {}},
                },
                3);
}

// Two unrelated histories Y2-Y1 and X2-X1, then a third root Z: a freed lane is reused,
// a colour never is.
TEST(GraphLanes, SeveralRoots) {
    expect_rows({{"Y2", {"Y1"}}, {"X2", {"X1"}}, {"Y1", {}}, {"X1", {}}, {"Z", {}}},
                {
                    {0, 0, {edge("Y1", 0, 0, 0)}},
                    {1, 1, {edge("Y1", 0, 0, 0), edge("X1", 1, 1, 1)}},
                    {0, 0, {edge("X1", 1, 1, 1)}},
                    {1, 1, {}},
                    {0, 2, {}},
                },
                2);
}

// A merge that names the same parent twice leaves two lanes expecting it; the commit
// takes the first and the other ends without a segment.
TEST(GraphLanes, DuplicateExpectationEndsExtraLane) {
    expect_rows({{"M", {"A", "A"}}, {"A", {}}},
                {
                    {0, 0, {edge("A", 0, 0, 0), edge("A", 0, 1, 1, true)}},
                    {0, 0, {}},
                },
                2);
}

// The second parent reuses the row's own lane when the first parent continues elsewhere.
TEST(GraphLanes, LaterParentTakesFreedLane) {
    // T expects P in lane 0; M (lane 1) has first parent P (found in lane 0, so lane 1 is
    // freed) and second parent Q, which takes lane 1 again with a new colour.
    expect_rows({{"T", {"P"}}, {"M", {"P", "Q"}}, {"Q", {"P"}}, {"P", {}}},
                {
                    {0, 0, {edge("P", 0, 0, 0)}},
                    {1, 1, {edge("P", 0, 0, 0), edge("P", 1, 0, 1), edge("Q", 1, 1, 2, true)}},
                    {1, 2, {edge("P", 0, 0, 0), edge("P", 1, 0, 2)}},
                    {0, 0, {}},
                },
                2);
}

}  // namespace
}  // namespace lurvik
