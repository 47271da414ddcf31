// The vertex table of the constrained simplex and its operations: the
// build of the first simplex, the choice of the optimal vertex, the move
// to the pole, the linear models, the acceptability measures, the
// geometry step, the replacement of a vertex and the merit parameter.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/calls/nlpabort.h"
#include "nlp/techniques/simplex/znlpnmc.h"

namespace nlpnmc {

// The blocks lie back to back in techWork, so resizing one moves those behind it: with n = 2 and M
// = 3, simi starts at 6, A at 10 and W at 18.
SimplexTable::SimplexTable(NlpState& state) : s(state), n(state.n), M(state.nConstraints) {
  const int64_t n1 = static_cast<int64_t>(n) + 1;
  sim = s.techWork;
  simi = sim + n * n1;
  A = simi + static_cast<int64_t>(n) * n;
  W = A + n * (static_cast<int64_t>(M) + 1);
  datmat = s.nlcJac2;
  con = s.nlcJac;
  vsig = s.grad;
  veta = s.pointWork4;
  dx = s.pointWork5;
  sigbar = s.pointWork1;
  saved = s.pointWork3;
}

double SimplexTable::colDot(int32_t k, const double* v) const {
  double t = 0.0;
  for (int32_t i = 0; i < n; ++i) t += a(i, k) * v[i];
  return t;
}

// As simi inverts the edge matrix, this is the weight of edge j when v is written as a sum of
// edges: 1 for edge j itself, 0 for another.
double SimplexTable::rowDot(int32_t j, const double* v) const {
  const double* r = simi + static_cast<int64_t>(j) * n;
  double t = 0.0;
  for (int32_t i = 0; i < n; ++i) t += r[i] * v[i];
  return t;
}

void SimplexTable::clear() const {
  std::memset(datmat, 0, sizeof(double) * static_cast<size_t>(M + 2) * static_cast<size_t>(n + 1));
}

void SimplexTable::start(double rho) const {
  for (int32_t i = 0; i < n; ++i) {
    // Column n of sim holds the pole's coordinates; the other columns are offsets from it.
    sm(i, n) = s.x[i];
    for (int32_t j = 0; j < n; ++j) {
      sm(i, j) = i == j ? rho : 0.0;
      si(i, j) = i == j ? 1.0 / rho : 0.0;
    }
  }
}

void SimplexTable::column(int32_t j) const {
  for (int32_t k = 0; k < M + 2; ++k) dm(k, j) = con[k];
}

void SimplexTable::record(int32_t jdrop, double rho) const {
  column(jdrop);
  if (jdrop == n) return;
  // x must differ from the pole in component jdrop alone, since only that coordinate is copied.
  // The old pole takes column jdrop.
  if (con[M] < dm(M, n)) {
    sm(jdrop, n) = s.x[jdrop];
    for (int32_t k = 0; k < M + 2; ++k) {
      dm(k, jdrop) = dm(k, n);
      dm(k, n) = con[k];
    }
    // The pole moved by rho along jdrop, so the columns up to jdrop now lie at -rho in that row;
    // later columns keep their offsets from the new pole.
    for (int32_t k = 0; k <= jdrop; ++k) {
      sm(jdrop, k) = -rho;
      double t = 0.0;
      for (int32_t i = k; i <= jdrop; ++i) t -= si(i, k);
      si(jdrop, k) = t;
    }
  } else {
    // Back to the pole, so that the next trial vertex again differs from it in one component.
    s.x[jdrop] = sm(jdrop, n);
  }
}

void SimplexTable::toPole(int32_t best) const {
  if (best >= n) return;
  for (int32_t k = 0; k < M + 2; ++k) {
    const double t = dm(k, best);
    dm(k, best) = dm(k, n);
    dm(k, n) = t;
  }
  // Every offset loses the shift t, and column best, zeroed first, ends at -t, the old pole. In
  // the inverse only row best changes, to the negated column sums.
  for (int32_t i = 0; i < n; ++i) {
    const double t = sm(i, best);
    sm(i, best) = 0.0;
    sm(i, n) += t;
    double ta = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      sm(i, k) -= t;
      ta -= si(k, i);
    }
    si(best, i) = ta;
  }
}

