// The Gauss-Newton step kernels: the factored Jacobian with its rank and
// bound release, the truncated solve, and the choice of step.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/calls/nlpscratch.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/hessian/zpackop.h"
#include "nlp/support/zvecblas.h"
#include "nlp/techniques/lsq/znlpgaunew.h"
#include "nlp/techniques/lsq/znlpgnqr.h"

namespace {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kBig = 1.7976931348623157e308;
constexpr double kFdStep = 1.053671212772351e-8;
constexpr double kSecondStep = 4.806217383937356e-06;
constexpr double kRidgeMax = 1073741824.0;

// A callback can report trouble in two ways, by its return code or through lastStatus, and either
// one counts.
bool failed(const NlpState& s, int32_t rc) { return rc != 0 || s.lastStatus != 0.0; }
int32_t flag(const NlpState& s, int32_t j) { return s.boundStatus != nullptr ? s.boundStatus[j] : 0; }
double* jacOf(NlpState& s) { return s.hessStore2; }
double* resW(NlpState& s, int32_t i) { return s.funcWork2 + static_cast<int64_t>(i) * s.m; }

void copy(double* to, const double* from, int64_t n) {
  if (n > 0) std::memmove(to, from, 8 * static_cast<size_t>(n));
}

// The upper bound above 1.0000000105367122 times the lower one (no
// product is formed with an absent bound).
bool wideBounds(const NlpState& s, int32_t j) {
  const double l = s.lowerBound[j], u = s.upperBound[j];
  if (u >= kBig || l <= -kBig) return true;
  return u > 1.0000000105367122 * l;
}

// W1 = -r.
void negResid(NlpState& s) {
  // Each product with Q' overwrites W1 in place, so a solve has to refill it from the residuals
  // first.
  double* w1 = resW(s, 1);
  for (int32_t i = 0; i < s.m; ++i) w1[i] = -s.funcWork[i];
}

// stepDir[redPerm[k]] = y[k] (k < n) through workVec, times the scale.
void unpermute(NlpState& s, const double* y) {
  const int32_t n = s.n;
  // The copy is needed because callers pass pointWork5 itself as y, and scattering in place would
  // overwrite entries not yet read. With the order {2, 0, 1}, y = (a, b, c) becomes (b, c, a).
  // Whatever pointWork1 held is lost.
  double* w = s.pointWork1;
  copy(w, y, n);
  for (int32_t k = 0; k < n; ++k) s.pointWork5[s.intWork1[k]] = w[k];
  // The factor belongs to the Jacobian with column j multiplied by scaleVec[j], so the solution is
  // multiplied by the same factor to return to the units of x.
  if (s.scaling != 0) {
    for (int32_t j = 0; j < n; ++j) s.pointWork5[j] *= s.scaleVec[j];
  }
}

// R z = b in place over order k (strict upper from the factor, diagonal
// from techWork); the zero-pivot count.
int32_t triSolve(NlpState& s, int32_t k, double* b) {
  return znlppackop(1, k, 1, s.n, 1, 1, nullptr, jacOf(s), b, b, s.techWork, nullptr);
}

}  // namespace

