// The constraint tables of the parameter report: the linear constraints
// at the start (LinCon) and at the result (LinConSol), the nonlinear
// constraints (NonLinCons), and the dependency tables (DepBoundCons and
// the matrices of the dependent linear and nonlinear constraints).
#include <bit>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"
#include "nlp/support/zmsgtext.h"
#include "protocol/value.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr uint32_t kPoolFlags = 0x3000;

// Width of a table's number column: a count of 998 gives 3, 999 gives 4, and 9999 or more gives 5.
int32_t numberWidth(int32_t count) { return count <= 998 ? 3 : count <= 9998 ? 4 : 5; }
int32_t sg(double u) { return u > kTiny ? 1 : u < -kTiny ? -1 : 0; }

const uint8_t* nameRec(const NlpState& s, int32_t j) {
  return s.parmNames != nullptr ? static_cast<const uint8_t*>(s.parmNames) + 34 * static_cast<int64_t>(j) : nullptr;
}
int32_t nameLen(const uint8_t* rec) {
  int16_t len;
  std::memcpy(&len, rec, 2);
  return len < 0 ? 0 : len > 32 ? 32 : len;
}

// A parameter's label into a text cell: its name, or "X<j+1>" in the
// 8 characters at buf.
void paramLabel(const NlpState& s, int32_t j, char* buf, NlpTextCell& cell) {
  // The cell points at the name record or at buf, without a copy, so both must outlive the row.
  // buf may be null when the names exist.
  if (const uint8_t* rec = nameRec(s, j)) {
    cell.text = reinterpret_cast<const char*>(rec + 2);
    cell.length = static_cast<uint64_t>(nameLen(rec));
  } else {
    std::memset(buf, ' ', 8);
    hkFormatValue(3, "X", 1, j + 1, buf, 8);
    cell.text = buf;
    cell.length = 8;
  }
}

// A column stores the address of its cell, so the cell must stay in place while rows are written.
// Width 0 leaves the width attribute out, and the attribute's number depends on whether the column
// is an integer one.
int32_t column(void* t, int32_t type, const char* name, const void* cell, int32_t width, const char* header) {
  NlpAttrs l;
  l.i32(103, type).str(138, name);
  if (header != nullptr) l.text(339, hkTextFromLit(header, static_cast<int64_t>(std::strlen(header))));
  if (width > 0) l.i32(type == NLP_COL_INT ? 272 : 289, width);
  l.ptr(285, HK_OK_ADDRESS, cell);
  return znlpop(t, NLP_OP_COLUMN, l);
}

// A private host pool that is destroyed with its holder.
struct PrivatePool {
  HkPool* pool = nullptr;
  // A refused pool leaves the pointer null, which take turns into null results, so callers test
  // the pieces and not the pool.
  explicit PrivatePool(int64_t size) {
    if (hkPoolCreate(&pool, size, 1024, 4096, zhostblock != nullptr ? zhostblock->task : nullptr) != 0) pool = nullptr;
  }
  ~PrivatePool() {
    if (pool != nullptr) hkPoolDestroy(pool);
  }
  template <typename T>
  T* take(int64_t count) {
    return pool != nullptr && count > 0 ? static_cast<T*>(hkPoolAlloc(pool, static_cast<uint64_t>(count) * sizeof(T), kPoolFlags))
                                        : nullptr;
  }
};

