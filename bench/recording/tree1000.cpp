// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// A search tree of 1,000 nodes of the program's own, then a loop that leaves
// it alone: what a step costs when a large structure does not change.
#include <iostream>
#include <memory>

struct Node {
  int key;
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;
};

// Puts KEY into the tree under SLOT, keeping smaller keys to the left.
void insert(std::unique_ptr<Node> &slot, int key) {
  if (!slot) {
    slot = std::make_unique<Node>(Node{key, nullptr, nullptr});
  } else if (key < slot->key) {
    insert(slot->left, key);
  } else {
    insert(slot->right, key);
  }
}

int main() {
  std::unique_ptr<Node> root;
  for (int i = 0; i < 1000; ++i) {
    insert(root, i * 7919 % 1000);
  }
  long total = 0;
  for (int i = 0; i < 2000; ++i) {
    total += i % 7;
  }
  std::cout << total << "\n";
  return 0;
}