// Applies the first *k reflections to -r and solves the leading triangle of R against the result.
// On return the leading entries of W1 still hold Q'(-r), which znlpgnstep reads for its projected
// norms, so the fallback for an empty reflection must keep them too.
void znlpgnsolve(GnStepState* gs, int32_t* k, double* pred) {
  NlpState& s = *gs->state;
  const int32_t n = s.n, m = s.m;
  double* w1 = resW(s, 1);
  double* d = s.pointWork5;
  negResid(s);
  *pred = 0.0;
  const int32_t status = znlpqrapply(3, m, *k, 1, n, 1, jacOf(s), w1, d, nullptr, resW(s, 0), s.techWork);
  double sum = 0.0;
  // The linear model of ||r||^2 loses exactly the squares of the entries that R d cancels: leading
  // entries 3 and 4 predict a drop of 25.
  for (int32_t i = 0; i < *k; ++i) sum += w1[i] * w1[i];
  *pred = sum;
  // An empty reflection cuts the rank at the first one found. With leading elements 2.1, 0 and 1.3
  // and *k = 3, *k becomes 1, even though the third column has a reflection.
  if (status != 0) {
    int32_t first = 0;
    while (first < *k && jacOf(s)[static_cast<int64_t>(first) * n + first] != 0.0) ++first;
    *k = first;
    // W1 is solved in place while d keeps a copy of Q'(-r); the swap then puts the solution into d
    // and the transformed residual back into W1.
    copy(d, w1, n);
    if (*k > 0) {
      if (triSolve(s, *k, w1) != 0) znlpabort(HK_END_INTERNAL);
      for (int32_t i = 0; i < n; ++i) std::swap(d[i], w1[i]);
    }
  }
  if (*k >= 1) {
    for (int32_t i = *k; i < n; ++i) d[i] = 0.0;
    unpermute(s, d);
  } else {
    // No usable column: a zero direction.
    for (int32_t i = 0; i < n; ++i) d[i] = 0.0;
    *pred = 0.0;
  }
}