// The linear tables; false after a refused output operation.
bool linearTable(NlpState& s, bool solution) {
  const int32_t n = s.n;
  // Each relaxation of the feasibility search widens the activity tolerance tenfold: par3 1e-8
  // with relaxCount 2 gives 1e-6.
  const double tol = s.par3 * std::pow(10.0, s.relaxCount);
  // The terms of every row: K and the parameter column width.
  PrivatePool rowPool(8 * static_cast<int64_t>(n > 0 ? n : 1) + 64);
  double* a = rowPool.take<double>(n);
  // Without memory or a row callback no table can be built; answering true lets the report go on.
  if (a == nullptr || s.cbConRow == nullptr) return true;
  // Columns are declared before the first row, so this pass finds the largest number of nonzero
  // terms in a row, K, and the widest name. The rows are fetched a second time for printing.
  int32_t K = 0, w = 0;
  for (int32_t i = 0; i < s.nLinear; ++i) {
    s.cbConRow(&s, i, a);
    int32_t terms = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (std::fabs(a[j]) <= kTiny) continue;
      ++terms;
      if (const uint8_t* rec = nameRec(s, j)) w = std::max(w, nameLen(rec));
    }
    K = std::max(K, terms);
  }
  if (s.parmNames == nullptr) w = 8;
  const int32_t textLen = 3 * K + std::max(w, 8);
  // Room for the texts, three arrays of 24-byte cells, coefficients, column names and labels, plus
  // 1024 spare bytes: K 4 and w 8 give 20 + 288 + 32 + 128 + 32 + 1024 = 1524.
  const int64_t total = textLen + 3 * 24 * static_cast<int64_t>(K) + 8 * K + 32 * K + 8 * K + 1024;
  PrivatePool pool(total);
  char* text = pool.take<char>(textLen);
  auto* signs = pool.take<NlpTextCell>(K);
  auto* stars = pool.take<NlpTextCell>(K);
  auto* params = pool.take<NlpTextCell>(K);
  auto* coefs = pool.take<double>(K);
  char* names = pool.take<char>(32 * static_cast<int64_t>(K));
  char* labels = s.parmNames == nullptr ? pool.take<char>(8 * static_cast<int64_t>(K)) : nullptr;
  // K 0 makes these pointers null without a failure, hence the K > 0 test; the table then has no
  // term columns.
  if (K > 0 && (text == nullptr || signs == nullptr || stars == nullptr || params == nullptr || coefs == nullptr ||
                names == nullptr || (s.parmNames == nullptr && labels == nullptr))) {
    return true;  // the table is skipped without a message
  }
  if (text != nullptr) std::memset(text, ' ', static_cast<size_t>(textLen));
  const char* prefixes[4] = {"C1_", "C2_", "C3_", "C4_"};
  for (int32_t k = 0; k < K; ++k) {
    // Each term owns four 8-byte name slots, so term k begins at byte 32k and its first name is
    // C1_ followed by k + 1. Trailing blanks are cut off because column takes a terminated string.
    for (int32_t g = 0; g < 4; ++g) {
      char* nm = names + 32 * k + 8 * g;
      std::memset(nm, ' ', 8);
      hkFormatValue(3, prefixes[g], 3, k + 1, nm, 8);
      int32_t len = 8;
      while (len > 0 && nm[len - 1] == ' ') --len;
      nm[len < 8 ? len : 7] = '\0';
    }
  }
  void* t = znlptable(s.outputManager, solution ? "LinConSol" : "LinCon", solution ? 724 : 163);
  if (t == nullptr || znlptitle(t, "TitleText", znlptext(solution ? 164 : 163)) < 0) return false;
  int32_t number = 0;
  double residual = 0, left = 0;
  char restriction[3], relation[4];
  NlpTextCell restrictionCell{0, 3, restriction}, relationCell{0, solution ? 3u : 4u, relation};
  NlpTextCell colonCell{0, 1, ":"};
  bool ok = column(t, NLP_COL_INT, "Number", &number, numberWidth(s.nLinear), nullptr) >= 0;
  if (solution) {
    ok = ok && column(t, NLP_COL_TEXT, "Restriction", &restrictionCell, 3, nullptr) >= 0 &&
         column(t, NLP_COL_DOUBLE, "Residual", &residual, 0, nullptr) >= 0 &&
         column(t, NLP_COL_TEXT, "Relation", &relationCell, 3, nullptr) >= 0 &&
         column(t, NLP_COL_DOUBLE, "Left", &left, 0, nullptr) >= 0;
  } else {
    ok = ok && column(t, NLP_COL_DOUBLE, "Residual", &residual, 0, nullptr) >= 0 &&
         column(t, NLP_COL_TEXT, "Colon", &colonCell, 1, nullptr) >= 0 &&
         column(t, NLP_COL_TEXT, "Restriction", &restrictionCell, 3, nullptr) >= 0 &&
         column(t, NLP_COL_DOUBLE, "Left", &left, 0, nullptr) >= 0 &&
         column(t, NLP_COL_TEXT, "Relation", &relationCell, 4, nullptr) >= 0;
  }
  // Term k is bound to element k of the four arrays, so a row is built by filling arrays that must
  // not move.
  for (int32_t k = 0; ok && k < K; ++k) {
    const char* nm = names + 32 * k;
    ok = column(t, NLP_COL_TEXT, nm, &signs[k], 3, "Sign") >= 0 &&
         column(t, NLP_COL_DOUBLE, nm + 8, &coefs[k], 0, "Coefficient") >= 0 &&
         column(t, NLP_COL_TEXT, nm + 16, &stars[k], 1, "Asterisk") >= 0 &&
         column(t, NLP_COL_TEXT, nm + 24, &params[k], w, "Parameter") >= 0;
  }
  void* handle = nullptr;
  if (!ok || znlpdeliver(s.outputManager, t, solution ? "LinConSol" : "LinCon", &handle) < 0) return false;
  const double blank = std::bit_cast<double>(MISSING_UNDERSCORE_BITS);
  for (int32_t i = 0; i < s.nLinear; ++i) {
    s.cbConRow(&s, i, a);
    const double c = s.linRhs != nullptr ? s.linRhs[i] : 0.0;
    double v = -c;
    // orient sums the signs of the right side and the coefficients. A negative sum makes the start
    // table print the constraint multiplied by -1: coefficients -1 and -1 with c -10 give -3 and
    // print as 10 >= + x1 + x2.
    int32_t orient = sg(c);
    for (int32_t j = 0; j < n; ++j) {
      v += a[j] * s.x[j];
      orient += sg(a[j]);
    }
    // The tolerance grows with the right side: c 99 and tol 1e-8 give 1e-6.
    const double ti = std::fmax(tol, tol * (std::fabs(c) + 1));
    // Equalities come first in the row order and are either violated or active. An inequality is
    // violated below -ti, active within ti of zero and blank above.
    const char* st = i < s.nLinearEq ? (std::fabs(v) > ti ? "VIO" : "ACT") : v < -ti ? "VIO" : v <= ti ? "ACT" : "   ";
    std::memcpy(restriction, st, 3);
    number = i + 1;
    residual = v;
    const bool flip = !solution && orient < 0;
    if (solution) {
      // Here the constant joins the terms with its sign changed, so left plus the terms adds up to
      // the residual.
      left = -c;
      std::memcpy(relation, " = ", 3);
    } else {
      left = orient >= 0 ? c : -c;
      std::memcpy(relation, i < s.nLinearEq ? " == " : orient >= 0 ? " <= " : " >= ", 4);
    }
    int32_t k = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (std::fabs(a[j]) <= kTiny) continue;
      const double coef = flip ? -a[j] : a[j];
      char* sign = text + 3 * k;
      std::memcpy(sign, coef < 0 ? " - " : " + ", 3);
      signs[k] = {0, 3, sign};
      coefs[k] = std::fabs(coef);
      stars[k] = {0, 1, "*"};
      paramLabel(s, j, labels != nullptr ? labels + 8 * k : nullptr, params[k]);
      ++k;
    }
    // Unused term cells are blanked, since the bound arrays may still hold the terms of a longer
    // earlier row.
    for (; k < K; ++k) {
      signs[k] = stars[k] = params[k] = NlpTextCell{0, 0, nullptr};
      coefs[k] = blank;
    }
    if (znlpop(t, NLP_OP_ROW) < 0) return false;
  }
  return znlpop(t, NLP_OP_END_ROWS) >= 0 && znlprelease(s.outputManager, handle) >= 0;
}

