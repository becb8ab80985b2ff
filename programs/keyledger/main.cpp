// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// keyledger: an ordered map from strings to integers.
//
// Fills the map by inserting ready pairs and by assigning through the
// subscript, prints its size, looks up two keys and lists every entry in
// ascending key order (byte-wise: "B" < "a" < "ab" < "b").

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <utility>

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
  std::map<std::string, int> m;
  std::map<std::string, int>::iterator it;

  // insert keeps the value already stored under a key; none of these collide.
  m.insert(std::make_pair("a", 1));
  m.insert(std::make_pair("b", 2));
  m.insert(std::make_pair("c", 3));
  m.insert(std::make_pair("d", 4));
  m.insert(std::make_pair("e", 5));
  // The subscript creates the missing entry "f" with the value 0; the assignment stores 6.
  m["f"] = 6;

  if (!m.empty()) {
    std::cout << "m size : " << m.size() << "\n";
  }

  // find returns end() for a missing key, which must not be dereferenced: such
  // a key would print "not found" as its value. Both keys here were inserted.
  for (const std::string key : {"a", "b"}) {
    it = m.find(key);
    std::cout << key << " : ";
    if (it != m.end()) {
      std::cout << it->second;
    } else {
      std::cout << "not found";
    }
    std::cout << "\n";
  }

  std::cout << "traverse"
            << "\n";
  for (it = m.begin(); it != m.end(); ++it) {
    std::cout << "key : " << it->first << " "
              << "value : " << it->second << "\n";
  }

  return exit_status("keyledger");
}
