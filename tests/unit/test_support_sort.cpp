// zsortuniq and zmisscmp: distinct values in order, first occurrences kept,
// missing values first.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "support/numeric/zmissing.h"
#include "support/numeric/zsort.h"

namespace {

std::vector<int32_t> listOf(int32_t head, const std::vector<int32_t>& links) {
  std::vector<int32_t> out;
  for (int32_t p = head; p >= 0 && out.size() <= links.size(); p = links[static_cast<size_t>(p)]) {
    out.push_back(p);
  }
  return out;
}

// Counts the compares the sort makes.
int64_t g_compares = 0;
int32_t countingCmp(const void* a, int32_t i, const void* b, int32_t j) {
  ++g_compares;
  return zmisscmp(a, i, b, j);
}

// The expected list: each distinct value at its first position, ascending.
std::vector<int32_t> firstOfEach(const std::vector<double>& data) {
  struct Less {
    bool operator()(double a, double b) const { return zmisscmp(&a, 0, &b, 0) < 0; }
  };
  std::map<double, int32_t, Less> first;
  for (auto i = static_cast<int32_t>(data.size()) - 1; i >= 0; --i) first[data[static_cast<size_t>(i)]] = i;
  std::vector<int32_t> want;
  for (const auto& [v, pos] : first) want.push_back(pos);
  return want;
}

// Sorts data with the counting compare; checks the list against the
// expected one and that every dropped position links to -1. Returns the
// number of compares.
int64_t sortAndCheck(const std::vector<double>& data, const char* what) {
  auto n = static_cast<int32_t>(data.size());
  std::vector<int32_t> links(data.size(), 77);
  int32_t head = -5;
  g_compares = 0;
  int32_t k = zsortuniq(&countingCmp, data.data(), links.data(), n, &head);
  const std::vector<int32_t> want = firstOfEach(data);
  EXPECT_EQ(k, static_cast<int32_t>(want.size())) << what;
  const std::vector<int32_t> got = listOf(head, links);
  EXPECT_EQ(got, want) << what;
  std::vector<bool> listed(data.size());
  for (int32_t p : got) listed[static_cast<size_t>(p)] = true;
  for (size_t p = 0; p < data.size(); ++p) {
    if (!listed[p]) {
      EXPECT_EQ(links[p], -1) << what << ": dropped position " << p;
    }
  }
  return g_compares;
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
    const std::vector<int32_t> want = firstOfEach(data);

    std::vector<int32_t> links(static_cast<size_t>(n));
    int32_t head = -5;
    int32_t k = zsortuniq(&zmisscmp, data.data(), links.data(), n, &head);
    EXPECT_EQ(k, static_cast<int32_t>(want.size())) << n;
    EXPECT_EQ(listOf(head, links), want) << n;
  }
}

TEST(SortUniq, SortedInputTakesOnePass) {
  // Ascending input is one run: n - 1 compares and no merge, with or
  // without repeated values.
  const int32_t n = 1000000;
  std::vector<double> up(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) up[static_cast<size_t>(i)] = i;
  EXPECT_EQ(sortAndCheck(up, "ascending"), n - 1);
  std::vector<double> steps(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) steps[static_cast<size_t>(i)] = i / 3;
  EXPECT_EQ(sortAndCheck(steps, "ascending with repeats"), n - 1);
}

