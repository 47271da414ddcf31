// The range-space active set under additions, drops and releases: after
// every call the invariants are checked numerically (orthonormal rows over
// the free positions, R reproducing the transformed rows, cf = Q d, y
// orthogonal to the rows, the lists and counts); random sequences for each
// factor kind, in memory and in the scratch file, give the same bits, and
// a rebuild from scratch gives the same R and d up to signs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "host/hkcall.h"
#include "host/hkfile.h"
#include "platform/kernel/components.h"
#include "host/unwind.h"
#include "host_fixture.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/constraints/rangespace/rangekern.h"
#include "nlp/constraints/rangespace/rangespace.h"
#include "nlp/constraints/rangespace/znlpactfact2.h"
#include "nlp_rangestate.h"

namespace {

int64_t tri(int64_t m) { return m * (m + 1) / 2; }

enum Kind { NONE, DIAG, DENSE };

// A state with a fixed positive definite Hessian H behind the factor: the
// factor follows activeIdx (the Hessian callback refactors it in the
// current order, as the rebuild asks for).
struct Fixture {
  RangeState r;
  Kind kind;
  std::vector<double> H;       // dense n x n
  std::vector<double> factor;  // packed rows, or diagonal
  explicit Fixture(int32_t n, Kind k) : r(n), kind(k) {
    r.s.hasBounds = 1;
    r.s.hessKind = k == DIAG ? HESS_DIAG : HESS_PACKED;
    factor.assign(k == DIAG ? n : tri(n), 0.0);
    registry()[&r.s] = this;
    r.s.cbHessVec = &Fixture::refactor;
  }
  ~Fixture() { registry().erase(&r.s); }
  static std::map<const NlpState*, Fixture*>& registry() {
    static std::map<const NlpState*, Fixture*> m;
    return m;
  }
  double* L() { return kind == NONE ? nullptr : factor.data(); }
  static int32_t refactor(NlpState* s) {
    registry().at(s)->cholesky();
    return 0;
  }
  // The Cholesky factor of H in activeIdx order.
  void cholesky() {
    const int n = r.s.n;
    if (kind == DIAG) {
      for (int i = 0; i < n; ++i) factor[i] = std::sqrt(H[r.freeList[i] * n + r.freeList[i]]);
      return;
    }
    if (kind == NONE) return;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        double sum = H[r.freeList[i] * n + r.freeList[j]];
        for (int l = 0; l < j; ++l) sum -= factor[tri(i) + l] * factor[tri(j) + l];
        factor[tri(i) + j] = i == j ? std::sqrt(sum) : sum / factor[tri(j) + j];
      }
    }
  }
  void randomHessian(std::mt19937_64& rng) {
    const int n = r.s.n;
    std::normal_distribution<double> z;
    H.assign(static_cast<size_t>(n) * n, 0.0);
    if (kind == DIAG) {
      for (int i = 0; i < n; ++i) H[i * n + i] = 0.5 + std::fabs(z(rng));
    } else {
      std::vector<double> b(static_cast<size_t>(n) * n);
      for (double& e : b) e = z(rng);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          double sum = i == j ? n : 0.0;
          for (int l = 0; l < n; ++l) sum += b[i * n + l] * b[j * n + l];
          H[i * n + j] = sum;
        }
    }
    cholesky();
  }
  // Every row of the slots as the test sees it (from the file when used).
  std::vector<double> slots() {
    const int n = r.s.n, k = r.s.activeCount1;
    std::vector<double> q(static_cast<size_t>(k) * n, 0.0);
    if (r.s.scratchFile == nullptr) {
      std::copy(r.qRows.begin(), r.qRows.begin() + static_cast<int64_t>(k) * n, q.begin());
    } else if (k > 0) {
      EXPECT_EQ(hkWorkFileRewind(r.s.scratchFile), 0);
      EXPECT_EQ(hkWorkFileRead(r.s.scratchFile, q.data(), 8 * int64_t{k} * n), 0);
    }
    return q;
  }
};

// L^-1 v over the m free positions, by the test's own substitution.
void transform(Fixture& f, std::vector<double>& t, int m) {
  if (f.kind == NONE) return;
  if (f.kind == DIAG) {
    for (int i = 0; i < m; ++i) t[i] /= f.factor[i];
    return;
  }
  for (int i = 0; i < m; ++i) {
    double sum = t[i];
    for (int l = 0; l < i; ++l) sum -= f.factor[tri(i) + l] * t[l];
    t[i] = sum / f.factor[tri(i) + i];
  }
}

