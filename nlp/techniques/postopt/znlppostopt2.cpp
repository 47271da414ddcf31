// The curvature check: the Hessian at x, reduced to the free directions of
// the active set, factored with diagonal pivoting; a negative remaining
// pivot gives a direction of negative curvature, along which a line search
// on objective values looks for a lower point.
#include <algorithm>
#include <cmath>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/calls/nlpfdiff.h"
#include "nlp/constraints/znlpactset.h"
#include "nlp/constraints/znlpconviol.h"
#include "nlp/constraints/znlpreduced.h"
#include "nlp/constraints/znlpviolation.h"
#include "nlp/hessian/zsmallkern.h"
#include "nlp/linesearch/znlplinesrch.h"
#include "nlp/techniques/postopt/znlppostopt.h"
#include "nlp/support/zvecblas.h"

namespace {

constexpr double kTiny308 = 2.2250738585072014e-308;
constexpr double kTiny306 = 2.2250738585072014e-306;
constexpr double kBig = 1.7976931348623157e308;
constexpr double kGuard = 1.491668147e-153;

// Element (i, k) of a packed symmetric matrix.
inline double& el(double* H, int32_t i, int32_t k) {
  if (i < k) std::swap(i, k);
  return H[static_cast<int64_t>(i) * (i + 1) / 2 + k];
}

// Exchanges positions j and q (rows and columns) of the packed H.
void exchange(int32_t r, double* H, int32_t* idx, int32_t j, int32_t q) {
  if (j == q) return;
  for (int32_t k = 0; k < r; ++k) {
    if (k != j && k != q) std::swap(el(H, j, k), el(H, q, k));
  }
  std::swap(el(H, j, j), el(H, q, q));
  std::swap(idx[j], idx[q]);
}

// The techniques that keep the orthogonal factor with no constraint active.
bool keepsFactor(int32_t technique) {
  return technique == TECH_DBLDOG || technique == TECH_QUANEW10 || technique == TECH_QUANEW ||
         technique == TECH_HYQUAN || technique == TECH_QUADAS;
}

// d'w with the terms that would underflow left out.
double guardedDot(int32_t n, const double* d, const double* w) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double big = std::max(std::fabs(d[i]), std::fabs(w[i]));
    if (big < kGuard) continue;
    if (big <= 1.0 && std::fabs((d[i] / kGuard) * w[i]) < kGuard) continue;
    sum += d[i] * w[i];
  }
  return sum;
}

// The check's work space: the Hessian and the reduced Hessian from a pool
// destroyed on every return, the state's pointers put back.
struct Workspace {
  NlpState* s;
  HkPool* pool = nullptr;
  double* savedHess = nullptr;
  double* savedRed = nullptr;
  double* savedFd = nullptr;
  bool ownFd = false;
  double* hess = nullptr;
  double* red = nullptr;
  double* dir = nullptr;  // the reduced direction
  double* w = nullptr;    // H d
  double* work = nullptr;  // the reduction's work vector
  int32_t* idx = nullptr;

  explicit Workspace(NlpState* st) : s(st) {}
  bool acquire() {
    const int64_t len = s->hessKind == HESS_DIAG ? int64_t{s->n} : int64_t{s->nPacked};
    const int64_t n = s->n;
    // Without difference flags the call made no room for the differences'
    // function values and gradient.
    ownFd = s->fdFlags == 0 || s->fdWork == nullptr;
    const int64_t fdLen = ownFd ? std::max<int64_t>(2 * int64_t{s->m}, n + s->m) : 0;
    const int64_t bytes = 16 * len + 28 * n + 8 * fdLen;
    if (hkPoolCreate(&pool, bytes, 1024, 4096, nullptr) != 0 || pool == nullptr) {
      pool = nullptr;
      return false;
    }
    hess = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * len), 12288));
    red = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * len), 12288));
    dir = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * n), 12288));
    w = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * n), 12288));
    work = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * n), 12288));
    idx = static_cast<int32_t*>(hkPoolAlloc(pool, static_cast<uint64_t>(4 * n), 12288));
    double* fd = ownFd ? static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(8 * fdLen), 12288)) : nullptr;
    // A refused block comes back null; the host's memory status counts the
    // bytes in use of its own pool, which says nothing of this one.
    if (hess == nullptr || red == nullptr || dir == nullptr || w == nullptr || work == nullptr || idx == nullptr ||
        (ownFd && fd == nullptr)) {
      hkPoolDestroy(pool);
      pool = nullptr;
      return false;
    }
    savedHess = s->hessStore;
    savedRed = s->hessStore3;
    s->hessStore = hess;
    s->hessStore3 = red;
    savedFd = s->fdWork;
    if (ownFd) s->fdWork = fd;
    return true;
  }
  ~Workspace() {
    if (pool == nullptr) return;
    s->hessStore = savedHess;
    s->hessStore3 = savedRed;
    s->fdWork = savedFd;
    hkPoolDestroy(pool);
  }
};

}  // namespace

