// The QP callbacks of the SQP techniques: q, its gradient and B = L L'
// from the factor kept in the technique's work record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nlp/nlpstate.h"
#include "nlp/techniques/qp/znlpqpcb.h"

namespace {

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// A QP state of nq = n + 1 variables over the factor L (n = 3).
struct QpCb {
  static constexpr int32_t n = 3, nq = n + 1;
  NlpState s{};
  SqpRecordHead head{};
  std::vector<double> L{2.0, 0.5, 1.5, -1.0, 0.25, 3.0};  // rows of the lower factor
  std::vector<double> hess = std::vector<double>(tri(nq), 7.0), fact = std::vector<double>(tri(nq), 7.0);
  std::vector<double> z{0.3, -1.2, 2.0, 0.8}, g = std::vector<double>(nq), lin{1.0, -2.0, 0.5, -1e6};
  QpCb() {
    s.n = nq;
    s.x = z.data();
    s.grad = g.data();
    s.hessStore = hess.data();
    s.hessFactor = fact.data();
    s.nlcWork1 = lin.data();
    s.quaLinear = 1;
    s.quaConstant = 0.5;
    s.lastStatus = 1.0;
    head.state = &s;
    head.factorSave = L.data();
    s.techRec = &head;
  }
  // B = L L' computed densely.
  double B(int32_t i, int32_t j) const {
    if (i >= n || j >= n) return 0.0;
    double sum = 0.0;
    for (int32_t k = 0; k <= std::min(i, j); ++k) sum += L[tri(i) + k] * L[tri(j) + k];
    return sum;
  }
};

TEST(NlpQpCallbacks, HessianFromTheSavedFactor) {
  QpCb c;
  EXPECT_EQ(znlpqphess(&c.s), 0);
  EXPECT_EQ(c.s.lastStatus, 0.0);
  for (int32_t i = 0; i < c.nq; ++i)
    for (int32_t j = 0; j <= i; ++j) EXPECT_NEAR(c.hess[tri(i) + j], c.B(i, j), 1e-15) << i << "," << j;
  // The factor copy: L, then a zero row for xi.
  for (int64_t k = 0; k < tri(c.n); ++k) EXPECT_EQ(c.fact[k], c.L[k]);
  for (int64_t k = tri(c.n); k < tri(c.nq); ++k) EXPECT_EQ(c.fact[k], 0.0);
  // Twice in a row gives the same matrix: it starts from the saved factor.
  const std::vector<double> first = c.hess;
  c.hess.assign(c.hess.size(), -3.0);
  znlpqphess(&c.s);
  EXPECT_EQ(c.hess, first);
  EXPECT_EQ(c.L, (std::vector<double>{2.0, 0.5, 1.5, -1.0, 0.25, 3.0}));
}

TEST(NlpQpCallbacks, GradientAndValueAgreeWithTheHessian) {
  for (int32_t lin : {1, 0}) {
    QpCb c;
    c.s.quaLinear = lin;
    znlpqphess(&c.s);
    const std::vector<double> gh = c.g;
    c.g.assign(c.nq, 99.0);
    EXPECT_EQ(znlpqpgrad(&c.s), 0);
    EXPECT_EQ(c.g, gh);
    for (int32_t i = 0; i < c.nq; ++i) {
      double want = lin != 0 ? c.lin[i] : 0.0;
      for (int32_t j = 0; j < c.nq; ++j) want += c.B(i, j) * c.z[j];
      EXPECT_NEAR(c.g[i], want, 1e-13) << i;
    }
    // xi's element is the linear part alone.
    EXPECT_EQ(c.g[c.n], lin != 0 ? -1e6 : 0.0);
    double q = c.s.quaConstant;
    for (int32_t i = 0; i < c.nq; ++i) {
      if (lin != 0) q += c.lin[i] * c.z[i];
      for (int32_t j = 0; j < c.nq; ++j) q += 0.5 * c.z[i] * c.B(i, j) * c.z[j];
    }
    c.s.lastStatus = 1.0;
    EXPECT_EQ(znlpqpfun(&c.s), 0);
    EXPECT_NEAR(c.s.f, q, 1e-9);
    EXPECT_EQ(c.s.lastStatus, 0.0);
  }
}

}  // namespace
