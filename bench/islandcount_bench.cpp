// Benchmarks of islandcount's Graph against Boost.Graph: every component of
// an undirected graph, found by a depth-first visit from each vertex not yet reached.

// The program's own entry point is renamed so that the benchmark's main runs.
#define main islandcount_main
#include "islandcount/main.cpp"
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
  const int V = static_cast<int>(state.range(0));
  const Edges edges = random_edges(V);
  const auto b = build_boost<BoostGraph<OutEdges>>(V, edges);
  Graph g = build<Graph>(V, edges);
  require_same_text(
      state, [&] { g.connectedComponents(); }, [&] { boost_components(b); });
  const int depth = recursion_depth([&](int *deepest) { boost_components(b, deepest); });
  const DiscardStdout discard;
  for (auto _ : state) {
    boost_components(b);
  }
  set_size(state, V);
  state.counters["depth"] = depth;
}
BENCHMARK_TEMPLATE(BM_BoostIslandCount, boost::listS)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_BoostIslandCount, boost::vecS)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
