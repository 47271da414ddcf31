// The parameter report of a run, at its start point and at its result:
// ParameterEstimates with its notes, FiniteDiff, the constraint tables,
// the multipliers of the active constraints with the projected gradient,
// and OptStartRes.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/hksupervisor.h"
#include "nlp/run/nlptechnique.h"
#include "nlp/support/zmsgtext.h"
#include "nlp/support/zprob.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "protocol/value.h"

namespace {

// Writes the tables that show a point of the run: the estimates, the function value,
// finite-difference intervals, constraints, multipliers and function values. Each table follows
// the same path: create and title it, bind columns to local variables, deliver it, then let a fill
// function set those variables before each row is sent. The variables must therefore outlive the
// row loop, and the order of the column calls fixes the layout. The sign of L tells the start
// point from the result, and its size sets how much detail follows. Values are negated for display
// when the run maximizes.
constexpr double kBig = 1.7976931348623157e308;

// The width steps up at 999 and 9999, one before the digit count grows, and stays at 5 for larger
// counts.
int32_t numberWidth(int32_t count) { return count <= 998 ? 3 : count <= 9998 ? 4 : 5; }

// A row label: the name of entry i, or the default label prefix + (i + 1).
struct Label {
  char text[34];
  NlpTextCell cell{};
  // The cell points into this object's own buffer, so a copy made after set() would still refer to
  // the original, and the label must live until its row has been sent.
  void set(const void* names, int64_t i, const char* prefix) {
    if (names != nullptr) {
      // A name record is 34 bytes: a two-byte length followed by up to 32 characters. The length
      // is copied out with memcpy, which needs no alignment, and clamped to 0 to 32 so that a bad
      // value cannot overrun text.
      const auto* rec = static_cast<const uint8_t*>(names) + 34 * i;
      int16_t len;
      std::memcpy(&len, rec, 2);
      const int32_t l = len < 0 ? 0 : len > 32 ? 32 : len;
      std::memcpy(text, rec + 2, static_cast<size_t>(l));
      cell.length = static_cast<uint64_t>(l);
    } else {
      std::memset(text, ' ', 8);
      hkFormatValue(3, prefix, 1, i + 1, text, 8);
      cell.length = 8;
    }
    cell.text = text;
  }
};

// Values that are not finite pass through unchanged, so a missing value keeps its bits.
double userSigned(const NlpState& s, double v) { return s.maximize != 0 && std::isfinite(v) ? -v : v; }

// True as soon as one variable has a bound status, lies within tolerance of a bound or is beyond
// it. The tolerance grows with the size of the bound: par3 = 1e-8, no relaxation and a lower bound
// of 9 give 1e-7, so x = 9.00000005 counts as active.
bool boundActivity(const NlpState& s) {
  if (s.hasBounds == 0) return false;
  const double tol = s.par3 * std::pow(10.0, s.relaxCount);
  for (int32_t i = 0; i < s.n; ++i) {
    if (s.boundStatus != nullptr && s.boundStatus[i] != 0) return true;
    const double lo = s.lowerBound[i], up = s.upperBound[i];
    if (lo > -kBig) {
      const double d = s.x[i] - lo, t = tol * (std::fabs(lo) + 1);
      if (d < -t || std::fabs(d) < t) return true;
    }
    if (up < kBig) {
      const double d = up - s.x[i], t = tol * (std::fabs(up) + 1);
      if (d < -t || std::fabs(d) < t) return true;
    }
  }
  return false;
}

// Create, title and label of a result table; null after a refusal.
void* table(NlpState& s, const char* name, int32_t label, const char* slot, const HkObject* title) {
  void* t = znlptable(s.outputManager, name, label);
  if (t == nullptr || znlptitle(t, slot, title) < 0) return nullptr;
  return t;
}

// Rows of a delivered table, then its end and release; false after a refusal.
template <typename Fill>
bool rows(NlpState& s, void* t, void* handle, int64_t count, Fill fill) {
  // fill writes into the variables that the columns are bound to, so it has to run before the row
  // operation. With a count of 0 the table is still ended and its handle released.
  for (int64_t i = 0; i < count; ++i) {
    fill(i);
    if (znlpop(t, NLP_OP_ROW) < 0) return false;
  }
  if (znlpop(t, NLP_OP_END_ROWS) < 0) return false;
  return znlprelease(s.outputManager, handle) >= 0;
}

const char* statusLabel(int32_t st) {
  // Each label is exactly 12 characters, since callers copy 12 bytes without looking for an end.
  return st == 1 ? " Lower BC   " : st == -1 ? " Upper BC   " : st == 2 ? " Equal BC   " : "            ";
}

// The standard errors an outer caller attaches, with the degrees of
// freedom of its hook: t = x / s clamped to +-9999.99 and its two-sided
// probability; missing where s is not finite or df is 0.
struct StdErrCols {
  bool on = false;
  int32_t df = 0;
  double se = 0, t = 0, p = 0;
  void row(const NlpState& s, int64_t i) {
    se = s.stdErr[i];
    if (!std::isfinite(se) || df == 0) {
      t = p = zmissdot();
      return;
    }
    const double x = s.x[i];
    // For x = 3 and se = 1.5 this gives t = 2. The test on se avoids dividing by zero or by a
    // denormal number.
    t = x == 0 ? 0.0 : se > 2.2250738585072014e-308 ? x / se : 9999.99;
    t = std::fmax(-9999.99, std::fmin(9999.99, t));
    // The probability routine receives the square, here 4 for t = 2, so the sign of t has no
    // effect on it.
    p = ztprob2(t * t, df);
  }
};

// Negative L reports the start point and adds the bound columns; positive L reports the result and
// allows the standard error and dependency columns. L = -10 is the short form, without either
// gradient column. Each optional column has one flag, tested both when the column is defined and
// when its cell is filled, so that no absent array is read.
bool parameterEstimates(NlpState& s, int32_t L) {
  const bool start = L < 0;
  const bool shortForm = L == -10;
  const bool active = boundActivity(s);
  void* t = table(s, "ParameterEstimates", start ? 719 : 720, "TitleText1", znlptext(start ? 147 : 148));
  if (t == nullptr) return false;
  int32_t number = 0;
  Label name;
  double estimate = 0, gradObj = 0, lower = 0, upper = 0;
  char status[12];
  NlpTextCell statusCell{0, 12, status};
  const bool grad = !shortForm && s.cbGrd != nullptr;
  const bool gradLag = !shortForm && s.conForm != 0 && s.hasNonlinear != 0 && s.nlcWork2 != nullptr;
  const bool bounds = start && s.hasBounds != 0;
  const bool activeCol = s.hasBounds != 0 && active;
  const bool linDep = L > 0 && s.hasBounds != 0 && s.nDepBc != 0 && s.activeIdx != nullptr;
  StdErrCols se;
  se.on = L > 0 && s.stdErr != nullptr && s.hook != nullptr;
  // The value is clamped before the cast because converting a double outside the int32_t range is
  // undefined behaviour. fmin also turns a NaN into the upper limit.
  if (se.on) se.df = static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, s.hook->df)));
  double gradLagCell = 0;
  char dep[8];
  NlpTextCell depCell{0, 8, dep};
  const int32_t nameWidth = s.parmNameWidth > 10 ? s.parmNameWidth : 10;
  if (znlpcolumn(t, NLP_COL_INT, "Number", &number, numberWidth(s.n)) < 0) return false;
  if (znlpcolumn(t, NLP_COL_TEXT, "Parameter", &name.cell, nameWidth) < 0) return false;
  if (znlpcolumn(t, NLP_COL_DOUBLE, "Estimate", &estimate) < 0) return false;
  if (se.on && (znlpcolumn(t, NLP_COL_DOUBLE, "AppStdErr", &se.se) < 0 ||
                znlpcolumn(t, NLP_COL_DOUBLE, "tValue", &se.t) < 0 || znlpcolumn(t, NLP_COL_DOUBLE, "Probt", &se.p) < 0)) {
    return false;
  }
  if (grad && znlpcolumn(t, NLP_COL_DOUBLE, "GradObj", &gradObj) < 0) return false;
  if (gradLag && znlpcolumn(t, NLP_COL_DOUBLE, "GradLag", &gradLagCell) < 0) return false;
  if (bounds && (znlpcolumn(t, NLP_COL_DOUBLE, "LowerBC", &lower) < 0 ||
                 znlpcolumn(t, NLP_COL_DOUBLE, "UpperBC", &upper) < 0)) {
    return false;
  }
  if (activeCol && znlpcolumn(t, NLP_COL_TEXT, "ActiveBC", &statusCell, 12) < 0) return false;
  if (linDep && znlpcolumn(t, NLP_COL_TEXT, "LinDep", &depCell, 8) < 0) return false;
  // A bound among the first n - activeCount2 entries of activeIdx is a
  // dependent one.
  std::vector<uint8_t> dependent;
  if (linDep) {
    dependent.assign(static_cast<size_t>(s.n), 0);
    const int32_t nf = s.n - s.activeCount2;
    for (int32_t k = 0; k < nf && k < s.n; ++k) {
      // Entries of activeIdx outside 0 to n - 1 are skipped, which keeps the write inside the
      // vector.
      const int32_t v = s.activeIdx[k];
      if (v >= 0 && v < s.n) dependent[static_cast<size_t>(v)] = 1;
    }
  }
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "ParameterEstimates", &handle) < 0) return false;
  const double dot = zmissdot();
  return rows(s, t, handle, s.n, [&](int64_t i) {
    number = static_cast<int32_t>(i + 1);
    name.set(s.parmNames, i, "X");
    estimate = s.x[i];
    if (se.on) se.row(s, i);
    if (grad) gradObj = userSigned(s, s.grad[i]);
    if (gradLag) gradLagCell = userSigned(s, s.nlcWork2[i]);
    if (bounds) {
      // An absent bound is stored as a huge number but shown as a missing value.
      lower = s.lowerBound[i] > -kBig ? s.lowerBound[i] : dot;
      upper = s.upperBound[i] < kBig ? s.upperBound[i] : dot;
    }
    const int32_t st = s.boundStatus != nullptr ? s.boundStatus[i] : 0;
    if (activeCol) std::memcpy(status, statusLabel(st), 12);
    if (linDep) {
      std::memcpy(dep, dependent[static_cast<size_t>(i)] != 0 ? " LinDep " : "        ", 8);
      // A zero length leaves the cell empty for variables without an active bound, whatever dep
      // holds.
      depCell.length = st != 0 ? 8 : 0;
    }
  });
}