// Works in a fixed order: Jacobian, column scale and gradient measures, pivoted factor, rank,
// direction, then the release test. It expects funcWork, grad and g.fCur to belong to the current
// x, and the prev fields to describe the last step. A release changes boundStatus and
// activeCount2, so later code sees one more free parameter.
int32_t znlpgnstep(GnStepState* gs, int32_t* rank, double* pred, double* projRes, double* gradNorm) {
  GnStepState& g = *gs;
  NlpState& s = *g.state;
  const int32_t n = s.n, m = s.m;
  double* J = jacOf(s);
  g.released = -1;
  copy(s.pointWork4, s.grad, n);

  s.evalKind = 2;
  if (!failed(s, s.cbJac(&s))) {
    znlpwfgetmat(&s, J);
  } else {
    // Forward differences of the residuals.
    double* r0 = resW(s, 2);
    // cbFun writes into funcWork, so the residuals at x wait in W2 and are put back on both ways
    // out.
    copy(r0, s.funcWork, m);
    for (int32_t j = 0; j < n; ++j) {
      const double xj = s.x[j];
      // The step is relative for large values and absolute below 1: x = 100 gives about 1.05e-6, x
      // = 0.001 about 1.05e-8.
      const double h = kFdStep * std::fmax(std::fabs(xj), 1.0);
      s.x[j] = xj + h;
      s.evalKind = 1;
      const int32_t rc = s.cbFun(&s);
      s.x[j] = xj;
      if (failed(s, rc)) {
        copy(s.funcWork, r0, m);
        return -2;
      }
      for (int32_t i = 0; i < m; ++i) J[static_cast<int64_t>(i) * n + j] = (s.funcWork[i] - r0[i]) / h;
    }
    copy(s.funcWork, r0, m);
  }

  s.maxProjGrad = 0.0;
  s.resColMax = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    double c = znorm2(m, n, J + j);
    s.scaleVec[j] = 1.0;
    if (s.scaling != 0) {
      // A zero column keeps scale 1, which avoids a division by zero. A column of norm 4 gets
      // scale 0.25 and then has norm 1.
      if (c == 0.0) c = 1.0;
      s.scaleVec[j] = 1.0 / c;
      for (int32_t i = 0; i < m; ++i) J[static_cast<int64_t>(i) * n + j] *= s.scaleVec[j];
    }
    // Held parameters stay out of both measures. The unscaled gradient is used, and a column for
    // which c times f is not above the smallest normal number is skipped in resColMax, since its
    // square root is a divisor.
    if (s.activeCount2 == 0 || flag(s, j) == 0) {
      s.maxProjGrad = std::fmax(s.maxProjGrad, std::fabs(s.grad[j]));
      const double t = c * g.fCur;
      if (c > 0.0 && t > kTiny308) s.resColMax = std::fmax(s.resColMax, std::fabs(s.grad[j]) / std::sqrt(t));
    }
  }
  *gradNorm = znorm2(n, 1, s.grad);

  int32_t* perm = s.intWork1;
  int32_t code = -n;
  // Held parameters get distinct negative codes counted up from -n, starting at the highest index;
  // free ones get 0. With n = 5 and parameters 1 and 3 held, parameter 3 gets -5 and parameter 1
  // gets -4. After the factorization the same array is read as the column order.
  for (int32_t j = n - 1; j >= 0; --j) perm[j] = s.activeCount2 != 0 && flag(s, j) != 0 ? code++ : 0;
  znlpqrpivot(m, n, 0, n, 1, perm, kTiny308, J, nullptr, s.techWork, s.pointWork1);

  const int32_t nFree = n - s.activeCount2;
  // The diagonal of R is compared with its first element. With n = 4 and par1 = 1e-8, tol is 2e-8,
  // so diagonals 5, 1e-3 and 5e-8 give rank 2, as 5e-8 is below 1e-7. A zero first element gives
  // rank 0, and held columns are never counted.
  const double tol = std::sqrt(static_cast<double>(n)) * s.par1;
  const double* R = s.techWork;
  int32_t r = 0;
  while (r < nFree && std::fabs(R[r]) > tol * std::fabs(R[0])) ++r;
  znlpgnsolve(gs, &r, pred);
  *rank = r;

  double* w1 = resW(s, 1);
  *projRes = znorm2(nFree, 1, w1);
  g.projResTrunc = *projRes;
  // Norm over the leading columns that remain when one is dropped from the last rank, or two when
  // the last step ran to its maximum, but at least one. After rank 4 with a step at the maximum,
  // the first two entries count. znlpgnstrategy compares this with projRes to see whether the last
  // columns carry nearly all of it.
  if (std::abs(g.prevKind) == 1) {
    int32_t k = g.prevStepLen == g.prevMaxStep ? g.prevRank - 2 : g.prevRank - 1;
    if (k < 1) k = 1;
    g.projResTrunc = znorm2(k, 1, w1);
  }
  // Releasing is considered only when the free columns have full rank, because the reduction below
  // adds one more column to a complete triangle.
  if (s.activeCount2 == 0 || r != nFree) return r == 0 ? -5 : 0;

  // Release test over the held columns.
  const int32_t nab = s.activeCount2;
  double* w2 = resW(s, 2);
  double* sub = s.pointWork1;
  negResid(s);
  // With all n reflections applied, W1 from nFree on is expressed in the held columns. The first
  // nFree entries come out as before, since a later reflection touches only rows from its own
  // index down.
  znlpqrapply(3, m, n, 1, n, 1, J, w1, nullptr, nullptr, nullptr, nullptr);
  // The held column at position p reduced to one value d, W2 along; z the
  // transformed residual at nFree.
  const auto reduce = [&](int32_t p, double* d, double* z) {
    copy(w2, w1, m);
    if (p == nFree) {
      *d = R[nFree];
    } else {
      // Moving column p to position nFree leaves up to nab values from that row down. One
      // reflection folds them into a single diagonal d, so that 3 and 4 become a value of size 5,
      // and turns the residual tail in the same way. The reflection vector stays in sub, which is
      // pointWork1.
      for (int32_t i = 0; i < nab; ++i) {
        const int32_t row = nFree + i;
        sub[i] = row < p ? J[static_cast<int64_t>(row) * n + p] : row == p ? R[p] : 0.0;
      }
      double hv = 0.0;
      znlpqrpivot(nab, 1, 1, 1, 1, nullptr, kTiny308, sub, w2 + nFree, d, &hv);
    }
    *z = w2[nFree];
  };
  double best = *pred;
  int32_t chosen = -1;
  for (int32_t p = nFree; p < n; ++p) {
    const int32_t j = perm[p];
    double d = 0.0, z = 0.0;
    reduce(p, &d, &z);
    const double st = z / d;
    // The released column adds z^2 to the reduction. With *pred = 10 the gain must exceed 11, so z
    // = 1.2 passes with 11.44. The step must also have the sign of the flag, so it leads away from
    // the bound, and d must pass the same rank test as the free columns.
    const double gain = z * z + *pred;
    // A fixed parameter is never released.
    if (std::fabs(d) > tol * std::fabs(R[0]) && flag(s, j) != 2 &&
        wideBounds(s, j) && flag(s, j) * st > 0.0 && gain > 1.1 * *pred &&
        gain > best) {
      best = gain;
      chosen = p;
    }
  }
  if (chosen < 0) return r == 0 && nFree > 0 ? -5 : 0;

  const int32_t p = chosen;
  const int32_t j = perm[p];
  double d = 0.0, z = 0.0;
  // Repeated for the chosen column because later candidates in the loop have overwritten sub and
  // W2.
  reduce(p, &d, &z);
  // Only rows above the diagonal of column nFree are replaced. The reflection vectors lie on and
  // below it, so the products with Q further down still use the original factor.
  for (int32_t i = 0; i < nFree; ++i) J[static_cast<int64_t>(i) * n + nFree] = J[static_cast<int64_t>(i) * n + p];
  s.techWork[nFree] = d;
  std::swap(perm[nFree], perm[p]);
  // W2 = W1 with the image of (z, 0, ..., 0) under the sub-column's
  // reflection from nFree on; W0 = Q [W2; 0].
  copy(w2, w1, m);
  w2[nFree] = z;
  if (p == nFree) {
    for (int32_t i = nFree + 1; i < m; ++i) w2[i] = 0.0;
  } else {
    // Mode 4 with one reflection clears the entries after z and then reflects back, which returns
    // the tail to the coordinates of the original Q.
    znlpqrapply(4, nab, 1, 1, 1, 1, sub, w2 + nFree, nullptr, nullptr, nullptr, nullptr);
    for (int32_t i = n; i < m; ++i) w2[i] = 0.0;
  }
  double* w0 = resW(s, 0);
  copy(w0, w2, m);
  znlpqrapply(4, m, n, 1, n, 1, J, w0, nullptr, nullptr, nullptr, nullptr);
  // Kept so that znlpgnstrategy can restore the bound if the first restart shows the release was a
  // poor choice.
  g.savedFlag = flag(s, j);
  s.boundStatus[j] = 0;
  s.activeCount2 -= 1;
  g.released = j;
  *rank = nFree + 1;
  *projRes = znorm2(nFree + 1, 1, w1);
  g.projResTrunc = *projRes;
  *pred = best;
  double* y = s.pointWork5;
  copy(y, w1, nFree);
  y[nFree] = z;
  const int32_t fail = triSolve(s, nFree + 1, y);
  for (int32_t i = nFree + 1; i < n; ++i) y[i] = 0.0;
  unpermute(s, y);
  return fail != 0 ? 1 : 0;
}