// The invariants of the factorization; gradient checks d = L^-1 g_F when
// the pending steps were never taken (every alpha 0).
void checkInvariants(Fixture& f, bool dIsGradient = false) {
  NlpState& s = f.r.s;
  const int n = s.n, nBc = s.activeCount2, m = n - nBc, k = s.activeCount1;
  ASSERT_GE(m, 0);
  ASSERT_LE(k, m);
  std::vector<int> seen(n, 0);
  int parkedBounds = 0;
  for (int p = 0; p < n; ++p) {
    const int v = f.r.freeList[p];
    ASSERT_TRUE(v >= 0 && v < n);
    ++seen[v];
    if (p >= m) {
      EXPECT_NE(f.r.flags[v], 0) << "held position " << p;
    } else if (f.r.flags[v] != 0) {
      ++parkedBounds;
    }
  }
  for (int v = 0; v < n; ++v) ASSERT_EQ(seen[v], 1) << "variable " << v;
  EXPECT_EQ(parkedBounds, s.nDepBc);
  std::set<int> rows;
  int nlc = 0;
  for (int i = 0; i < k + s.nDepCon; ++i) {
    EXPECT_TRUE(rows.insert(f.r.actList[i]).second) << "row listed twice: " << f.r.actList[i];
    if (i < k && f.r.actList[i] >= s.nLinear) ++nlc;
  }
  EXPECT_LE(nlc, s.nActiveNlc);  // counts acceptances: a drop leaves it
  const std::vector<double> q = f.slots();
  const auto Q = [&](int i, int l) { return q[static_cast<size_t>(i) * n + l]; };
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      double dot = 0;
      for (int l = 0; l < m; ++l) dot += Q(i, l) * Q(j, l);
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-10) << "rows " << i << ", " << j;
    }
  for (int j = 0; j < k; ++j) {
    std::vector<double> t(m);
    const auto& a = f.r.table[f.r.actList[j]];
    for (int l = 0; l < m; ++l) t[l] = a[f.r.freeList[l]];
    transform(f, t, m);
    double scale = 1.0;
    for (double e : t) scale = std::fmax(scale, std::fabs(e));
    for (int l = 0; l < m; ++l) {
      double sum = 0;
      for (int i = 0; i <= j; ++i) sum += f.r.rFactor[tri(j) + i] * Q(i, l);
      EXPECT_NEAR(sum, t[l], 1e-9 * scale) << "row " << j << " position " << l;
    }
  }
  const double* d = f.r.d();
  const double* cf = f.r.cf();
  const double* y = f.r.y();
  double dScale = 1.0, yScale = 1.0;
  for (int l = 0; l < m; ++l) {
    dScale = std::fmax(dScale, std::fabs(d[l]));
    yScale = std::fmax(yScale, std::fabs(y[l]));
    ASSERT_TRUE(std::isfinite(d[l]) && std::isfinite(y[l]));
  }
  for (int i = 0; i < k; ++i) {
    double qd = 0, qy = 0;
    for (int l = 0; l < m; ++l) {
      qd += Q(i, l) * d[l];
      qy += Q(i, l) * y[l];
    }
    EXPECT_NEAR(cf[i], qd, 1e-9 * dScale) << "cf " << i;
    EXPECT_NEAR(qy, 0.0, 1e-9 * yScale) << "y against row " << i;
  }
  if (dIsGradient) {
    std::vector<double> t(m);
    for (int l = 0; l < m; ++l) t[l] = f.r.grad[f.r.freeList[l]];
    transform(f, t, m);
    for (int l = 0; l < m; ++l) EXPECT_NEAR(d[l], t[l], 1e-9 * dScale) << "d " << l;
  }
}

class RangeSpace : public HostStep {};

// Random rows, rows that repeat others and a Hessian; rows at and after
// nLin stand for linearized nonlinear constraints.
void randomProblem(Fixture& f, std::mt19937_64& rng, int nRows, bool repeats = true) {
  const int n = f.r.s.n;
  std::normal_distribution<double> z;
  std::vector<std::vector<double>> a(nRows, std::vector<double>(n));
  for (int i = 0; i < nRows; ++i) {
    if (repeats && i > 2 && i % 5 == 0) {
      // A combination of two earlier rows: dependent once both are in.
      for (int l = 0; l < n; ++l) a[i][l] = a[i - 1][l] - 2.0 * a[i - 3][l];
    } else {
      for (int l = 0; l < n; ++l) a[i][l] = z(rng);
    }
  }
  f.r.rows(a, std::vector<double>(nRows, 0.0), nRows - nRows / 4, 0);
  f.r.s.hasBounds = 1;
  for (int l = 0; l < n; ++l) f.r.grad[l] = z(rng);
  f.randomHessian(rng);
}

