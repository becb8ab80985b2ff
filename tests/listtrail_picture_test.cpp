// docs/listtrail.dot against listtrail: the picture shows the program's graph
// and the traversal it prints.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main listtrail_main
#include "listtrail/main.cpp"
#undef main

#include "capture_stdout.h"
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
  const Picture p = read_picture<boost::bidirectionalS>("listtrail");
  const std::vector<int> marked = marked_order(p);
  ASSERT_FALSE(marked.empty());
  Graph g = build<Graph>(p.V, p.edges);
  const std::string printed = printed_by([&] { g.DFS(marked.front()); });
  EXPECT_EQ(printed, expected_after_header("listtrail"));
  EXPECT_EQ(p.positions, printed_places(p.V, printed));
}

TEST(ListTrailPicture, BoldEdgesAreTheEdgesTheTraversalFollows) {
  Picture p = read_picture<boost::bidirectionalS>("listtrail");
  Edges followed = boost_followed<BoostListDigraph>(p, {marked_order(p).front()});
  std::sort(followed.begin(), followed.end());
  std::sort(p.followed.begin(), p.followed.end());
  EXPECT_EQ(p.followed, followed);
}

} // namespace
