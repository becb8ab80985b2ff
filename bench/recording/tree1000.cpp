// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// A red-black tree of 1,000 nodes (a std::set), then a loop that leaves it
// alone: what a step costs when a large container does not change.
#include <iostream>
#include <set>

int main() {
  std::set<int> keys;
  for (int i = 0; i < 1000; ++i) {
    keys.insert(i * 7919 % 1000);
  }
  long total = 0;
  for (int i = 0; i < 3000; ++i) {
    total += i % 7;
  }
  std::cout << keys.size() << " " << total << "\n";
  return 0;
}