// The multipliers of the active bounds and constraints: bounds first (in
// activeIdx order from position n - activeCount2), then the active
// general constraints in conIdx order.
bool lagrange(NlpState& s) {
  void* t = table(s, "Lagrange", 721, "TitleText", znlptext(156));
  if (t == nullptr) return false;
  char kind[12], label[34];
  NlpTextCell kindCell{0, 12, kind}, labelCell{0, 10, label};
  double value = 0;
  const int32_t nameWidth = s.parmNameWidth > 10 ? s.parmNameWidth : 10;
  if (znlpcolumn(t, NLP_COL_TEXT, "Parameter1", &kindCell, 12) < 0 ||
      znlpcolumn(t, NLP_COL_TEXT, "Parameter2", &labelCell, nameWidth) < 0 ||
      znlpcolumn(t, NLP_COL_DOUBLE, "Lagrange", &value) < 0) {
    return false;
  }
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "Lagrange", &handle) < 0) return false;
  char brackets[2];
  {
    // Only the first character of each message is used, as the opening and closing bracket around
    // a constraint number.
    char m[4];
    zmsgsav(NLP_REPORT_GROUP, 381, m, 1);
    brackets[0] = m[0];
    zmsgsav(NLP_REPORT_GROUP, 382, m, 1);
    brackets[1] = m[0];
  }
  // The rows: (kind of row, index) for the bounds, then the constraints.
  struct Row { bool bound; int32_t index; int32_t mult; };
  std::vector<Row> list;
  const int32_t nb = s.hasBounds != 0 ? s.activeCount2 : 0;
  // With n = 6 and activeCount2 = 2, the bounds come from activeIdx[4] and activeIdx[5] and take
  // multipliers 0 and 1.
  for (int32_t k = 0; k < nb; ++k) list.push_back({true, s.activeIdx[s.n - s.activeCount2 + k], k});
  for (int32_t r = 0; r < s.activeCount1; ++r) {
    const int32_t q = s.conIdx[r];
    if (q < s.nLinear ? s.hasLinear == 0 : s.hasNonlinear == 0) continue;
    // The multiplier position comes from r and not from the length of the list, so a constraint
    // skipped above does not shift the values of those after it.
    list.push_back({false, q, s.activeCount2 + r});
  }
  const double* mult = s.conWork2;
  return rows(s, t, handle, static_cast<int64_t>(list.size()), [&](int64_t i) {
    const Row& row = list[static_cast<size_t>(i)];
    // Without a multiplier array the rows still appear, with a missing value.
    value = mult != nullptr ? (s.maximize != 0 ? -mult[row.mult] : mult[row.mult]) : zmissdot();
    if (row.bound) {
      const int32_t p = row.index;
      std::memcpy(kind, statusLabel(s.boundStatus != nullptr ? s.boundStatus[p] : 0), 12);
      Label name;
      name.set(s.parmNames, p, "X");
      std::memset(label, ' ', sizeof label);
      // The text is copied out of name because that object ends with this call, while the row is
      // sent afterwards and reads labelCell. The blanks set before allow the length to be raised
      // to 10 for short names.
      std::memcpy(label, name.text, name.cell.length);
      labelCell.length = std::max<uint64_t>(name.cell.length, 10);
      return;
    }
    const int32_t q = row.index;
    const bool linear = q < s.nLinear;
    // Within each group the equalities come first. With nLinear = 3 and nNonlinearEq = 1, q = 3 is
    // the nonlinear equality and q = 4 an inequality.
    const bool eq = linear ? q < s.nLinearEq : q - s.nLinear < s.nNonlinearEq;
    std::memcpy(kind, linear ? (eq ? " Linear EC  " : " Linear IC  ") : (eq ? " Nonlin EC  " : " Nonlin IC  "), 12);
    std::memset(label, ' ', sizeof label);
    label[0] = brackets[0];
    hkFormatValue(3, "", 0, q + 1, label + 1, 8);
    int32_t digits = 1;
    // Counts the digits of the constraint number to place the closing bracket right behind it: q =
    // 11 shows as 12, has two digits, and the bracket goes to label[3]. The limit of 8 digits
    // keeps it within the 10 characters shown.
    for (int64_t v = q + 1; v >= 10 && digits < 8; v /= 10) ++digits;
    label[1 + digits] = brackets[1];
    labelCell.length = 10;
  });
}

