// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Benchmarks of listtrail's Graph against Boost.Graph with out-edges in
// insertion order: building the graph, and one traversal from vertex 0.

// The program's own entry point is renamed so that the benchmark's main runs.
#define main listtrail_main
#include "programs/listtrail/main.cpp"
#undef main

#include "bench_support.h"

namespace {

void BM_ListTrail(benchmark::State &state) {
  time_ours<Graph>(state, [](Graph &g) { g.DFS(0); });
}
BENCHMARK(BM_ListTrail)->Apply(sizes);

template <typename OutEdges> void BM_BoostTrail(benchmark::State &state) {
  time_boost<Graph, BoostDigraphOf<OutEdges>>(
      state, [](Graph &g) { g.DFS(0); }, [](const auto &b, int *deepest) { boost_dfs(b, 0, deepest); },
      as_added);
}
BENCHMARK_TEMPLATE(BM_BoostTrail, boost::listS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostTrail, boost::vecS)->Apply(sizes);

void BM_ListBuild(benchmark::State &state) {
  time_build<Graph, Side::ours>(state);
}
BENCHMARK(BM_ListBuild)->Apply(sizes);

template <typename OutEdges> void BM_BoostBuild(benchmark::State &state) {
  time_build<BoostDigraphOf<OutEdges>, Side::boost>(state);
}
BENCHMARK_TEMPLATE(BM_BoostBuild, boost::listS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostBuild, boost::vecS)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