double SimplexTable::accuracy() const {
  double err = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      double t = i == j ? -1.0 : 0.0;
      for (int32_t k = 0; k < n; ++k) t += si(i, k) * sm(k, j);
      err = std::fmax(err, std::fabs(t));
    }
  }
  return err;
}

void SimplexTable::models() const {
  double* w = sigbar;
  for (int32_t k = 0; k <= M; ++k) {
    // This overwrites the values of the last evaluation. With n = 1, an edge of 0.5 and a row
    // worth 3 at the pole and 4 at the vertex, con is -3 and the gradient (4 - 3) * 2 = 2.
    con[k] = -dm(k, n);
    for (int32_t j = 0; j < n; ++j) w[j] = dm(k, j) + con[k];
    for (int32_t i = 0; i < n; ++i) {
      double t = 0.0;
      for (int32_t j = 0; j < n; ++j) t += w[j] * si(j, i);
      a(i, k) = k == M ? -t : t;
    }
  }
}

int32_t SimplexTable::measures(double rho) {
  parsig = 0.25 * rho;
  pareta = 2.1 * rho;
  int32_t iflag = 1;
  for (int32_t j = 0; j < n; ++j) {
    double ss = 0.0, tt = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      ss += si(j, i) * si(j, i);
      tt += sm(i, j) * sm(i, j);
    }
    // vsig is the distance of vertex j from the face opposite it, veta its distance from the pole.
    // The first simplex has both equal to rho and passes.
    vsig[j] = 1.0 / std::sqrt(ss);
    veta[j] = std::sqrt(tt);
    if (vsig[j] < parsig || veta[j] > pareta) iflag = 0;
  }
  return iflag;
}

int32_t SimplexTable::geometry(double rho, double parmu) const {
  int32_t jdrop = -1;
  double t = pareta;
  for (int32_t j = 0; j < n; ++j) {
    if (veta[j] > t) {
      jdrop = j;
      t = veta[j];
    }
  }
  // Overlong edges go first; only without one is the vertex nearest its opposite face taken.
  if (jdrop < 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (vsig[j] < t) {
        jdrop = j;
        t = vsig[j];
      }
    }
  }
  // The caller runs this step only on a simplex that is not acceptable.
  if (jdrop < 0) znlpabort(HK_END_INTERNAL);
  // Row jdrop of simi has length 1 / vsig and is normal to the opposite face, so dx has length rho
  // / 2, which lifts the new vsig above parsig.
  const double f = 0.5 * rho * vsig[jdrop];
  for (int32_t i = 0; i < n; ++i) dx[i] = f * si(jdrop, i);
  double cvmaxp = 0.0, cvmaxm = 0.0;
  for (int32_t k = 0; k < M; ++k) {
    const double sk = colDot(k, dx);
    cvmaxp = std::fmax(cvmaxp, -sk - dm(k, n));
    cvmaxm = std::fmax(cvmaxm, sk - dm(k, n));
  }
  const double sum = colDot(M, dx);
  // Compares the predicted merit at +dx and -dx. Column M holds minus the objective's gradient, so
  // the two objectives differ by twice sum.
  if (parmu * (cvmaxp - cvmaxm) > sum + sum) {
    for (int32_t i = 0; i < n; ++i) dx[i] = -dx[i];
  }
  for (int32_t i = 0; i < n; ++i) s.x[i] = sm(i, n) + dx[i];
  return jdrop;
}

void SimplexTable::replace(int32_t jdrop) const {
  for (int32_t i = 0; i < n; ++i) sm(i, jdrop) = dx[i];
  double* rj = simi + static_cast<int64_t>(jdrop) * n;
  // dx must not lie in the face opposite jdrop, or t is 0. Row jdrop is scaled first because the
  // other rows subtract multiples of the scaled row.
  const double t = rowDot(jdrop, dx);
  for (int32_t i = 0; i < n; ++i) rj[i] /= t;
  for (int32_t j = 0; j < n; ++j) {
    if (j == jdrop) continue;
    const double tj = rowDot(j, dx);
    double* r = simi + static_cast<int64_t>(j) * n;
    for (int32_t i = 0; i < n; ++i) r[i] -= tj * rj[i];
  }
}