// One random call: add a row or a bound, drop a row or release a bound.
void randomCall(Fixture& f, std::mt19937_64& rng, bool zeroAlpha) {
  NlpState& s = f.r.s;
  const int n = s.n, m = n - s.activeCount2, k = s.activeCount1;
  const double alphas[] = {0.0, 1.0, 0.375};
  const double alpha = zeroAlpha ? 0.0 : alphas[rng() % 3];
  switch (rng() % 4) {
    case 0: {
      std::vector<int> cand;
      for (int i = 0; i < static_cast<int>(f.r.table.size()); ++i) {
        bool listed = false;
        for (int p = 0; p < k + s.nDepCon; ++p) listed = listed || f.r.actList[p] == i;
        if (!listed) cand.push_back(i);
      }
      if (!cand.empty()) znlpdensefact(&s, 0, 0, cand[rng() % cand.size()], alpha, f.L());
      break;
    }
    case 1:
      if (m > 0) {
        const int v = f.r.freeList[rng() % m];
        if (f.r.flags[v] == 0) znlpdensefact(&s, 0, rng() % 2 ? 1 : -1, v, alpha, f.L());
      }
      break;
    case 2:
      if (k > 0) znlpcholsing(&s, 0, static_cast<int32_t>(rng() % k), alpha, f.L());
      break;
    default:
      if (m < n) {
        const int v = f.r.freeList[m + rng() % (n - m)];
        znlpcholsing(&s, f.r.flags[v], v, alpha, f.L());
      }
      break;
  }
}

TEST_F(RangeSpace, RandomSequencesKeepTheInvariantsInMemoryAndInTheFileAlike) {
  for (Kind kind : {NONE, DIAG, DENSE}) {
    for (int n : {2, 3, 7, 16, 40}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " n " << n);
      std::mt19937_64 rng(1000 * n + kind);
      Fixture mem(n, kind), file(n, kind);
      randomProblem(mem, rng, n + n / 2 + 2);
      std::mt19937_64 rng2(1000 * n + kind);
      randomProblem(file, rng2, n + n / 2 + 2);
      znlpwfopen(&file.r.s.scratchFile);
      file.r.s.qRows = nullptr;
      for (Fixture* f : {&mem, &file}) {
        std::vector<double> t(f->r.grad.begin(), f->r.grad.end());
        transform(*f, t, n);
        for (int l = 0; l < n; ++l) {
          f->r.d()[l] = t[l];
          f->r.y()[l] = -t[l];
        }
      }
      const int calls = 6 * n + 10;
      const uint64_t seed = rng();
      std::mt19937_64 ops1(seed), ops2(seed);
      for (int c = 0; c < calls; ++c) {
        randomCall(mem, ops1, false);
        randomCall(file, ops2, false);
        ASSERT_NO_FATAL_FAILURE(checkInvariants(mem));
        ASSERT_NO_FATAL_FAILURE(checkInvariants(file));
        const int k = mem.r.s.activeCount1;
        ASSERT_EQ(mem.r.actList, file.r.actList);
        ASSERT_EQ(mem.r.freeList, file.r.freeList);
        ASSERT_EQ(mem.r.flags, file.r.flags);
        ASSERT_EQ(std::memcmp(mem.r.rFactor.data(), file.r.rFactor.data(), sizeof(double) * tri(k)), 0) << "call " << c;
        ASSERT_EQ(std::memcmp(mem.r.freeWork.data(), file.r.freeWork.data(), sizeof(double) * 3 * n), 0) << "call " << c;
        const std::vector<double> q1 = mem.slots(), q2 = file.slots();
        const int m = n - mem.r.s.activeCount2;
        for (int i = 0; i < k; ++i)
          ASSERT_EQ(std::memcmp(&q1[static_cast<size_t>(i) * n], &q2[static_cast<size_t>(i) * n], sizeof(double) * m), 0);
      }
      znlpwfclose(&file.r.s.scratchFile);
    }
  }
}

