// Restoration of feasibility: a damped Gauss-Newton iteration on half the
// sum of squared violations, with a modified Cholesky factor and a line
// search that first expands the step and then backtracks.
#include <cmath>
#include <cstring>

#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/nlphessops.h"
#include "nlp/nlpstate.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kEps = 1.110223024625157e-16;
constexpr double kGuard = 1.491668147e-153;
constexpr double kGuard154 = 1.491668147e-154;
// This is 1 - 100 * kEps: a trial is progress only when the penalty falls by more than about
// 1.1e-14 of itself, so rounding noise does not keep the search going.
constexpr double kDecrease = 0.9999999999999889;

// Row m of a packed lower triangle starts at tri(m), so entry (i, j), j <= i, is at tri(i) + j:
// (2, 1) is at 3 + 1 = 4. tri(n) is the packed length.
inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

// Copies G into F with mu on the diagonal and factors it by the modified
// Cholesky method: F = L L' of G + mu I + E, E diagonal and as small as
// the bounds on L allow. Returns the largest diagonal increase; d holds n
// doubles of work.
double modifiedCholesky(int32_t n, double par1, const double* G, double mu, double* F, double* d) {
  const int64_t len = tri(n);
  std::memcpy(F, G, sizeof(double) * static_cast<size_t>(len));
  if (mu > 0.0) {
    for (int64_t i = 0; i < n; ++i) F[tri(i) + i] += mu;
  }
  double gamma = kEps, xi = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    gamma = std::fmax(gamma, std::fabs(F[tri(i) + i]));
    for (int64_t j = 0; j < i; ++j) xi = std::fmax(xi, std::fabs(F[tri(i) + j]));
  }
  const double beta2 = n >= 2 ? std::fmax(gamma, xi / std::sqrt(static_cast<double>(n) * n - 1.0)) : gamma;
  double E = 0.0;
  // F(i, j), i > j, becomes c_ij; the diagonal is updated as the columns go.
  for (int64_t j = 0; j < n; ++j) {
    double theta = 0.0;
    for (int64_t i = j + 1; i < n; ++i) {
      double c = F[tri(i) + j];
      for (int64_t k = 0; k < j; ++k) c -= F[tri(j) + k] * F[tri(i) + k] / d[k];
      F[tri(i) + j] = c;
      theta = std::fmax(theta, std::fabs(c));
    }
    const double cjj = F[tri(j) + j];
    // The last term keeps |c| / sqrt(dj), the later entry of L, within sqrt(beta2). For G = (1, 2;
    // 2, 1) beta2 is 2 / sqrt(3) = 1.155, so dj rises from 1 to 4 / 1.155 = 3.46 and E becomes
    // 2.46. The next diagonal is 1 - 1.155 = -0.155, and its pivot is 0.155 if par1 is smaller.
    const double dj = std::fmax(std::fmax(par1, std::fabs(cjj)), theta * theta / beta2);
    d[j] = dj;
    E = std::fmax(E, dj - cjj);
    for (int64_t i = j + 1; i < n; ++i) {
      const double c = F[tri(i) + j];
      F[tri(i) + i] -= c * c / dj;
    }
  }
  // Turns the c values into the plain factor L that case 2 of znlphesssolve expects: the pivot's
  // root on the diagonal, c_ij / sqrt(d_j) below it.
  for (int64_t j = 0; j < n; ++j) {
    const double r = std::sqrt(d[j]);
    F[tri(j) + j] = r;
    for (int64_t i = j + 1; i < n; ++i) F[tri(i) + j] /= r;
  }
  return E;
}

// sum s_i g_i without the terms that would underflow.
double guardedDot(int32_t n, const double* s, const double* g) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double m = std::fmax(std::fabs(s[i]), std::fabs(g[i]));
    if (m < kGuard) continue;
    // Dividing by kGuard first tests the size without forming the tiny product: 1e-200 and 1e-120
    // give about 6.7e-168, below kGuard, so the term is left out.
    if (m <= 1.0 && std::fabs((s[i] / kGuard) * g[i]) < kGuard) continue;
    sum += s[i] * g[i];
  }
  return sum;
}

}  // namespace

