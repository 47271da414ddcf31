// Linear dependencies among the variables of a scatter matrix: which
// variables a pivoted sweep can take, the dependent ones cleared, and on
// request a report of each dependency as an equation (the table LinDep).
#include <cmath>
#include <cstring>
#include <optional>

#include "host/hkoutput.h"
#include "host/hksupervisor.h"
#include "protocol/value.h"
#include "robust/covariance/robmve.h"
#include "robust/robout.h"

namespace {

// With no diagonal element larger than this in magnitude, the whole matrix is treated as zero.
constexpr double kZeroDiag = 1.491668147e-154;
// Scaling divides by products of two root diagonals, so it is used only when the smallest root is
// above this.
constexpr double kScaleFloor = 1.491668147e-153;
// Negative on purpose: the sign selects the magnitude test in sweepStep, as the caller has already
// judged the pivot against its own threshold.
constexpr double kStepTol = -2.2250738585072014e-308;

// Lower triangle by rows: (3, 1) is element 3 * 4 / 2 + 1 = 7.
inline int64_t el(int32_t i, int32_t j) { return static_cast<int64_t>(i) * (i + 1) / 2 + j; }  // j <= i

// One sweep on pivot k of the packed matrix; status[k] toggles. With the
// negative step tolerance it is skipped only for |a_kk| <= -tol. work: 2p.
void sweepStep(double* a, int32_t k, int32_t p, char* status, double* work, double tol) {
  const double d = a[el(k, k)];
  if (tol < 0 ? std::fabs(d) <= -tol : d <= tol) return;
  double* u = work;
  double* v = work + p;
  const bool b = status[k] == '1';
  status[k] = b ? '0' : '1';
  a[el(k, k)] = 1.0 / d;
  // Supplies the sign of the mirrored element that is not stored: plus when j and the pivot had
  // the same status before this step, minus otherwise. It compares with the saved b because
  // status[k] has already been toggled.
  auto sigma = [&](int32_t j) { return (status[j] == '1') == b ? 1.0 : -1.0; };
  for (int32_t j = 0; j < k; ++j) {
    double& akj = a[el(k, j)];
    u[j] = akj;
    v[j] = sigma(j) * akj / d;
    // An element left of the pivot gets a minus sign, one below it a plus. The coefficients read
    // in zroblindeptab rely on this convention.
    akj = -akj / d;
  }
  // The zero keeps the update below from changing column k, which is already in its final form;
  // row k is skipped outright.
  u[k] = 0;
  v[k] = 0;
  for (int32_t j = k + 1; j < p; ++j) {
    double& ajk = a[el(j, k)];
    u[j] = sigma(j) * ajk;
    ajk = ajk / d;
    v[j] = ajk;
  }
  for (int32_t i = 0; i < p; ++i) {
    if (i == k) continue;
    double* row = a + el(i, 0);
    for (int32_t j = 0; j <= i; ++j) row[j] -= v[i] * u[j];
  }
}

// An element goes to zero when either of its variables was not taken, so the diagonal of a
// dependent variable is cleared too.
void clearDependent(double* a, int32_t p, const char* flags) {
  for (int32_t i = 0; i < p; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      if (flags[i] == '0' || flags[j] == '0') a[el(i, j)] = 0;
    }
  }
}

// The label of variable j, or "X" and its number.
void variableName(const RobLabel* labels, int32_t j, char* out, int32_t* length) {
  if (labels != nullptr) {
    std::memcpy(out, labels[j].text, 32);
    *length = labels[j].length;
    return;
  }
  std::memset(out, ' ', 32);
  // Variables are numbered from 1 here, so index 0 is shown with the number 1.
  hkFormatValue(3, "X", 1, j + 1, out, 8);
  int32_t n = 8;
  while (n > 0 && out[n - 1] == ' ') --n;
  *length = n;
}

}  // namespace

