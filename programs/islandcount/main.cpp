// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// islandcount: connected components of an undirected graph.
//
// Builds a graph of five vertices and prints each connected component on a
// line of its own: the vertices that a depth-first traversal started at the
// component's smallest vertex reaches, in the order it reaches them.

#include <cassert>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>

// An undirected graph over the vertices 0 to V - 1; an edge between v and w is
// held twice, as w in v's list and v in w's list. Owning the array through
// unique_ptr releases it with the graph and makes copying a compile error.
class Graph {
  int V;                                 // Number of vertices.
  std::unique_ptr<std::list<int>[]> adj; // adj[v]: the other end of every edge at v, in insertion order.

  // Marks and prints v, then visits each unvisited neighbour of v, front to back.
  void DFSUtil(int v, bool visited[]);

public:
  // Creates a graph with V vertices and no edges. Requires V >= 0.
  explicit Graph(int V);

  // Adds the undirected edge between v and w. Requires 0 <= v, w < V.
  void addEdge(int v, int w);

  // Prints every component on a line of its own, in ascending order of its
  // smallest vertex; each vertex is followed by a space.
  void connectedComponents();
};

Graph::Graph(int V) : V(V) {
  assert(V >= 0 && "vertex count must not be negative");
  adj = std::make_unique<std::list<int>[]>(V);
}

void Graph::addEdge(int v, int w) {
  assert(0 <= v && v < V && "first end out of range");
  assert(0 <= w && w < V && "second end out of range");
  adj[v].push_back(w);
  adj[w].push_back(v);
}

void Graph::DFSUtil(int v, bool visited[]) {
  visited[v] = true;
  std::cout << v << " ";
  // A neighbour already marked is skipped: one still on the stack (such as the vertex that v was reached
  // from, since each edge is stored at both ends), or one whose traversal finished earlier. In the graph
  // of main every neighbour skipped is the vertex that v was reached from.
  for (const int w : adj[v]) {
    if (!visited[w]) {
      DFSUtil(w, visited);
    }
  }
}

void Graph::connectedComponents() {
  // Shared by every traversal of this call, value-initialised: all unvisited.
  const auto visited = std::make_unique<bool[]>(V);
  // A vertex that no earlier traversal reached is the smallest of a new component.
  for (int v = 0; v < V; ++v) {
    if (!visited[v]) {
      DFSUtil(v, visited.get());
      std::cout << "\n";
    }
  }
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
  Graph g(5);
  g.addEdge(1, 0);
  g.addEdge(2, 3);
  g.addEdge(3, 4);

  std::cout << "Following are connected components \n";
  g.connectedComponents();

  return exit_status("islandcount");
}
