// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT

// Unit tests of rankdrain's print_queue over both kinds of priority queue.

// The program's own entry point is renamed so that GoogleTest's main runs.
#define main rankdrain_main
#include "programs/rankdrain/main.cpp"
#undef main

#include "capture_stdout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using MaxQueue = std::priority_queue<int>;
using MinQueue = std::priority_queue<int, std::vector<int>, std::greater<int>>;

// Returns a queue of type Q holding values, pushed in the given order.
template <typename Q> Q filled(const std::vector<int> &values) {
  Q q;
  for (const int n : values) {
    q.push(n);
  }
  return q;
}

// Returns what print_queue prints for values pushed into a Q, and checks the queue is left empty.
template <typename Q> std::string drained(const std::vector<int> &values) {
  Q q = filled<Q>(values);
  std::string text = printed_by([&] { print_queue(q); });
  EXPECT_TRUE(q.empty()) << "print_queue left " << q.size() << " elements";
  return text;
}

struct DrainCase {
  std::string name;
  std::vector<int> values;
  std::string largest_first;
  std::string smallest_first;
};

// Lets GoogleTest print a failing case readably.
void PrintTo(const DrainCase &c, std::ostream *os) {
  *os << c.name << " (values";
  for (const int n : c.values) {
    *os << " " << n;
  }
  *os << ")";
}

class PrintQueue : public ::testing::TestWithParam<DrainCase> {};

TEST_P(PrintQueue, DrainsLargestFirstQueue) {
  EXPECT_EQ(drained<MaxQueue>(GetParam().values), GetParam().largest_first);
}

TEST_P(PrintQueue, DrainsSmallestFirstQueue) {
  EXPECT_EQ(drained<MinQueue>(GetParam().values), GetParam().smallest_first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintQueue,
    ::testing::Values(
        DrainCase{
            "Scenario", {1, 8, 5, 6, 3, 4, 0, 9, 7, 2}, "9 8 7 6 5 4 3 2 1 0 \n", "0 1 2 3 4 5 6 7 8 9 \n"},
        DrainCase{"EmptyQueuePrintsOnlyTheLineEnd", {}, "\n", "\n"},
        DrainCase{"SingleValue", {7}, "7 \n", "7 \n"},
        DrainCase{"RepeatedValuesPrintAdjacently", {3, 5, 3, 1, 5, 3}, "5 5 3 3 3 1 \n", "1 3 3 3 5 5 \n"},
        DrainCase{"NegativeAndMultiDigitValues", {-12, 100, 0, -3}, "100 0 -3 -12 \n", "-12 -3 0 100 \n"}),
    [](const auto &info) { return info.param.name; });

TEST(PrintQueueDrain, DrainedQueuePrintsOnlyTheLineEndAgain) {
  MaxQueue q = filled<MaxQueue>({4, 2, 9});
  EXPECT_EQ(printed_by([&] {
              print_queue(q);
              print_queue(q);
            }),
            "9 4 2 \n\n");
}

TEST(PrintQueueDrain, InputOrderDoesNotChangeTheLines) {
  std::vector<int> values{1, 8, 5, 6, 3, 4, 0, 9, 7, 2};
  std::mt19937 shuffle_rng(20261222);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(values.begin(), values.end(), shuffle_rng);
    EXPECT_EQ(drained<MaxQueue>(values), "9 8 7 6 5 4 3 2 1 0 \n") << "round " << round;
    EXPECT_EQ(drained<MinQueue>(values), "0 1 2 3 4 5 6 7 8 9 \n") << "round " << round;
  }
}

} // namespace
