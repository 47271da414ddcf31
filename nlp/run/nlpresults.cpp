// The parameter report of a run, at its start point and at its result:
// ParameterEstimates with its notes, FiniteDiff, the constraint tables and
// OptStartRes. The multiplier and projected-gradient tables need the
// constraint machinery's vectors and are written once it is in this system.
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "protocol/value.h"

namespace {

constexpr double kBig = 1.7976931348623157e308;

int32_t numberWidth(int32_t count) { return count <= 998 ? 3 : count <= 9998 ? 4 : 5; }

// A row label: the name of entry i, or the default label prefix + (i + 1).
struct Label {
  char text[34];
  NlpTextCell cell{};
  void set(const void* names, int64_t i, const char* prefix) {
    if (names != nullptr) {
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

double userSigned(const NlpState& s, double v) { return s.maximize != 0 && std::isfinite(v) ? -v : v; }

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
  for (int64_t i = 0; i < count; ++i) {
    fill(i);
    if (znlpop(t, NLP_OP_ROW) < 0) return false;
  }
  if (znlpop(t, NLP_OP_END_ROWS) < 0) return false;
  return znlprelease(s.outputManager, handle) >= 0;
}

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
  const bool bounds = start && s.hasBounds != 0;
  const bool activeCol = s.hasBounds != 0 && active;
  const int32_t nameWidth = s.parmNameWidth > 10 ? s.parmNameWidth : 10;
  if (znlpcolumn(t, NLP_COL_INT, "Number", &number, numberWidth(s.n)) < 0) return false;
  if (znlpcolumn(t, NLP_COL_TEXT, "Parameter", &name.cell, nameWidth) < 0) return false;
  if (znlpcolumn(t, NLP_COL_DOUBLE, "Estimate", &estimate) < 0) return false;
  if (grad && znlpcolumn(t, NLP_COL_DOUBLE, "GradObj", &gradObj) < 0) return false;
  if (bounds && (znlpcolumn(t, NLP_COL_DOUBLE, "LowerBC", &lower) < 0 ||
                 znlpcolumn(t, NLP_COL_DOUBLE, "UpperBC", &upper) < 0)) {
    return false;
  }
  if (activeCol && znlpcolumn(t, NLP_COL_TEXT, "ActiveBC", &statusCell, 12) < 0) return false;
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "ParameterEstimates", &handle) < 0) return false;
  const double dot = zmissdot();
  return rows(s, t, handle, s.n, [&](int64_t i) {
    number = static_cast<int32_t>(i + 1);
    name.set(s.parmNames, i, "X");
    estimate = s.x[i];
    if (grad) gradObj = userSigned(s, s.grad[i]);
    if (bounds) {
      lower = s.lowerBound[i] > -kBig ? s.lowerBound[i] : dot;
      upper = s.upperBound[i] < kBig ? s.upperBound[i] : dot;
    }
    if (activeCol) {
      const int32_t st = s.boundStatus != nullptr ? s.boundStatus[i] : 0;
      const char* label = st == 1 ? " Lower BC   " : st == -1 ? " Upper BC   " : st == 2 ? " Equal BC   " : "            ";
      std::memcpy(status, label, 12);
    }
  });
}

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
    fwd = s.fdInterval != nullptr ? s.fdInterval[i] : zmissdot();
    ctr = s.fdInterval2 != nullptr ? s.fdInterval2[i] : zmissdot();
    if (constant) std::memcpy(kind, s.fdIntervalKind[i] != 0 ? "Constant Grd" : "            ", 12);
  });
}

void optStartRes(NlpState& s, int32_t L) {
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

void znlprepest(NlpState* state, int32_t L, int32_t functionTable) {
  NlpState& s = *state;
  if (s.printLevel == 0) return;
  if (s.iterTable != nullptr) {
    void* t = s.iterTable;
    s.iterTable = nullptr;
    if (znlpop(t, NLP_OP_END_ROWS) < 0) return;
    if (znlprelease(s.outputManager, s.tdsHandle) < 0) return;
  }
  if (L != 0 && znlpop(s.outputManager, NLP_OP_BLOCK) < 0) return;
  if (!parameterEstimates(s, L)) return;
  if (!notes(s)) return;
  if (L == -10) {
    if (s.nLinear != 0) znlpreplincon(&s, -10);
    if (s.hasNonlinear != 0) znlprepnlc(&s, -10);
    return;
  }
  if (s.fdIntervalMode != 0) finiteDiff(s);
  const int32_t level = L < 0 ? -L : L;
  if (level >= 2) {
    if (s.nLinear != 0) {
      if (L < 0) {
        znlpreplincon(&s, L);
      } else {
        znlpreplcsol(&s);
      }
    }
    if (s.hasNonlinear != 0) znlprepnlc(&s, L);
  }
  if (functionTable != 0 && s.m != 1 && s.funcWork != nullptr) optStartRes(s, L);
}
