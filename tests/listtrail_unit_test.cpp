// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Unit tests of listtrail's Graph: a directed graph with list adjacency.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main listtrail_main
#include "programs/listtrail/main.cpp"
#undef main

#include "capture_stdout.h"
#include "graph_test_support.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The graph of the program's scenario.
const Edges scenario{{0, 1}, {0, 2}, {1, 2}, {2, 0}, {2, 3}, {3, 3}};

// A copy would share the adjacency array and free it twice.
static_assert(!std::is_copy_constructible_v<Graph> && !std::is_copy_assignable_v<Graph>);

// Each case's expected text is compared exactly, so it must keep the space after the last vertex
// and hold no line end.
class ListTrailTraversal : public ::testing::TestWithParam<TraversalCase> {};

TEST_P(ListTrailTraversal, PrintsReachedVerticesInPreOrder) {
  const TraversalCase &c = GetParam();
  Graph g = build<Graph>(c);
  EXPECT_EQ(printed_by([&] { g.DFS(c.start); }), c.expected);
}

// Each expected line can be traced by hand. From vertex 2 of the scenario, edge (2, 0) comes
// first, so 0 is printed. From 0 the walk goes on to 1, whose only edge leads back to the already
// printed 2. Edge (0, 2) is skipped for the same reason, then (2, 3) prints 3 and its self-loop
// adds nothing: "2 0 1 3 ".
INSTANTIATE_TEST_SUITE_P(
    Cases, ListTrailTraversal,
    ::testing::Values(
        TraversalCase{"ScenarioFromVertex2", 4, scenario, 2, "2 0 1 3 "},
        TraversalCase{"ScenarioFromVertex1", 4, scenario, 1, "1 2 0 3 "},
        TraversalCase{"ScenarioFromVertex3ReachesOnlyItself", 4, scenario, 3, "3 "},
        TraversalCase{"ScenarioFromVertex0", 4, scenario, 0, "0 1 2 3 "},
        // Neighbours follow insertion order: (2, 3) added before (2, 0).
        TraversalCase{"NeighboursFollowInsertionOrder",
                      4,
                      {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 0}, {3, 3}},
                      2,
                      "2 3 0 1 "},
        TraversalCase{"LaterEdgeFirstWhenAddedFirst", 4, {{0, 3}, {0, 2}, {0, 1}}, 0, "0 3 2 1 "},
        TraversalCase{"DuplicateEdgePrintsHeadOnce", 3, {{0, 1}, {0, 1}, {1, 2}, {0, 1}}, 0, "0 1 2 "},
        TraversalCase{"SelfLoopIsNeverFollowed", 2, {{0, 0}, {0, 1}, {1, 1}}, 0, "0 1 "},
        TraversalCase{"EdgesAreDirected", 3, {{1, 0}, {2, 1}}, 0, "0 "},
        TraversalCase{
            "VertexReachedDeeperIsSkippedLater", 4, {{0, 1}, {0, 3}, {1, 2}, {2, 3}}, 0, "0 1 2 3 "},
        TraversalCase{"SingleVertex", 1, {}, 0, "0 "}),
    [](const auto &info) { return case_name(info.param); });

// The first call already reaches every vertex, so flags surviving it would cut the third call's
// output short.
TEST(ListTrailGraph, EachTraversalStartsWithFreshFlags) {
  Graph g(4);
  for (const auto &[v, w] : scenario) {
    g.addEdge(v, w);
  }
  // The three outputs run together as "2 0 1 3 ", "3 " and "2 0 1 3 ", since no line end separates
  // them.
  EXPECT_EQ(printed_by([&] {
              g.DFS(2);
              g.DFS(3);
              g.DFS(2);
            }),
            "2 0 1 3 3 2 0 1 3 ");
}

// Each vertex leads only to the next, so the depth-first walk gets 10000 vertices deep before it
// can back up.
TEST(ListTrailGraph, LongChainIsTraversedToTheEnd) {
  constexpr int n = 10000;
  Graph g(n);
  std::string expected;
  for (int v = 0; v < n; ++v) {
    // The last vertex, 9999, gets no edge, because its head would be 10000, one past the range.
    if (v + 1 < n) {
      g.addEdge(v, v + 1);
    }
    expected += std::to_string(v) + " ";
  }
  EXPECT_EQ(printed_by([&] { g.DFS(0); }), expected);
}

#ifndef NDEBUG
TEST(ListTrailGraphDeathTest, OutOfRangeArgumentsStopADebugBuild) {
  // EXPECT_DEATH runs its statement in a child process, so the same g serves all the checks after
  // it.
  EXPECT_DEATH(Graph(-1), "vertex count must not be negative");
  Graph g(4);
  EXPECT_DEATH(g.addEdge(4, 0), "tail vertex out of range");
  EXPECT_DEATH(g.addEdge(-1, 0), "tail vertex out of range");
  EXPECT_DEATH(g.addEdge(0, 4), "head vertex out of range");
  EXPECT_DEATH(g.DFS(4), "start vertex out of range");
  EXPECT_DEATH(g.DFS(-1), "start vertex out of range");
}
#endif

} // namespace
