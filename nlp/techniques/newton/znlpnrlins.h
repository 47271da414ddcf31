// The Newton-Raphson technique NRLINS: the whole iteration runs in the
// small active-set minimizer, over three callbacks of its own (objective,
// derivatives, iteration report). With linear constraints the bounds
// become rows for the minimizer (a fixed variable one equality row), the
// caller's constraint data is kept on the call's scratch file (rowFile)
// and put back on every exit.
//
// No call driver stores this technique; whoever installs it sizes
// techWork by znlpnrlinsarea, gives hessStore nPacked values (the
// derivative callback expands a diagonal Hessian in place) and, with
// linear constraints and bounds, room for 2n more rows (linRowCap,
// linNnzCap). The minimizer's factor and work vectors, and the dense copy
// of the rows it reads, lie in techWork.
#pragma once

#include <cstdint>

#include "nlp/nlpstate.h"
#include "nlp/support/zminimize.h"

// The minimizer's work record and parameter block, as NRLINS fills them.
using NrlinsRecord = MinWork;
using NrlinsParams = MinControl;

// The doubles of techWork that a problem of n parameters and the given
// number of linear rows (bounds included once they are rows) needs.
int64_t znlpnrlinsarea(int32_t n, int32_t rows);

// The technique: the result of the last report with the run's status, the
// monitor's answer to the start report, a negative result of znlpfeasible,
// or -7, -8, -5 for the minimizer's results 5, 1 and 3.
int32_t znlpnrlins(NlpState* state);