TEST_F(RangeSpace, ARebuildFromScratchGivesTheSameFactorUpToSigns) {
  for (Kind kind : {NONE, DIAG, DENSE}) {
    for (int n : {2, 5, 12, 40}) {
      for (bool inFile : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " n " << n << " file " << inFile);
        std::mt19937_64 rng(77 * n + kind);
        Fixture f(n, kind);
        // Without rows that repeat others: a row dependent up to rounding
        // enters with a tiny diagonal, and R is then not determined.
        randomProblem(f, rng, n + 3, false);
        if (inFile) {
          znlpwfopen(&f.r.s.scratchFile);
          f.r.s.qRows = nullptr;
        }
        std::vector<double> t(f.r.grad.begin(), f.r.grad.end());
        transform(f, t, n);
        for (int l = 0; l < n; ++l) {
          f.r.d()[l] = t[l];
          f.r.y()[l] = -t[l];
        }
        for (int c = 0; c < 5 * n; ++c) {
          randomCall(f, rng, true);
          ASSERT_NO_FATAL_FAILURE(checkInvariants(f, true));
        }
        // The rebuild keeps the order of the accepted rows; with no
        // equality rows they enter in that order, as the bounds do.
        const int k = f.r.s.activeCount1;
        if (kind == DENSE) {
          // The updated factor is still one of H over the variables in order.
          double worst = 0;
          for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
              double sum = 0;
              for (int l = 0; l <= j; ++l) sum += f.factor[tri(i) + l] * f.factor[tri(j) + l];
              worst = std::fmax(worst, std::fabs(sum - f.H[f.r.freeList[i] * n + f.r.freeList[j]]));
            }
          EXPECT_LT(worst, 1e-9 * n * n) << "L L' against H";
        }
        const std::vector<double> R(f.r.rFactor.begin(), f.r.rFactor.begin() + tri(k));
        const std::vector<int32_t> rowsBefore(f.r.actList.begin(), f.r.actList.begin() + k);
        const int nBc = f.r.s.activeCount2, parkedBounds = f.r.s.nDepBc;
        znlphessprep(&f.r.s, 0, 0, f.L());
        ASSERT_NO_FATAL_FAILURE(checkInvariants(f, true));
        // Parked bounds come back as held ones, and the rows then differ.
        EXPECT_EQ(f.r.s.activeCount2, nBc == 0 ? 0 : nBc + parkedBounds);
        if (parkedBounds != 0) {
          if (inFile) znlpwfclose(&f.r.s.scratchFile);
          continue;
        }
        ASSERT_EQ(f.r.s.activeCount1, k);
        EXPECT_EQ(std::vector<int32_t>(f.r.actList.begin(), f.r.actList.begin() + k), rowsBefore);
        for (int j = 0; j < k; ++j)
          for (int i = 0; i <= j; ++i)
            EXPECT_NEAR(std::fabs(f.r.rFactor[tri(j) + i]), std::fabs(R[tri(j) + i]), 1e-9 * (1 + std::fabs(R[tri(j) + j])));
        if (inFile) znlpwfclose(&f.r.s.scratchFile);
      }
    }
  }
}

}  // namespace