bool dependents(const NlpState& s) { return s.nDepCon != 0 || s.nDepBc != 0; }

}  // namespace

void znlpreplincon(NlpState* state, int32_t L) {
  NlpState& s = *state;
  if (s.nLinear == 0) return;
  if (!linearTable(s, false)) return;
  // With nonlinear constraints the dependency tables are left to znlprepnlc, which asks for them
  // after its own table; L -10 leaves them out here.
  if (L != -10 && s.hasNonlinear == 0 && dependents(s)) znlprepdep(state);
}

void znlpreplcsol(NlpState* state) {
  NlpState& s = *state;
  if (s.nLinear == 0) return;
  if (!linearTable(s, true)) return;
  if (s.hasNonlinear == 0 && dependents(s)) znlprepdep(state);
}

void znlprepnlc(NlpState* state, int32_t L) {
  NlpState& s = *state;
  if (s.nNonlinear < 1) return;
  char labels[4 * 12];
  // Four 12-character texts: active and violated for equalities at 0 and 12, for inequalities at
  // 24 and 36.
  zmsgtxa(NLP_REPORT_GROUP, 174, labels, 12, 4);
  void* t = znlptable(s.outputManager, "NonLinCons", 727);
  if (t == nullptr) return;
  char brackets[2];
  {
    char m[4];
    zmsgsav(NLP_REPORT_GROUP, 381, m, 1);
    brackets[0] = m[0];
    zmsgsav(NLP_REPORT_GROUP, 382, m, 1);
    brackets[1] = m[0];
  }
  NlpTextCell lbr{0, 1, &brackets[0]}, rbr{0, 1, &brackets[1]};
  int32_t number = 0;
  double residual = 0, lagrange = 0;
  char restriction[12], lindep[8];
  NlpTextCell restrictionCell{0, 12, restriction}, lindepCell{0, 8, lindep};
  const bool lag = s.conForm != 0;
  if (column(t, NLP_COL_TEXT, "lbr", &lbr, 1, nullptr) < 0 || column(t, NLP_COL_INT, "Number", &number, 0, nullptr) < 0 ||
      column(t, NLP_COL_TEXT, "rbr", &rbr, 1, nullptr) < 0 ||
      column(t, NLP_COL_DOUBLE, "Residual", &residual, 0, nullptr) < 0 ||
      (lag && column(t, NLP_COL_DOUBLE, "Lagrange", &lagrange, 0, nullptr) < 0) ||
      column(t, NLP_COL_TEXT, "Restriction", &restrictionCell, 12, nullptr) < 0 ||
      column(t, NLP_COL_TEXT, "LinDep", &lindepCell, 8, nullptr) < 0) {
    return;
  }
  void* handle = nullptr;
  if (znlpdeliver(s.outputManager, t, "NonLinCons", &handle) < 0) return;
  int32_t unsure = 0;
  for (int32_t k = 0; k < s.nNonlinear; ++k) {
    const int32_t q = s.nLinear + k;  // its number minus 1
    // nlcJac supplies the constraint's value here, whatever its name suggests.
    const double g = s.nlcJac[k];
    number = q + 1;
    residual = g;
    lagrange = zmissdot();
    // The first activeCount1 entries of conIdx are searched for q. Its multiplier sits in conWork2
    // behind activeCount2 others, and its sign turns for a maximization. A constraint not found
    // keeps a missing multiplier.
    for (int32_t r = 0; r < s.activeCount1 && s.conIdx != nullptr; ++r) {
      if (s.conIdx[r] == q && s.conWork2 != nullptr) {
        const double m = s.conWork2[s.activeCount2 + r];
        lagrange = s.maximize != 0 ? -m : m;
      }
    }
    bool dep = false;
    // Dependent constraints are listed in conIdx right behind the first activeCount1 entries.
    for (int32_t r = 0; r < s.nDepCon && s.conIdx != nullptr; ++r) dep = dep || s.conIdx[s.activeCount1 + r] == q;
    std::memcpy(lindep, dep ? " LinDep " : "        ", 8);
    std::memset(restriction, ' ', 12);
    if (std::isfinite(g)) {
      const bool eq = k < s.nNonlinearEq;
      // d measures violation: an inequality needs g >= 0, so g -0.5 gives 0.5, while an equality
      // counts its distance from zero on either side. A non-finite g leaves the restriction blank.
      const double d = eq ? std::fabs(g) : -g;
      const char* activeLabel = labels + (eq ? 0 : 24);
      const char* violated = labels + (eq ? 12 : 36);
      if (L < 0) {
        if (d > s.par3) {
          std::memcpy(restriction, violated, 12);
        } else if (d >= -s.par3) {
          std::memcpy(restriction, activeLabel, 12);
        }
      } else if (d > 0.001) {
        std::memcpy(restriction, violated, 12);
      } else if (d > s.par3) {
        // Between par3 and 0.001 the verdict is left open when L is not negative: par3 1e-8 and g
        // -0.0005 land here and are counted for the note below.
        std::memcpy(restriction, "   *?*      ", 12);
        ++unsure;
      } else if (d >= -s.par3) {
        std::memcpy(restriction, activeLabel, 12);
      }
    }
    if (znlpop(t, NLP_OP_ROW) < 0) return;
  }
  if (znlpop(t, NLP_OP_END_ROWS) < 0 || znlprelease(s.outputManager, handle) < 0) return;
  if (unsure > 0 && znlpnote(s.outputManager, znlptext(228, unsure), 'c', 1) < 0) return;
  if (L != -10 && dependents(s)) znlprepdep(state);
}

