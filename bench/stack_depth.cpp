// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Runs listtrail's traversal down a chain 0 -> 1 -> ... -> N-1, so that the
// recursion goes N calls deep, and prints "ok N" if it came back.
//
// Usage: stack_depth N
// scripts/stack-depth runs it with growing N to find where the stack ends.

// The program's own entry point is renamed so that this one runs.
#define main listtrail_main
#include "programs/listtrail/main.cpp"
#undef main

#include <cstdlib>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: stack_depth N\n";
    return 2;
  }
  const int n = std::atoi(argv[1]);
  if (n < 1) {
    std::cerr << "stack_depth: N must be a positive count\n";
    return 2;
  }
  Graph g(n);
  for (int v = 0; v + 1 < n; ++v) {
    g.addEdge(v, v + 1);
  }
  std::ostringstream discarded;
  std::streambuf *saved = std::cout.rdbuf(discarded.rdbuf());
  g.DFS(0);
  std::cout.rdbuf(saved);
  std::cout << "ok " << n << "\n";
  return 0;
}