namespace {

// The whole state that a test-mode call must leave alone.
struct Snapshot {
  std::vector<int32_t> flags, freeList, actList;
  std::vector<double> work;
  int32_t counts[5];
  explicit Snapshot(Fixture& f) {
    const NlpState& s = f.r.s;
    flags = f.r.flags;
    freeList = f.r.freeList;
    actList = f.r.actList;
    work.assign(f.r.freeWork.begin(), f.r.freeWork.begin() + 3 * s.n);
    counts[0] = s.activeCount1;
    counts[1] = s.activeCount2;
    counts[2] = s.nDepCon;
    counts[3] = s.nDepBc;
    counts[4] = s.nActiveNlc;
  }
  bool operator==(const Snapshot& o) const {
    return flags == o.flags && freeList == o.freeList && actList == o.actList && work == o.work &&
           std::memcmp(counts, o.counts, sizeof counts) == 0;
  }
};

TEST_F(RangeSpace, TestModeAnswersWithoutChangingTheState) {
  for (Kind kind : {NONE, DENSE}) {
    std::mt19937_64 rng(5 + kind);
    Fixture f(6, kind);
    randomProblem(f, rng, 9);
    for (int c = 0; c < 14; ++c) randomCall(f, rng, false);
    const NlpState& s = f.r.s;
    const int m = s.n - s.activeCount2;
    const Snapshot before(f);
    const std::vector<double> R(f.r.rFactor.begin(), f.r.rFactor.begin() + tri(s.activeCount1));
    for (int i = 0; i < 9; ++i) {
      Fixture* g = &f;
      const int32_t rc = znlpdensefact(&g->r.s, 1, 0, i, 0.375, f.L());
      EXPECT_TRUE(rc == 0 || rc == 1);
    }
    for (int p = 0; p < m; ++p) znlpdensefact(&f.r.s, 1, 1, f.r.freeList[p], 1.0, f.L());
    EXPECT_TRUE(Snapshot(f) == before);
    EXPECT_EQ(std::vector<double>(f.r.rFactor.begin(), f.r.rFactor.begin() + tri(s.activeCount1)), R);
    checkInvariants(f);
  }
}

TEST_F(RangeSpace, PartsOfTheAdditionAndTheRelease) {
  // Parked rows keep their order behind the accepted ones.
  {
    Fixture f(3, NONE);
    f.r.rows({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}, {}, 6, 0);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 0, 0.0, nullptr), 0);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 1, 0.0, nullptr), 1);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 2, 0.0, nullptr), 1);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 3, 0.0, nullptr), 0);
    EXPECT_EQ(std::vector<int32_t>(f.r.actList.begin(), f.r.actList.begin() + 4), (std::vector<int32_t>{0, 3, 1, 2}));
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 4, 0.0, nullptr), 0);
    // Every direction is taken: a row and a bound are parked; test mode says so.
    EXPECT_EQ(znlpdensefact(&f.r.s, 1, 0, 5, 0.0, nullptr), 1);
    EXPECT_EQ(znlpdensefact(&f.r.s, 1, 1, 0, 0.0, nullptr), 1);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 5, 0.0, nullptr), 1);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, -1, 2, 0.0, nullptr), 1);
    EXPECT_EQ(f.r.s.nDepCon, 3);
    EXPECT_EQ(f.r.s.nDepBc, 1);
    EXPECT_EQ(f.r.flags[2], -1);
    EXPECT_EQ(std::vector<int32_t>(f.r.actList.begin(), f.r.actList.begin() + 6),
              (std::vector<int32_t>{0, 3, 4, 1, 2, 5}));
    checkInvariants(f);
    // The last drop needs no rotation: R and the rows stay, y loses cf q.
    const std::vector<double> R = f.r.rFactor, Q = f.r.qRows;
    const double c2 = f.r.cf()[2];
    std::vector<double> y(f.r.y(), f.r.y() + 3);
    znlpcholsing(&f.r.s, 0, 2, 0.0, nullptr);
    EXPECT_EQ(f.r.rFactor, R);
    EXPECT_EQ(f.r.qRows, Q);
    for (int l = 0; l < 3; ++l) EXPECT_DOUBLE_EQ(f.r.y()[l], y[l] - c2 * Q[6 + l]);
    EXPECT_EQ(std::vector<int32_t>(f.r.actList.begin(), f.r.actList.begin() + 5), (std::vector<int32_t>{0, 3, 1, 2, 5}));
    checkInvariants(f);
  }
  // With no accepted row a bound only takes the step and moves the
  // variable last; its release gives y[m] = -d[m] whatever alpha.
  for (double alpha : {1.0, 0.0, 0.25}) {
    Fixture f(4, NONE);
    f.r.s.hasBounds = 1;
    for (int l = 0; l < 4; ++l) {
      f.r.d()[l] = l + 1.0;
      f.r.y()[l] = 10.0 * (l + 1);
      f.r.grad[l] = 7.0 + l;
    }
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 1, 1, alpha, nullptr), 0);
    EXPECT_EQ(f.r.freeList, (std::vector<int32_t>{0, 2, 3, 1}));
    EXPECT_DOUBLE_EQ(f.r.d()[3], 2.0 + alpha * 20.0);
    EXPECT_DOUBLE_EQ(f.r.y()[3], (1 - alpha) * 20.0 + f.r.d()[3]);
    EXPECT_DOUBLE_EQ(f.r.y()[0], (1 - alpha) * 10.0);
    std::vector<double> yOld(f.r.y(), f.r.y() + 3);
    znlpcholsing(&f.r.s, 1, 1, alpha, nullptr);
    EXPECT_EQ(f.r.s.activeCount2, 0);
    EXPECT_EQ(f.r.flags[1], 0);
    EXPECT_EQ(f.r.freeList[3], 1);
    EXPECT_DOUBLE_EQ(f.r.d()[3], 8.0);
    EXPECT_DOUBLE_EQ(f.r.y()[3], -8.0);
    for (int l = 0; l < 3; ++l) EXPECT_DOUBLE_EQ(f.r.y()[l], alpha == 1.0 ? 0.0 : (1 - alpha) * yOld[l]);
  }
}

TEST_F(RangeSpace, ReleasesByMultiplierSignAndTheirCounters) {
  // The rebuild keeps the held bounds while the equality row has room, the
  // release drops the most negative multiplier (never a fixed variable or
  // an equality row) and techStatus 0 becomes -1.
  Fixture f(4, NONE);
  f.r.rows({{1, 1, 1, 1}}, {0.0}, 1, 1);
  f.r.s.hasBounds = 1;
  f.r.flags = {1, -1, 2, 1};
  f.r.grad = {-1.0, -2.0, -5.0, 3.0};
  f.r.s.activeCount2 = 3;
  f.r.flags[3] = 0;
  f.r.actList[0] = 0;
  f.r.s.activeCount1 = 1;
  znlphessprep(&f.r.s, 0, 0, nullptr);
  EXPECT_EQ(f.r.s.activeCount2, 3);
  EXPECT_EQ(f.r.s.activeCount1, 1);
  EXPECT_EQ(f.r.freeList, (std::vector<int32_t>{3, 0, 1, 2}));
  checkInvariants(f);
  f.r.s.techStatus = 0;
  EXPECT_EQ(znlphessredo(&f.r.s, 0.0, nullptr), 1);
  EXPECT_EQ(f.r.s.techStatus, -1);
  EXPECT_EQ(f.r.s.nReleased, 1);
  EXPECT_EQ(f.r.flags, (std::vector<int32_t>{0, -1, 2, 0}));
  EXPECT_EQ(f.r.s.activeCount1, 1);
  checkInvariants(f);
  // The row's multiplier is now 1 and variable 1's is 1 - g_1: with an
  // infinite release parameter the tolerance is sqrt(n) 1e-8.
  f.r.s.par4 = std::nan("");
  f.r.grad[1] = 1.0 + 1e-8;
  EXPECT_EQ(znlphessredo(&f.r.s, 0.0, nullptr), 0);
  EXPECT_EQ(f.r.s.nReleased, 0);
  f.r.grad[1] = 1.0 + 1e-7;
  EXPECT_EQ(znlphessredo(&f.r.s, 0.0, nullptr), 1);
  EXPECT_EQ(f.r.flags[1], 0);
  EXPECT_EQ(f.r.s.techStatus, 0);
  checkInvariants(f);
}