namespace {

// The numbers of dependent constraints of one kind as a one-column matrix.
bool dependentMatrix(NlpState& s, bool nonlinear) {
  int32_t count = 0;
  // Indices below nLinear are linear constraints, the rest nonlinear. The selected numbers,
  // counted from 1, overwrite the front of pointWork1, so its former content there is lost.
  for (int32_t r = 0; r < s.nDepCon; ++r) {
    const int32_t q = s.conIdx[s.activeCount1 + r];
    if ((q >= s.nLinear) == nonlinear) s.pointWork1[count++] = q + 1;
  }
  if (count == 0) return true;
  const char* name = nonlinear ? "LinDepGradNonLin" : "LinDepLinCon";
  char path[40] = "Fond.NLP.";
  std::strcat(path, name);
  int32_t zero = 0;
  NlpAttrs l;
  l.str(339, path)
      .str(138, name)
      .text(267, znlptext(nonlinear ? 140 : 165))
      .text(296, znlptext(nonlinear ? 731 : 730))
      .ptr(389, HK_OK_DOUBLES, s.pointWork1)
      .i32(390, 1)
      .i32(391, count)
      .str(105, "rf")
      .i32(278, 0)
      .i32(280, 1)
      .i32(371, 1)
      .ptr(393, HK_OK_ADDRESS, &zero);
  return znlpop(s.outputManager, NLP_OP_MATRIX, l) >= 0;
}

}  // namespace

