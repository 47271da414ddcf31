// The objective, gradient and Hessian callbacks of the quadratic
// subproblems of the SQP techniques. During such a subproblem the state has
// nq = n + 1 variables z = (d, xi) and describes
//   q(z) = quaConstant + quaLinear' z + 1/2 d' B d   (the linear part when quaLinear != 0),
// with the linear vector in nlcWork1 and B = L L' acting on d alone. B is
// packed in hessStore (rows 0 .. nq-2; the row of xi is zero), and the
// factor L is kept in the technique's work record, which techRec points to.
// None of the callbacks counts an evaluation; each clears lastStatus and
// returns 0.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"

// Every SQP technique's work record begins with this head, so that the QP
// callbacks reach the factor that the technique saved before its QP.
struct SqpRecordHead {
  NlpState* state;
  double* factorSave;  // L, packed, n(n+1)/2 values of the problem's n
};

// f = q(x).
int32_t znlpqpfun(NlpState* state);
// grad = the gradient of q at x.
int32_t znlpqpgrad(NlpState* state);
// hessStore = B = L L' from the saved L (with a zero row for xi),
// hessFactor = L with that zero row, grad as znlpqpgrad makes it.
int32_t znlpqphess(NlpState* state);

// B = L L' in place over the packed order m: rows from the last to the
// first, each from its diagonal down to column 0, so that every element
// read is still an element of L.
void znlpqpllt(int32_t m, double* packedL);
