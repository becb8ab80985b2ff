// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// An insertion sort of 40 ints, as a first course writes it: the run whose
// recording is measured against a plain build and run of the same source.
#include <iostream>
#include <vector>

int main() {
  std::vector<int> values;
  for (int i = 0; i < 40; ++i) {
    values.push_back((i * 37 + 11) % 101);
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