namespace {

// The Newton step with the second differences of the residuals and a ridge.
int32_t newtonStep(GnStepState& g, int32_t t) {
  NlpState& s = *g.state;
  const int32_t n = s.n, m = s.m;
  const int32_t nFree = n - s.activeCount2;
  double* J = jacOf(s);
  double* w1 = resW(s, 1);
  double* d = s.pointWork5;
  double* col = s.pointWork1;
  const double* R = s.techWork;
  negResid(s);
  znlpqrapply(3, m, nFree, 1, n, 1, J, w1, nullptr, nullptr, nullptr, nullptr);
  // d becomes the right-hand side for the solve at the end. It has to be formed here, because the
  // triangle of R and the reflections are overwritten next.
  znlppackop(12, nFree, 1, n, 1, 1, nullptr, J, w1, d, s.techWork, nullptr);

  // H = R'R in the leading block, lower triangle, then mirrored.
  for (int32_t j = 0; j < nFree; ++j) {
    // The product is written to the diagonal and below while the strict upper triangle still holds
    // R, so no factor entry is lost before it is used. R = [2 1; 0 3] gives H = [4 2; 2 10]. From
    // here on the QR factor is gone.
    for (int32_t l = 0; l < j; ++l) col[l] = J[static_cast<int64_t>(l) * n + j];
    col[j] = R[j];
    for (int32_t i = nFree - 1; i >= j; --i) {
      double sum = 0.0;
      for (int32_t l = 0; l <= j; ++l) {
        const double rli = l < i ? J[static_cast<int64_t>(l) * n + i] : R[i];
        sum += rli * col[l];
      }
      J[static_cast<int64_t>(i) * n + j] = sum;
    }
  }
  for (int32_t i = 0; i < nFree; ++i) {
    for (int32_t j = 0; j < i; ++j) J[static_cast<int64_t>(j) * n + i] = J[static_cast<int64_t>(i) * n + j];
  }

  // The second-order term S = sum r_i d2 r_i over all parameters.
  double* r0 = w1;
  copy(r0, s.funcWork, m);
  double* S = s.hessStore;
  for (int32_t j = 0; j < n; ++j) {
    const double hj = kSecondStep * std::fmax(std::fabs(s.x[j]), 1.0);
    for (int32_t l = 0; l <= j; ++l) {
      const double hl = kSecondStep * std::fmax(std::fabs(s.x[l]), 1.0);
      const double xj = s.x[j], xl = s.x[l];
      double sum = 0.0;
      // Four shifted evaluations give the mixed difference of r0'r. For j = l both shifts fall on
      // one parameter, giving x + 2h, x, x and x - 2h, and the divisor 4 h^2 still fits. The whole
      // term costs 2n(n + 1) evaluations, 24 for n = 3.
      const double sj[4] = {1, 1, -1, -1}, sl[4] = {1, -1, 1, -1}, sign[4] = {1, -1, -1, 1};
      for (int32_t q = 0; q < 4; ++q) {
        s.x[j] += sj[q] * hj;
        s.x[l] += sl[q] * hl;
        s.evalKind = 1;
        const int32_t rc = s.cbFun(&s);
        s.x[j] = xj;
        s.x[l] = xl;
        if (failed(s, rc)) {
          copy(s.funcWork, r0, m);
          return -11;
        }
        double dot = 0.0;
        for (int32_t i = 0; i < m; ++i) dot += r0[i] * s.funcWork[i];
        sum += sign[q] * dot;
      }
      S[static_cast<int64_t>(j) * (j + 1) / 2 + l] = sum / (4.0 * hj * hl);
    }
  }
  copy(s.funcWork, r0, m);
  const int32_t* perm = s.intWork1;
  // S is stored in parameter order and J in pivot order, so each pair goes through perm and takes
  // both column scales. Parameters 1 and 3 read the packed index 3 * 4 / 2 + 1 = 7.
  for (int32_t a = 0; a < nFree; ++a) {
    for (int32_t b = 0; b < nFree; ++b) {
      const int32_t u = perm[a], v = perm[b];
      const int64_t hi = u > v ? u : v, lo = u > v ? v : u;
      double sv = S[hi * (hi + 1) / 2 + lo];
      if (s.scaling != 0) sv *= s.scaleVec[u] * s.scaleVec[v];
      J[static_cast<int64_t>(a) * n + b] += sv;
    }
  }

  // S is already added into J, so its storage can take the factor. Each pass rebuilds the matrix
  // from J because a failed factorization may have changed it.
  double* Hp = s.hessStore;
  for (;;) {
    for (int32_t i = 0; i < nFree; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        Hp[static_cast<int64_t>(i) * (i + 1) / 2 + j] = J[static_cast<int64_t>(i) * n + j] + (i == j ? s.ridge : 0.0);
      }
    }
    double logDet = 0.0;
    if (znlphessfactor(&s, HCASE_CHOL, nFree, s.par1, &logDet, Hp, Hp) == 0) break;
    // Starting from 0 the ridge runs 0.03125, 0.125, 0.5 and so on; the last value tried is 2^29,
    // as the next one passes the limit.
    s.ridge = s.ridge == 0.0 ? 0.03125 : 4.0 * s.ridge;
    if (s.ridge >= kRidgeMax) return -3;
  }
  const int32_t status = znlphesssolve(&s, HCASE_CHOL, nFree, Hp, d);
  for (int32_t i = nFree; i < n; ++i) d[i] = 0.0;
  unpermute(s, d);
  g.kind = t;
  // A negative rank marks a Newton step: with n = 6 and two parameters held it is -4.
  g.rank = s.activeCount2 - n;
  g.stepNorm = znorm2(n, 1, d);
  g.restart = 0;
  return status;
}