// In mode 2, a is a plain vector of p diagonal elements; otherwise it is a packed lower triangle.
// flags ends with '1' for a variable that was taken and '0' for a dependent one. work needs 2p
// places for the sweeps, d and t need p each.
int32_t zroblindep(int32_t report, int32_t mode, int32_t p, double absTol, double relTol, double floorTol,
                   const RobLabel* labels, const double* constants, double* a, double* work, double* d, double* t,
                   char* flags, void* manager, void** table, void** instance) {
  if (p < 1) return 0;
  if (mode == 2) {
    double big = 0;
    for (int32_t i = 0; i < p; ++i) big = std::fabs(a[i]) > big ? std::fabs(a[i]) : big;
    // The larger of the two tolerances decides: with absTol 0.01, relTol 0.001 and a largest
    // element of 100, the limit is 0.1.
    const double limit = absTol > relTol * big ? absTol : relTol * big;
    int32_t count = 0;
    for (int32_t i = 0; i < p; ++i) {
      if (std::fabs(a[i]) <= limit) {
        flags[i] = '0';
        a[i] = 0;
        ++count;
      } else {
        flags[i] = '1';
        // The inverse of a diagonal matrix, element by element; those under the limit stay zero.
        a[i] = 1.0 / a[i];
      }
    }
    if (report != 0 && count > 0) {
      zrobline(manager, hkTextFromMsg(549, 340), ROB_LINE_SKIP);
      for (int32_t i = 0; labels != nullptr && i < p; ++i) {
        if (flags[i] == '0') zrobline(manager, hkTextFromMsgArg(549, 204, static_cast<int32_t>(labels[i].length), labels[i].text), ROB_LINE_PLAIN);
      }
    }
    return count;
  }
  // '0' also means not yet swept, so each variable starts as dependent until the loop below takes
  // it.
  std::memset(flags, '0', static_cast<size_t>(p));
  double amax = 0, dmin = 0;
  for (int32_t i = 0; i < p; ++i) {
    const double v = std::fabs(a[el(i, i)]);
    // Kept from the matrix as it came in: the scaling, its reversal and the report's test for
    // small variables all read it.
    d[i] = std::sqrt(v);
    amax = v > amax ? v : amax;
    dmin = i == 0 || d[i] < dmin ? d[i] : dmin;
  }
  if (amax <= kZeroDiag) {
    hkMessage(549, 205);
    if (report != 0) zrobline(manager, hkTextFromMsg(549, 205), ROB_LINE_PLAIN);
    clearDependent(a, p, flags);
    return 0;
  }
  // One diagonal element near zero turns scaling off for the whole matrix.
  const bool scaled = dmin > kScaleFloor;
  for (int32_t i = 0; i < p; ++i) {
    const double d2 = d[i] * d[i];
    if (scaled) {
      for (int32_t j = 0; j < i; ++j) a[el(i, j)] /= d[i] * d[j];
      a[el(i, i)] = 1.0;
      double v = floorTol;
      // Thresholds are divided by d2 because the diagonal was: with relTol 1e-8, amax 100 and d2 =
      // 4, an original limit of 1e-6 becomes 2.5e-7 against a diagonal of 1. The unscaled branch
      // makes the same comparison in original units.
      v = relTol * amax / d2 > v ? relTol * amax / d2 : v;
      v = absTol / d2 > v ? absTol / d2 : v;
      t[i] = v;
    } else {
      double v = absTol;
      v = relTol * amax > v ? relTol * amax : v;
      v = floorTol * d2 > v ? floorTol * d2 : v;
      t[i] = v;
    }
  }
  // Takes the variable with the largest remaining diagonal that still exceeds its own threshold.
  // Each sweep lowers the other diagonals by what the pivot explains, so a variable that depends
  // on those taken falls under its threshold and keeps '0'. Ties go to the lower index.
  for (;;) {
    int32_t k = -1;
    for (int32_t i = 0; i < p; ++i) {
      if (flags[i] != '0') continue;
      const double v = a[el(i, i)];
      if (v > t[i] && (k < 0 || v > a[el(k, k)])) k = i;
    }
    if (k < 0) break;
    sweepStep(a, k, p, flags, work, kStepTol);
  }
  int32_t dependent = 0;
  // A call with report 0 skips this block, so flags and not the return value tells it which
  // variables were taken.
  if (report != 0) {
    for (int32_t i = 0; i < p; ++i) dependent += flags[i] == '0';
    if (scaled) {
      for (int32_t i = 0; i < p; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          const bool ui = flags[i] == '1', uj = flags[j] == '1';
          double& v = a[el(i, j)];
          if (ui && uj) {
            v *= d[i] * d[j];
          } else if (ui != uj) {
            // Returns a coefficient to original units by multiplying with the root diagonal of the
            // dependent variable over that of the independent one. A scaled 0.5 with roots 6 and 2
            // becomes 1.5.
            v *= ui ? d[j] / d[i] : d[i] / d[j];
          } else {
            v = 0;
          }
        }
      }
    }
    if (dependent == 0) return 0;
    // With all variables dependent there is nothing to express them by, and the table divides by
    // the number of independent ones.
    if (dependent < p) zroblindeptab(report, p, dependent, flags, labels, constants, d, a, work, manager, table, instance);
  }
  // Has to follow the table, which reads its coefficients from the rows and columns cleared here.
  clearDependent(a, p, flags);
  return dependent;
}

