// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

#ifndef DEMOS_SUPPORT_CAPTURE_STDOUT_H
#define DEMOS_SUPPORT_CAPTURE_STDOUT_H

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

// Sends everything written to std::cout into a string while the guard lives,
// and gives std::cout its own buffer back when it goes, even if a test fails.
class CaptureStdout {
public:
  CaptureStdout() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(saved_); }
  CaptureStdout(const CaptureStdout &) = delete;
  CaptureStdout &operator=(const CaptureStdout &) = delete;
  CaptureStdout(CaptureStdout &&) = delete;
  CaptureStdout &operator=(CaptureStdout &&) = delete;

  // Returns everything written to std::cout so far.
  std::string str() const { return captured_.str(); }

private:
  std::ostringstream captured_;
  std::streambuf *saved_;
};

// Returns what fn writes to std::cout.
template <typename Fn> std::string printed_by(Fn fn) {
  const CaptureStdout capture;
  fn();
  return capture.str();
}

#endif
