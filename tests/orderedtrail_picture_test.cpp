// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// pictures/orderedtrail.dot against orderedtrail: the picture shows the program's
// graph, each edge once, and the traversal it prints.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main orderedtrail_main
#include "programs/orderedtrail/main.cpp"
#undef main

#include "picture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(OrderedTrailPicture, EachEdgeStandsOnceInAscendingOrder) {
  const Picture p = read_picture<boost::bidirectionalS>("orderedtrail");
  ASSERT_FALSE(p.edges.empty());
  EXPECT_TRUE(std::is_sorted(p.edges.begin(), p.edges.end()));
  const std::set<std::pair<int, int>> distinct(p.edges.begin(), p.edges.end());
  EXPECT_EQ(distinct.size(), p.edges.size());
}

TEST(OrderedTrailPicture, ItsGraphPrintsTheProgramsTraversalInTheMarkedOrder) {
  expect_trail_as_marked<Graph>(read_picture<boost::bidirectionalS>("orderedtrail"), "orderedtrail");
}

TEST(OrderedTrailPicture, BoldEdgesAreTheEdgesTheTraversalFollows) {
  expect_bold_edges_followed<BoostSetDigraph>(read_picture<boost::bidirectionalS>("orderedtrail"));
}

} // namespace
