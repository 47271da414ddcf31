// Orthogonalization against stored vectors: the projection, coefficients
// and norm against dense arithmetic, the vector in the span replaced by
// the least represented coordinate, the zero and short cases, and the work
// file store giving what the memory store gives when vectors are longer
// than the part used.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ds_fixture.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/znlporth.h"
#include "nlp_dense.h"

using namespace nlpdense;

namespace {

// k orthonormal vectors of length m, spaced s apart (entries past m are
// noise the routine must not read as part of them).
std::vector<double> store(std::mt19937_64& rng, int m, int k, int s) {
  const Mat q = randomOrthonormal(rng, m);
  std::vector<double> st(static_cast<size_t>(s) * k, 123.0);
  for (int l = 0; l < k; ++l) {
    for (int i = 0; i < m; ++i) st[static_cast<size_t>(l) * s + i] = q(i, l);
  }
  return st;
}

struct Out {
  int32_t rc;
  double norm;
  std::vector<double> x, r;
};

Out run(void* st, bool file, int m, int k, int s, std::vector<double> x) {
  Out o{0, -1, std::move(x), std::vector<double>(k > 0 ? k : 1, -5.0)};
  std::vector<double> work(m), buffer(s);
  o.rc = znlporthstored(file ? 1 : 0, m, k, s, 1, 1, st, o.x.data(), o.r.data(), &o.norm, work.data(), buffer.data());
  return o;
}

TEST(NlpOrth, ProjectsOutTheStoreAndNormalizes) {
  std::mt19937_64 rng(51);
  const int m = 7, k = 3, s = 9;
  std::vector<double> st = store(rng, m, k, s);
  const std::vector<double> x0 = randomVec(rng, m);
  Out o = run(st.data(), false, m, k, s, x0);
  ASSERT_EQ(o.rc, 0);
  // Dense: r = Q'x, rest = x - Q r.
  std::vector<double> rest = x0;
  for (int l = 0; l < k; ++l) {
    double d = 0;
    for (int i = 0; i < m; ++i) d += st[l * s + i] * x0[i];
    EXPECT_NEAR(o.r[l], d, 1e-15);
    for (int i = 0; i < m; ++i) rest[i] -= d * st[l * s + i];
  }
  double nrm = 0;
  for (double e : rest) nrm += e * e;
  nrm = std::sqrt(nrm);
  EXPECT_NEAR(o.norm, nrm, 1e-15);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(o.x[i], rest[i] / nrm, 1e-14);
}

TEST(NlpOrth, EdgeCases) {
  std::mt19937_64 rng(52);
  // k = 0: only normalized.
  Out a = run(nullptr, false, 2, 0, 2, {3, 4});
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.norm, 5.0);
  EXPECT_EQ(a.x, (std::vector<double>{0.6, 0.8}));
  // m < k.
  std::vector<double> st = {1, 0, 0, 1, 0, 0};
  Out b = run(st.data(), false, 2, 3, 2, {3, 4});
  EXPECT_EQ(b.rc, -1);
  EXPECT_EQ(b.norm, 0.0);
  EXPECT_EQ(b.x, (std::vector<double>{3, 4}));
  // The zero vector.
  Out c = run(st.data(), false, 2, 1, 2, {0, 0});
  EXPECT_EQ(c.rc, -2);
  EXPECT_EQ(c.norm, 0.0);
  // Already orthogonal: coefficient 0, one sweep.
  std::vector<double> e1 = {1, 0, 0};
  Out d = run(e1.data(), false, 3, 1, 3, {0, 0, 2});
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.r[0], 0.0);
  EXPECT_EQ(d.norm, 2.0);
  EXPECT_EQ(d.x, (std::vector<double>{0, 0, 1}));
  // Exactly in the span of e0 and (e1 + e2)/sqrt(2): coordinates 1 and 2
  // are the least represented (1/2 each), the last of them replaces x at
  // zero length and is made orthogonal; the norm says dependent.
  const double h = std::sqrt(0.5);
  std::vector<double> two = {1, 0, 0, 0, h, h};
  Out f = run(two.data(), false, 3, 2, 3, {2, 0, 0});
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.norm, 0.0);
  EXPECT_EQ(f.r[0], 2.0);
  EXPECT_NEAR(f.x[0], 0.0, 1e-15);
  EXPECT_NEAR(f.x[1], -0.5, 1e-15);
  EXPECT_NEAR(f.x[2], 0.5, 1e-15);
}

class NlpOrthFile : public DsEngine {};

TEST_F(NlpOrthFile, AWorkFileStoreGivesTheMemoryResults) {
  std::mt19937_64 rng(53);
  const int m = 6, k = 4, s = 10;  // vectors of 10 doubles, 6 used
  std::vector<double> st = store(rng, m, k, s);
  void* file = nullptr;
  znlpwfopen(&file);
  ASSERT_NE(file, nullptr);
  znlpwfwrite(file, st.data(), static_cast<int64_t>(st.size()) * 8);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<double> x0 = randomVec(rng, m);
    if (trial == 2) {  // in the span: the completion reads the store once more
      x0.assign(m, 0.0);
      for (int i = 0; i < m; ++i) x0[i] = st[i] + 2 * st[s + i];
    }
    const Out mem = run(st.data(), false, m, k, s, x0);
    const Out fil = run(file, true, m, k, s, x0);
    EXPECT_EQ(fil.rc, mem.rc);
    EXPECT_EQ(fil.norm, mem.norm);
    EXPECT_EQ(fil.x, mem.x);
    EXPECT_EQ(fil.r, mem.r);
  }
  znlpwfclose(&file);
}

}  // namespace
