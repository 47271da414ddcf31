#include "nlp/calls/nlpargs.h"

#include <cstring>

#include "host/hkkernel.h"
#include "host/hksupervisor.h"
#include "nlp/calls/nlpcall.h"
#include "nlp/calls/nlpcore.h"
#include "nlp/calls/nlpmessages.h"
#include "protocol/rc.h"
#include "support/text/zstring.h"

namespace {

struct Dims {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t elemLen = 0;
  void* data = nullptr;
  bool given() const { return rows != 0 || cols != 0; }
};

class Parser {
 public:
  Parser(NlpProblem* p, ValueDesc** args, int32_t nargs) : p_(p), args_(args), nargs_(nargs) {}

  Dims dims(int32_t k) const {
    Dims d;
    if (k < nargs_ && args_ != nullptr) nlpcore::valdims(args_[k], &d.rows, &d.cols, &d.elemLen, &d.data);
    return d;
  }

  int32_t fail(int32_t msg, int32_t rc) const {
    hkMessage(NLP_GROUP, msg, static_cast<const char*>(p_->callName));
    return rc;
  }

  // A module named by input k: RC_OK found, RC_BADSHAPE for a value that
  // is no name, RC_NOHANDLER when the core found no such module (it has
  // said why). An empty input leaves an optional module not given.
  int32_t module(int32_t k, char* name32, ModuleRec** mod, uint16_t* givenFlag, int32_t nparams,
                 bool optional) const {
    Dims d = dims(k);
    if (optional && !d.given()) return RC_OK;
    if (d.rows != 1 || d.cols != 1 || d.elemLen < 1 || d.elemLen > 32 || d.data == nullptr) return RC_BADSHAPE;
    zfieldcopy(static_cast<const char*>(d.data), d.elemLen, name32, 32);
    hkUpcase(name32, 32);
    *mod = nlpcore::modfind(name32, nparams);
    if (*mod == nullptr) return RC_NOHANDLER;
    *givenFlag = 1;
    return RC_OK;
  }

  // A vector input (opt, tc, par): given only when not 0 x 0.
  int32_t vector(int32_t k, double** data, int32_t* length, int32_t msg) const {
    Dims d = dims(k);
    if (!d.given()) return RC_OK;
    int32_t lo = d.rows < d.cols ? d.rows : d.cols;
    if (lo != 1) return fail(msg, RC_BADSHAPE);
    *length = d.rows > d.cols ? d.rows : d.cols;
    *data = static_cast<double*>(d.data);
    return RC_OK;
  }

  bool done(int32_t read) const { return nargs_ == read; }

