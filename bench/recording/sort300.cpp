// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// An insertion sort of 300 ints, as a first course writes it: a run of about
// 97,000 steps, near the 100,000 the recorder takes by default.
#include <iostream>
#include <vector>

int main() {
  std::vector<int> values;
  for (int i = 0; i < 300; ++i) {
    values.push_back(1000 - (i * 6) % 1000);
  }
  for (int i = 1; i < static_cast<int>(values.size()); ++i) {
    int key = values[i];
    int j = i - 1;
    while (j >= 0 && values[j] > key) {
      values[j + 1] = values[j];
      --j;
    }
    values[j + 1] = key;
  }
  for (int v : values) {
    std::cout << v << " ";
  }
  std::cout << "\n";
  return 0;
}
