/*
 * Checks a problem's gradient against its objective by finite differences and reports what
 * disagrees. znlpgradtest evaluates both through the state's callbacks, at the start point and,
 * for a nonzero mode, with one parameter shifted at a time. That leaves a test value per parameter
 * in pointWork4 and the second-derivative asymmetries in the packed triangle H, which the table,
 * histogram, matrix and ranking code then reads unchanged. The work overwrites x, f and the
 * gradient in the shared state, so x is saved first and everything is evaluated again at the end.
 */
#include "nlp/calls/nlpgradtest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "nlp/support/zmsgtext.h"
#include "protocol/value.h"
#include "support/zconvert.h"
#include "support/numeric/zrandom.h"
#include "support/text/zstring.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kEps = 1.110223024625157e-16;
constexpr double kZeroBound = 1.110223024625157e-14;
constexpr double kSignificant = 1.053671212772351e-08;

void* task() { return zhostblock != nullptr ? zhostblock->task : nullptr; }

// Needs r >= c, as it does not swap the indices the way zpackidx does; (3, 1) gives 6 + 1 = 7.
int64_t packed(int64_t r, int64_t c) { return r * (r + 1) / 2 + c; }

// The name of parameter i: its record in parmNames, or X<i+1> without names.
std::string parmName(const NlpState& s, int32_t i) {
  if (s.parmNames == nullptr) return "X" + std::to_string(i + 1);
  // A record takes 34 bytes: a 2-byte length, then up to 32 characters. The length is clamped to
  // 0..32 so that the string stays inside its record.
  const auto* rec = static_cast<const uint8_t*>(s.parmNames) + 34 * static_cast<int64_t>(i);
  int16_t len;
  std::memcpy(&len, rec, 2);
  const int32_t l = len < 0 ? 0 : len > 32 ? 32 : len;
  return std::string(reinterpret_cast<const char*>(rec + 2), static_cast<size_t>(l));
}

// evalKind must be set before the callback runs. A nonzero result means failure; on success the
// callers read the value from s.f, or from s.grad after evalGrd.
int32_t evalFun(NlpState& s) {
  s.evalKind = 1;
  return s.cbFun(&s);
}

int32_t evalGrd(NlpState& s) {
  s.evalKind = 2;
  return s.cbGrd(&s);
}

// fmax passes over NaN, so a missing element does not hide the largest of the others.
double maxAbs(const double* v, int32_t n) {
  double m = 0.0;
  for (int32_t j = 0; j < n; ++j) m = std::fmax(m, std::fabs(v[j]));
  return m;
}

// The counters of the parameters whose element of g is significant: above
// the gradient's largest element times eps, or else (with a reference g0)
// different in magnitude from g0 beyond eps relative.
void countSignificant(NlpState& s, const double* g, const double* g0) {
  const double gmax = maxAbs(g, s.n);
  for (int32_t j = 0; j < s.n; ++j) {
    const double a = std::fabs(g[j]);
    bool sig = a > gmax * kEps;
    if (!sig && g0 != nullptr) {
      const double b = std::fabs(g0[j]), sum = a + b;
      sig = sum > kTiny && std::fabs(a - b) > kEps * sum;
    }
    // The counts add up over the evaluated points; a parameter still at 0 after the last one is
    // named in a message by znlpgradtest.
    if (sig) ++s.intWork2[j];
  }
}

// Ascending Shell sort, gaps halved from count/2.
void shellSort(double* v, int64_t count) {
  // With 10 values the gaps are 5, 2 and 1. The last pass, with gap 1, is a plain insertion sort
  // and guarantees the order; fewer than two values skip the loop.
  for (int64_t gap = count / 2; gap > 0; gap /= 2) {
    for (int64_t i = gap; i < count; ++i) {
      const double t = v[i];
      int64_t j = i;
      for (; j >= gap && v[j - gap] > t; j -= gap) v[j] = v[j - gap];
      v[j] = t;
    }
  }
}

// Repeated addition of the width can leave a tiny residue where an edge should be 0; this makes
// the edge exactly 0.
double snap(double b) { return std::fabs(b) <= kZeroBound ? 0.0 : b; }

// The bin count for width w over [lo, hi]; k0 the first bin's index when
// the range straddles 0. As a double, so that a tiny w cannot overflow.
double binCount(double lo, double hi, double w, double* k0) {
  // Edges fall on multiples of w, so 0 is itself an edge. For lo -0.3, hi 0.6 and w 0.25, k0 is -1
  // - 1 = -2 and the count is 2 + 1 + 2 = 5, covering -0.5 to 0.75.
  if (lo < 0 && 0 < hi) {
    *k0 = std::trunc(lo / w) - 1;
    return std::trunc(hi / w) + 1 - *k0;
  }
  *k0 = 0;
  return std::trunc((hi - lo) / w) + 1;
}

