// zsortuniq and zmisscmp: distinct values in order, first occurrences kept,
// missing values first.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "support/zmissing.h"
#include "support/zsort.h"

namespace {

std::vector<int32_t> listOf(int32_t head, const std::vector<int32_t>& links) {
  std::vector<int32_t> out;
  for (int32_t p = head; p >= 0 && out.size() <= links.size(); p = links[static_cast<size_t>(p)]) {
    out.push_back(p);
  }
  return out;
}

TEST(SortUniq, SmallCases) {
  struct Case {
    std::vector<double> data;
    std::vector<int32_t> list;  // positions in list order
  };
  const double miss = zmissval();
  const Case cases[] = {
      {{3, 1, 3, 2}, {1, 3, 0}},
      {{5}, {0}},
      {{2, 2, 2}, {0}},
      {{4, 3, 2, 1}, {3, 2, 1, 0}},
      {{1, miss, 0, HUGE_VAL, -1}, {1, 4, 2, 0}},  // missing values (and +inf) first, equal
      {{-0.0, 0.0}, {0}},
  };
  for (const Case& c : cases) {
    auto n = static_cast<int32_t>(c.data.size());
    std::vector<int32_t> links(c.data.size(), 99);
    int32_t head = 99;
    int32_t k = zsortuniq(&zmisscmp, c.data.data(), links.data(), n, &head);
    EXPECT_EQ(k, static_cast<int32_t>(c.list.size()));
    EXPECT_EQ(listOf(head, links), c.list);
  }
  int32_t head = 99;
  EXPECT_EQ(zsortuniq(&zmisscmp, nullptr, nullptr, 0, &head), 0);
  EXPECT_EQ(head, -1);
}

TEST(SortUniq, MatchesStableSortWithManyDuplicates) {
  std::mt19937 gen(3);
  for (int n : {2, 3, 17, 256, 1000, 4099}) {
    std::uniform_int_distribution<int> value(0, n / 3 + 1);
    std::vector<double> data(static_cast<size_t>(n));
    for (double& d : data) d = value(gen);
    // Expected: each distinct value at its first position, ascending.
    std::map<double, int32_t> first;
    for (int i = n - 1; i >= 0; --i) first[data[static_cast<size_t>(i)]] = i;
    std::vector<int32_t> want;
    for (const auto& [v, pos] : first) want.push_back(pos);

    std::vector<int32_t> links(static_cast<size_t>(n));
    int32_t head = -5;
    int32_t k = zsortuniq(&zmisscmp, data.data(), links.data(), n, &head);
    EXPECT_EQ(k, static_cast<int32_t>(want.size())) << n;
    EXPECT_EQ(listOf(head, links), want) << n;
  }
}

TEST(MissCmp, Order) {
  const double miss = zmissval();
  const double nan = std::nan("");
  const double a[] = {1.0, miss, nan, -HUGE_VAL, 2.0, -1e300};
  struct Case {
    int i, j, want;
  };
  const Case cases[] = {
      {0, 4, -1}, {4, 0, 1}, {0, 0, 0},
      {1, 5, -1}, {5, 1, 1},   // missing below every number
      {1, 2, 0},  {2, 3, 0},   // all missing values are equal
      {3, 5, -1},              // -inf counts as missing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zmisscmp(a, c.i, a, c.j), c.want) << c.i << " vs " << c.j;
  }
  const double b[] = {1.0};
  EXPECT_EQ(zmisscmp(a, 4, b, 0), 1) << "elements of two arrays";
}

}  // namespace