// The reduced-rank choice from its step 6 with k columns.
int32_t solveWith(GnStepState& g, int32_t k) {
  NlpState& s = *g.state;
  // g.rank must still be the QR rank here. Fewer columns, whether requested or forced by an empty
  // reflection, make the step a reduced-rank one.
  const int32_t entry = g.rank;
  znlpgnsolve(&g, &k, &g.pred);
  g.stepNorm = znorm2(s.n, 1, s.pointWork5);
  g.kind = k == entry ? 1 : -1;
  g.rank = k;
  g.restart = 0;
  return 0;
}

int32_t reducedRank(GnStepState& g) {
  NlpState& s = *g.state;
  const int32_t n = s.n, m = s.m;
  const int32_t rank = g.rank;
  if (rank < 1) return solveWith(g, rank);
  double* w1 = resW(s, 1);
  double* red = s.pointWork1;
  double* est = resW(s, 2);
  negResid(s);
  znlpqrapply(3, m, rank, 1, n, 1, jacOf(s), w1, nullptr, nullptr, nullptr, nullptr);
  double rp = 0.0, ep = 0.0;
  for (int32_t i = 0; i < rank; ++i) {
    // Adding one entry at a time gives the norm of each leading part: entries 3 and 4 give 3 and
    // 5. The step estimate divides by the diagonal of R alone and ignores the elements above it.
    const double a[2] = {rp, w1[i]};
    red[i] = rp = znorm2(2, 1, a);
    const double e = s.scaleVec[s.intWork1[i]] * w1[i] / s.techWork[i];
    const double b[2] = {ep, e};
    est[i] = ep = znorm2(2, 1, b);
  }
  const double T = red[rank - 1], E = est[rank - 1];
  // k0 is the smallest count that keeps more than a tenth of the projected residual.
  int32_t k0 = rank;
  for (int32_t i = 0; i < rank; ++i) {
    if (red[i] > 0.1 * T) {
      k0 = i + 1;
      break;
    }
  }
  int32_t k = 0;
  if (g.kind == 1) {
    k = -1;
    // After a full-rank step, scan down for a place where the step estimate falls below a fifth of
    // the total while over half the residual norm remains. If there is none, one column is
    // dropped, but never below k0.
    for (int32_t i = rank - 1; i >= k0; --i) {
      if (est[i] < 0.2 * E && red[i] > 0.5 * T) {
        k = i;
        break;
      }
    }
    if (k < 0) k = k0 > rank - 1 ? k0 : rank - 1;
  } else {
    const int32_t q = g.prevRank;
    // If the residual norm grew, the root is NaN, the comparisons with A fail, and the rank is not
    // lowered by this test.
    const double A = std::sqrt(g.prevTwoF - g.twoF);
    if (g.prevStepLen < 0.2 && 0.3 * std::sqrt(g.prevPred) >= A && 0.1 * g.prevProjRes >= A && q > 1 &&
        red[q - 2] > 0.1 * T) {
      k = q - 1;
    } else if (q >= rank || (q >= 1 && red[q - 1] > 0.7 * T && est[q] > 2.0 * est[q - 1])) {
      k = q;
    } else {
      // Grow to the smallest count holding over 70 percent of the residual norm. With red = 4, 6,
      // 8, 10 and q = 1, three columns are taken.
      k = rank;
      for (int32_t c = q + 1; c <= rank; ++c) {
        if (red[c - 1] > 0.7 * T) {
          k = c;
          break;
        }
      }
    }
  }
  return solveWith(g, k);
}

}  // namespace