// The GradTest table: the test value of each parameter.
void gradTestTable(NlpState& s) {
  void* t = znlptable(s.outputManager, "GradTest", 710);
  if (t == nullptr) return;
  int32_t number = 0;
  double test = 0;
  const int32_t width = s.parmNameWidth > 0 ? s.parmNameWidth : 0;
  std::string field(static_cast<size_t>(width), ' ');
  NlpTextCell name{0, static_cast<uint64_t>(width), field.data()};
  // The columns are bound to the addresses of these locals, which is why the row loop just changes
  // the variables, and rewrites field in place, before each row operation.
  if (znlpcolumn(t, NLP_COL_INT, "Number", &number) < 0) return;
  if (width != 0 && znlpcolumn(t, NLP_COL_TEXT, "Variable", &name, width) < 0) return;
  if (znlpcolumn(t, NLP_COL_DOUBLE, "Test", &test) < 0) return;
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "GradTest", &handle) < 0) return;
  for (int32_t i = 0; i < s.n; ++i) {
    number = i + 1;
    test = s.pointWork4[i];
    if (width != 0) {
      const std::string nm = parmName(s, i);
      zblankmove(nm.data(), static_cast<int32_t>(nm.size()), field.data(), width);
    }
    if (znlpop(t, NLP_OP_ROW) < 0) return;
  }
  if (znlpop(t, NLP_OP_END_ROWS) < 0) return;
  znlprelease(s.outputManager, handle);
}

// The SymDif matrix: the elements of H at or above the threshold T, the
// rest missing, and a note with T. T is the median of the entries below
// the largest ten plus their median deviation, at most the tenth largest.
void symDifTable(NlpState& s, const double* H, double* W) {
  // W serves three times: sorted copy of H, sorted deviations, then the matrix to print. The
  // position (np - n) / 2 is the median once the n largest entries are set aside; n = 6 gives np =
  // 21 and mid = 7.
  const int64_t np = s.nPacked, mid = (np - s.n) / 2;
  std::memcpy(W, H, 8 * static_cast<size_t>(np));
  shellSort(W, np);
  const double m = W[mid];
  // Must be read before the deviations overwrite W. With n up to 5, np - 10 does not exceed mid,
  // so top equals m and the threshold is simply m.
  const double top = W[std::max(np - 10, mid)];
  for (int64_t k = 0; k < np; ++k) W[k] = std::fabs(W[k] - m);
  shellSort(W, np);
  const double d = W[mid];
  const double T = std::fmin(m + d, top);
  for (int64_t k = 0; k < np; ++k) W[k] = std::fabs(H[k]) >= T ? H[k] : zmissdot();
  znlptmplname(s.outputManager, "SymDif", 0, s.n, W, s.parmNames, 264, 803);
  znlpnote(s.outputManager, znlptext(267, T), 'c', 1);
}

}  // namespace

bool znlphistogram(const double* values, int64_t count, NlpHistogram* out) {
  NlpHistogram& h = *out;
  h = NlpHistogram{};
  if (count <= 0) return false;
  double lo = values[0], hi = values[0];
  for (int64_t k = 1; k < count; ++k) {
    lo = std::fmin(lo, values[k]);
    hi = std::fmax(hi, values[k]);
  }
  double w = 0.25, k0 = 0;
  double nb = binCount(lo, hi, w, &k0);
  // Outside 6 to 50 bins the width is recomputed from the range. Values from 0 to 100 would take
  // 401 bins of 0.25; w becomes 2 and the count 51.
  if (nb < 6 || nb > 50) {
    w = (hi - lo) / (nb < 6 ? 6 : 50);
    // Equal values leave no width (nor do infinite ones a finite one).
    if (!(w > kTiny) || !std::isfinite(w)) return false;
    nb = binCount(lo, hi, w, &k0);
  }
  // A range straddling 0 can take one bin more than the 51 of the others.
  if (!zdtoi32(std::fmin(nb, 52.0), &h.nb) || h.nb < 1) return false;
  h.w = w;
  // Without a straddled 0 the bins are centred on the range: 0 to 3 with w 0.25 takes 13 bins,
  // starting at 1.5 - 1.625 = -0.125.
  h.b0 = lo < 0 && 0 < hi ? k0 * w : (hi + lo) / 2 - h.nb * w / 2;
  double upper[52];
  double b = h.b0;
  for (int32_t k = 0; k < h.nb; ++k) upper[k] = b = snap(b + w);
  // A value equal to an upper edge belongs to the next bin, and the last bin takes whatever is
  // left, so rounding in the edges cannot lose a value.
  for (int64_t i = 0; i < count; ++i) {
    int32_t k = 0;
    while (k < h.nb - 1 && !(upper[k] > values[i])) ++k;
    ++h.count[k];
  }
  int32_t q = 1;
  for (int32_t k = 0; k < h.nb; ++k) q = std::max(q, h.count[k]);
  const auto digits = static_cast<int32_t>(std::floor(std::log10(static_cast<float>(q))));
  // Rounds q / (31 - digits) up, so the longest bar has at most 31 - digits marks; a longer count
  // leaves less room for the bar. For q = 100, digits is 2, the unit is 99 / 29 + 1 = 4 and the
  // bar has 25 marks.
  h.unit = (q - 1) / (31 - digits) + 1;
  return true;
}

