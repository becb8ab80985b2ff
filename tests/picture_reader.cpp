// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// The reader of the pictures (picture.h), with Boost.Graph's own Graphviz
// reader, compiled once for the picture tests of the three graph programs.

#include "picture.h"

// The reader's header-only parser: no compiled Boost library is needed,
// whatever the word size or the standard library.
#define BOOST_GRAPH_USE_SPIRIT_PARSER
#include <boost/graph/graphviz.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct VertexProps {
  std::string name;
  std::string label;
};
struct EdgeProps {
  std::string label;
  std::string style;
};

// Returns n as an English ordinal: "1st", "2nd", "3rd", "4th", "11th", ...
std::string ordinal(int n) {
  const int tens = n % 100;
  const char *suffix = (tens >= 11 && tens <= 13) ? "th"
                       : n % 10 == 1              ? "st"
                       : n % 10 == 2              ? "nd"
                       : n % 10 == 3              ? "rd"
                                                  : "th";
  return std::to_string(n) + suffix;
}

// Returns the place that a vertex's label, "NAME\nPLACE" with PLACE like
// "3rd", gives, or throws when the label is not of that form.
int place_in(const std::string &label, const std::string &name) {
  const std::string prefix = name + "\\n"; // DOT's escape for a line break, as written in the source
  if (label.compare(0, prefix.size(), prefix) == 0) {
    const std::string place = label.substr(prefix.size());
    const int n = std::atoi(place.c_str());
    if (n > 0 && place == ordinal(n)) {
      return n;
    }
  }
  throw std::runtime_error("vertex " + name + ": label '" + label + "' is not '" + name + "\\nPLACE'");
}

} // namespace

template <typename Directed> Picture read_picture(const std::string &program) {
  // The edge list kept in a list: edges(g) goes in the order the reader added them.
  using G = boost::adjacency_list<boost::vecS, boost::vecS, Directed, VertexProps, EdgeProps>;
  G g;
  boost::dynamic_properties dp(boost::ignore_other_properties);
  dp.property("node_id", boost::get(&VertexProps::name, g));
  dp.property("label", boost::get(&VertexProps::label, g));
  dp.property("label", boost::get(&EdgeProps::label, g));
  dp.property("style", boost::get(&EdgeProps::style, g));

  const std::string path = std::string(DEMOS_PICTURES_DIR) + "/" + program + ".dot";
  std::ifstream in(path);
  if (!in || !boost::read_graphviz(in, g, dp)) {
    throw std::runtime_error("cannot read " + path);
  }

  Picture p;
  p.V = static_cast<int>(boost::num_vertices(g));
  std::vector<int> number(boost::num_vertices(g));
  p.positions.assign(boost::num_vertices(g), 0);
  std::vector<bool> named(boost::num_vertices(g), false);
  for (const auto u : boost::make_iterator_range(boost::vertices(g))) {
    const std::string &name = g[u].name;
    const int v =
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) && !name.empty()
            ? std::stoi(name)
            : -1;
    if (v < 0 || v >= p.V || named[static_cast<std::size_t>(v)]) {
      throw std::runtime_error(path + ": vertex '" + name + "' is not one of 0 to V - 1, each once");
    }
    named[static_cast<std::size_t>(v)] = true;
    number[u] = v;
    p.positions[static_cast<std::size_t>(v)] = place_in(g[u].label, name);
  }
  for (const auto e : boost::make_iterator_range(boost::edges(g))) {
    const std::pair<int, int> edge{number[boost::source(e, g)], number[boost::target(e, g)]};
    p.edges.push_back(edge);
    p.edge_labels.push_back(g[e].label);
    if (g[e].style == "bold") {
      p.followed.push_back(edge);
    }
  }
  return p;
}

template Picture read_picture<boost::bidirectionalS>(const std::string &program);
template Picture read_picture<boost::undirectedS>(const std::string &program);