int32_t znlppivchol(int32_t r, double* H, int32_t* idx, double* dir, double* curv) {
  for (int32_t k = 0; k < r; ++k) idx[k] = k;
  int32_t p = r;
  for (int32_t j = 0; j < r; ++j) {
    int32_t q = j;
    for (int32_t i = j + 1; i < r; ++i) {
      if (el(H, i, i) > el(H, q, q)) q = i;
    }
    exchange(r, H, idx, j, q);
    const double d = el(H, j, j);
    if (!(d > kTiny308)) {
      p = j;
      break;
    }
    const double rjj = std::sqrt(d);
    el(H, j, j) = rjj;
    for (int32_t k = j + 1; k < r; ++k) el(H, j, k) /= rjj;
    for (int32_t i = j + 1; i < r; ++i) {
      for (int32_t k = i; k < r; ++k) el(H, i, k) -= el(H, j, i) * el(H, j, k);
    }
  }
  if (p == r) return 2;

  int32_t q = p;
  for (int32_t i = p + 1; i < r; ++i) {
    if (el(H, i, i) < el(H, q, q)) q = i;
  }
  exchange(r, H, idx, p, q);
  const double least = el(H, p, p);
  if (!(least < -kTiny308)) return 1;

  // R z = c over the p pivots, c the reduced part of column p.
  for (int32_t i = p - 1; i >= 0; --i) {
    double t = el(H, i, p);
    for (int32_t k = i + 1; k < p; ++k) t -= el(H, i, k) * dir[k];
    dir[i] = t / el(H, i, i);
  }
  dir[p] = -1.0;
  for (int32_t k = p + 1; k < r; ++k) dir[k] = 0.0;
  znlpidxmark(1, r, idx, dir);
  *curv = least;
  return 0;
}

int32_t znlppostfdmethod(const NlpState* s) {
  const int32_t d = (s->fdFlags % 10000) / 1000;
  int32_t method = d == 2 || d == 3 || d == 4 ? d : d == 0 && s->secondOrderKind >= 1 ? 3 : 1;
  // The gradient forms need gradients of the user's own: the simplex calls
  // install no gradient callback, and gradients by differences (a nonzero
  // ones digit) would be differenced again, through the same work space.
  // Their value forms take the same steps.
  if (method >= 3 && (s->cbGrd == nullptr || s->fdFlags % 10 != 0)) method -= 2;
  return method;
}

int32_t znlppostevalhes(NlpState* s) {
  s->evalKind = 1;
  int32_t rc = s->cbFun(s);
  if (rc != 0) return rc;
  s->evalKind = 3;
  // The least-squares callback gives the cross products of the Jacobian,
  // which show no negative curvature; those problems take differences.
  if (s->cbHes != nullptr && s->lsqFlag == 0) return s->cbHes(s);
  static constexpr NlpFn kMethods[4] = {&znlpfdhesfwd, &znlpfdhesctr, &znlpfdhesgrdfwd, &znlpfdhesgrdctr};
  // The differences' own evaluations count as the difference Hessians of
  // the techniques do: not as the user's objective or gradient calls.
  NlpProblem* p = s->problem;
  uint16_t inDiff = 0, inHessDiff = 0;
  if (p != nullptr) {
    inDiff = p->inDiff;
    inHessDiff = p->inHessDiff;
    p->inDiff = p->inHessDiff = 1;
  }
  rc = kMethods[znlppostfdmethod(s) - 1](s);
  if (p != nullptr) {
    p->inDiff = inDiff;
    p->inHessDiff = inHessDiff;
  }
  return rc;
}

int32_t znlppostfdhes(NlpState* s, int32_t update, double* redHess, double* work) {
  const int32_t rc = znlppostevalhes(s);
  if (rc != 0) return rc;
  const bool rows = s->hasBounds != 0 || s->hasLinear != 0;
  const int64_t len = s->hessKind == HESS_DIAG ? int64_t{s->n} : int64_t{s->nPacked};
  if (s->hasNonlinear == 0 && !rows) {
    std::copy(s->hessStore, s->hessStore + len, redHess);
    return 0;
  }
  s->maxConViol = znlprowviol(s);
  if (update != 0) znlpactpart(s, 1, 1, 0, nullptr, nullptr, nullptr);
  const bool linear = s->hasLinear != 0 || s->hasNonlinear != 0;
  const int32_t shortcut = linear && s->activeCount1 == 0 && !keepsFactor(s->technique) ? 1 : 0;
  znlpredhess(s, 2, shortcut, s->hessKind, work, s->hessStore, redHess);
  return 0;
}

