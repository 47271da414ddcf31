/*
 * Sizes the work areas for n parameters and m constraints and hands out consecutive slices of them
 * to the record's vectors, so the sums in the two size functions have to match the carving.
 */
#include "nlp/techniques/quadratic/znlpvmcwd.h"

namespace {

inline int64_t tri(int64_t m) { return m * (m + 1) / 2; }

}  // namespace

// For n = 2 and m = 3 this is 12 + 24 + 3 + 6 = 45 doubles.
int64_t znlpvmcwdwork(int64_t n, int64_t m) { return 4 * (n + 1) + 8 * m + tri(n) + 3 * n; }

int64_t znlpvmcwdiwork(int64_t n) { return (n + 2) + 2 * (n + 1); }

void znlpvmcwdcarve(NlpState* state, VmcwdRecord* rec) {
  NlpState& s = *state;
  const int64_t n = s.n, m = s.nConstraints;
  *rec = VmcwdRecord{};
  rec->head.state = &s;
  double* d = s.techWork + (n + 1);  // the QP's direction keeps the first n + 1
  auto take = [&d](int64_t len) {
    double* p = d;
    d += len;
    return p;
  };
  rec->qpZ = take(n + 1);
  rec->qpLower = take(n + 1);
  rec->qpUpper = take(n + 1);
  rec->conVal = take(m);
  rec->mult = take(m);
  rec->qpRhs = take(m);
  rec->penWeight = take(m);
  rec->conBest = take(m);
  rec->conDir = take(m);
  rec->predRed = take(m);
  rec->conStart = take(m);
  rec->head.factorSave = take(tri(n));
  rec->xBest = take(n);
  rec->lagGrad = take(2 * n);
  rec->boundVar = s.intWork2 + (n + 2);
  rec->boundCon = rec->boundVar + (n + 1);
  s.techRec = rec;
}
