// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

#ifndef DEMOS_SUPPORT_BOOST_SIDE_H
#define DEMOS_SUPPORT_BOOST_SIDE_H

// Boost.Graph's side of each traversal, printed to std::cout exactly as our
// Graph classes print theirs: the oracle of the differential tests and the
// other side of the benchmarks.

#include "graph_test_support.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/depth_first_search.hpp>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <vector>

// Out-edges kept in insertion order, duplicates included: as our neighbour lists.
using BoostListDigraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
// Out-edges kept in an ordered set: as our neighbour sets.
using BoostSetDigraph = boost::adjacency_list<boost::setS, boost::vecS, boost::directedS>;
// Undirected, each vertex's edges kept in insertion order.
using BoostListGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;

// Builds the Boost graph G with V vertices, adding edges in their order.
template <typename G> G build_boost(int V, const Edges &edges) {
  G g(static_cast<std::size_t>(V));
  for (const auto &[v, w] : edges) {
    boost::add_edge(static_cast<std::size_t>(v), static_cast<std::size_t>(w), g);
  }
  return g;
}

// Prints each vertex that a depth-first visit discovers, and a space, to
// std::cout: the same text our DFSUtil prints. It also keeps the deepest
// nesting of the visit, which is how deep our recursion goes on the same graph.
class PrintingVisitor : public boost::default_dfs_visitor {
public:
  explicit PrintingVisitor(int *deepest = nullptr) : deepest_(deepest) {}
  template <typename Vertex, typename G> void discover_vertex(Vertex u, const G & /*g*/) {
    std::cout << u << " ";
    if (deepest_ != nullptr) {
      *deepest_ = std::max(*deepest_, ++depth_);
    }
  }
  template <typename Vertex, typename G> void finish_vertex(Vertex /*u*/, const G & /*g*/) { --depth_; }

private:
  int *deepest_;
  int depth_ = 0;
};

// Prints Boost's depth-first visit of g from start, as our DFS prints it.
template <typename G> void boost_dfs(const G &g, int start, int *deepest = nullptr) {
  std::vector<boost::default_color_type> colors(boost::num_vertices(g), boost::white_color);
  boost::depth_first_visit(
      g, static_cast<std::size_t>(start), PrintingVisitor(deepest),
      boost::make_iterator_property_map(colors.begin(), boost::get(boost::vertex_index, g)));
}

// Prints Boost's components of g as our connectedComponents prints them: a
// visit from each undiscovered vertex, ascending, and a line end after each.
template <typename G> void boost_components(const G &g, int *deepest = nullptr) {
  const std::size_t n = boost::num_vertices(g);
  std::vector<boost::default_color_type> colors(n, boost::white_color);
  const auto color_map =
      boost::make_iterator_property_map(colors.begin(), boost::get(boost::vertex_index, g));
  for (std::size_t v = 0; v < n; ++v) {
    if (colors[v] == boost::white_color) {
      boost::depth_first_visit(g, v, PrintingVisitor(deepest), color_map);
      std::cout << "\n";
    }
  }
}

#endif
