/*
 * Factors a symmetric packed matrix in place, raising the diagonal where plain pivoted Cholesky
 * cannot go on. The first phase runs only if no diagonal is negative, and it stops before
 * eliminating a column that would leave a later diagonal too small. The second phase takes over at
 * the same j, chooses pivots through bounds and adds a delta that never shrinks from one column to
 * the next. The last 2 x 2 block is handled directly. Every row exchange must be matched in perm,
 * and in the second phase in bounds too.
 */
#include "nlp/hessian/znlpmodchol.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kTau = 4.806217383937356e-06;
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kSmall = 1.491668147e-154;

// Accepts the indices in either order, since only the lower triangle is stored: (1, 3) and (3, 1)
// both give 6 + 1 = 7.
inline int64_t at(int64_t i, int64_t k) { return i >= k ? i * (i + 1) / 2 + k : k * (k + 1) / 2 + i; }

// Exchanges rows and columns j < p of the packed matrix.
void exchange(int32_t n, double* A, int32_t j, int32_t p) {
  std::swap(A[at(j, j)], A[at(p, p)]);
  // These are the finished columns of L; swapping them too keeps L in step with perm. The next two
  // loops cover the elements between j and p and those below p, while element (p, j) stays where
  // it is.
  for (int32_t k = 0; k < j; ++k) std::swap(A[at(j, k)], A[at(p, k)]);
  for (int32_t k = j + 1; k < p; ++k) std::swap(A[at(k, j)], A[at(p, k)]);
  for (int32_t k = p + 1; k < n; ++k) std::swap(A[at(k, j)], A[at(k, p)]);
}

// Column j of L and the update of the trailing submatrix.
void choleskyStep(int32_t n, double* A, int32_t j) {
  const double ljj = std::sqrt(A[at(j, j)]);
  A[at(j, j)] = ljj;
  // The column must be divided before the update below, which multiplies entries of L: for
  // diagonals 4 and 5 with off-diagonal 2, L gets 2 and 1 and the remaining diagonal becomes 5 - 1
  // = 4.
  for (int32_t i = j + 1; i < n; ++i) A[at(i, j)] /= ljj;
  for (int32_t i = j + 1; i < n; ++i) {
    const double lij = A[at(i, j)];
    double* row = A + at(i, 0);
    for (int32_t k = j + 1; k <= i; ++k) row[k] -= lij * A[at(k, j)];
  }
}

// Minus the Gerschgorin lower bound of each row i >= j of the remaining
// submatrix.
void gerschgorin(int32_t n, const double* A, int32_t j, double* bounds) {
  for (int32_t i = j; i < n; ++i) {
    double s = 0.0;
    for (int32_t k = j; k < n; ++k) {
      if (k != i) s += std::fabs(A[at(i, k)]);
    }
    // Negative when the row is diagonally dominant: a diagonal 5 with off-diagonal sum 2 gives -3,
    // so the row's lower bound is 3.
    bounds[i] = s - A[at(i, i)];
  }
}

}  // namespace

