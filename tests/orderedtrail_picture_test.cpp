// docs/orderedtrail.dot against orderedtrail: the picture shows the program's
// graph, each edge once, and the traversal it prints.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main orderedtrail_main
#include "orderedtrail/main.cpp"
#undef main

#include "capture_stdout.h"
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
  const Picture p = read_picture<boost::bidirectionalS>("orderedtrail");
  const std::vector<int> marked = marked_order(p);
  ASSERT_FALSE(marked.empty());
  Graph g = build<Graph>(p.V, p.edges);
  const std::string printed = printed_by([&] { g.DFS(marked.front()); });
  EXPECT_EQ(printed, expected_after_header("orderedtrail"));
  EXPECT_EQ(p.positions, printed_places(p.V, printed));
}

TEST(OrderedTrailPicture, BoldEdgesAreTheEdgesTheTraversalFollows) {
  Picture p = read_picture<boost::bidirectionalS>("orderedtrail");
  Edges followed = boost_followed<BoostSetDigraph>(p, {marked_order(p).front()});
  std::sort(followed.begin(), followed.end());
  std::sort(p.followed.begin(), p.followed.end());
  EXPECT_EQ(p.followed, followed);
}

} // namespace
