// The solver extension's LAPACK inverse and sweep against the core's own
// kernels, and the matrices they must hand back to the core.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "core/linalg/linalg_kernels.h"
#include "core/linalg/lu_kernels.h"
#include "host/hkinstance.h"
#include "platform/extensions/qorsolve_lapack.h"
#include "platform/extensions/registry.h"
#include "platform/kernel/host.h"
#include "protocol/rc.h"

namespace {

using Matrix = std::vector<double>;

Matrix uniformPlusDiagonal(int32_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Matrix m(static_cast<size_t>(n) * n);
  for (double& v : m) v = u(gen);
  for (int32_t i = 0; i < n; ++i) m[static_cast<size_t>(i) * n + i] += n;
  return m;
}

double maxAbs(const Matrix& m) {
  double r = 0.0;
  for (double v : m) r = std::fmax(r, std::fabs(v));
  return r;
}

Matrix coreInverse(const Matrix& a, int32_t n) {
  QorMatShape shape = qormatclass(a.data(), n);
  Matrix r(a.size()), copy(a.size()), work(4 * static_cast<size_t>(n));
  EXPECT_EQ(qorinvkernel(a.data(), n, shape, r.data(), copy.data(), work.data()), RC_OK);
  return r;
}

// Runs an extension function on data from a distinctive caller's state (an
// underflow flag already set), which must come back as it was.
template <typename Fn>
int32_t keepingCallerState(Fn fn, double* data, int32_t n) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(0x1F80u | 0x0010u);
  int32_t status = fn(data, n);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u | 0x0010u);
  _mm_setcsr(saved);
  return status;
}

int32_t inverse(double* data, int32_t n) { return keepingCallerState(hkSolveLapackInverse, data, n); }
int32_t sweepAll(double* data, int32_t n) { return keepingCallerState(hkSolveLapackSweep, data, n); }

TEST(Lapack, InverseAgreesWithTheCoreFactorization) {
  const int32_t n = 300;
  Matrix a = uniformPlusDiagonal(n, 42);
  // Nonsymmetric, so that reading the buffer as its transpose matters.
  a[1] += 5.0;
  Matrix lapack = a;
  ASSERT_EQ(inverse(lapack.data(), n), HK_SOLVE_OK);
  Matrix core = coreInverse(a, n);
  const double scale = maxAbs(core);
  for (size_t i = 0; i < core.size(); ++i) ASSERT_NEAR(lapack[i], core[i], 1e-10 * scale) << i;
}

TEST(Lapack, InverseRefusesSingularAndNearSingular) {
  const int32_t n = 120;
  Matrix exact = uniformPlusDiagonal(n, 1);
  for (int32_t j = 0; j < n; ++j) exact[static_cast<size_t>(n) + j] = exact[j];  // two equal rows
  EXPECT_EQ(inverse(exact.data(), n), HK_SOLVE_REFUSED);
  Matrix near = uniformPlusDiagonal(n, 2);
  for (int32_t j = 0; j < n; ++j) near[static_cast<size_t>(n) + j] = near[j] * (1.0 + 1e-15 * (j % 3));
  EXPECT_EQ(inverse(near.data(), n), HK_SOLVE_REFUSED);
  Matrix tiny = {1e-310, 1e-310, 2e-310, 1e-310};  // the inverse is not finite
  EXPECT_EQ(inverse(tiny.data(), 2), HK_SOLVE_REFUSED);
  EXPECT_EQ(inverse(nullptr, 0), HK_SOLVE_REFUSED);
}

TEST(Lapack, SweepOfAllPivotsAgreesWithTheCoreSweep) {
  const int32_t n = 120;
  Matrix b = uniformPlusDiagonal(n, 7);
  Matrix spd(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = 0; k < n; ++k) spd[i * n + j] += b[i * n + k] * b[j * n + k];
  Matrix lapack = spd;
  ASSERT_EQ(sweepAll(lapack.data(), n), HK_SOLVE_OK);
  Matrix core = spd;
  Matrix rowbuf(n), colbuf(n);
  ASSERT_EQ(qorsweepkernel(core.data(), n, n, nullptr, 0, rowbuf.data(), colbuf.data()), RC_OK);
  const double scale = maxAbs(core);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      ASSERT_NEAR(lapack[i * n + j], core[i * n + j], 1e-10 * scale);
      ASSERT_EQ(lapack[i * n + j], lapack[j * n + i]);
    }
  }
}

// Indefinite matrices and tiny pivots are the core's: its sweep zeroes the
// rows that a factorization cannot reproduce.
TEST(Lapack, SweepRefusesWhatTheCoreMustSweep) {
  struct Case {
    Matrix a;
    int32_t n;
  };
  const Case cases[] = {
      {{1, 0, 0, -1}, 2},
      {{2, 1, 1, 2e-13 + 0.5}, 2},  // second pivot 2e-13
      {{1, 0, 0, 0}, 2},
      {{0, 1, 1, 0}, 2},
  };
  for (const Case& c : cases) {
    Matrix a = c.a;
    EXPECT_EQ(sweepAll(a.data(), c.n), HK_SOLVE_REFUSED) << c.a[0] << " " << c.a[3];
  }
  Matrix ok = {2, 1, 1, 2};
  ASSERT_EQ(sweepAll(ok.data(), 2), HK_SOLVE_OK);
  EXPECT_NEAR(ok[0], 2.0 / 3, 1e-15);
  EXPECT_NEAR(ok[1], -1.0 / 3, 1e-15);
}

// Word 8 of the extension's interface, as the core calls it, against the
// core's own factorization; with a threshold variable set, smaller orders
// are handed back.
int32_t threshSet(int32_t) { return 0; }

TEST(QorsolveExtension, InverseThroughTheInterface) {
  hkHostInit();
  const std::u16string name = u"qorsolve";
  auto* ext = reinterpret_cast<HkPlatformExtension*>(
      hkExtensionOpen(name.data(), static_cast<int64_t>(name.size()), nullptr));
  ASSERT_NE(ext, nullptr);
  HkInterface* iface = &ext->iface;
  auto* inverse = reinterpret_cast<HkSolveFn*>(iface->word[HK_QORSOLVE_INVERSE]);
  ASSERT_NE(inverse, nullptr);
  const int32_t n = 300;
  Matrix a = uniformPlusDiagonal(n, 300);
  a[7] -= 3.0;
  Matrix ext8 = a;
  ASSERT_EQ(inverse(iface, ext8.data(), n), 0);
  Matrix copy = a, lu(a.size(), 0.0), work(4 * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) lu[static_cast<size_t>(i) * n + i] = 1.0;
  ASSERT_EQ(qorlusolve(copy.data(), lu.data(), n, n, work.data(), QOR_LU_SOLVE), QOR_LU_OK);
  const double scale = maxAbs(lu);
  for (size_t i = 0; i < lu.size(); ++i) ASSERT_NEAR(ext8[i], lu[i], 1e-10 * scale) << i;

  iface->word[HK_QORSOLVE_THRESH_CB] = reinterpret_cast<void*>(&threshSet);
  setenv("VYXQKR_INV_THRESH", "301", 1);
  Matrix refused = a;
  EXPECT_NE(inverse(iface, refused.data(), n), 0);
  setenv("VYXQKR_INV_THRESH", "300", 1);
  EXPECT_EQ(inverse(iface, refused.data(), n), 0);
  unsetenv("VYXQKR_INV_THRESH");
  hkExtensionsStepEnd();
}

}  // namespace
