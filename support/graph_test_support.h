// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

#ifndef DEMOS_SUPPORT_GRAPH_TEST_SUPPORT_H
#define DEMOS_SUPPORT_GRAPH_TEST_SUPPORT_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The edges of a test graph, in the order in which they are added.
using Edges = std::vector<std::pair<int, int>>;

// One traversal case: a graph, where to start, and the exact text expected.
// `start` is unused by the components cases, which have no start vertex.
struct TraversalCase {
  std::string name;
  int V;
  Edges edges;
  int start;
  std::string expected;
};

// Names a parameterised test after its case.
inline std::string case_name(const TraversalCase &c) {
  return c.name;
}

// Lets GoogleTest print a failing case readably.
inline void PrintTo(const TraversalCase &c, std::ostream *os) {
  *os << c.name << " (V=" << c.V << ", start " << c.start << ", edges";
  for (const auto &[v, w] : c.edges) {
    *os << " (" << v << "," << w << ")";
  }
  *os << ")";
}

// Builds our graph class G with V vertices, adding edges in their order.
template <typename G> G build(int V, const Edges &edges) {
  G g(V);
  for (const auto &[v, w] : edges) {
    g.addEdge(v, w);
  }
  return g;
}

// Builds our graph class G from c's vertex count and edges.
template <typename G> G build(const TraversalCase &c) {
  return build<G>(c.V, c.edges);
}

#endif
