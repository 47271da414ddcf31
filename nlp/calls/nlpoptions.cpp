/*
 * Fills the optimizer's settings in NlpState from the opt, par and tc vectors kept in the problem.
 * The three setters depend on one another: znlpsetpar picks its line-search default from the
 * update that znlpsetopt stored, and znlpsettc takes the sign of one criterion from maximize and
 * the size of another from digitsF. They therefore run in the order opt, par, tc, with technique
 * and hasNonlinear set beforehand. A null or short vector, or a missing element, leaves the
 * default in place.
 */
#include "nlp/calls/nlpoptions.h"

#include "support/zconvert.h"
#include "support/numeric/zpow.h"

namespace {

constexpr double kIntMax = 2147483647.0;
constexpr double kMaxDigits = 31.307119549054043;
constexpr double kLn10 = 2.302585092994046;
constexpr double kAbsConv = 1.3407807929942596e154;

// Position k (from 1) of a vector of `length` elements read up to `limit`:
// true and its value when it is given.
bool given(const double* v, int32_t length, int32_t limit, int32_t k, double* out) {
  int32_t used = length < limit ? length : limit;
  // The length test comes before the element is read, so a position past the end of a short vector
  // counts as not given.
  if (v == nullptr || k < 1 || k > used || zismissing(v[k - 1])) return false;
  *out = v[k - 1];
  return true;
}

// An option value clamped to the 32-bit range and truncated toward zero.
int32_t truncated(double v) {
  // The clamp comes first so that zdtoi32 sees only values that an int32_t can hold.
  double c = v < -kIntMax ? -kIntMax : v > kIntMax ? kIntMax : v;
  int32_t i = 0;
  zdtoi32(c, &i);
  return i;
}

double clamped(double v) { return v < -kIntMax ? -kIntMax : v > kIntMax ? kIntMax : v; }

}  // namespace

void znlpsetopt(NlpState* s, int32_t form) {
  NlpProblem* p = s->problem;
  const double* opt = p->optData;
  const int32_t len = p->optLen;
  constexpr int32_t kRead = 12;
  double v = 0;

  s->scaling = 0;
  s->maximize = 0;
  s->printLevel = 0.0;
  s->variant = 2;
  s->wantHessian = 0;
  if (form == 1) {
    s->update = 1;
    s->lineSearch = LS_METHOD2;
  } else if (form == 2) {
    s->m = 0;
    s->update = 1;
    s->lineSearch = LS_LSQDEFAULT;
    if (s->technique == TECH_LEVMAR) s->scaling = 1;
  }

  if (given(opt, len, kRead, OPT_SENSE, &v)) {
    // Form 2 reads the same position as the number of functions m. In the other forms a nonzero
    // value of either sign means maximize; the untruncated value is tested, so 0.5 counts too.
    if (form == 2) {
      s->m = truncated(v);
    } else if (clamped(v) != 0) {
      s->maximize = 1;
    }
  }
  if (given(opt, len, kRead, OPT_PRINT, &v)) {
    double c = clamped(v);
    // Positive levels move up by one and the cap at the end holds them to 9: 1 is stored as 2, 8
    // as 9, and 20 also as 9.
    s->printLevel = c > 0 ? c + 1 : 0.0;
  }
  int32_t d = 0;
  int32_t k = 0;
  if (form != 0) {
    if (given(opt, len, kRead, OPT_SCALING, &v)) s->scaling = truncated(v);
    if (given(opt, len, kRead, OPT_UPDATE, &v) && clamped(v) > 0) s->update = truncated(v);
    if (given(opt, len, kRead, OPT_LINESEARCH, &v) && clamped(v) > 0) s->lineSearch = truncated(v);
    if (given(opt, len, kRead, OPT_VARIANT, &v) && clamped(v) > 0) s->variant = truncated(v);
    if (given(opt, len, kRead, OPT_HESSIAN, &v)) s->wantHessian = truncated(v);
    if (given(opt, len, kRead, OPT_FDMODE, &v)) d = truncated(v);
    if (form == 1 && given(opt, len, kRead, OPT_HESSNNZ, &v)) k = truncated(v);
  }
  if (form != 2) {
    if (given(opt, len, kRead, OPT_NNLC, &v)) s->nNonlinear = truncated(v);
    if (given(opt, len, kRead, OPT_NNLCEQ, &v)) s->nNonlinearEq = truncated(v);
  }

  // NLPQUA keeps the triplet count of its matrix.
  if (form == 1 && s->technique != TECH_QUADAS) p->nTriplets = k;

  int32_t updateMax = s->technique == TECH_DBLDOG || s->technique == TECH_HYQUAN ? 2 : 4;
  // An update number out of range falls back to 1, not to the nearest legal one: 3 becomes 1 for
  // DBLDOG but stays 3 for QUANEW.
  if (s->update > updateMax) s->update = 1;
  if (s->variant > 2) s->variant = 2;

  int32_t digit = 0;
  int32_t mode = 0;
  if (d != 0) {
    // The last digit and the rest are separate settings: 36 gives digit 6 and mode 3. Without
    // nonlinear constraints that mode drops to 1; with them and a gradient module it becomes 2.
    // nNonlinear must already hold the user's count here.
    digit = d % 10;
    mode = d / 10;
    if (mode < 0 || mode > 3) mode = 0;
    if (s->nNonlinear == 0) {
      if (mode == 2) mode = 0;
      if (mode == 3) mode = 1;
    }
    if (p->grdGiven != 0 && mode == 3) mode = 2;
  }
  s->fdFlags = digit;
  s->fdIntervalMode = mode;

  if (s->printLevel > 9) s->printLevel = 9;
}

