// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// orderedtrail: depth-first traversal of a directed graph whose neighbours are
// held in ordered sets.
//
// Runs the traversal of listtrail on the same edges, but every neighbour is
// stored once and neighbours are followed in ascending order, whatever the
// order in which the edges were added.

#include <cassert>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>

// A directed graph over the vertices 0 to V - 1, one ordered neighbour set per
// vertex. Owning the array through unique_ptr releases it with the graph and
// makes copying a compile error.
class Graph {
  int V;                                // Number of vertices.
  std::unique_ptr<std::set<int>[]> adj; // adj[v]: heads of the edges (v, w), each once, ascending.

  // Marks and prints v, then visits each unvisited neighbour of v, smallest first.
  void DFSUtil(int v, bool visited[]);

public:
  // Creates a graph with V vertices and no edges. Requires V >= 0.
  explicit Graph(int V);

  // Adds the directed edge (v, w); adding it again changes nothing. Requires 0 <= v, w < V.
  void addEdge(int v, int w);

  // Prints every vertex reachable from v in depth-first pre-order, each followed by a space.
  // Requires 0 <= v < V.
  void DFS(int v);
};

Graph::Graph(int V) : V(V) {
  assert(V >= 0 && "vertex count must not be negative");
  adj = std::make_unique<std::set<int>[]>(V);
}

void Graph::addEdge(int v, int w) {
  assert(0 <= v && v < V && "tail vertex out of range");
  assert(0 <= w && w < V && "head vertex out of range");
  adj[v].insert(w);
}

void Graph::DFSUtil(int v, bool visited[]) {
  visited[v] = true;
  std::cout << v << " ";
  // A neighbour already marked is skipped: one still on the stack (a way back to a vertex whose visit
  // is not over, or v itself through a self-loop), or one whose traversal finished earlier. In the
  // graph of main every neighbour skipped is still on the stack.
  for (const int w : adj[v]) {
    if (!visited[w]) {
      DFSUtil(w, visited);
    }
  }
}

void Graph::DFS(int v) {
  assert(0 <= v && v < V && "start vertex out of range");
  // The flags of this traversal alone, value-initialised: every vertex starts unvisited.
  const auto visited = std::make_unique<bool[]>(V);
  DFSUtil(v, visited.get());
}

// Returns the exit status: 0 when standard output took every byte written to
// it, otherwise 1 after naming the program and the error on standard error.
int exit_status(const char *program) {
  if (std::cout.flush()) {
    return 0;
  }
  std::cerr << program << ": write error: " << std::strerror(errno) << '\n';
  return 1;
}

int main() {
  Graph g(4);
  g.addEdge(0, 1);
  g.addEdge(0, 2);
  g.addEdge(1, 2);
  g.addEdge(2, 0);
  g.addEdge(2, 3);
  g.addEdge(3, 3);

  std::cout << "Following is Depth First Traversal (starting from vertex 2) \n";
  g.DFS(2);

  return exit_status("orderedtrail");
}