TEST_F(RangeSpace, AStepAddsWhatItReachedAndTheFirstTakesTheStep) {
  Fixture f(3, NONE);
  f.r.rows({{1, 0, 1}, {0, 1, 1}}, {0.5, 5.0}, 2, 0);
  f.r.bounds({0, -1, -1}, {1e-12, 1, 1});
  f.r.x = {0.0, 1.0, 0.5};
  f.r.s.x = f.r.x.data();
  // The pending step of the unconstrained problem: y = -d.
  for (int l = 0; l < 3; ++l) {
    f.r.d()[l] = l + 1.0;
    f.r.y()[l] = -(l + 1.0);
  }
  EXPECT_EQ(znlphessupd(&f.r.s, 0.5, nullptr), 1);
  // Variable 0 is within both bounds: the upper one wins.
  EXPECT_EQ(f.r.flags[0], -1);
  EXPECT_EQ(f.r.flags[1], -1);
  EXPECT_EQ(f.r.s.activeCount1, 1);
  EXPECT_EQ(f.r.s.techStatus, 3);
  // Only the first addition took half the step: d of variable 2 is 3/2.
  EXPECT_EQ(f.r.freeList, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_DOUBLE_EQ(f.r.d()[0], 1.5);
  EXPECT_DOUBLE_EQ(f.r.y()[0], 0.0);
  checkInvariants(f);
  // Nothing is listed twice.
  EXPECT_EQ(znlphessupd(&f.r.s, 0.0, nullptr), 0);
  EXPECT_EQ(f.r.s.activeCount1 + f.r.s.nDepCon, 1);
}

}  // namespace

namespace {

TEST_F(RangeSpace, ABoundRepeatingAnAcceptedRowIsParkedUnderADenseFactor) {
  // Row x0 >= 1 and the bound x0 >= 1 with L = [1 0; 1 1]: the bound's
  // transformed direction L^-1 e_0 lies in the span of the row.
  for (bool inFile : {false, true}) {
    Fixture f(2, DENSE);
    f.r.rows({{1.0, 0.0}}, {1.0}, 1, 0);
    f.factor = {1.0, 1.0, 1.0};
    if (inFile) {
      znlpwfopen(&f.r.s.scratchFile);
      f.r.s.qRows = nullptr;
    }
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 0, 0.0, f.L()), 0);
    EXPECT_EQ(znlpdensefact(&f.r.s, 1, 1, 0, 0.0, f.L()), 1);
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, 1, 0, 0.0, f.L()), 1);
    EXPECT_EQ(f.r.s.nDepBc, 1);
    EXPECT_EQ(f.r.s.activeCount2, 0);
    EXPECT_EQ(f.r.flags[0], 1);
    // Bound x1 is independent of the row and enters.
    EXPECT_EQ(znlpdensefact(&f.r.s, 0, -1, 1, 0.0, f.L()), 0);
    EXPECT_EQ(f.r.s.activeCount2, 1);
    checkInvariants(f);
    if (inFile) znlpwfclose(&f.r.s.scratchFile);
  }
}

