// The once-per-call clean-up of the linear constraints: rows that repeat an
// earlier row go, variables with coinciding bounds are fixed, and equality
// rows that depend on earlier equalities over the free variables go when
// their right-hand side agrees with the rows kept (an inconsistent one
// stays, so that the infeasibility is found later). Each removal is
// announced.
#pragma once

#include <cstdint>

struct NlpState;

// form: the call's conForm; the rows arrive in sparse row form (colIdx,
// rowEnd, values: the state's own arrays), compacted in place. Lowers
// nLinear, nLinearEq, nEquality and nConstraints by what it removes.
void znlplindep(NlpState* s, int32_t form, int32_t sparse, int32_t* colIdx, int32_t* rowEnd, double* values);

// The table of the rows marked -1 in conIdx2 (mode 1 repeated rows, mode 2
// dependent equalities). The result of the last output operation.
int32_t znlplincondel(NlpState* s, int32_t mode);