void znlpresdistr(void* manager, const NlpHistogram& h, int64_t count) {
  void* t = znlptable(manager, "ResDistr", 711);
  if (t == nullptr || znlptitle(t, "TitleText2", znlptext(268, h.unit)) < 0) return;
  double lower = 0, upper = 0, pct = 0;
  int32_t number = 0, cast = 0;
  char bar[3];
  zmsgsav(NLP_REPORT_GROUP, 257, bar, 3);
  static const char dash[1] = {'-'};
  if (znlpcolumn(t, NLP_COL_DOUBLE, "LowerB", &lower) < 0 || znlpcolumn(t, NLP_COL_CHARS, "Dash", dash, 1) < 0 ||
      znlpcolumn(t, NLP_COL_DOUBLE, "UpperB", &upper) < 0 || znlpcolumn(t, NLP_COL_INT, "Number", &number) < 0 ||
      znlpcolumn(t, NLP_COL_DOUBLE, "Pct", &pct) < 0 || znlpcolumn(t, NLP_COL_CHARS, "Bar", bar, 3) < 0 ||
      znlpcolumn(t, NLP_COL_INT, "Cast", &cast) < 0) {
    return;
  }
  void* handle = nullptr;
  if (znlpdeliver(manager, t, "ResDistr", &handle) < 0) return;
  double b = snap(h.b0);
  for (int32_t k = 0; k < h.nb; ++k) {
    lower = b;
    upper = b = snap(lower + h.w);
    number = h.count[k];
    pct = 100.0 * number / static_cast<double>(count);
    // Integer division: a bin holding fewer values than one unit gets a bar of length 0.
    cast = number / h.unit;
    if (znlpop(t, NLP_OP_ROW) < 0) return;
  }
  if (znlpop(t, NLP_OP_END_ROWS) < 0) return;
  znlprelease(manager, handle);
}

