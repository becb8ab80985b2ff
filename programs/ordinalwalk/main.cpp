// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// ordinalwalk: an ordered set.
//
// Builds a set of five multiples of ten, prints it in ascending order, then
// finds 30, steps to the element after it and prints that element.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>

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
  std::set<int> mySet;
  std::set<int>::iterator it;

  for (int i = 0; i <= 4; ++i) {
    mySet.insert(i * 10);
  }

  for (it = mySet.begin(); it != mySet.end(); ++it) {
    std::cout << *it << " ";
  }

  // end() is never stepped past nor dereferenced: were 30 missing, or the last
  // element, nothing would follow the line end. Here 30 is followed by 40.
  it = mySet.find(30);
  if (it != mySet.end()) {
    ++it;
  }
  std::cout << std::endl;
  if (it != mySet.end()) {
    std::cout << *it;
  }

  return exit_status("ordinalwalk");
}
