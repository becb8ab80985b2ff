// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

#ifndef DEMOS_TESTS_PICTURE_H
#define DEMOS_TESTS_PICTURE_H

// The pictures of the three graph programs, pictures/PROGRAM.dot, read with
// Boost.Graph's own Graphviz reader so that a test can hold each picture
// against the program it shows.

#include "boost_side.h"
#include "capture_stdout.h"
#include "graph_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// What a picture shows of a graph and its traversal.
struct Picture {
  int V = 0;   // vertices, named 0 to V - 1 in the DOT source
  Edges edges; // in the order they stand in the source
  std::vector<std::string> edge_labels;
  Edges followed;             // the edges drawn bold, in the source's order
  std::vector<int> positions; // positions[v]: the place ("1st" is 1) marked in v's label
};

// Returns the vertices ordered by the place marked on each: the printed
// order that the picture claims, whose first vertex is the start.
inline std::vector<int> marked_order(const Picture &p) {
  std::vector<int> order(static_cast<std::size_t>(p.V));
  for (int v = 0; v < p.V; ++v) {
    order[static_cast<std::size_t>(v)] = v;
  }
  std::sort(order.begin(), order.end(), [&p](int a, int b) {
    return p.positions[static_cast<std::size_t>(a)] < p.positions[static_cast<std::size_t>(b)];
  });
  return order;
}

// Returns, for each of V vertices, the place at which TEXT, a traversal's
// output, prints it ("1st" is 1), or 0 where it is not printed.
inline std::vector<int> printed_places(int V, const std::string &text) {
  std::vector<int> places(static_cast<std::size_t>(V), 0);
  std::istringstream in(text);
  int place = 0;
  for (int v = 0; in >> v;) {
    ++place;
    if (v >= 0 && v < V && places[static_cast<std::size_t>(v)] == 0) {
      places[static_cast<std::size_t>(v)] = place;
    }
  }
  return places;
}

// Returns the text PROGRAM's expected output holds after its header line.
inline std::string expected_after_header(const std::string &program) {
  std::ifstream in(std::string(DEMOS_EXPECTED_DIR) + "/" + program + ".out", std::ios::binary);
  std::string header;
  std::getline(in, header);
  std::ostringstream rest;
  rest << in.rdbuf();
  return rest.str();
}

// Reads the picture of PROGRAM; Directed is boost::bidirectionalS for a
// digraph and boost::undirectedS for a graph. Throws when the source does not
// parse, or when its vertices are not named 0 to V - 1. Compiled once, in
// picture_reader.cpp: Boost's Graphviz parser takes longer to compile than
// all the rest of a test.
template <typename Directed> Picture read_picture(const std::string &program);
extern template Picture read_picture<boost::bidirectionalS>(const std::string &program);
extern template Picture read_picture<boost::undirectedS>(const std::string &program);

// Records the tree edges of a depth-first search: the edges it follows.
class TreeEdgeRecorder : public boost::default_dfs_visitor {
public:
  explicit TreeEdgeRecorder(Edges *followed) : followed_(followed) {}
  template <typename Edge, typename G> void tree_edge(Edge e, const G &g) {
    followed_->emplace_back(static_cast<int>(boost::source(e, g)), static_cast<int>(boost::target(e, g)));
  }

private:
  Edges *followed_;
};

// Returns the edges that Boost's depth-first search of the Boost graph
// BoostGraph, built from the picture's edges, follows: from each start, in
// order, while a start is undiscovered.
template <typename BoostGraph> Edges boost_followed(const Picture &p, const std::vector<int> &starts) {
  const auto g = build_boost<BoostGraph>(p.V, p.edges);
  std::vector<boost::default_color_type> colors(boost::num_vertices(g), boost::white_color);
  const auto color_map =
      boost::make_iterator_property_map(colors.begin(), boost::get(boost::vertex_index, g));
  Edges followed;
  for (const int start : starts) {
    if (colors[static_cast<std::size_t>(start)] == boost::white_color) {
      boost::depth_first_visit(g, static_cast<std::size_t>(start), TreeEdgeRecorder(&followed), color_map);
    }
  }
  return followed;
}

// Returns the edges with each pair's ends in ascending order, sorted: the
// same for two lists of undirected edges that name the same edges.
inline Edges as_undirected_set(Edges edges) {
  for (auto &[v, w] : edges) {
    if (w < v) {
      std::swap(v, w);
    }
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

// Expects that our directed graph class G, built from the picture's edges
// in their order, prints PROGRAM's traversal from the vertex marked first,
// and prints each vertex at the place marked on it.
template <typename G> void expect_trail_as_marked(const Picture &p, const std::string &program) {
  const std::vector<int> marked = marked_order(p);
  ASSERT_FALSE(marked.empty());
  G g = build<G>(p.V, p.edges);
  const std::string printed = printed_by([&] { g.DFS(marked.front()); });
  EXPECT_EQ(printed, expected_after_header(program));
  EXPECT_EQ(p.positions, printed_places(p.V, printed));
}

// Expects that the picture's bold edges are the ones that Boost's
// depth-first visit of BoostGraph, built from the picture's edges, follows
// from the vertex marked first.
template <typename BoostGraph> void expect_bold_edges_followed(Picture p) {
  ASSERT_GT(p.V, 0);
  Edges followed = boost_followed<BoostGraph>(p, {marked_order(p).front()});
  std::sort(followed.begin(), followed.end());
  std::sort(p.followed.begin(), p.followed.end());
  EXPECT_EQ(p.followed, followed);
}

#endif