// Ranks the elements of H by magnitude, keeps the significant ones and hands them over as a
// labelled one-column matrix. Returns the number of rows, or 0 when nothing is significant or
// memory was refused.
int32_t znlpsymdifro(NlpState* state, const double* H) {
  NlpState& s = *state;
  // At most half of the triangle is listed; with one parameter K is 0, the list stays empty and
  // the function returns 0.
  const int32_t K = static_cast<int32_t>(std::min<int64_t>(10, s.nPacked / 2));
  double value[10];
  int32_t row[10], col[10];
  int32_t len = 0;
  for (int32_t i = 0; i < s.n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      const double v = H[packed(i, j)];
      int32_t at = 0;
      while (at < len && !(std::fabs(value[at]) < std::fabs(v))) ++at;
      if (at >= K) continue;
      // When the list is full, the shift starts at its last place and drops the smallest entry.
      // Equal magnitudes keep the order in which they were met.
      const int32_t last = std::min(len, K - 1);
      for (int32_t k = last; k > at; --k) {
        value[k] = value[k - 1];
        row[k] = row[k - 1];
        col[k] = col[k - 1];
      }
      value[at] = v;
      row[at] = i;
      col[at] = j;
      if (len < K) ++len;
    }
  }
  // The list is in descending order, so the first entry that fails the absolute or the relative
  // bound ends the significant part.
  int32_t k = 0;
  while (k < len && std::fabs(value[k]) > kSignificant && std::fabs(value[k]) >= kSignificant * std::fabs(value[0])) ++k;
  if (k == 0) return 0;
  // w covers the longest name in use, so the copies below fit their halves of a label. With w = 6,
  // X12 and X1 give a 13-character label with the comma at position 6, blank padded and without a
  // terminator.
  int32_t w = 6;
  for (int32_t e = 0; e < k; ++e) {
    w = std::max(w, static_cast<int32_t>(parmName(s, row[e]).size()));
    w = std::max(w, static_cast<int32_t>(parmName(s, col[e]).size()));
  }
  const int32_t width = 2 * w + 1;
  const int64_t bytes = static_cast<int64_t>(k) * width;
  HkPool* pool = nullptr;
  char* labels = nullptr;
  if (hkPoolCreate(&pool, bytes, 1024, 4096, task()) != 0 || pool == nullptr ||
      (labels = static_cast<char*>(hkPoolAlloc(pool, static_cast<uint64_t>(bytes), 0x3000))) == nullptr) {
    if (pool != nullptr) hkPoolDestroy(pool);
    hkMemFailReport(bytes);
    return 0;
  }
  std::memset(labels, ' ', static_cast<size_t>(bytes));
  for (int32_t e = 0; e < k; ++e) {
    char* l = labels + static_cast<int64_t>(e) * width;
    const std::string r = parmName(s, row[e]), c = parmName(s, col[e]);
    std::memcpy(l, r.data(), r.size());
    l[w] = ',';
    std::memcpy(l + w + 1, c.data(), c.size());
  }
  NlpAttrs a;
  a.str(339, "Fond.NLP.SymDifRO")
      .str(138, "SymDifRO")
      .text(267, znlptext(265, k))
      .text(296, znlptext(729))
      .ptr(389, HK_OK_DOUBLES, value)
      .i32(390, 1)
      .i32(391, k)
      .ptr(399, HK_OK_ADDRESS, labels)
      .i32(400, width)
      .i32(401, width)
      .str(105, "rb")
      .i32(278, 0);
  znlpop(s.outputManager, NLP_OP_MATRIX, a);
  // The attributes point into labels, so the pool has to outlive the matrix operation.
  hkPoolDestroy(pool);
  return k;
}

