// The trust-region step of the constrained simplex: an active-set method
// over the linearized rows a_k . d >= b_k inside the ball |d| <= rho.
// Stage one minimizes the largest violation, stage two then maximizes
// a_M . d (the objective row) without raising it. Z is kept orthogonal by
// Givens rotations, its leading columns spanning the active gradients.
#include <cmath>

#include "nlp/techniques/simplex/znlpnmc.h"

namespace {

// x when it stands above the rounding error of the sum of magnitudes
// xabs it came from, else 0.
double denoise(double x, double xabs) {
  // The test works through rounding: with xabs = 1 and x = 1e-17 the added tenth is lost, a equals
  // xabs and the result is 0. It must not be simplified algebraically.
  const double a = xabs + 0.1 * std::fabs(x);
  const double b = xabs + 0.2 * std::fabs(x);
  return xabs < a && a < b ? x : 0.0;
}

// The first nact entries of ia are the active rows. For them zeta[p] is column p of Z times the
// row's gradient and u[p] the multiplier; for the other rows u is the residual. v holds the same
// values at the trial point dp.
struct Step {
  int32_t n, M;
  double rho;
  const double* A;
  const double* b;
  double* d;
  int32_t* ia;
  double* Z;
  double* zeta;
  double* sdir;
  double* dp;
  double* u;
  double* v;

  double& z(int32_t i, int32_t j) const { return Z[static_cast<int64_t>(i) * n + j]; }
  double ak(int32_t k, int32_t i) const { return A[static_cast<int64_t>(i) * (M + 1) + k]; }
  double akDot(int32_t k, const double* w) const {
    double t = 0.0;
    for (int32_t i = 0; i < n; ++i) t += ak(k, i) * w[i];
    return t;
  }
  double zDot(int32_t j, const double* w, double* abs) const {
    double t = 0.0, ta = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double p = z(i, j) * w[i];
      t += p;
      ta += std::fabs(p);
    }
    if (abs != nullptr) *abs = ta;
    return t;
  }
  double zDotA(int32_t j, int32_t k) const {
    double t = 0.0;
    for (int32_t i = 0; i < n; ++i) t += z(i, j) * ak(k, i);
    return t;
  }
  // Rotation coefficients from (p, q): alpha = p / h, beta = q / h.
  static void givens(double p, double q, double* h, double* alpha, double* beta) {
    *h = std::sqrt(p * p + q * q);
    // A zero pair gives the identity rotation instead of a division by zero.
    if (*h == 0.0) {
      *alpha = 1.0;
      *beta = 0.0;
    } else {
      *alpha = p / *h;
      *beta = q / *h;
    }
  }

  int32_t run();
};