void znlpsetpar(NlpState* s, int32_t form) {
  NlpProblem* p = s->problem;
  const double* par = p->parData;
  const int32_t len = p->parLen;
  const int32_t read = form == 0 ? 4 : 12;
  double v = 0;

  s->par1 = 1e-8;
  s->par5 = 1e-8;
  s->par2 = s->technique == TECH_NMSIMP && s->hasNonlinear != 0 ? 0.5 : 1.0;
  s->par10 = zmissdot();
  s->par7 = zmissdot();
  s->par4 = zmissdot();
  s->par3 = 1e-8;
  // The digits fields get no default above, so these flags tell a value given now from one left in
  // the state.
  bool digitsF = false;
  bool digitsC = false;

  if (form != 0) {
    if (s->technique == TECH_HYQUAN) {
      s->lsPrec = s->update == 2 ? 0.06 : 0.1;
    } else if (s->technique == TECH_NEWRAP) {
      s->lsPrec = 0.9;
    } else if (form == 1) {
      s->lsPrec = 0.1;
    } else {
      s->lsPrec = s->update == 2 ? 0.06 : 0.4;
    }
    s->techLimit = s->technique == TECH_CONGRA ? 0.0 : s->technique == TECH_LEVMAR ? 40.0 : kIntMax;
  }

  if (given(par, len, read, 1, &v)) s->par1 = v;
  if (given(par, len, read, 2, &v)) s->par2 = v;
  if (given(par, len, read, 3, &v)) s->par3 = v;
  if (given(par, len, read, 4, &v)) s->par4 = v;
  if (form != 0) {
    if (given(par, len, read, 5, &v) && v > 0) s->par5 = v;
    if (given(par, len, read, PAR_LSPREC, &v) && v > 0) s->lsPrec = v;
    if (given(par, len, read, 7, &v) && v > 0) s->par7 = v;
    if (given(par, len, read, PAR_DIGITS_F, &v) && v > 0) {
      s->digitsF = v;
      digitsF = true;
    }
    if (given(par, len, read, PAR_DIGITS_C, &v) && v > 0) {
      s->digitsC = v;
      digitsC = true;
    }
    if (given(par, len, read, 10, &v) && v > 0) s->par10 = v;
  }

  auto digits = [](double x, bool set) {
    if (!set) return NLP_DOUBLE_DIGITS;
    // Given digits are held between 1 and kMaxDigits: 0.5 becomes 1 and 40 becomes about 31.3.
    return x < 1 ? 1.0 : x > kMaxDigits ? kMaxDigits : x;
  };
  s->digitsF = digits(s->digitsF, digitsF);
  s->digitsC = digits(s->digitsC, digitsC);
  // Written as a negated comparison so that a NaN would also be raised to the floor, along with
  // zero and negative values.
  if (!(s->par3 >= 2.2250738585072014e-304)) s->par3 = 2.2250738585072014e-304;
  if (s->par5 < 0) s->par5 = 0;
  if (s->par5 > 0.1) s->par5 = 0.1;
}

void znlpsettc(NlpState* s, int32_t form) {
  NlpProblem* p = s->problem;
  const double* tc = p->tcData;
  const int32_t len = p->tcLen;
  const bool nlc = s->hasNonlinear != 0;
  double v = 0;

  s->maxIter = form == 0 ? 1000 : form == 1 ? 400 : 200;
  s->maxFunc = form == 0 ? 3000 : form == 1 ? 1000 : 500;
  s->absConv = s->maximize != 0 ? kAbsConv : -kAbsConv;
  s->absFConv = 0;
  s->absGConv = form == 0 ? 0 : 1e-5;
  s->absXConv = form == 0 ? (nlc ? 1e-4 : 1e-8) : 0;
  // This is 10 to the power -digitsF. The default 15.65 digits give about 2.2e-16, the same value
  // as the fallback.
  s->fConv = s->digitsF > 0 ? zexp(-s->digitsF * kLn10) : 2.220446049250314e-16;
  s->fConv2 = form == 0 ? 1e-6 : (nlc ? 1e-6 : 0);
  s->gConv = form == 0 ? 0 : 1e-8;
  s->gConv2 = 0;
  s->xConv = form == 0 && !nlc ? 1e-8 : 0;
  s->fScaleMin = 0;
  s->xScaleMin = 0;
  s->tc20 = 0;

  // The fields of positions 1 to 13, by form.
  double* nms[] = {&s->maxIter, &s->maxFunc,   &s->absConv, &s->fConv,     &s->fConv2,
                   &s->absFConv, &s->fScaleMin, &s->xConv,   &s->absXConv, &s->xScaleMin};
  double* other[] = {&s->maxIter, &s->maxFunc, &s->absConv, &s->gConv,    &s->gConv2,
                     &s->absGConv, &s->fConv,  &s->fConv2,  &s->absFConv, &s->fScaleMin,
                     &s->xConv,   &s->absXConv, &s->xScaleMin};
  // The same position means different things by form: position 4 is fConv for form 0 and gConv
  // otherwise. The read limit below must equal the length of the chosen table.
  double** fields = form == 0 ? nms : other;
  const int32_t read = form == 0 ? 10 : 13;
  for (int32_t k = 1; k <= read; ++k) {
    if (given(tc, len, read, k, &v)) *fields[k - 1] = v;
  }
  if (given(tc, len, TC_EXTRA20, TC_EXTRA20, &v)) s->tc20 = v;
}