double znlpmodchol(int32_t n, int32_t* perm, double tau1, double tau2, double* A, double* E, double* bounds) {
  if (n < 1) return 0.0;
  if (tau1 <= 0.0) tau1 = kTau;
  if (tau2 <= 0.0) tau2 = kTau;
  for (int32_t i = 0; i < n; ++i) {
    perm[i] = i;
    bounds[i] = 0.0;
    if (E != nullptr) E[i] = 0.0;
  }
  double gamma = 0.0;
  bool allNonNeg = true;
  for (int32_t i = 0; i < n; ++i) {
    const double a = A[at(i, i)];
    gamma = std::max(gamma, std::fabs(a));
    if (a < 0.0) allNonNeg = false;
  }
  const double deltaTol = std::max(kTiny, tau1 * gamma);
  double delta = 0.0;

  // One element: a zero gets tau2 (before the zero matrix below would
  // make it tiny), any other value what lifts it to tau2 |a|.
  if (n == 1) {
    const double a = A[0];
    // For a = -3 delta is 3 + 3 tau2, which lifts the element to 3 tau2. With tau2 below 1 a
    // positive a needs no change.
    delta = a == 0.0 ? tau2 : std::max(0.0, tau2 * std::fabs(a) - a);
    A[0] = std::sqrt(a + delta);
    if (E != nullptr) E[0] = delta;
    return delta;
  }

  if (gamma <= kTiny) {
    bool allTiny = true;
    const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
    for (int64_t p = 0; p < np && allTiny; ++p) allTiny = std::fabs(A[p]) <= kTiny;
    if (allTiny) {
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < i; ++k) A[at(i, k)] = 0.0;
        A[at(i, i)] = kSmall;
        if (E != nullptr) E[i] = kTiny;
      }
    }
  }

  bool phase1 = allNonNeg;
  if (!phase1) gerschgorin(n, A, 0, bounds);

  int32_t j = 0;
  if (phase1) {
    for (; j < n - 1; ++j) {
      int32_t p = j;
      for (int32_t i = j + 1; i < n; ++i) {
        if (A[at(i, i)] > A[at(p, p)]) p = i;
      }
      if (p != j) {
        exchange(n, A, j, p);
        std::swap(perm[j], perm[p]);
      }
      const double ajj = A[at(j, j)];
      if (ajj <= 0.0) break;
      double least = HUGE_VAL;
      for (int32_t i = j + 1; i < n; ++i) {
        const double aij = A[at(i, j)];
        // Looks ahead at each remaining diagonal as it would be after this step. Nothing has been
        // eliminated yet, so on a break the second phase still finds the submatrix whole, with at
        // least two rows left.
        least = std::min(least, A[at(i, i)] - aij * aij / ajj);
      }
      if (least < deltaTol) break;
      choleskyStep(n, A, j);
    }
    // The look-ahead of the previous step kept this last diagonal at or above deltaTol, so its
    // root is real and no modification is reported.
    if (j == n - 1) {
      A[at(j, j)] = std::sqrt(A[at(j, j)]);
      return 0.0;
    }
    gerschgorin(n, A, j, bounds);
  }

  for (; j < n - 2; ++j) {
    int32_t p = j;
    for (int32_t i = j + 1; i < n; ++i) {
      if (bounds[i] < bounds[p]) p = i;
    }
    if (p != j) {
      exchange(n, A, j, p);
      std::swap(perm[j], perm[p]);
      std::swap(bounds[j], bounds[p]);
    }
    double s = 0.0;
    for (int32_t i = j + 1; i < n; ++i) s += std::fabs(A[at(i, j)]);
    double& ajj = A[at(j, j)];
    // Lifts the pivot to at least the sum of its column, and never by less than the previous
    // delta: pivot 1, sum 3 and previous delta 0.5 give 2, so the pivot becomes 3.
    delta = std::max({0.0, std::max(s, deltaTol) - ajj, delta});
    if (E != nullptr) E[j] = delta;
    ajj += delta;
    if (ajj != s) {
      const double t = s / ajj - 1.0;
      // Updates the bounds without summing the rows again: sum 2 and pivot 4 give t = -0.5, so an
      // entry of size 1 lowers its bound by 0.5. It must precede choleskyStep, which overwrites
      // column j.
      for (int32_t i = j + 1; i < n; ++i) bounds[i] += t * std::fabs(A[at(i, j)]);
    }
    choleskyStep(n, A, j);
  }

  // The final 2 x 2 block through its eigenvalues.
  const int32_t a2 = n - 2, b2 = n - 1;
  double& alpha = A[at(a2, a2)];
  double& omega = A[at(b2, b2)];
  double& beta = A[at(b2, a2)];
  const double r = std::sqrt((alpha - omega) * (alpha - omega) + 4.0 * beta * beta);
  const double e1 = 0.5 * (alpha + omega - r), e2 = 0.5 * (alpha + omega + r);
  const double lo = std::min(e1, e2), hi = std::max(e1, e2);
  // Moves the smaller eigenvalue above zero and holds the block's condition number to about 1 /
  // tau2. Diagonals 3 and 1 with off-diagonal 2 have eigenvalues near -0.236 and 4.236, so delta
  // is 0.236 plus a small tau2 term. The previous delta is a lower limit, which makes the returned
  // value the largest one.
  delta = std::max(tau2 * std::max(gamma, (hi - lo) / (1.0 - tau2)) - lo, std::max(0.0, delta));
  if (delta > 0.0) {
    alpha += delta;
    omega += delta;
    if (E != nullptr) E[a2] = E[b2] = delta;
  }
  // alpha, beta and omega refer to elements of A, so these lines write the last entries of L and
  // must run in this order.
  alpha = std::sqrt(alpha);
  beta = alpha > kTiny ? beta / alpha : 0.0;
  omega = std::sqrt(omega - beta * beta);
  return delta;
}
