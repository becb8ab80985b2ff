// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Unit tests of islandcount's Graph: connected components of an undirected graph.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main islandcount_main
#include "programs/islandcount/main.cpp"
#undef main

#include "capture_stdout.h"
#include "graph_test_support.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// A copy would share the adjacency array and free it twice.
static_assert(!std::is_copy_constructible_v<Graph> && !std::is_copy_assignable_v<Graph>);

class IslandCountComponents : public ::testing::TestWithParam<TraversalCase> {};

TEST_P(IslandCountComponents, PrintsOneLinePerComponentInPreOrder) {
  const TraversalCase &c = GetParam();
  Graph g = build<Graph>(c);
  EXPECT_EQ(printed_by([&] { g.connectedComponents(); }), c.expected);
}

// The start field is unused here: every component starts at its smallest vertex.
INSTANTIATE_TEST_SUITE_P(
    Cases, IslandCountComponents,
    ::testing::Values(
        TraversalCase{"Scenario", 5, {{1, 0}, {2, 3}, {3, 4}}, 0, "0 1 \n2 3 4 \n"},
        TraversalCase{"EdgelessGraphPrintsEachVertexOnItsOwnLine", 4, {}, 0, "0 \n1 \n2 \n3 \n"},
        TraversalCase{"EmptyGraphPrintsNothing", 0, {}, 0, ""},
        TraversalCase{"IsolatedVertexIsAComponent", 3, {{0, 2}}, 0, "0 2 \n1 \n"},
        TraversalCase{"LinesComeInOrderOfSmallestVertex", 4, {{3, 1}, {2, 0}}, 0, "0 2 \n1 3 \n"},
        TraversalCase{"EdgeDirectionDoesNotChooseTheStart", 2, {{1, 0}}, 0, "0 1 \n"},
        TraversalCase{"EdgesAreFollowedBothWays", 3, {{2, 1}, {1, 0}}, 0, "0 1 2 \n"},
        TraversalCase{"SelfLoopPrintsVertexOnce", 2, {{1, 1}, {0, 0}}, 0, "0 \n1 \n"},
        TraversalCase{"DuplicateEdgePrintsVertexOnce", 2, {{0, 1}, {1, 0}, {0, 1}}, 0, "0 1 \n"},
        // Within a line the order follows the order in which the edges were added.
        TraversalCase{"EntriesInInsertionOrder", 5, {{2, 4}, {2, 3}}, 0, "0 \n1 \n2 4 3 \n"},
        TraversalCase{"EntriesInOppositeInsertionOrder", 5, {{2, 3}, {2, 4}}, 0, "0 \n1 \n2 3 4 \n"},
        TraversalCase{"DepthFirstNotBreadthFirst", 4, {{0, 1}, {0, 3}, {1, 2}}, 0, "0 1 2 3 \n"}),
    [](const auto &info) { return case_name(info.param); });

TEST(IslandCountGraph, EachCallStartsWithFreshFlags) {
  Graph g = build<Graph>({"scenario", 5, {{1, 0}, {2, 3}, {3, 4}}, 0, ""});
  EXPECT_EQ(printed_by([&] {
              g.connectedComponents();
              g.connectedComponents();
            }),
            "0 1 \n2 3 4 \n0 1 \n2 3 4 \n");
}

#ifndef NDEBUG
TEST(IslandCountGraphDeathTest, OutOfRangeArgumentsStopADebugBuild) {
  EXPECT_DEATH(Graph(-1), "vertex count must not be negative");
  Graph g(5);
  EXPECT_DEATH(g.addEdge(5, 0), "first end out of range");
  EXPECT_DEATH(g.addEdge(0, -1), "second end out of range");
}
#endif

} // namespace
