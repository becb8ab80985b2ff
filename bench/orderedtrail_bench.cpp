// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Benchmarks of orderedtrail's Graph against Boost.Graph with out-edges in an
// ordered set (and in a vector filled in ascending order): building the
// graph, and one traversal from vertex 0.

// The program's own entry point is renamed so that the benchmark's main runs.
#define main orderedtrail_main
#include "programs/orderedtrail/main.cpp"
#undef main

#include "bench_support.h"

#include <type_traits>

namespace {

void BM_OrderedTrail(benchmark::State &state) {
  time_ours<Graph>(state, [](Graph &g) { g.DFS(0); });
}
BENCHMARK(BM_OrderedTrail)->Apply(sizes);

// Boost's set keeps each vertex's out-edges ascending and unique as ours does,
// and gets the edges in the same order as ours. Its vector keeps insertion
// order, so it is given the edges sorted and unique: both then print the same.
template <typename OutEdges> void BM_BoostOrderedTrail(benchmark::State &state) {
  time_boost<Graph, BoostDigraphOf<OutEdges>>(
      state, [](Graph &g) { g.DFS(0); }, [](const auto &b, int *deepest) { boost_dfs(b, 0, deepest); },
      [](Edges edges) { return std::is_same_v<OutEdges, boost::vecS> ? sorted_unique(edges) : edges; });
}
BENCHMARK_TEMPLATE(BM_BoostOrderedTrail, boost::setS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostOrderedTrail, boost::vecS)->Apply(sizes);

void BM_OrderedBuild(benchmark::State &state) {
  time_build<Graph, Side::ours>(state);
}
BENCHMARK(BM_OrderedBuild)->Apply(sizes);

void BM_BoostBuildSet(benchmark::State &state) {
  time_build<BoostDigraphOf<boost::setS>, Side::boost>(state);
}
BENCHMARK(BM_BoostBuildSet)->Name("BM_BoostBuild<boost::setS>")->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
