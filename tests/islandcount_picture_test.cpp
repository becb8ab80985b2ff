// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// pictures/islandcount.dot against islandcount: the picture shows the program's
// graph and the components it prints.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main islandcount_main
#include "programs/islandcount/main.cpp"
#undef main

#include "capture_stdout.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

TEST(IslandCountPicture, ItsGraphPrintsTheProgramsComponentsInTheMarkedOrder) {
  const Picture p = read_picture<boost::undirectedS>("islandcount");
  ASSERT_GT(p.V, 0);
  Graph g = build<Graph>(p.V, p.edges);
  const std::string printed = printed_by([&] { g.connectedComponents(); });
  EXPECT_EQ(printed, expected_after_header("islandcount"));
  EXPECT_EQ(p.positions, printed_places(p.V, printed));
}

TEST(IslandCountPicture, BoldEdgesAreTheEdgesTheTraversalsFollow) {
  const Picture p = read_picture<boost::undirectedS>("islandcount");
  // connectedComponents starts a traversal at each unmarked vertex, ascending.
  std::vector<int> starts(static_cast<std::size_t>(p.V));
  std::iota(starts.begin(), starts.end(), 0);
  EXPECT_EQ(as_undirected_set(p.followed), as_undirected_set(boost_followed<BoostListGraph>(p, starts)));
}

} // namespace