int32_t znlppostopt2(NlpState* s, int32_t update) {
  if (s->secondOrderKind == 0) return -1;
  const bool nlc = s->hasNonlinear != 0;
  const bool bounds = s->hasBounds != 0, linear = s->hasLinear != 0;
  if (linear || nlc) {
    if (update == 0 && nlc) return -1;
    if (update != 0 && s->conForm == 0) {
      update = 0;
      if (nlc) return -1;
    }
  }
  // The stored forms are the packed and the diagonal ones.
  if (s->hessKind == HESS_SPARSE) return -1;
  if (update != 0 && (bounds || linear || nlc)) znlpconviol(s, 1, 1, s->relaxCount);

  Workspace ws(s);
  if (!ws.acquire()) return -2;
  if (znlppostfdhes(s, update, ws.red, ws.work) != 0) return -1;

  const int32_t n = s->n;
  const int32_t r = n - s->activeCount1 - s->activeCount2;
  if (r <= 0) return 2;
  const double f0 = s->f;
  std::copy(s->x, s->x + n, s->pointWork3);

  // The reduced form is packed whenever rows take part.
  const bool diag = s->hessKind == HESS_DIAG && !(linear || nlc);
  double* red = ws.dir;
  if (diag) {
    int32_t k = -1;
    bool nearZero = false;
    for (int32_t i = 0; i < r; ++i) {
      const double h = ws.red[i];
      if (h < -kTiny308) {
        if (k < 0 || h < ws.red[k]) k = i;
      } else if (h < kTiny308) {
        nearZero = true;
      }
    }
    if (k < 0) return nearZero ? 1 : 2;
    std::fill(red, red + r, 0.0);
    red[k] = -1.0;
  } else {
    double curv = 0.0;
    const int32_t rc = znlppivchol(r, ws.red, ws.idx, red, &curv);
    if (rc != 0) return rc;
  }

  double* d = s->direction;
  if (bounds || linear || nlc) {
    std::fill(d, d + n, 0.0);
    znlpscatterfree(s, red, d);
  } else {
    std::copy(red, red + n, d);
  }

  // The curvature along d over the n variables; rounding or underflow can
  // leave nothing negative, and then there is no usable direction.
  double* w = ws.w;
  const double* H = s->hessStore;
  if (s->hessKind == HESS_DIAG) {
    for (int32_t i = 0; i < n; ++i) w[i] = H[i] * d[i];
  } else {
    for (int32_t i = 0; i < n; ++i) {
      double t = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t a = std::max(i, k), b = std::min(i, k);
        t += H[static_cast<int64_t>(a) * (a + 1) / 2 + b] * d[k];
      }
      w[i] = t;
    }
  }
  if (!(guardedDot(n, d, w) < 0.0)) return 1;

  // A step of the size of x, at least of unit length so that a saddle at
  // the origin is left too.
  const double dn = znorm2(n, 1, d);
  if (!(dn > kTiny308)) return 3;
  const double scale = std::max(znorm2(n, 1, s->x), 1.0) / dn;
  for (int32_t i = 0; i < n; ++i) d[i] *= scale;

  if (bounds || linear) {
    int32_t block = -1;
    znlpratiotest(s, 1, 0, s->pointWork3, d, &block, nullptr);
    if (!(s->maxStep > kTiny306)) return 3;
  } else {
    s->maxStep = kBig;
  }

  const double step = s->stepSize, par7 = s->par7, par2 = s->par2;
  const int32_t level = s->secondOrderKind;
  s->par7 = 2.0;
  s->secondOrderKind = 0;
  s->stepSize = 1.0;
  s->par2 = 1.0;
  s->f = f0;
  const int32_t rc = nlc ? znlplinesrch6b(s) : znlplinesrch6(s);
  s->secondOrderKind = level;
  s->par2 = par2;
  s->par7 = par7;
  const double taken = s->stepSize;
  s->stepSize = step;
  if (rc != 0 || !(taken > kTiny308)) {
    s->f = f0;
    std::copy(s->pointWork3, s->pointWork3 + n, s->x);
    return 3;
  }
  if (!nlc) return 0;
  const double viol = znlprowviol(s);
  if (viol > s->maxConViol) return 3;
  s->maxConViol = viol;
  return 0;
}
