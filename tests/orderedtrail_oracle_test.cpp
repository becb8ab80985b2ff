// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Differential test: orderedtrail's Graph against Boost.Graph on random graphs.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main orderedtrail_main
#include "programs/orderedtrail/main.cpp"
#undef main

#include "graph_oracle.h"

namespace {

TEST(OrderedTrailOracle, TraversalMatchesBoostWithOutEdgesInAnOrderedSet) {
  expect_trails_match_boost<Graph, BoostSetDigraph>();
}

} // namespace