TEST_F(RangeSpace, ABoundLeftDependentByRoundingAfterTheMoveIsParkedInTheNewOrder) {
  // The tolerance sits just under the bound's residual before the move, so
  // the residual recomputed from the rotated rows falls at or below it in
  // about half of the cases: those park the bound, the others accept it.
  int parked = 0, accepted = 0;
  for (uint64_t seed = 0; seed < 200 && (parked < 3 || accepted < 3); ++seed) {
    std::mt19937_64 rng(seed);
    const int n = 6;
    Fixture f(n, DENSE);
    randomProblem(f, rng, 4);
    for (int i = 0; i < 3; ++i) znlpdensefact(&f.r.s, 0, 0, i, 0.0, f.L());
    const int k = f.r.s.activeCount1, m = n - f.r.s.activeCount2;
    const int p = 1, j = f.r.freeList[p];
    // The residual as the dependence test forms it.
    std::vector<double> w(n, 0.0);
    w[p] = 1.0;
    zpacklsolve(m, f.factor.data(), w.data());
    double nu = 0;
    for (int l = 0; l < m; ++l) nu += w[l] * w[l];
    nu = std::sqrt(nu);
    double sigma = 0;
    for (int i = 0; i < k; ++i) {
      double c = 0;
      for (int l = 0; l < m; ++l) c += f.r.qRows[static_cast<size_t>(i) * n + l] * (w[l] / nu);
      sigma += c * c;
    }
    f.r.s.par5 = std::nextafter(1.0 - sigma, 0.0);
    ASSERT_EQ(znlpdensefact(&f.r.s, 1, 1, j, 0.0, f.L()), 0);
    const int32_t rc = znlpdensefact(&f.r.s, 0, 1, j, 0.0, f.L());
    if (rc == 1) {
      ++parked;
      EXPECT_EQ(f.r.s.nDepBc, 1);
      EXPECT_EQ(f.r.s.activeCount2, 0);
      EXPECT_EQ(f.r.flags[j], 1);
      EXPECT_EQ(f.r.freeList[m - 1], j);
    } else {
      ++accepted;
      EXPECT_EQ(f.r.s.activeCount2, 1);
    }
    ASSERT_NO_FATAL_FAILURE(checkInvariants(f));
  }
  EXPECT_GT(parked, 0);
  EXPECT_GT(accepted, 0);
}

TEST_F(RangeSpace, AReleaseOverADroppedPivotLeavesNoInfiniteValues) {
  // Variable 1 is held with one row accepted; its pivot in the factor is
  // exactly 0, as a dropped column leaves it.
  for (Kind kind : {DENSE, DIAG}) {
    for (int rowsIn : {0, 1}) {
      hkOutSink().captureStart();
      Fixture f(2, kind);
      f.r.rows({{1.0, 1.0}}, {0.0}, 1, 0);
      f.factor = kind == DENSE ? std::vector<double>{2.0, 1.0, 0.0} : std::vector<double>{2.0, 0.0};
      f.r.grad = {1.0, 3.0};
      f.r.d()[0] = 0.5;
      EXPECT_EQ(znlpdensefact(&f.r.s, 0, 1, 1, 0.0, f.L()), 0);
      if (rowsIn != 0) {
        EXPECT_EQ(znlpdensefact(&f.r.s, 0, 0, 0, 0.0, f.L()), 0);
      }
      znlpcholsing(&f.r.s, 1, 1, 0.0, f.L());
      EXPECT_EQ(f.r.s.activeCount2, 0);
      for (int l = 0; l < 2; ++l) {
        EXPECT_TRUE(std::isfinite(f.r.d()[l])) << l;
        EXPECT_TRUE(std::isfinite(f.r.y()[l])) << l;
      }
      EXPECT_TRUE(std::isfinite(f.r.cf()[0]));
      EXPECT_EQ(f.r.d()[1], 0.0);
      const std::string text = out();
      EXPECT_EQ(text.rfind("Singular Cholesky decomposition", 0), 0u) << text;
      EXPECT_EQ(text.find("Singular", 1), std::string::npos) << "written once: " << text;
    }
  }
}

int32_t failedWrite(void*, void*, int64_t) { return -7; }

TEST_F(RangeSpace, AFailedScratchFileWriteEndsTheStep) {
  Fixture f(3, NONE);
  f.r.rows({{1.0, 2.0, 0.0}}, {0.0}, 1, 0);
  znlpwfopen(&f.r.s.scratchFile);
  f.r.s.qRows = nullptr;
  const auto real = hkEntry<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE);
  hkSlotSet<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, &failedWrite);
  int32_t code = 0;
  try {
    znlpdensefact(&f.r.s, 0, 0, 0, 0.0, nullptr);
  } catch (const HkStepAbort& e) {
    code = e.endCode();
  }
  hkSlotSet<HkWorkFileIoFn>(HK_FILE_IO, HK_SLOT_WORK_WRITE, real);
  EXPECT_EQ(code, 1020);
  znlpwfclose(&f.r.s.scratchFile);
}

}  // namespace

#include "sparse_fixture.h"

namespace {

// R'R = A_F H_FF^-1 A_F' over the free variables, by LAPACK: the Gram
// matrix of the transformed rows does not depend on the factor's form.
void expectGram(RangeState& r, const std::vector<double>& H) {
  NlpState& s = r.s;
  const int n = s.n, m = n - s.activeCount2, k = s.activeCount1;
  if (k == 0) return;
  std::vector<double> hff(static_cast<size_t>(m) * m), b(static_cast<size_t>(m) * k);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) hff[i * m + j] = H[r.freeList[i] * n + r.freeList[j]];
  for (int c = 0; c < k; ++c)
    for (int i = 0; i < m; ++i) b[c * m + i] = r.table[r.actList[c]][r.freeList[i]];
  const std::vector<double> a = b;
  int info = 0;
  dpotrf_("U", &m, hff.data(), &m, &info);
  ASSERT_EQ(info, 0);
  dpotrs_("U", &m, &k, hff.data(), &m, b.data(), &m, &info);
  for (int c = 0; c < k; ++c)
    for (int e = 0; e <= c; ++e) {
      double g = 0, rr = 0;
      for (int i = 0; i < m; ++i) g += a[c * m + i] * b[e * m + i];
      for (int i = 0; i <= e; ++i) rr += r.rFactor[tri(c) + i] * r.rFactor[tri(e) + i];
      EXPECT_NEAR(rr, g, 1e-9 * (1 + std::fabs(g))) << "Gram " << c << ", " << e;
    }
}