// The projected gradient over the free dimension.
bool projGrad(NlpState& s, int32_t nf) {
  double* v = s.conWork1;
  if (v == nullptr) return true;
  // The routine must run before the rows are written, as they read v. Whatever conWork1 held
  // earlier is not kept for later use.
  znlpconroutines().projgrad(&s, 0, v);
  void* t = table(s, "ProjGrad", 722, "TitleText", znlptext(159));
  if (t == nullptr) return false;
  int32_t k = 0;
  double value = 0;
  if (znlpcolumn(t, NLP_COL_INT, "FreeDimension", &k) < 0 || znlpcolumn(t, NLP_COL_DOUBLE, "ProjGrad", &value) < 0) {
    return false;
  }
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "ProjGrad", &handle) < 0) return false;
  return rows(s, t, handle, nf, [&](int64_t i) {
    k = static_cast<int32_t>(i + 1);
    value = s.maximize != 0 ? -v[i] : v[i];
  });
}

// Detail 3: the multipliers and the projected gradient, or the note that
// only bounds are active. False when an output operation was refused.
bool multipliers(NlpState& s) {
  // Cases with nothing to show return true, so that the caller continues; false is kept for a
  // refusal.
  if (!std::isfinite(s.f)) return true;
  if (s.hasLinear == 0 && s.hasNonlinear == 0) {
    if (s.activeCount2 > 0) return znlpnote(s.outputManager, znlptext(170), 'c', 1) >= 0;
    return true;
  }
  // lagrange reads activeIdx and conIdx without checking them, so this test has to come before the
  // call.
  if (s.conForm == 0 || s.activeCount1 + s.activeCount2 == 0 || s.conIdx == nullptr || s.activeIdx == nullptr) {
    return true;
  }
  if (!lagrange(s)) return false;
  // Each active constraint or bound takes away one free dimension: n = 5 with one of each leaves
  // three rows. At zero or below there is no gradient table.
  const int32_t nf = s.n - s.activeCount1 - s.activeCount2;
  return nf <= 0 || projGrad(s, nf);
}

