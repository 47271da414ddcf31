// The range-space active set: linear rows and variable bounds enter
// (znlpdensefact) and leave (znlpcholsing) an orthogonal factorization of
// the active rows restricted to the free variables and transformed by the
// Hessian factor L; the set is rebuilt at the start of a solve
// (znlphessprep), grows by what a step reached (znlphessupd), releases
// wrong-sign multipliers (znlphessredo) and retries parked constraints
// (znlpactretry); and a point is brought back inside the bounds and linear
// rows (znlpsecorder).
//
// The state (fields of NlpState): m = n - activeCount2 free variables in
// the first m entries of activeIdx, the held ones after them; k =
// activeCount1 accepted rows in conIdx, then nDepCon parked rows; nDepBc
// parked bounds (a nonzero boundStatus among the free positions). The
// accepted rows, restricted and transformed, are t_j = sum_{i<=j} R[i][j]
// q_i with orthonormal q_i (see RangeRows) and R in rFactor. freeWork holds
// d (the transformed gradient), cf (cf[i] = q_i . d), y (the pending
// transformed step, orthogonal to every q_i) and g (the gradient terms of
// the held variables, kept for a sparse Hessian with bounds). conWork3
// holds rotations (cosines, then sines), conWork4 the row buffer.
//
// The factor L, when given, follows hessKind: packed lower triangle by rows
// over the variables in activeIdx order (dense), n diagonal values in that
// order (diagonal), or the sparse factor reached through spFacStart,
// spOrder, spPerm and spPos.
#pragma once

#include <cstdint>

struct NlpState;

// Adds (mode 0) or only tests (mode 1) row index (kind 0) or the bound of
// variable index (kind 1 lower, -1 upper). alpha is the share of the pending
// step taken before the change (1.0 and 0.0 exactly are special). 0
// accepted (or could be), 1 dependent or no room (parked in mode 0).
int32_t znlpdensefact(NlpState* state, int32_t mode, int32_t kind, int32_t index, double alpha, double* factor);

// Keeps segment g of freeWork when variable j becomes held (flag 0) or is
// released (any other flag); only for a sparse Hessian with bounds.
void znlpfixgradupd(NlpState* state, int32_t flag, int32_t j);

// Drops the accepted row at position which of conIdx (kind 0) or releases
// the held variable which (kind its boundStatus). Returns 0.
int32_t znlpcholsing(NlpState* state, int32_t kind, int32_t which, double alpha, double* factor);

// Rebuilds the active set from boundStatus and the accepted rows; with
// release runs the release phase, with wantMultipliers leaves the
// multipliers in conWork2. Returns 0.
int32_t znlphessprep(NlpState* state, int32_t release, int32_t wantMultipliers, double* factor);
// Adds the bounds and rows that x reached; 1 when any was accepted.
int32_t znlphessupd(NlpState* state, double alpha, double* factor);
// Releases wrong-sign constraints and retries parked ones; 1 when fewer
// constraints are active afterwards.
int32_t znlphessredo(NlpState* state, double alpha, double* factor);
// Retries the parked rows and bounds; 1 when any was accepted.
int32_t znlpactretry(NlpState* state, double* factor);

// Brings x inside the bounds and linear rows: 0 nothing to do, 1 by the
// bounds alone, 2 after the projections and scans, 3 only at a further
// relaxed tolerance; -2 failure, -3 infeasible at the relaxed tolerance
// (x restored from pointWork3 on both). relaxCount keeps its raised value.
int32_t znlpsecorder(NlpState* state);
// One projection onto the equality rows (or one violated constraint) over
// the free variables. Returns 0.
int32_t znlpfeasproj(NlpState* state);
// Adds what lies within the tolerance and repairs what is violated; 0, or
// -2 when a repair failed.
int32_t znlpfeasscan(NlpState* state);
// Repairs constraint code (j < n lower bound of j, n + j its upper bound,
// 2n + i row i): 0 repaired, -2 no progress, -3 too many removals.
int32_t znlpfeasrepair(NlpState* state, int32_t code);