// Expects a swept matrix in original units and at least one variable flagged '1'. A first pass
// only looks for a term worth printing, so that no empty table is opened; the second writes the
// rows.
void zroblindeptab(int32_t, int32_t p, int32_t, const char* flags, const RobLabel* labels, const double* constants,
                   const double* d, const double* a, double* work, void* manager, void** table, void** instance) {
  zrobline(manager, hkTextFromMsg(549, 340), ROB_LINE_SKIP);
  int32_t independent = 0;
  for (int32_t u = 0; u < p; ++u) independent += flags[u] == '1';
  // The coefficients of variable dv on the independent ones, into work.
  auto coefficients = [&](int32_t dv, double* c) {
    double constant = constants != nullptr ? constants[dv] : 0.0;
    double total = 0;
    for (int32_t u = 0; u < p; ++u) {
      c[u] = 0;
      if (flags[u] != '1') continue;
      // When the independent variable has the higher index, its stored element carries the minus
      // sign from sweepStep, which is undone here.
      c[u] = u < dv ? a[el(dv, u)] : -a[el(u, dv)];
      // Fixes the constant so that the equation holds at the given values: 10 for the dependent
      // variable and 3 for a single term with coefficient 2 leave 4.
      if (constants != nullptr) constant -= c[u] * constants[u];
      total += std::fabs(c[u]);
    }
    const double big = std::fabs(constant) > 1 ? std::fabs(constant) : 1.0;
    // The cut-off grows with the size of the equation. A constant of 0.5, coefficients summing to
    // 3 and two independent variables give (1 + 3) / 2 = 2 times the factor.
    const double threshold = 1.053671212772351e-08 * (big + total) / independent;
    return std::pair<double, double>{constant, threshold};
  };
  bool anyTerm = false;
  for (int32_t dv = 0; dv < p && !anyTerm; ++dv) {
    if (flags[dv] != '0') continue;
    const auto [constant, threshold] = coefficients(dv, work);
    for (int32_t u = 0; u < p; ++u) anyTerm = anyTerm || (flags[u] == '1' && std::fabs(work[u]) >= threshold);
  }
  if (anyTerm) {
    zrobline(manager, hkTextFromMsg(549, 206), ROB_LINE_PLAIN);
    char variable[32], parameter[32];
    int32_t variableLen = 0, parameterLen = 0;
    const char* equal = "";
    const char* sign = "";
    const char* star = "";
    double constantCell = 0, coefficientCell = 0;
    // The columns are given the addresses of these locals, so each cell is refilled before
    // tab.row(), and they are declared ahead of tab to outlive it.
    HkOutTextCell cVar = zrobtextcell(variable, 0), cEq = zrobtextcell(equal, 0), cSign = zrobtextcell(sign, 0),
                  cStar = zrobtextcell(star, 0), cPar = zrobtextcell(parameter, 0);
    RobTable tab(manager, "LinDep", hkTextFromMsg(549, 701), nullptr);
    if (table != nullptr) *table = tab.handle();
    tab.textColumn("Variable", &cVar, 32);
    tab.textColumn("Equal", &cEq, 3);
    tab.doubleColumn("Constant", &constantCell);
    tab.textColumn("Sign", &cSign, 3);
    tab.doubleColumn("Coefficient", &coefficientCell);
    tab.textColumn("Asterisk", &cStar, 3);
    tab.textColumn("Parameter", &cPar, 32);
    tab.bind();
    if (instance != nullptr) *instance = tab.instance();
    const double miss = zmissdot();
    for (int32_t dv = 0; dv < p; ++dv) {
      if (flags[dv] != '0') continue;
      const auto [constant, threshold] = coefficients(dv, work);
      bool has = false;
      for (int32_t u = 0; u < p; ++u) has = has || (flags[u] == '1' && std::fabs(work[u]) >= threshold);
      if (!has) continue;
      variableName(labels, dv, variable, &variableLen);
      cVar = zrobtextcell(variable, static_cast<uint64_t>(variableLen));
      // The first row of an equation carries the name and the constant, and each term follows on a
      // row of its own: X3 = 4 + 2 * X1 takes two rows. Cells that do not apply are blank or
      // missing.
      cEq = zrobtextcell(" = ", 3);
      cSign = cStar = cPar = zrobtextcell("", 0);
      constantCell = constant;
      coefficientCell = miss;
      tab.row();
      for (int32_t u = 0; u < p; ++u) {
        // A dropped term is left out of the print only; the constant was still computed with it.
        if (flags[u] != '1' || std::fabs(work[u]) < threshold) continue;
        variableName(labels, u, parameter, &parameterLen);
        cVar = cEq = zrobtextcell("", 0);
        constantCell = miss;
        cSign = zrobtextcell(work[u] < 0 ? " - " : " + ", 3);
        coefficientCell = std::fabs(work[u]);
        cStar = zrobtextcell(" * ", 3);
        cPar = zrobtextcell(parameter, static_cast<uint64_t>(parameterLen));
        tab.row();
      }
    }
    tab.finish(true);
  }
  for (int32_t dv = 0; labels != nullptr && dv < p; ++dv) {
    // d is the root of the original diagonal, so this names the dependent variables that hardly
    // vary, whether or not a table was written.
    if (flags[dv] == '0' && d[dv] < 1e-6) {
      zrobline(manager, hkTextFromMsgArg(549, 204, static_cast<int32_t>(labels[dv].length), labels[dv].text), ROB_LINE_PLAIN);
    }
  }
}