TEST(SortUniq, RunsBoundTheCompares) {
  // r ascending runs cost at most n (log2 r + 1) compares: a few elements
  // out of place cost a few passes, not log2 n of them.
  const int32_t n = 1 << 16;
  std::vector<double> nearly(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) nearly[static_cast<size_t>(i)] = i;
  for (int32_t i = 1; i < 8; ++i) std::swap(nearly[static_cast<size_t>(i * 8191)], nearly[static_cast<size_t>(i * 8191 + 1)]);
  EXPECT_LE(sortAndCheck(nearly, "seven swaps"), 5LL * n);
  std::vector<double> down(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) down[static_cast<size_t>(i)] = n - i;
  EXPECT_LE(sortAndCheck(down, "descending"), 17LL * n);
  // Blocks that are each ascending and overlap in value: ties across runs
  // keep the earliest element.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> len(1, 40), value(0, 300);
  std::vector<double> blocks;
  while (blocks.size() < 5000) {
    std::vector<double> b(static_cast<size_t>(len(gen)));
    for (double& v : b) v = value(gen);
    std::sort(b.begin(), b.end());
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  sortAndCheck(blocks, "overlapping ascending blocks");
  std::vector<double> withMissing = {3, zmissval(), 1, std::nan(""), 1, 2, -HUGE_VAL, 2, 0};
  sortAndCheck(withMissing, "missing values");
}

// Doubles at the edges of zmisscmp's order: every kind of missing value,
// NaNs of both signs, quiet and signalling, both infinities, both zeros,
// subnormals and the largest magnitudes.
std::vector<double> edgeValues() {
  std::vector<double> v;
  for (uint16_t letter : {'.', '_', 'A', 'M', 'Z'}) v.push_back(zmissingfor(letter));
  for (uint64_t bits : {0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF0000000000001ull, 0xFFF0000000000001ull,
                        0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x0000000000000000ull, 0x8000000000000000ull,
                        0x0000000000000001ull, 0x8000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull,
                        0xFFEFFFFFFFFFFFFFull}) {
    v.push_back(std::bit_cast<double>(bits));
  }
  for (double d : {1.0, -1.0, 0.5, -0.5, 1e-300, -1e-300, 3.0, 1e300}) v.push_back(d);
  return v;
}

TEST(MissCmp, KeysOrderAsTheCompare) {
  const std::vector<double> v = edgeValues();
  for (size_t i = 0; i < v.size(); ++i) {
    for (size_t j = 0; j < v.size(); ++j) {
      uint64_t ki = zmisskey(v[i]);
      uint64_t kj = zmisskey(v[j]);
      int32_t byKey = ki < kj ? -1 : (ki > kj ? 1 : 0);
      EXPECT_EQ(byKey, zmisscmp(v.data(), static_cast<int32_t>(i), v.data(), static_cast<int32_t>(j)))
          << std::bit_cast<uint64_t>(v[i]) << " vs " << std::bit_cast<uint64_t>(v[j]);
    }
  }
}

// zsortuniqnum against zsortuniq with zmisscmp: the same links in every
// entry, head and count; the listed keys and positions in list order;
// same[] names each value's first occurrence.
void numericMatchesCallback(const std::vector<double>& data, const char* what) {
  auto n = static_cast<int32_t>(data.size());
  std::vector<int32_t> want(data.size(), 55);
  std::vector<int32_t> got(data.size(), 66);
  std::vector<int32_t> same(data.size(), 77);
  std::vector<uint64_t> keys(data.size(), 88);
  std::vector<int32_t> pos(data.size(), 99);
  std::vector<uint64_t> aside(static_cast<size_t>(zsortuniqnumaside(n) / 8) + 1);
  int32_t wantHead = 9;
  int32_t gotHead = 8;
  int32_t k = zsortuniq(&zmisscmp, data.data(), want.data(), n, &wantHead);
  ASSERT_EQ(zsortuniqnum(data.data(), n, keys.data(), pos.data(), aside.data(), got.data(), &gotHead, same.data()), k)
      << what;
  EXPECT_EQ(gotHead, wantHead) << what;
  EXPECT_EQ(got, want) << what;
  std::vector<int32_t> first(data.size());
  for (int32_t p = 0; p < n; ++p) {
    first[static_cast<size_t>(p)] = p;
    for (int32_t q = 0; q < p; ++q) {
      if (zmisscmp(data.data(), q, data.data(), p) == 0) {
        first[static_cast<size_t>(p)] = q;
        break;
      }
    }
  }
  EXPECT_EQ(same, first) << what;
  int32_t t = 0;
  for (int32_t p = wantHead; p >= 0 && t < k; p = want[static_cast<size_t>(p)], ++t) {
    EXPECT_EQ(pos[static_cast<size_t>(t)], p) << what << " list entry " << t;
    EXPECT_EQ(keys[static_cast<size_t>(t)], zmisskey(data[static_cast<size_t>(p)])) << what << " list entry " << t;
  }
  // Without links or same the list arrays are the same.
  std::vector<int32_t> pos2(data.size(), 11);
  EXPECT_EQ(zsortuniqnum(data.data(), n, keys.data(), pos2.data(), aside.data(), nullptr, nullptr, nullptr), k)
      << what;
  EXPECT_TRUE(std::equal(pos2.begin(), pos2.begin() + k, pos.begin())) << what;
}

TEST(SortUniq, NumericKeysGiveTheCallbackSortsList) {
  const std::vector<double> edges = edgeValues();
  numericMatchesCallback({}, "empty");
  numericMatchesCallback({2.5}, "one");
  numericMatchesCallback(edges, "edge values in order");
  std::vector<double> back(edges.rbegin(), edges.rend());
  numericMatchesCallback(back, "edge values reversed");
  std::mt19937 gen(17);
  for (int n : {2, 3, 31, 500, 2000}) {
    // Draws from the edge values and a few numbers: many ties, across runs
    // and inside them, special values of every kind equal.
    std::uniform_int_distribution<size_t> pick(0, edges.size() - 1);
    std::vector<double> draws(static_cast<size_t>(n));
    for (double& d : draws) d = edges[pick(gen)];
    numericMatchesCallback(draws, "draws");
    std::vector<double> sorted = draws;
    std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return zmisscmp(&a, 0, &b, 0) < 0; });
    numericMatchesCallback(sorted, "sorted draws");
    std::uniform_int_distribution<int> value(0, n);
    std::vector<double> spread(static_cast<size_t>(n));
    for (double& d : spread) d = value(gen) * 0.25 - n / 8.0;
    numericMatchesCallback(spread, "numbers with repeats");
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