int32_t znlpnlcrestore(NlpState* s, int32_t mode) {
  if (s->hasNonlinear == 0 && s->hasBounds == 0 && s->hasLinear == 0) return 0;
  double* G;
  double* F;
  if (s->technique == TECH_NMSIMP) {
    G = s->techWork;
    F = s->techWork != nullptr ? s->techWork + s->nPacked : nullptr;
  } else {
    // The Gauss-Newton matrix overwrites hessStore and the penalty gradient overwrites s->grad, so
    // what the caller had there is lost once the penalty is evaluated.
    G = s->hessStore;
    F = s->hessStore2 != nullptr ? s->hessStore2 : s->hessStore3;
  }
  if (G == nullptr || F == nullptr) return -1;
  const int32_t n = s->n;
  const int32_t K = mode != 0 ? 20 : 10;
  double* x = s->x;
  double* x0 = s->pointWork4;
  double* xp = s->pointWork3;
  double* dir = s->pointWork5;
  double* work = s->pointWork1;
  const size_t bytes = sizeof(double) * static_cast<size_t>(n);
  std::memcpy(x0, x, bytes);
  const auto restoreEntry = [&]() { std::memcpy(x, x0, bytes); };
  double maxViol0 = 0.0, S = 0.0;
  int32_t rc = znlpconpenalty(s, 1, &maxViol0, &S, G);
  if (rc < 0) {
    restoreEntry();
    return -1;
  }
  if (rc == 0) return 0;
  double maxViol = maxViol0;
  const auto trialAt = [&](double t, double* sp) {
    // Each trial starts from xp, not from the last x, and asks for no derivatives, so grad and G
    // still belong to xp when the direction is computed again.
    for (int32_t i = 0; i < n; ++i) x[i] = xp[i] + t * dir[i];
    double mv = 0.0;
    return znlpconpenalty(s, 0, &mv, sp, nullptr);
  };

  for (int32_t k = 0;;) {
    std::memcpy(xp, x, bytes);
    double mu = 0.0;
    bool newton = true;
    bool refactor = true;
    bool accepted = false;
    while (!accepted) {
      if (refactor) {
        const double E = modifiedCholesky(n, s->par1, G, mu, F, work);
        // Later raises start from the shift the factorization itself needed: after E = 2.5 the
        // next mu is 10, while with no shift it is 0.0001.
        mu = std::fmax(mu, E);
        for (int32_t i = 0; i < n; ++i) dir[i] = -s->grad[i];
        if (znlphesssolve(s, 2, n, F, dir) != 0) {
          newton = false;
          for (int32_t i = 0; i < n; ++i) dir[i] = -s->grad[i];
        }
        refactor = false;
      }
      const double sigma = guardedDot(n, dir, s->grad);
      const double norm = znorm2(n, 1, dir);
      bool raise = false;
      if (norm <= kTiny) {
        newton = false;
        raise = true;  // gives up below
        mu = -1.0;
      } else if (sigma > 0.0) {
        raise = true;
      } else {
        // Cuts a long step to length 10: with norm 50 and |xp| = 2, 5 > 2 holds and dir is divided
        // by 5.
        if (norm / 10.0 > std::fmax(1.0, znorm2(n, 1, xp))) {
          const double f = norm / 10.0;
          for (int32_t i = 0; i < n; ++i) dir[i] /= f;
        }
        double tmin = 0.0;
        bool any = false;
        for (int32_t i = 0; i < n; ++i) {
          const double ax = std::fabs(xp[i]), as = std::fabs(dir[i]);
          // Negligible components are left out so that the quotient below cannot overflow. tmin is
          // the smallest t at which one of the others changes by about 1.1e-14 of its value; x = 2
          // and dir = 0.5 give 4.4e-14.
          if (as > std::fmax(kGuard154, kGuard154 * 1.110223024625157e-14 * ax)) {
            const double t = 1.110223024625157e-14 * ax / as;
            tmin = any ? std::fmin(tmin, t) : t;
            any = true;
          }
        }
        if (!any) {
          raise = true;
        } else {
          // Expansion from t = 1, doubling while the penalty decreases.
          double t = 1.0, best = S, good = 0.0, sp = 0.0;
          while (true) {
            const int32_t r = trialAt(t, &sp);
            if (r == 0) return 0;
            if (r == 1 && sp < kDecrease * best) {
              good = t;
              best = sp;
              t *= 2.0;
              continue;
            }
            break;
          }
          if (good > 0.0) {
            // x stands at the doubled step that failed, so the last good point is rebuilt.
            for (int32_t i = 0; i < n; ++i) x[i] = xp[i] + good * dir[i];
            accepted = true;
          } else {
            t = 0.5;
            while (true) {
              const int32_t r = trialAt(t, &sp);
              if (r == 0) return 0;
              if (r == 1 && sp < kDecrease * S) {
                accepted = true;
                break;
              }
              if (t > tmin) {
                t *= 0.1;
              } else {
                raise = true;
                break;
              }
            }
          }
        }
      }
      if (accepted) break;
      if (raise) {
        // A larger mu shortens the step and turns it toward -grad. Once mu would pass the limit,
        // plain -grad is tried, and with newton off the next failure gives up.
        if (newton && mu >= 0.0) {
          mu = mu == 0.0 ? 0.0001 : 4.0 * mu;
          if (mu < 1.7976931348623157e298) {
            refactor = true;
            continue;
          }
          newton = false;
          for (int32_t i = 0; i < n; ++i) dir[i] = -s->grad[i];
          continue;
        }
        // No remedy left: back to the start of the iteration.
        std::memcpy(x, xp, bytes);
        if (maxViol0 > maxViol) return 3;
        restoreEntry();
        return -5;
      }
    }
    ++k;
    double mv = 0.0;
    rc = znlpconpenalty(s, 1, &mv, &S, G);
    if (rc == 0) return 0;
    if (rc < 0) {
      std::memcpy(x, xp, bytes);
      double mv2 = 0.0, s2 = 0.0;
      if (znlpconpenalty(s, 1, &mv2, &s2, G) == 0 && mv2 < maxViol0) return 3;
      restoreEntry();
      return -3;
    }
    maxViol = mv;
    if (k > K) {
      // The search lowers the sum of squares, not the largest violation: violations (1, 1) may
      // become (1.2, 0), the sum going from 2 to 1.44, so the entry value is compared before this
      // point is kept.
      if (maxViol0 > maxViol) return 3;
      restoreEntry();
      return -3;
    }
  }
}