 private:
  NlpProblem* p_;
  ValueDesc** args_;
  int32_t nargs_;
};

// The first element (row, column, from 1) of an n x n quadratic matrix
// that is missing, or not finite, in both triangles: a coefficient the call
// cannot know. One given in one triangle only is taken from there, as the
// Hessian storage takes it.
bool unknownCoefficient(const double* g, int64_t n, int64_t* row, int64_t* col) {
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) {
      if (zismissing(g[i * n + j]) && zismissing(g[j * n + i])) {
        *row = i + 1;
        *col = j + 1;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int32_t znlpparseargs(NlpProblem* p, ValueDesc** args, int32_t nargs, int32_t family, int32_t layout) {
  Parser in(p, args, nargs);
  if (nargs < (family == NLP_FAMILY_LSQ ? 3 : 2)) return in.fail(NLP_MSG_FEWARGS, RC_BADSHAPE);
  p->iterGiven = p->funGiven = p->grdGiven = p->hesGiven = p->nlcGiven = p->jacnlcGiven = 0;
  p->linGiven = p->constGiven = 0;
  p->n = p->blcRows = p->blcCols = p->tcLen = p->optLen = p->parLen = p->nTriplets = 0;

  // Input 1: the quadratic matrix of NLPQUA, else the objective module.
  Dims qua;
  if (layout == NLP_LAYOUT_QUA) {
    qua = in.dims(0);
  } else {
    int32_t rc = in.module(0, p->funName, &p->funMod, &p->funGiven, 1, false);
    if (rc != RC_OK) return in.fail(NLP_MSG_FUN, rc);
  }

  // Input 2: x0, a row of n >= 1 or a column of n >= 2.
  p->x0Pos = 1;
  Dims x0 = in.dims(1);
  int64_t n = 0;
  if (x0.rows == 1 && x0.cols >= 1) {
    n = x0.cols;
  } else if (x0.cols == 1 && x0.rows >= 2) {
    n = x0.rows;
  }
  if (n == 0 || x0.data == nullptr) return in.fail(NLP_MSG_X0, RC_BADSHAPE);
  // Packed symmetric storage of n parameters must stay addressable by a
  // 32-bit length; refuse before anything is sized from n.
  if (n > NLP_MAX_PARAMS) {
    hkMessage(NLP_GROUP_OWN, NLP_MSG179_X0LONG, static_cast<const char*>(p->callName), n);
    return RC_BADSHAPE;
  }
  p->n = static_cast<int32_t>(n);
  p->x0Data = static_cast<double*>(x0.data);

  if (layout == NLP_LAYOUT_QUA) {
    p->quaRows = qua.rows;
    p->quaCols = qua.cols;
    p->quaData = static_cast<double*>(qua.data);
    if (qua.rows == n && qua.cols == n && qua.data != nullptr) {
      p->nTriplets = 0;
      int64_t row = 0, col = 0;
      if (unknownCoefficient(p->quaData, n, &row, &col)) {
        hkMessage(NLP_GROUP_OWN, NLP_MSG179_QUAMAT, static_cast<const char*>(p->callName),
                  static_cast<int32_t>(row), static_cast<int32_t>(col));
        return RC_MSGISSUED;
      }
    } else if (n >= 4 && qua.cols == 3 && qua.rows >= 1 && qua.data != nullptr) {
      p->nTriplets = qua.rows;
    } else {
      return in.fail(NLP_MSG_QUAMAT, RC_BADSHAPE);
    }
  }
  if (in.done(2)) return RC_OK;

  // Input 3: opt.
  if (in.vector(2, &p->optData, &p->optLen, NLP_MSG_OPT) != RC_OK) return RC_BADSHAPE;
  if (in.done(3)) return RC_OK;

  // Input 4: blc, n or n + 2 columns with one or two rows, n + 2 with more.
  p->blcPos = 3;
  Dims blc = in.dims(3);
  if (blc.given()) {
    const int64_t r = blc.rows;
    const int64_t k = blc.cols;
    bool ok = r == 0 ? false : r <= 2 ? (k == n || k == n + 2) : k == n + 2;
    if (!ok || blc.data == nullptr) return in.fail(NLP_MSG_BLC, RC_BADSHAPE);
    int64_t width = r <= 2 ? n : n + 2;
    if (k > width) {
      hkMessage(NLP_GROUP, NLP_MSG_BLCWIDE, static_cast<const char*>(p->callName), blc.cols,
                static_cast<int32_t>(width));
    }
    p->blcRows = blc.rows;
    p->blcCols = blc.cols;
    p->blcData = static_cast<double*>(blc.data);
  }
  if (in.done(4)) return RC_OK;

  // Inputs 5 and 6: tc and par.
  if (in.vector(4, &p->tcData, &p->tcLen, NLP_MSG_TC) != RC_OK) return RC_BADSHAPE;
  if (in.done(5)) return RC_OK;
  if (in.vector(5, &p->parData, &p->parLen, NLP_MSG_PAR) != RC_OK) return RC_BADSHAPE;
  if (in.done(6)) return RC_OK;

  // Input 7: the iteration module, of two parameters (x and f).
  int32_t rc = in.module(6, p->iterName, &p->iterMod, &p->iterGiven, 2, true);
  if (rc != RC_OK) return in.fail(NLP_MSG_ITER, rc);
  if (in.done(7)) return RC_OK;

  // Inputs 8 and on, by layout.
  if (layout == NLP_LAYOUT_QUA) {
    p->linPos = 7;
    Dims lin = in.dims(7);
    if (!lin.given()) return RC_OK;
    int64_t len = lin.rows == 1 ? lin.cols : lin.cols == 1 ? lin.rows : 0;
    if ((len != n && len != n + 1) || lin.data == nullptr) return in.fail(NLP_MSG_LIN, RC_BADSHAPE);
    p->linGiven = 1;
    p->linData = static_cast<double*>(lin.data);
    // Every coefficient is needed; only the constant may be left out.
    for (int64_t j = 0; j < n; ++j) {
      if (zismissing(p->linData[j])) {
        hkMessage(NLP_GROUP_OWN, NLP_MSG179_QUALIN, static_cast<const char*>(p->callName),
                  static_cast<int32_t>(j + 1));
        return RC_MSGISSUED;
      }
    }
    if (len == n + 1) p->constGiven = zismissing(p->linData[n]) ? 0 : 1;
    return RC_OK;
  }
  if (layout == NLP_LAYOUT_NMS) {
    rc = in.module(7, p->nlcName, &p->nlcMod, &p->nlcGiven, 1, true);
    if (rc != RC_OK) return in.fail(rc == RC_BADSHAPE ? NLP_MSG_NLCNAME : NLP_MSG_HESNLC, rc);
    return RC_OK;
  }
  rc = in.module(7, p->grdName, &p->grdMod, &p->grdGiven, 1, true);
  if (rc != RC_OK) return in.fail(NLP_MSG_GRD, rc);
  if (in.done(8)) return RC_OK;
  if (layout == NLP_LAYOUT_NEWTON) {
    if (family == NLP_FAMILY_NEWTON) {
      rc = in.module(8, p->hesName, &p->hesMod, &p->hesGiven, 1, true);
      if (rc != RC_OK) return in.fail(NLP_MSG_HESNLC, rc);
    }
    return RC_OK;
  }
  if (layout != NLP_LAYOUT_QN) return RC_OK;
  rc = in.module(8, p->nlcName, &p->nlcMod, &p->nlcGiven, 1, true);
  if (rc != RC_OK) return in.fail(rc == RC_BADSHAPE ? NLP_MSG_NLCNAME : NLP_MSG_HESNLC, rc);
  if (in.done(9)) return RC_OK;
  rc = in.module(9, p->jacnlcName, &p->jacnlcMod, &p->jacnlcGiven, 1, true);
  if (rc != RC_OK) return in.fail(rc == RC_BADSHAPE ? NLP_MSG_NLCNAME : NLP_MSG_HESNLC, rc);
  return RC_OK;
}