// The objective note is written in every report. The second note needs both conForm and nonlinear
// constraints, and its value gets the same sign treatment.
bool notes(NlpState& s) {
  if (znlpnote(s.outputManager, znlptext(150, userSigned(s, s.f)), 'c', 1) < 0) return false;
  if (s.conForm != 0 && s.hasNonlinear != 0 &&
      znlpnote(s.outputManager, znlptext(175, userSigned(s, s.nlcMeasure)), 'c', 2) < 0) {
    return false;
  }
  return true;
}

// FiniteDiff; a refusal ends this table only.
void finiteDiff(NlpState& s) {
  void* t = table(s, "FiniteDiff", 723, "TitleText2", znlptext(233 + s.fdIntervalMode));
  if (t == nullptr) return;
  bool constant = false;
  // One nonzero kind is enough to add the Constant column. If the array is absent, constant stays
  // false, and the fill function below does not touch it.
  for (int32_t i = 0; i < s.n && s.fdIntervalKind != nullptr; ++i) constant = constant || s.fdIntervalKind[i] != 0;
  int32_t number = 0;
  Label name;
  double estimate = 0, fwd = 0, ctr = 0;
  char kind[12];
  NlpTextCell kindCell{0, 12, kind};
  const int32_t nameWidth = s.parmNameWidth > 8 ? s.parmNameWidth : 8;
  if (znlpcolumn(t, NLP_COL_INT, "Number", &number, numberWidth(s.n)) < 0 ||
      znlpcolumn(t, NLP_COL_TEXT, "Parameter", &name.cell, nameWidth) < 0 ||
      znlpcolumn(t, NLP_COL_DOUBLE, "Estimate", &estimate) < 0 ||
      znlpcolumn(t, NLP_COL_DOUBLE, "Forward", &fwd) < 0 || znlpcolumn(t, NLP_COL_DOUBLE, "Central", &ctr) < 0 ||
      (constant && znlpcolumn(t, NLP_COL_TEXT, "Constant", &kindCell, 12) < 0)) {
    return;
  }
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "FiniteDiff", &handle) < 0) return;
  rows(s, t, handle, s.n, [&](int64_t i) {
    number = static_cast<int32_t>(i + 1);
    name.set(s.parmNames, i, "X");
    estimate = s.x[i];
    // An absent interval array gives missing values in its column instead of removing the column.
    fwd = s.fdInterval != nullptr ? s.fdInterval[i] : zmissdot();
    ctr = s.fdInterval2 != nullptr ? s.fdInterval2[i] : zmissdot();
    if (constant) std::memcpy(kind, s.fdIntervalKind[i] != 0 ? "Constant Grd" : "            ", 12);
  });
}

