// Benchmarks of listtrail's Graph against Boost.Graph with out-edges in
// insertion order: building the graph, and one traversal from vertex 0.

// The program's own entry point is renamed so that the benchmark's main runs.
#define main listtrail_main
#include "listtrail/main.cpp"
#undef main

#include "bench_support.h"

namespace {

template <typename OutEdges>
using BoostDigraph = boost::adjacency_list<OutEdges, boost::vecS, boost::directedS>;

void BM_ListTrail(benchmark::State &state) {
  time_ours<Graph>(state, [](Graph &g) { g.DFS(0); });
}
BENCHMARK(BM_ListTrail)->Apply(sizes);

template <typename OutEdges> void BM_BoostTrail(benchmark::State &state) {
  const int V = static_cast<int>(state.range(0));
  const Edges edges = random_edges(V);
  const auto b = build_boost<BoostDigraph<OutEdges>>(V, edges);
  Graph g = build<Graph>(V, edges);
  require_same_text(
      state, [&] { g.DFS(0); }, [&] { boost_dfs(b, 0); });
  const int depth = recursion_depth([&](int *deepest) { boost_dfs(b, 0, deepest); });
  const DiscardStdout discard;
  for (auto _ : state) {
    boost_dfs(b, 0);
  }
  set_size(state, V);
  state.counters["depth"] = depth;
}
BENCHMARK_TEMPLATE(BM_BoostTrail, boost::listS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostTrail, boost::vecS)->Apply(sizes);

void BM_ListBuild(benchmark::State &state) {
  time_build<Graph, Side::ours>(state);
}
BENCHMARK(BM_ListBuild)->Apply(sizes);

template <typename OutEdges> void BM_BoostBuild(benchmark::State &state) {
  time_build<BoostDigraph<OutEdges>, Side::boost>(state);
}
BENCHMARK_TEMPLATE(BM_BoostBuild, boost::listS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostBuild, boost::vecS)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
