// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

#ifndef DEMOS_TESTS_GRAPH_ORACLE_H
#define DEMOS_TESTS_GRAPH_ORACLE_H

// Random graphs and an independent oracle for them: Boost.Graph's own
// depth-first visit, run on the same edges as one of our Graph classes.

#include "boost_side.h"
#include "capture_stdout.h"
#include "graph_test_support.h"

#include <gtest/gtest.h>

#include <boost/graph/connected_components.hpp>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// A random graph and the seed that made it.
struct RandomGraph {
  std::uint32_t seed;
  int V;
  Edges edges;
};

// Returns a random graph made from seed: 1 to 200 vertices, sparse or dense,
// with repeated edges and self-loops mixed in. Only the raw output of
// mt19937, which the standard fixes, is used, so every standard library and
// word size builds the same graph from the same seed.
inline RandomGraph random_graph(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto below = [&rng](std::uint32_t n) { return static_cast<int>(rng() % n); };
  RandomGraph g{seed, 1 + below(200), {}};
  const bool dense = below(4) == 0;
  const int edge_count = dense ? g.V * g.V / 3 : below(3 * g.V + 1);
  for (int i = 0; i < edge_count; ++i) {
    const int v = below(static_cast<std::uint32_t>(g.V));
    const int pick = below(10);
    if (pick == 0) {
      g.edges.emplace_back(v, v); // a self-loop
    } else if (pick == 1 && !g.edges.empty()) {
      g.edges.push_back(g.edges[static_cast<std::size_t>(below(static_cast<std::uint32_t>(i)))]); // a repeat
    } else {
      g.edges.emplace_back(v, below(static_cast<std::uint32_t>(g.V)));
    }
  }
  return g;
}

// Describes g for a failure message: its seed, vertex count and edge list.
inline std::string describe(const RandomGraph &g) {
  std::ostringstream os;
  os << "seed " << g.seed << ", V=" << g.V << ", " << g.edges.size() << " edges:";
  for (const auto &[v, w] : g.edges) {
    os << " (" << v << "," << w << ")";
  }
  return os.str();
}

// Splits printed text into its lines, each keeping its line end.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, end + 1 - begin));
    begin = end + 1;
  }
  if (begin != text.size()) {
    lines.push_back(text.substr(begin)); // an unterminated last line
  }
  return lines;
}

// Returns Boost's traversal of the directed graph g from start.
template <typename BoostGraph> std::string boost_trail(const RandomGraph &g, int start) {
  const auto b = build_boost<BoostGraph>(g.V, g.edges);
  return printed_by([&] { boost_dfs(b, start); });
}

// Returns Boost's components of g as our program prints them: a visit from
// each undiscovered vertex in ascending order, one line each.
inline std::vector<std::string> boost_component_lines(const RandomGraph &g) {
  const auto b = build_boost<BoostListGraph>(g.V, g.edges);
  return lines_of(printed_by([&] { boost_components(b); }));
}

// Returns the component number that Boost's connected_components gives each vertex of g.
inline std::vector<int> boost_component_ids(const RandomGraph &g) {
  const auto b = build_boost<BoostListGraph>(g.V, g.edges);
  std::vector<int> ids(static_cast<std::size_t>(g.V));
  boost::connected_components(b, ids.data());
  return ids;
}

// The seeds of the differential tests: a few hundred graphs.
constexpr std::uint32_t first_seed = 1;
constexpr std::uint32_t seed_count = 300;

// Checks on every random graph that the DFS of our directed graph class G,
// from the first, a middle and the last vertex, prints exactly what Boost's
// depth-first visit of a BoostGraph with the same edges discovers.
template <typename G, typename BoostGraph> void expect_trails_match_boost() {
  for (std::uint32_t seed = first_seed; seed < first_seed + seed_count; ++seed) {
    const RandomGraph r = random_graph(seed);
    G g = build<G>(r.V, r.edges);
    for (const int start : {0, r.V / 2, r.V - 1}) {
      const std::string ours = printed_by([&] { g.DFS(start); });
      ASSERT_EQ(ours, boost_trail<BoostGraph>(r, start)) << "from " << start << ", " << describe(r);
    }
  }
}

#endif
