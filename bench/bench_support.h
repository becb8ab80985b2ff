// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

#ifndef DEMOS_BENCH_BENCH_SUPPORT_H
#define DEMOS_BENCH_BENCH_SUPPORT_H

// What the graph benchmarks share: random graphs, a standard output that
// discards what it is given, and the timed loops.

#include "boost_side.h"
#include "capture_stdout.h"
#include "graph_test_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// Boost's directed and undirected graphs whose out-edges a container of the
// kind OutEdges holds (listS, setS, vecS).
template <typename OutEdges>
using BoostDigraphOf = boost::adjacency_list<OutEdges, boost::vecS, boost::directedS>;
template <typename OutEdges>
using BoostGraphOf = boost::adjacency_list<OutEdges, boost::vecS, boost::undirectedS>;

// The sizes measured: V = 2^10 to 2^16 vertices, each with 4V edges.
constexpr int min_vertices = 1 << 10;
constexpr int max_vertices = 1 << 16;
constexpr int edges_per_vertex = 4;

// Returns 4V random directed edges over V vertices, the same ones on every run.
inline Edges random_edges(int V) {
  std::mt19937 rng(20261222U + static_cast<std::uint32_t>(V));
  Edges edges;
  const auto n = static_cast<std::uint32_t>(V);
  edges.reserve(static_cast<std::size_t>(edges_per_vertex) * n);
  for (int i = 0; i < edges_per_vertex * V; ++i) {
    const auto v = static_cast<int>(rng() % n);
    const auto w = static_cast<int>(rng() % n);
    edges.emplace_back(v, w);
  }
  return edges;
}

// Returns edges sorted and without repeats: the order in which a vertex's
// out-edges come out of an ordered set.
inline Edges sorted_unique(Edges edges) {
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// A stream buffer that accepts every character and keeps none.
class NullBuffer : public std::streambuf {
protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char * /*s*/, std::streamsize n) override { return n; }
};

// Makes std::cout discard everything written to it while the guard lives.
class DiscardStdout {
public:
  DiscardStdout() : saved_(std::cout.rdbuf(&null_)) {}
  ~DiscardStdout() { std::cout.rdbuf(saved_); }
  DiscardStdout(const DiscardStdout &) = delete;
  DiscardStdout &operator=(const DiscardStdout &) = delete;
  DiscardStdout(DiscardStdout &&) = delete;
  DiscardStdout &operator=(DiscardStdout &&) = delete;

private:
  NullBuffer null_;
  std::streambuf *saved_;
};

// Returns how deep our recursion goes on g: the deepest nesting of Boost's
// visit, which follows the same order. Call before DiscardStdout.
template <typename Visit> int recursion_depth(Visit visit) {
  int deepest = 0;
  printed_by([&] { visit(&deepest); });
  return deepest;
}

// Stops the run unless ours and theirs print the same text: a timing of two
// sides that do different work would mean nothing. (Exiting, rather than
// State::SkipWithError, since this library's complexity fit crashes on a
// size that was skipped.)
template <typename Ours, typename Theirs>
void require_same_text(benchmark::State &state, Ours ours, Theirs theirs) {
  if (printed_by(ours) != printed_by(theirs)) {
    std::cerr << "V=" << state.range(0) << ": our Graph and Boost.Graph printed different text\n";
    std::exit(1);
  }
}

// Reports the work of one traversal: V + E, the size the complexity fit uses.
inline void set_size(benchmark::State &state, int V) {
  state.SetComplexityN(static_cast<std::int64_t>(V) * (1 + edges_per_vertex));
  state.counters["V"] = V;
}

// Times traverse(g) on our graph class G built from the random edges of the
// state's size; what it prints is discarded.
template <typename G, typename Traverse> void time_ours(benchmark::State &state, Traverse traverse) {
  const int V = static_cast<int>(state.range(0));
  G g = build<G>(V, random_edges(V));
  const DiscardStdout discard;
  for (auto _ : state) {
    traverse(g);
  }
  set_size(state, V);
}

// Returns the edges as they are: Boost's side gets them in the order ours does.
inline Edges as_added(Edges edges) {
  return edges;
}

// Times theirs(b, nullptr) on the Boost graph B built from the random edges
// of the state's size, passed through boost_edges; what it prints is
// discarded. Before timing, checks that our graph class G, built from the
// same edges as they are, prints the same with ours(g), and records how deep
// our recursion goes: theirs(b, deepest) keeps the deepest nesting.
template <typename G, typename B, typename Ours, typename Theirs, typename BoostEdges>
void time_boost(benchmark::State &state, Ours ours, Theirs theirs, BoostEdges boost_edges) {
  const int V = static_cast<int>(state.range(0));
  const Edges edges = random_edges(V);
  const auto b = build_boost<B>(V, boost_edges(edges));
  G g = build<G>(V, edges);
  require_same_text(
      state, [&] { ours(g); }, [&] { theirs(b, nullptr); });
  const int depth = recursion_depth([&](int *deepest) { theirs(b, deepest); });
  const DiscardStdout discard;
  for (auto _ : state) {
    theirs(b, nullptr);
  }
  set_size(state, V);
  state.counters["depth"] = depth;
}

// Whose graph class a benchmark builds.
enum class Side { ours, boost };

// Times building G, ours or Boost's, from the random edges of the state's size.
template <typename G, Side side> void time_build(benchmark::State &state) {
  const int V = static_cast<int>(state.range(0));
  const Edges edges = random_edges(V);
  for (auto _ : state) {
    if constexpr (side == Side::boost) {
      auto g = build_boost<G>(V, edges);
      benchmark::DoNotOptimize(g);
    } else {
      G g = build<G>(V, edges);
      benchmark::DoNotOptimize(g);
    }
  }
  set_size(state, V);
}

// The sizes, 2^10 to 2^16, and the fit against linear growth.
inline void sizes(benchmark::internal::Benchmark *b) {
  b->RangeMultiplier(2)->Range(min_vertices, max_vertices)->Complexity(benchmark::oN);
}

#endif