int32_t SimplexTable::dropFor(double trured, double rho) const {
  // The weight of dx on edge j is the factor by which the simplex volume changes. Without a
  // reduction it must exceed 1; after one, anything above 0 will do.
  double ratio = trured <= 0.0 ? 1.0 : 0.0;
  int32_t jdrop = -1;
  for (int32_t j = 0; j < n; ++j) {
    const double t = std::fabs(rowDot(j, dx));
    if (t > ratio) {
      jdrop = j;
      ratio = t;
    }
    sigbar[j] = t * vsig[j];
  }
  double edgmax = 1.1 * rho;
  for (int32_t j = 0; j < n; ++j) {
    // A vertex farther away than 1.1 rho overrides that choice if its replacement stays far enough
    // from the opposite face. After a reduction the distance is taken from the new point.
    if (sigbar[j] >= parsig || sigbar[j] >= vsig[j]) {
      double len = veta[j];
      if (trured > 0.0) {
        double t = 0.0;
        for (int32_t i = 0; i < n; ++i) {
          const double e = dx[i] - sm(i, j);
          t += e * e;
        }
        len = std::sqrt(t);
      }
      if (len > edgmax) {
        jdrop = j;
        edgmax = len;
      }
    }
  }
  return jdrop;
}

void SimplexTable::predict(double* resnew, double* fchange, double* prerec) const {
  con[M] = 0.0;
  double r = 0.0;
  // Needs the constants models() left in con, so it must run before the next evaluation.
  for (int32_t k = 0; k < M; ++k) r = std::fmax(r, con[k] - colDot(k, dx));
  *resnew = r;
  *fchange = -colDot(M, dx);
  *prerec = dm(M + 1, n) - r;
}

bool SimplexTable::raise(double* parmu, double fchange, double prerec) const {
  // At barmu the predicted merit change is zero. With fchange 3 and prerec 2 it is 1.5, so a parmu
  // of 2 is below 2.25 and becomes 3.
  const double barmu = prerec > 2.2250738585072014e-308 ? fchange / prerec : 0.0;
  if (!(*parmu < 1.5 * barmu)) return false;
  *parmu = 2.0 * barmu;
  const double phi = merit(n, *parmu);
  for (int32_t j = 0; j < n; ++j) {
    const double t = merit(j, *parmu);
    if (t < phi) return true;
    if (t == phi && *parmu == 0.0 && dm(M + 1, j) < dm(M + 1, n)) return true;
  }
  return false;
}

void SimplexTable::lower(double* parmu) const {
  double denom = 0.0, cmin = 0.0, cmax = 0.0;
  // The objective must come last: its cmin and cmax are used after the loop.
  for (int32_t k = 0; k <= M; ++k) {
    cmin = cmax = dm(k, n);
    for (int32_t j = 0; j < n; ++j) {
      cmin = std::fmin(cmin, dm(k, j));
      cmax = std::fmax(cmax, dm(k, j));
    }
    // A row that passes gives t above 0, so a denom of 0 afterwards means that no row counted.
    if (k < M && cmin < 0.5 * cmax) {
      const double t = std::fmax(cmax, 0.0) - cmin;
      denom = denom <= 0.0 ? t : std::fmin(denom, t);
    }
  }
  if (denom == 0.0) {
    *parmu = 0.0;
  } else if (cmax - cmin <= *parmu * denom) {
    *parmu = (cmax - cmin) / denom;
  }
}

void SimplexTable::point(int32_t j, double* to) const {
  for (int32_t i = 0; i < n; ++i) to[i] = sm(i, n) + (j < n ? sm(i, j) : 0.0);
}

}  // namespace nlpnmc

int32_t znlpnmcbest(NlpState* s, double parmu, double* phimin) {
  // Only pointers are set up here; the simplex keeps its pole until toPole is called with the
  // returned index.
  const nlpnmc::SimplexTable t(*s);
  const int32_t n = t.n, M = t.M;
  int32_t best = n;
  double phi = t.merit(n, parmu);
  for (int32_t j = 0; j < n; ++j) {
    const double m = t.merit(j, parmu);
    if (m < phi || (m == phi && parmu == 0.0 && t.dm(M + 1, j) < t.dm(M + 1, best))) {
      best = j;
      phi = m;
    }
  }
  s->f = t.dm(M, best);
  s->maxConViol = t.dm(M + 1, best);
  s->maxProjGrad = parmu;
  s->slope = phi;
  if (phimin != nullptr) *phimin = phi;
  return best;
}