// Mode 0 just looks for parameters without influence on the gradient; other modes also run the
// shifted evaluations and print the tables. H may be null, in which case a temporary triangle is
// used; a given H is overwritten in nonzero modes. The return code comes from the closing
// evaluations at the start point, not from the test, whose failures end in messages.
int32_t znlpgradtest(NlpState* state, int32_t mode, double* H) {
  NlpState& s = *state;
  const int32_t n = s.n;
  const int64_t np = s.nPacked;
  const size_t xBytes = 8 * static_cast<size_t>(n);
  std::memcpy(s.pointWork3, s.x, xBytes);
  s.evalContext = 3.0;
  const double fEntry = s.f;
  const bool noTables = s.hook != nullptr && s.hook->noTables != 0;
  const bool endAfterGradTest = s.hook != nullptr && s.hook->endAfterGradTest != 0;
  const bool unfiltered = s.hook != nullptr && s.hook->unfilteredSymDif != 0;

  HkPool* hPool = nullptr;
  bool run = true;
  if (mode != 0 && H == nullptr) {
    if (hkPoolCreate(&hPool, np * 8, 1024, 4096, task()) != 0 || hPool == nullptr) {
      hPool = nullptr;
      run = false;
    } else {
      H = static_cast<double*>(hkPoolAlloc(hPool, static_cast<uint64_t>(np * 8), 0x3000));
      const int64_t status = hkMemStatus(0);
      if (status != 0 || H == nullptr) {
        hkMemFailReport(status + 20000);
        run = false;
      }
    }
    if (!run) hkMessage(549, 260);
  }

  if (run) {
    double e = 1.0;
    while (1.0 + e / 2 > 1.0) e /= 2;
    // The loop ends with e = 2^-52, which makes the step h about 8.7e-6.
    const double h = std::cbrt(3 * e);
    bool failed = evalFun(s) != 0;
    const double f0 = s.f;
    if (!failed) failed = evalGrd(s) != 0;
    if (!failed) {
      const double gmax0 = maxAbs(s.grad, n);
      for (int32_t j = 0; j < n; ++j) s.intWork2[j] = std::fabs(s.grad[j]) > gmax0 * kEps ? 1 : 0;
    }
    if (!failed && mode != 0) {
      const double* g0 = s.pointWork1;
      std::memcpy(s.pointWork1, s.grad, xBytes);
      for (int32_t i = 0; i < n && !failed; ++i) {
        const double xi = s.x[i];
        s.x[i] = xi + h;
        failed = evalFun(s) != 0;
        const double fi = s.f;
        if (!failed) failed = evalGrd(s) != 0;
        // Restored before the failure test, so that x is whole again on either path.
        s.x[i] = xi;
        if (failed) break;
        const double* g = s.grad;
        countSignificant(s, g, g0);
        if (H != nullptr) {
          // Element (i, j) was set in the earlier pass j to the change of gradient i along x[j];
          // subtracting the change of gradient j along x[i] leaves the asymmetry, near 0 for a
          // consistent gradient. The passes must therefore run in ascending i.
          for (int32_t j = 0; j < i; ++j) H[packed(i, j)] -= (g[j] - g0[j]) / h;
          for (int32_t j = i; j < n; ++j) H[packed(j, i)] = (g[j] - g0[j]) / h;
          H[packed(i, i)] = 0.0;
        }
        // The second-derivative terms cancel for a correct gradient: with f = x * x the parts are
        // 2 and 2 * (2x - (2x + h)) / h = -2, sum 0. An error d in g0[i] that is the same at both
        // points remains as 2 * d / h, strongly magnified.
        s.pointWork4[i] = (g[i] - g0[i]) / h + 2 * (g0[i] - (fi - f0) / h) / h;
      }
      if (!failed && H != nullptr) {
        for (int64_t k = 0; k < np; ++k) H[k] = std::fabs(H[k]);
      }
    } else if (!failed) {
      // Elements never significant at x are counted again at a random point.
      bool zero = false;
      for (int32_t j = 0; j < n; ++j) zero = zero || s.intWork2[j] == 0;
      if (zero) {
        uint32_t seed = 1;
        for (int32_t j = 0; j < n; ++j) s.x[j] = zranuni(&seed) - 0.5;
        failed = evalFun(s) != 0 || evalGrd(s) != 0;
        if (!failed) countSignificant(s, s.grad, nullptr);
      }
    }

    if (failed) {
      if (s.derivCheckMode == 2) hkMessage(549, 261);
    } else {
      for (int32_t j = 0; j < n; ++j) {
        if (s.intWork2[j] != 0) continue;
        const std::string nm = parmName(s, j);
        hkMessage(549, 262, static_cast<int32_t>(nm.size()), nm.c_str());
      }
      if (mode != 0 && !noTables) {
        gradTestTable(s);
        if (!endAfterGradTest) {
          const int64_t bytes = np * 8 + 364;
          HkPool* pool = nullptr;
          double* W = nullptr;
          bool ok = hkPoolCreate(&pool, bytes, 1024, 4096, task()) == 0 && pool != nullptr;
          if (!ok) {
            pool = nullptr;
            hkMemFailReport(bytes);
          } else {
            W = static_cast<double*>(hkPoolAlloc(pool, static_cast<uint64_t>(bytes), 0x3000));
            const int64_t status = hkMemStatus(0);
            ok = status == 0 && W != nullptr;
            if (!ok) hkMemFailReport(status + 20000);
          }
          if (!ok) {
            // Without work space there is no threshold, so H is printed whole, and only if the
            // hook asks for it.
            if (unfiltered) znlptmplname(s.outputManager, "SymDif", 0, n, H, s.parmNames, 264, 803);
          } else {
            NlpHistogram hist;
            if (znlphistogram(H, np, &hist)) znlpresdistr(s.outputManager, hist, np);
            symDifTable(s, H, W);
            znlpsymdifro(&s, H);
          }
          if (pool != nullptr) hkPoolDestroy(pool);
        }
      }
    }
  }

  // The start point again, and a check that the objective reproduces f.
  if (hPool != nullptr) hkPoolDestroy(hPool);
  std::memcpy(s.x, s.pointWork3, xBytes);
  int32_t rc = evalFun(s);
  if (rc == 0) {
    const double f = s.f;
    // The difference is relative for large values and absolute near 0: around f = 1000 the message
    // appears from a difference of about 1.1e-9.
    if (std::fabs(f - fEntry) / (1.0 + 0.5 * (std::fabs(fEntry) + std::fabs(f))) > 1.110223024625157e-12) {
      hkMessage(549, 49);
    }
    rc = evalGrd(s);
  }
  zmsgsav(0, 0, nullptr, 0);
  return rc;
}
