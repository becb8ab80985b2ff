// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Differential test: islandcount's Graph against Boost.Graph on random graphs.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main islandcount_main
#include "programs/islandcount/main.cpp"
#undef main

#include "graph_oracle.h"

#include <algorithm>
#include <set>

namespace {

// Returns the vertices printed on one component line.
std::vector<int> members(const std::string &line) {
  std::istringstream in(line);
  std::vector<int> vertices;
  for (int v = 0; in >> v;) {
    vertices.push_back(v);
  }
  return vertices;
}

TEST(IslandCountOracle, LinesMatchBoostDepthFirstVisitsAndComponents) {
  for (std::uint32_t seed = first_seed; seed < first_seed + seed_count; ++seed) {
    const RandomGraph r = random_graph(seed);
    Graph g = build<Graph>(r.V, r.edges);
    const std::vector<std::string> lines = lines_of(printed_by([&] { g.connectedComponents(); }));
    ASSERT_EQ(lines, boost_component_lines(r)) << describe(r);

    // Each line is one whole component: its members share one component number,
    // and no two lines share a number.
    const std::vector<int> ids = boost_component_ids(r);
    std::set<int> seen;
    for (const std::string &line : lines) {
      const std::vector<int> vertices = members(line);
      ASSERT_FALSE(vertices.empty()) << describe(r);
      const int id = ids[static_cast<std::size_t>(vertices.front())];
      ASSERT_TRUE(seen.insert(id).second) << "component printed twice: " << line << describe(r);
      for (const int v : vertices) {
        ASSERT_EQ(ids[static_cast<std::size_t>(v)], id) << "line " << line << describe(r);
      }
    }
    ASSERT_EQ(seen.size(), *std::max_element(ids.begin(), ids.end()) + 1u) << describe(r);
  }
}

} // namespace
