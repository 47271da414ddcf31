// The table of the linear rows that the dependence check removes
// (LinConDel): each marked row as Left, Relation and its terms, shown
// negated when that gives it more plus signs than minus signs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/constraints/znlplindep.h"
#include "nlp/nlpstate.h"
#include "nlp/run/nlpout.h"
#include "protocol/value.h"

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr uint32_t kPoolFlags = 0x3000;

int32_t sg(double u) { return u > kTiny ? 1 : u < -kTiny ? -1 : 0; }

// A record is 34 bytes: a 16-bit length, then room for 32 characters, which is why nameLen clamps
// to 0 .. 32. Null means there are no names and the caller makes up its own.
const uint8_t* nameRec(const NlpState& s, int32_t j) {
  return s.parmNames != nullptr ? static_cast<const uint8_t*>(s.parmNames) + 34 * static_cast<int64_t>(j) : nullptr;
}
int32_t nameLen(const uint8_t* rec) {
  int16_t len;
  std::memcpy(&len, rec, 2);
  return len < 0 ? 0 : len > 32 ? 32 : len;
}

// Failure shows only as null from take, and so does a count of 0, so the caller must tell the two
// apart. The storage goes when the function returns, after the last output call has read the
// cells.
struct Pool {
  HkPool* pool = nullptr;
  explicit Pool(int64_t size) {
    if (hkPoolCreate(&pool, size, 1024, 4096, zhostblock != nullptr ? zhostblock->task : nullptr) != 0) pool = nullptr;
  }
  ~Pool() {
    if (pool != nullptr) hkPoolDestroy(pool);
  }
  template <typename T>
  T* take(int64_t count) {
    return pool != nullptr && count > 0
               ? static_cast<T*>(hkPoolAlloc(pool, static_cast<uint64_t>(count) * sizeof(T), kPoolFlags))
               : nullptr;
  }
};

// The column is bound to the address of cell, so a row is sent by changing the cell's contents and
// then issuing NLP_OP_ROW.
int32_t column(void* t, int32_t type, const char* name, const void* cell, int32_t width, const char* header) {
  NlpAttrs l;
  l.i32(103, type).str(138, name);
  if (header != nullptr) l.text(339, hkTextFromLit(header, static_cast<int64_t>(std::strlen(header))));
  if (width > 0) l.i32(289, width);
  l.ptr(285, HK_OK_ADDRESS, cell);
  return znlpop(t, NLP_OP_COLUMN, l);
}

}  // namespace

