// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Benchmarks of islandcount's Graph against Boost.Graph: every component of
// an undirected graph, found by a depth-first visit from each vertex not yet reached.

// The program's own entry point is renamed so that the benchmark's main runs.
#define main islandcount_main
#include "programs/islandcount/main.cpp"
#undef main

#include "bench_support.h"

namespace {

template <typename OutEdges>
using BoostGraph = boost::adjacency_list<OutEdges, boost::vecS, boost::undirectedS>;

void BM_IslandCount(benchmark::State &state) {
  time_ours<Graph>(state, [](Graph &g) { g.connectedComponents(); });
}
BENCHMARK(BM_IslandCount)->Apply(sizes);

template <typename OutEdges> void BM_BoostIslandCount(benchmark::State &state) {
  time_boost<Graph, BoostGraphOf<OutEdges>>(
      state, [](Graph &g) { g.connectedComponents(); },
      [](const auto &b, int *deepest) { boost_components(b, deepest); }, as_added);
}
BENCHMARK_TEMPLATE(BM_BoostIslandCount, boost::listS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostIslandCount, boost::vecS)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