void znlprepdep(NlpState* state) {
  NlpState& s = *state;
  if (!dependents(s)) return;
  if (s.nDepBc != 0) {
    char kinds[3 * 12];
    zmsgtxa(NLP_REPORT_GROUP, 171, kinds, 12, 3);
    int32_t w = 8;
    // This is how many leading entries of activeIdx are searched: n 5 with activeCount2 2 leaves
    // the first three.
    const int32_t listed = s.n - s.activeCount2;
    // A parameter appears when it has a nonzero bound status and stands among those entries. Both
    // passes below use this test, so the column width and the rows agree.
    auto isListed = [&](int32_t i) {
      if (s.boundStatus == nullptr || s.boundStatus[i] == 0 || s.activeIdx == nullptr) return false;
      for (int32_t r = 0; r < listed; ++r) {
        if (s.activeIdx[r] == i) return true;
      }
      return false;
    };
    for (int32_t i = 0; i < s.n; ++i) {
      if (isListed(i) && nameRec(s, i) != nullptr) w = std::max(w, nameLen(nameRec(s, i)));
    }
    void* t = znlptable(s.outputManager, "DepBoundCons", 725);
    if (t == nullptr) return;
    char label[8];
    NlpTextCell nameCell{};
    int32_t number = 0;
    NlpTextCell kindCell{0, 12, nullptr};
    if (column(t, NLP_COL_TEXT, "Parameter", &nameCell, w, nullptr) < 0 ||
        column(t, NLP_COL_INT, "Number", &number, numberWidth(s.n), nullptr) < 0 ||
        column(t, NLP_COL_TEXT, "Kind", &kindCell, 12, nullptr) < 0) {
      return;
    }
    void* handle = nullptr;
    if (znlpdeliver(s.outputManager, t, "DepBoundCons", &handle) < 0) return;
    for (int32_t i = 0; i < s.n; ++i) {
      if (!isListed(i)) continue;
      paramLabel(s, i, label, nameCell);
      number = i + 1;
      const int32_t st = s.boundStatus[i];
      // Status 2 takes the first text, 1 the second, and other values the third.
      kindCell.text = kinds + (st == 2 ? 0 : st == 1 ? 12 : 24);
      if (znlpop(t, NLP_OP_ROW) < 0) return;
    }
    if (znlpop(t, NLP_OP_END_ROWS) < 0 || znlprelease(s.outputManager, handle) < 0) return;
  }
  // Both matrices share pointWork1, so the linear one is handed over before the nonlinear numbers
  // are gathered.
  if (s.nDepCon != 0 && s.conIdx != nullptr && s.pointWork1 != nullptr) {
    if (!dependentMatrix(s, false)) return;
    dependentMatrix(s, true);
  }
}
