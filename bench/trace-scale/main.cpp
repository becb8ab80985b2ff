// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// A run that is large on purpose, to measure the recorder and its page: a
// set of 1,000 keys, filled in a mixed order, then walked by iterator until
// the run has about 10,000 steps.
#include <iostream>
#include <set>

int main() {
  std::set<int> keys;
  for (int i = 0; i < 1000; ++i) {
    keys.insert(i * 7919 % 1000);
  }
  long sum = 0;
  for (int round = 0; round < 3; ++round) {
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      sum += *it;
    }
  }
  std::cout << sum << "\n";
  return 0;
}
