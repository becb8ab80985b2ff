// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Differential test: listtrail's Graph against Boost.Graph on random graphs.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main listtrail_main
#include "programs/listtrail/main.cpp"
#undef main

#include "graph_oracle.h"

namespace {

TEST(ListTrailOracle, TraversalMatchesBoostWithOutEdgesInInsertionOrder) {
  expect_trails_match_boost<Graph, BoostListDigraph>();
}

} // namespace