// Each pass tests progress, adds or drops the row at position icon, forms a direction and moves
// until a row blocks, the ball is reached or the violation ends. The blocking row becomes the next
// icon.
int32_t Step::run() {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) z(i, j) = i == j ? 1.0 : 0.0;
    d[i] = 0.0;
  }
  int32_t nact = 0, mcon = M, icon = -1;
  double r = 0.0;
  // At d = 0 the violation of row k is b[k], so the worst row is the first to enter the active set
  // and all residuals r - b[k] start non-negative.
  for (int32_t k = 0; k < M; ++k) {
    if (b[k] > r) {
      r = b[k];
      icon = k;
    }
  }
  for (int32_t k = 0; k < M; ++k) {
    ia[k] = k;
    u[k] = r - b[k];
  }
  bool two = false;
  // Position M lies behind the active rows, so the next pass adds the objective row.
  auto toStageTwo = [&] {
    two = true;
    mcon = M + 1;
    icon = M;
    ia[M] = M;
    u[M] = 0.0;
  };
  if (r == 0.0) {
    toStageTwo();
  } else {
    for (int32_t i = 0; i < n; ++i) sdir[i] = 0.0;
  }

  double optold = 0.0, rold = 0.0;
  int32_t nactx = 0, icount = 0;
  for (;;) {
    bool endStage = false;
    // The progress test.
    const double optnew = two ? -akDot(M, d) : r;
    const double t0 = std::fabs(optold) > 2.004168360008972e-291 ? optold - std::fabs(optold) * 1.110223024625157e-15 : optold;
    // Progress is a real decrease or a larger active set. The third pass in a row without either
    // ends the stage; icount = 0 forces a new baseline.
    if (icount == 0 || optnew < t0) {
      optold = optnew;
      nactx = nact;
      icount = 3;
    } else if (nact > nactx) {
      nactx = nact;
      icount = 3;
    } else if (--icount == 0) {
      endStage = true;
    }

    if (!endStage && icon >= nact) {
      // Add the row at position icon.
      const int32_t kk = ia[icon];
      for (int32_t i = 0; i < n; ++i) dp[i] = ak(kk, i);
      double tot = 0.0;
      // Rotates the free columns in pairs until column nact alone carries the gradient's free
      // part, leaving the later ones orthogonal to it. Products 3 and 4 combine to tot = 5.
      for (int32_t j = n - 1; j >= nact; --j) {
        double spabs = 0.0;
        double sp = zDot(j, dp, &spabs);
        sp = denoise(sp, spabs);
        if (tot == 0.0) {
          tot = sp;
        } else {
          double h, al, be;
          givens(sp, tot, &h, &al, &be);
          tot = h;
          for (int32_t i = 0; i < n; ++i) {
            const double zj = z(i, j), zj1 = z(i, j + 1);
            z(i, j) = al * zj + be * zj1;
            z(i, j + 1) = al * zj1 - be * zj;
          }
        }
      }
      if (tot != 0.0) {
        zeta[nact] = tot;
        u[icon] = u[nact];
        u[nact] = 0.0;
        ++nact;
      } else {
        // Exchange: the new gradient depends on the active ones.
        double ratio = -1.0;
        // Back substitution from the last row gives the weights v of the new gradient in the
        // active ones. The ratio is the smallest u / t over positive weights: u of 0.6 and 0.5
        // with weights 2 and 1 give 0.3.
        for (int32_t p = nact - 1; p >= 0; --p) {
          double zabs = 0.0;
          const double zdotv = zDot(p, dp, &zabs);
          if (denoise(zdotv, zabs) != 0.0) {
            const double t = zdotv / zeta[p];
            if (t > 0.0 && ia[p] < M) {
              const double ta = u[p] / t;
              if (ratio < 0.0 || ta < ratio) ratio = ta;
            }
            if (p >= 1) {
              const int32_t kw = ia[p];
              for (int32_t i = 0; i < n; ++i) dp[i] -= t * ak(kw, i);
            }
            v[p] = t;
          } else {
            v[p] = 0.0;
          }
        }
        if (ratio < 0.0) {
          endStage = true;
        } else {
          for (int32_t p = 0; p < nact; ++p) u[p] = std::fmax(0.0, u[p] - ratio * v[p]);
          // zeta is a divisor later on, so a zero here ends the stage.
          const double t = zDotA(nact - 1, kk);
          if (t == 0.0) {
            endStage = true;
          } else {
            zeta[nact - 1] = t;
            u[icon] = 0.0;
            u[nact - 1] = ratio;
          }
        }
      }
      if (!endStage) {
        // Place the new row last among the active ones.
        ia[icon] = ia[nact - 1];
        ia[nact - 1] = kk;
        if (two && kk != M) {
          // The objective row stays last.
          const int32_t q = nact - 2;
          // Swapping two neighbouring rows needs a rotation of their columns, or zeta and Z would
          // no longer match the order in ia.
          const double sp = zDotA(q, kk);
          double h, al, be;
          givens(zeta[nact - 1], sp, &h, &al, &be);
          zeta[nact - 1] = al * zeta[q];
          zeta[q] = h;
          for (int32_t i = 0; i < n; ++i) {
            const double zq = z(i, q), zl = z(i, nact - 1);
            z(i, nact - 1) = al * zq - be * zl;
            z(i, q) = al * zl + be * zq;
          }
          ia[nact - 1] = ia[q];
          ia[q] = kk;
          const double tu = u[q];
          u[q] = u[nact - 1];
          u[nact - 1] = tu;
        }
        if (!two) {
          const int32_t kl = ia[nact - 1];
          // Restores a product of 1 between sdir and the new gradient. Column nact - 1 is
          // orthogonal to the earlier active gradients, so their products stay as they are.
          const double t = (akDot(kl, sdir) - 1.0) / zeta[nact - 1];
          for (int32_t i = 0; i < n; ++i) sdir[i] -= t * z(i, nact - 1);
        }
      }
    } else if (!endStage) {
      // Drop the row at position icon: rotate it to the last active place.
      if (icon < nact - 1) {
        const int32_t isave = ia[icon];
        const double vsave = u[icon];
        // Each swap with the next row rotates the two columns, so the remaining rows keep valid
        // zeta values when the last place is given up.
        for (int32_t p = icon; p < nact - 1; ++p) {
          const int32_t kw = ia[p + 1];
          const double sp = zDotA(p, kw);
          double h, al, be;
          givens(zeta[p + 1], sp, &h, &al, &be);
          zeta[p + 1] = al * zeta[p];
          zeta[p] = h;
          for (int32_t i = 0; i < n; ++i) {
            const double zp = z(i, p), zp1 = z(i, p + 1);
            z(i, p + 1) = al * zp - be * zp1;
            z(i, p) = al * zp1 + be * zp;
          }
          ia[p] = kw;
          u[p] = u[p + 1];
        }
        ia[nact - 1] = isave;
        u[nact - 1] = vsave;
      }
      --nact;
      if (!two) {
        // Takes out the part of sdir along the column that has just become free.
        const double t = zDot(nact, sdir, nullptr);
        for (int32_t i = 0; i < n; ++i) sdir[i] -= t * z(i, nact);
      }
    }

    if (!endStage) {
      // Direction two: along the last active column of Z.
      if (two) {
        // With the objective row last, this direction raises its product at rate 1 and leaves the
        // other active rows unchanged.
        for (int32_t i = 0; i < n; ++i) sdir[i] = z(i, nact - 1) / zeta[nact - 1];
      }
      // The step to the boundary of the ball, or to the end of the violation.
      double dd = rho * rho, sd = 0.0, ss = 0.0;
      // Solves |d + t * sdir| = rho for t. With rho = 5, d = (3, 0) and sdir = (1, 0), dd is 16, h
      // is 5 and the step 16 / (5 + 3) = 2.
      for (int32_t i = 0; i < n; ++i) {
        if (std::fabs(d[i]) >= 1e-6 * rho) dd -= d[i] * d[i];
        sd += d[i] * sdir[i];
        ss += sdir[i] * sdir[i];
      }
      if (dd <= 0.0) {
        endStage = true;
      } else {
        double h = std::sqrt(ss * dd);
        if (std::fabs(sd) >= 1e-6 * h) h = std::sqrt(ss * dd + sd * sd);
        const double stpful = dd / (h + sd);
        double step = stpful;
        bool full = true;
        bool switchNow = false;
        if (!two) {
          const double a = step + 0.1 * r, c = step + 0.2 * r;
          // r vanishes in rounding beside the step, so no violation worth reducing is left.
          if (step >= a || a >= c) {
            switchNow = true;
          } else {
            // The active violations fall at rate 1 along sdir, so a step of r brings them to zero;
            // full records that the ball was reached first.
            step = std::fmin(stpful, r);
            full = stpful <= r;
          }
        }
        if (switchNow) {
          toStageTwo();
          optold = 0.0;
          icount = 0;
          continue;
        }
        for (int32_t i = 0; i < n; ++i) dp[i] = d[i] + step * sdir[i];
        if (!two) {
          rold = r;
          r = 0.0;
          for (int32_t p = 0; p < nact; ++p) {
            const int32_t kk = ia[p];
            r = std::fmax(r, b[kk] - akDot(kk, dp));
          }
        }
        // Trial multipliers of the active rows and residuals of the others.
        for (int32_t p = nact - 1; p >= 0; --p) {
          double wabs = 0.0;
          const double w = denoise(zDot(p, dp, &wabs), wabs);
          v[p] = w / zeta[p];
          if (p >= 1) {
            const int32_t kw = ia[p];
            for (int32_t i = 0; i < n; ++i) dp[i] -= v[p] * ak(kw, i);
          }
        }
        // Keeps the last active row from being picked by the ratio test.
        if (two) v[nact - 1] = std::fmax(0.0, v[nact - 1]);
        for (int32_t i = 0; i < n; ++i) dp[i] = d[i] + step * sdir[i];
        // A negative value means that the trial point violates this row by more than r.
        for (int32_t p = nact; p < mcon; ++p) {
          const int32_t kk = ia[p];
          double sum = r - b[kk], sumabs = r + std::fabs(b[kk]);
          for (int32_t i = 0; i < n; ++i) {
            const double t = ak(kk, i) * dp[i];
            sum += t;
            sumabs += std::fabs(t);
          }
          v[p] = denoise(sum, sumabs);
        }
        // The ratio test and the move.
        double ratio = 1.0;
        icon = -1;
        for (int32_t p = 0; p < mcon; ++p) {
          if (v[p] < 0.0) {
            // u moves linearly to v and reaches zero at this fraction: u = 1 and v = -3 give 0.25.
            // The smallest fraction blocks, and its position tells the next pass whether to drop
            // or add.
            const double t = u[p] / (u[p] - v[p]);
            if (t < ratio) {
              ratio = t;
              icon = p;
            }
          }
        }
        // A point between d and dp stays inside the ball, as both ends do.
        for (int32_t i = 0; i < n; ++i) d[i] = (1.0 - ratio) * d[i] + ratio * dp[i];
        for (int32_t p = 0; p < mcon; ++p) u[p] = std::fmax(0.0, (1.0 - ratio) * u[p] + ratio * v[p]);
        if (!two) r = rold + ratio * (r - rold);
        if (icon >= 0) continue;
        // Stage two always has full set, so only stage one, with its violation used up, goes on
        // from here.
        if (full) return 1;
        toStageTwo();
        optold = 0.0;
        icount = 0;
        continue;
      }
    }
    // The end of a stage.
    if (two) return 0;
    // d and r are kept: stage two starts from the point reached and holds the remaining violation
    // as its limit.
    toStageTwo();
    optold = 0.0;
    icount = 0;
  }
}

}  // namespace

int32_t znlpnmctrlp(NlpState* s, double rho, const double* A, double* W) {
  const int32_t n = s->n, M = s->nConstraints;
  const int64_t nn = static_cast<int64_t>(n) * n;
  // nlcJac must still hold the constants from models(). u and v take M + 1 values each for the
  // objective row, as must conIdx. With n = 2 and M = 3, u starts at 10, v at 14, and 18 values
  // are used.
  Step st{n, M, rho, A, s->nlcJac, s->pointWork5, s->conIdx, W, W + nn, W + nn + n, W + nn + 2 * n,
          W + nn + 3 * n, W + nn + 3 * n + M + 1};
  return st.run();
}
