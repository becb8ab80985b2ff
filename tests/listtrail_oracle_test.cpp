// Differential test: listtrail's Graph against Boost.Graph on random graphs.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main listtrail_main
#include "listtrail/main.cpp"
#undef main

#include "capture_stdout.h"
#include "graph_oracle.h"

#include <gtest/gtest.h>

namespace {

TEST(ListTrailOracle, TraversalMatchesBoostWithOutEdgesInInsertionOrder) {
  for (std::uint32_t seed = first_seed; seed < first_seed + seed_count; ++seed) {
    const RandomGraph r = random_graph(seed);
    Graph g = build<Graph>({"random", r.V, r.edges, 0, ""});
    for (const int start : {0, r.V / 2, r.V - 1}) {
      const std::string ours = printed_by([&] { g.DFS(start); });
      ASSERT_EQ(ours, boost_trail<BoostListDigraph>(r, start)) << "from " << start << ", " << describe(r);
    }
  }
}

} // namespace
