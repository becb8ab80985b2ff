// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// pictures/listtrail.dot against listtrail: the picture shows the program's graph
// and the traversal it prints.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main listtrail_main
#include "programs/listtrail/main.cpp"
#undef main

#include "picture.h"

#include <gtest/gtest.h>

namespace {

TEST(ListTrailPicture, EdgesAreNumberedInTheOrderTheyStand) {
  const Picture p = read_picture<boost::bidirectionalS>("listtrail");
  ASSERT_FALSE(p.edges.empty());
  for (std::size_t i = 0; i < p.edges.size(); ++i) {
    EXPECT_EQ(p.edge_labels[i], "#" + std::to_string(i + 1)) << "edge " << i + 1 << " in the source";
  }
}

TEST(ListTrailPicture, ItsGraphPrintsTheProgramsTraversalInTheMarkedOrder) {
  expect_trail_as_marked<Graph>(read_picture<boost::bidirectionalS>("listtrail"), "listtrail");
}

TEST(ListTrailPicture, BoldEdgesAreTheEdgesTheTraversalFollows) {
  expect_bold_edges_followed<BoostListDigraph>(read_picture<boost::bidirectionalS>("listtrail"));
}

} // namespace