// On entry g.kind is the kind of the previous step and pointWork5 holds the direction from
// znlpgnstep. The Gauss-Newton choice just keeps that direction; the other choices compute a new
// one over it.
int32_t znlpgnstrategy(GnStepState* gs) {
  GnStepState& g = *gs;
  NlpState& s = *g.state;
  const double rn = std::sqrt(g.twoF);
  const auto gaussNewton = [&]() {
    g.kind = 1;
    g.restart = 0;
    return 0;
  };
  int32_t t = 0;
  if (std::abs(g.kind) == 2 && g.restart != 0) {
    g.prevKind = g.kind;
    return gaussNewton();
  }
  if (g.restart == 0) {
    if (s.iteration == 0.0 || g.released >= 0) return gaussNewton();
    if (std::abs(g.kind) == 2) return newtonStep(g, -2);
    if (g.kind == 1) {
      // For a step length a the linear model predicts a(2 - a) times the full reduction, so a =
      // 0.5 gives 0.75. Full rank is kept if more than a tenth of that was achieved and the
      // projected residual is still over a quarter of ||r||, or if the projected residual more
      // than halved.
      const double a = std::fmin(1.0, g.prevMaxStep);
      if ((g.prevTwoF - g.twoF > 0.1 * a * (2.0 - a) * g.prevPred && 4.0 * g.projRes > rn) ||
          0.5 * g.prevProjRes > g.projRes) {
        return gaussNewton();
      }
      t = 10.0 * g.projRes < rn && std::abs(g.prevKind2) != 2 ? -2 : -1;
      return t == -2 ? newtonStep(g, -2) : reducedRank(g);
    }
  }
  t = -1;
  if (std::abs(g.prevKind2) == 2) {
    if (g.restart == 0) return reducedRank(g);
  } else if (g.restart == 0) {
    // A step below 1.6 percent of its maximum suggests the linear model fits badly. The Newton
    // step is then taken if the truncated norm is under a tenth of projRes.
    if (0.016 * g.prevMaxStep > g.prevStepLen) t = 0.1 * g.projRes > g.projResTrunc ? -2 : -1;
    return t == -2 ? newtonStep(g, -2) : reducedRank(g);
  } else {
    // The restart choice.
    t = 0.1 * g.projRes > g.projResTrunc ? -2 : -1;
    if (g.nTries == 1 && g.released >= 0) {
      s.boundStatus[g.released] = g.savedFlag;
      s.activeCount2 += 1;
      g.released = -1;
    }
    if (t == -2) return newtonStep(g, -2);
  }
  // Compares the restarts of one sequence and remembers the rank with the largest gain; the first
  // restart always sets the record.
  const double gain = g.twoF / 2.0 - g.fRestart;
  if (g.nTries <= 1 || gain > g.bestGain) {
    g.bestGain = gain;
    g.bestRank = g.restartRank;
  }
  int32_t k = 0;
  // Each restart uses one column fewer than the budget, so a budget of 4 solves with 3. Once it is
  // down to 1, the best rank so far is used again and the budget is set to 0.
  if (g.restartRank <= 1) {
    k = g.bestRank;
    g.restartRank = 0;
  } else {
    k = g.restartRank - 1;
  }
  return solveWith(g, k);
}
