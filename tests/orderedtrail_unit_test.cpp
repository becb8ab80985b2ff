// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Unit tests of orderedtrail's Graph: a directed graph with ordered-set adjacency.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main orderedtrail_main
#include "programs/orderedtrail/main.cpp"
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

class OrderedTrailTraversal : public ::testing::TestWithParam<TraversalCase> {};

TEST_P(OrderedTrailTraversal, PrintsPreOrderSmallestNeighbourFirst) {
  const TraversalCase &c = GetParam();
  Graph g = build<Graph>(c);
  EXPECT_EQ(printed_by([&] { g.DFS(c.start); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderedTrailTraversal,
    ::testing::Values(
        TraversalCase{"ScenarioFromVertex2", 4, scenario, 2, "2 0 1 3 "},
        TraversalCase{"ScenarioFromVertex1", 4, scenario, 1, "1 2 0 3 "},
        TraversalCase{"ScenarioFromVertex3ReachesOnlyItself", 4, scenario, 3, "3 "},
        // With lists this order of insertion would print 2 3 0 1.
        TraversalCase{"InsertionOrderDoesNotMatter",
                      4,
                      {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 0}, {3, 3}},
                      2,
                      "2 0 1 3 "},
        TraversalCase{
            "NeighboursAddedDescendingAreWalkedAscending", 4, {{0, 3}, {0, 2}, {0, 1}}, 0, "0 1 2 3 "},
        TraversalCase{"NumericNotTextualOrder", 11, {{0, 10}, {0, 9}, {0, 2}}, 0, "0 2 9 10 "},
        TraversalCase{"DuplicateEdgePrintsHeadOnce", 3, {{0, 2}, {0, 1}, {0, 2}, {1, 2}}, 0, "0 1 2 "},
        TraversalCase{"SelfLoopIsNeverFollowed", 2, {{1, 1}, {0, 0}, {0, 1}}, 0, "0 1 "},
        TraversalCase{"EdgesAreDirected", 3, {{1, 0}, {2, 1}}, 0, "0 "}),
    [](const auto &info) { return case_name(info.param); });

TEST(OrderedTrailGraph, EachTraversalStartsWithFreshFlags) {
  Graph g = build<Graph>({"scenario", 4, scenario, 2, ""});
  EXPECT_EQ(printed_by([&] {
              g.DFS(2);
              g.DFS(3);
              g.DFS(1);
            }),
            "2 0 1 3 3 1 2 0 3 ");
}

#ifndef NDEBUG
TEST(OrderedTrailGraphDeathTest, OutOfRangeArgumentsStopADebugBuild) {
  EXPECT_DEATH(Graph(-1), "vertex count must not be negative");
  Graph g(4);
  EXPECT_DEATH(g.addEdge(4, 0), "tail vertex out of range");
  EXPECT_DEATH(g.addEdge(0, -1), "head vertex out of range");
  EXPECT_DEATH(g.DFS(4), "start vertex out of range");
}
#endif

} // namespace