struct SparseRun {
  std::vector<double> R, work;
};

// One sequence of rows, bounds and releases over a sparse factor, checked
// against the Gram matrix after every call.
SparseRun sparseSequence(bool inFile) {
  const int n = 8;
  const sptest::SpMat A = sptest::randomSpd(n, 0.35, 11);
  sptest::SpFactor F = sptest::setUp(A);
  RangeState r(n);
  r.s.hessKind = HESS_SPARSE;
  std::vector<int32_t> hIdx = A.idx, spPos(n), spPerm(n);
  std::vector<double> hVal = A.val;
  for (int i = 0; i < n; ++i) spPos[i] = F.posOf[i];
  EXPECT_EQ(znlpspcholfactm(1, spPos.data(), spPerm.data(), 0, n, 1e-12, A.idx.data(), F.lIdx.data(),
                            F.posOf.data(), A.val.data(), F.lVal.data()),
            0);
  std::mt19937_64 rng(8);
  std::normal_distribution<double> z;
  std::vector<std::vector<double>> rows(5, std::vector<double>(n));
  for (auto& row : rows)
    for (double& e : row) e = z(rng);
  r.rows(rows, std::vector<double>(5, 0.0), 5, 0);
  r.s.hasBounds = 1;
  for (int p = 0; p < n; ++p) r.freeList[p] = F.varAt[p];
  r.s.hessIdx = hIdx.data();
  r.s.hessStore = hVal.data();
  r.s.spOrder = F.posOf.data();
  r.s.spFacStart = F.lIdx.data();
  r.s.spPos = spPos.data();
  r.s.spPerm = spPerm.data();
  std::vector<double> work1(n, 0.0);
  r.s.nlcWork1 = work1.data();
  if (inFile) {
    znlpwfopen(&r.s.scratchFile);
    r.s.qRows = nullptr;
  }
  const std::vector<double> H = A.dense();
  for (int l = 0; l < n; ++l) r.x[l] = z(rng);
  double* L = F.lVal.data();
  EXPECT_EQ(znlpdensefact(&r.s, 0, 0, 0, 0.0, L), 0);
  EXPECT_EQ(znlpdensefact(&r.s, 0, 0, 1, 0.375, L), 0);
  expectGram(r, H);
  // Bounds enter from the middle and from the last free position.
  for (int v : {r.freeList[2], r.freeList[n - 1], r.freeList[3]}) {
    if (r.flags[v] != 0) continue;
    znlpdensefact(&r.s, 0, 1, v, 1.0, L);
    expectGram(r, H);
  }
  EXPECT_EQ(znlpdensefact(&r.s, 0, 0, 2, 0.0, L), 0);
  expectGram(r, H);
  // Releases come back at their place in the factor order (the last one
  // held at the last free position, so its row is stored in place).
  while (r.s.activeCount2 > 0) {
    const int m = n - r.s.activeCount2;
    const int v = r.freeList[m];
    znlpcholsing(&r.s, r.flags[v], v, 0.25, L);
    expectGram(r, H);
    for (int l = 0; l < 3 * n; ++l) EXPECT_TRUE(std::isfinite(r.freeWork[l]));
  }
  znlpcholsing(&r.s, 0, 0, 0.0, L);
  expectGram(r, H);
  if (inFile) znlpwfclose(&r.s.scratchFile);
  return {std::vector<double>(r.rFactor.begin(), r.rFactor.begin() + tri(r.s.activeCount1)),
          std::vector<double>(r.freeWork.begin(), r.freeWork.begin() + 3 * n)};
}

TEST_F(RangeSpace, ASparseFactorFollowsBoundsRowsAndReleasesInMemoryAndInTheFile) {
  const SparseRun mem = sparseSequence(false), file = sparseSequence(true);
  EXPECT_EQ(mem.R.size(), 3u);
  EXPECT_EQ(std::memcmp(mem.R.data(), file.R.data(), sizeof(double) * mem.R.size()), 0);
  EXPECT_EQ(std::memcmp(mem.work.data(), file.work.data(), sizeof(double) * mem.work.size()), 0);
}

}  // namespace
