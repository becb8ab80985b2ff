// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// rankdrain: largest-first and smallest-first priority queues.
//
// Pushes the same ten integers into both kinds of queue and prints each queue
// by draining it: one line per queue, in priority order.

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <queue>
#include <vector>

// Writes the elements of q in priority order, each followed by a space, then a line end; leaves q
// empty. The queue is a heap, not a sorted list: only its top is in place, and each pop brings the
// next value to the top.
template <typename T> void print_queue(T &q) {
  while (!q.empty()) {
    std::cout << q.top() << " ";
    q.pop();
  }
  std::cout << "\n";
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
  // Both queues receive these values in this order; the order does not change the output.
  const std::array data{1, 8, 5, 6, 3, 4, 0, 9, 7, 2};

  std::priority_queue<int> q; // ordered by less: the largest value on top
  for (const int n : data) {
    q.push(n);
  }
  print_queue(q);

  std::priority_queue<int, std::vector<int>, std::greater<int>> q2; // the smallest value on top
  for (const int n : data) {
    q2.push(n);
  }
  print_queue(q2);

  return exit_status("rankdrain");
}