void optStartRes(NlpState& s, int32_t L) {
  // Shares its label and title numbers with ParameterEstimates, so the two tables read as parts of
  // one report. The caller has to make sure that funcWork exists, as the rows read it unchecked.
  const bool start = L < 0;
  void* t = table(s, "OptStartRes", start ? 719 : 720, "TitleText1", znlptext(start ? 147 : 148));
  if (t == nullptr) return;
  int32_t number = 0;
  Label name;
  double value = 0;
  const int32_t nameWidth = s.funcNameWidth > 8 ? s.funcNameWidth : 8;
  if (znlpcolumn(t, NLP_COL_INT, "Number", &number, numberWidth(s.m)) < 0 ||
      znlpcolumn(t, NLP_COL_TEXT, "Function", &name.cell, nameWidth) < 0 ||
      znlpcolumn(t, NLP_COL_DOUBLE, "Value", &value) < 0) {
    return;
  }
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "OptStartRes", &handle) < 0) return;
  rows(s, t, handle, s.m, [&](int64_t k) {
    number = static_cast<int32_t>(k + 1);
    name.set(s.funcNames, k, "F");
    value = s.maximize != 0 ? -s.funcWork[k] : s.funcWork[k];
  });
}

}  // namespace

// Writes the estimates and notes first, then adds sections by the size of L: constraint tables
// from 2, multipliers from 3. L = 2 and L = -2 thus have the same depth, one for the result and
// one for the start. A refusal in the estimates, the notes or the multipliers ends the report,
// while one in FiniteDiff does not.
void znlprepest(NlpState* state, int32_t L, int32_t functionTable) {
  NlpState& s = *state;
  if (s.printLevel == 0) return;
  // An open iteration table is ended before other output starts, and its pointer is cleared first
  // so that it is closed just once.
  if (s.iterTable != nullptr) {
    void* t = s.iterTable;
    s.iterTable = nullptr;
    if (znlpop(t, NLP_OP_END_ROWS) < 0) return;
    if (znlprelease(s.outputManager, s.tdsHandle) < 0) return;
  }
  if (L != 0 && znlpop(s.outputManager, NLP_OP_BLOCK) < 0) return;
  if (!parameterEstimates(s, L)) return;
  if (!notes(s)) return;
  // Must come before the level is computed, because the size of -10 would pass both level tests
  // and bring in the full detail.
  if (L == -10) {
    if (s.nLinear != 0) znlpreplincon(&s, -10);
    if (s.hasNonlinear != 0) znlprepnlc(&s, -10);
    return;
  }
  if (s.fdIntervalMode != 0) finiteDiff(s);
  const int32_t level = L < 0 ? -L : L;
  if (level >= 2) {
    if (s.nLinear != 0) {
      // The start point and the result use different routines for linear constraints, while the
      // nonlinear one takes L and serves both.
      if (L < 0) {
        znlpreplincon(&s, L);
      } else {
        znlpreplcsol(&s);
      }
    }
    if (s.hasNonlinear != 0) znlprepnlc(&s, L);
  }
  if (level >= 3 && !multipliers(s)) return;
  // A single function is skipped, since its value already appears in the objective note.
  if (functionTable != 0 && s.m != 1 && s.funcWork != nullptr) optStartRes(s, L);
}