int32_t znlplincondel(NlpState* state, int32_t mode) {
  NlpState& s = *state;
  const int32_t n = s.n, rows = s.nLinear;
  // Marks and rows must still agree in numbering, so znlplindep calls this before removeMarked
  // compacts the rows.
  const int32_t* marks = s.conIdx2;
  double* a = s.conWork4;
  int32_t K = 0, w = 0, marked = 0;
  // A first pass over the marked rows sizes the table: K becomes the largest number of terms in
  // one row, w the longest name used. Each cbConRow call overwrites conWork4.
  for (int32_t i = 0; i < rows; ++i) {
    if (marks[i] != -1) continue;
    ++marked;
    s.cbConRow(&s, i, a);
    int32_t terms = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (std::fabs(a[j]) <= kTiny) continue;
      ++terms;
      if (const uint8_t* rec = nameRec(s, j)) w = std::max(w, nameLen(rec));
    }
    K = std::max(K, terms);
  }
  if (marked == 0) return 0;
  w = s.parmNames == nullptr ? 8 : std::max(w, 8);
  Pool pool(115 * static_cast<int64_t>(K) + w + (s.parmNames == nullptr ? 8 * static_cast<int64_t>(n) : 0) + 1024);
  char* text = pool.take<char>(3 * static_cast<int64_t>(K) + 8);
  auto* signs = pool.take<NlpTextCell>(K);
  auto* stars = pool.take<NlpTextCell>(K);
  auto* params = pool.take<NlpTextCell>(K);
  auto* coefs = pool.take<double>(K);
  char* names = pool.take<char>(32 * static_cast<int64_t>(K));
  char* labels = s.parmNames == nullptr ? pool.take<char>(8 * static_cast<int64_t>(K)) : nullptr;
  // With K = 0 the null pointers are no failure: the table then has just the Left and Relation
  // columns.
  if (K > 0 && (text == nullptr || signs == nullptr || stars == nullptr || params == nullptr || coefs == nullptr ||
                names == nullptr || (s.parmNames == nullptr && labels == nullptr))) {
    return 0;  // no table, silently
  }
  const char* prefixes[4] = {"C1_", "C2_", "C3_", "C4_"};
  // Each term owns 32 bytes of names, four slots of 8 for its sign, coefficient, asterisk and
  // parameter columns. Trailing blanks are cut and a terminator is set, as column takes C strings.
  for (int32_t k = 0; k < K; ++k) {
    for (int32_t g = 0; g < 4; ++g) {
      char* nm = names + 32 * k + 8 * g;
      std::memset(nm, ' ', 8);
      hkFormatValue(3, prefixes[g], 3, k + 1, nm, 8);
      int32_t len = 8;
      while (len > 0 && nm[len - 1] == ' ') --len;
      nm[len < 8 ? len : 7] = '\0';
    }
  }
  void* t = znlptable(s.outputManager, "LinConDel", 714);
  if (t == nullptr) return -1;
  int32_t rc = znlptitle(t, "TitleText", znlptext(mode == 1 ? 53 : 54));
  if (rc < 0) return rc;
  double left = 0;
  char relation[4];
  NlpTextCell relationCell{0, 4, relation};
  bool ok = column(t, NLP_COL_DOUBLE, "Left", &left, 0, "Left") >= 0 &&
            column(t, NLP_COL_TEXT, "Relation", &relationCell, 4, "Relation") >= 0;
  for (int32_t k = 0; ok && k < K; ++k) {
    const char* nm = names + 32 * k;
    ok = column(t, NLP_COL_TEXT, nm, &signs[k], 3, "Sign") >= 0 &&
         column(t, NLP_COL_DOUBLE, nm + 8, &coefs[k], 0, "Coefficient") >= 0 &&
         column(t, NLP_COL_TEXT, nm + 16, &stars[k], 3, "Asterisk") >= 0 &&
         column(t, NLP_COL_TEXT, nm + 24, &params[k], w, "Parameter") >= 0;
  }
  void* handle = nullptr;
  if (!ok) return -1;
  if ((rc = znlpdeliver(s.outputManager, t, "LinConDel", &handle)) < 0) return rc;
  const double blank = std::bit_cast<double>(MISSING_UNDERSCORE_BITS);
  for (int32_t i = 0; i < rows; ++i) {
    if (marks[i] != -1) continue;
    s.cbConRow(&s, i, a);
    const double b = s.linRhs[i];
    // The right-hand side votes along with the coefficients, and a tie keeps the row as it is. For
    // b = -3 and coefficients -1, -1 the count is -3, so -3 <= - X1 - X2 is shown as 3 >= + X1 +
    // X2.
    int32_t count = sg(b);
    for (int32_t j = 0; j < n; ++j) count += sg(a[j]);
    const bool flip = count < 0;
    left = flip ? -b : b;
    // Equalities come first in the row order and keep their relation when negated. Four characters
    // fill relation without a terminator, since the cell carries the length.
    std::memcpy(relation, i < s.nLinearEq ? " == " : flip ? " >= " : " <= ", 4);
    int32_t k = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (std::fabs(a[j]) <= kTiny) continue;
      const double coef = flip ? -a[j] : a[j];
      char* sign = text + 3 * k;
      // The sign goes into its own text cell and the coefficient is shown without it: -2.5 gives "
      // - " and 2.5.
      std::memcpy(sign, coef < 0 ? " - " : " + ", 3);
      signs[k] = {0, 3, sign};
      coefs[k] = std::fabs(coef);
      stars[k] = {0, 3, " * "};
      if (const uint8_t* rec = nameRec(s, j)) {
        params[k] = {0, static_cast<uint64_t>(nameLen(rec)), reinterpret_cast<const char*>(rec + 2)};
      } else {
        char* buf = labels + 8 * k;
        std::memset(buf, ' ', 8);
        hkFormatValue(3, "X", 1, j + 1, buf, 8);
        params[k] = {0, 8, buf};
      }
      ++k;
    }
    // The cells are shared by all rows, so unused terms must be cleared or they would repeat those
    // of the row before. With K = 3, a row of one term blanks terms 2 and 3.
    for (; k < K; ++k) {
      signs[k] = stars[k] = params[k] = NlpTextCell{0, 0, nullptr};
      coefs[k] = blank;
    }
    if ((rc = znlpop(t, NLP_OP_ROW)) < 0) return rc;
  }
  if ((rc = znlpop(t, NLP_OP_END_ROWS)) < 0) return rc;
  return znlprelease(s.outputManager, handle);
}
