// The active set in its orthogonal factorization: constraints and bounds
// enter (znlpactfact) and leave (znlpactdrop), the whole set is rebuilt
// from the flags and the list that the constraint check left
// (znlpactpart), a step adds what it reached (znlpactblock), multipliers
// release what they say (znlpactupdate), dependent constraints are tried
// again (znlpdepreadd).
//
// The factorization (fields as in znlpactive.h): the first nFree entries of
// activeIdx are the free variables; Q (conWork5, row stride n, a row per
// free position) has the null space of the active rows A_F in its first
// nNull = nFree - activeCount1 columns, and row j of A_F Q is zero but at
// columns nFree-1-j .. nFree-1, where it holds column j of conWork6 (packed
// at j(j+1)/2, its diagonal first). The dependent constraints follow the
// active ones in conIdx (nDepCon of them); dependent bounds keep their
// flag among the free variables (nDepBc).
//
// A caller's reduced factor (redFactor, order *nRed) is an upper triangle
// packed by columns (column k at k(k+1)/2, its diagonal last) over the
// null space: R'R = Z'HZ. redForm 0, 1, 2 say how it follows the changes;
// form 2 keeps in intWork1 the rotation index of each factor column.
// qtVec, when given, is a vector in the Q basis that follows every rotation.
#pragma once

#include <cstdint>

struct NlpState;

// Adds general constraint index (kind 0) or the bound of variable index
// with flag kind (1, -1, 2). 0 added (or could be), 1 dependent (recorded
// unless testOnly). noDepTest skips the dependence test.
int32_t znlpactfact(NlpState* s, int32_t testOnly, int32_t redForm, int32_t noDepTest, int32_t kind, int32_t index,
                    int32_t* nRed, double* qtVec, double* redFactor);

// Releases general constraint index (kind 0) or the bound of variable
// index; the reduced factor grows by the new null-space direction from
// hessFull. 0 done; 1 the constraint is not active, or a unit column was
// used for lack of Hessian information; 2 the new pivot was not positive
// (a unit column was used).
int32_t znlpactdrop(NlpState* s, int32_t redForm, int32_t kind, int32_t index, int32_t* nRed, double* qtVec,
                    double* redFactor, const double* hessFull);

// Rebuilds the active set from boundStatus and conIdx; with update runs
// znlpactupdate, with multMode 1 (2) first-order (and second-order)
// multipliers and the drop indicator in activeSetNote. Returns 0.
int32_t znlpactpart(NlpState* s, int32_t update, int32_t multMode, int32_t redForm, double* qtVec, double* redFactor,
                    const double* hessFull);

// Adds the free bounds and the linear rows that x has reached. Minus the
// number of violated bounds and rows when countViol, else 0.
int32_t znlpactblock(NlpState* s, int32_t redForm, int32_t countViol, int32_t* nRed, double* qtVec,
                     double* redFactor);

// Releases constraints whose multipliers are below the threshold. With
// linear constraints 0 nothing, 1 one (or several with a free direction),
// 2 several with the direction blocked, -1..-3 the same after a problem
// with the reduced factor; with bounds only v+1 for the released variable
// v, -1 or -2 for a failed factor extension, 0 nothing.
int32_t znlpactupdate(NlpState* s, int32_t redForm, int32_t multSec, int32_t* nRed, double* redFactor,
                      const double* hessFull);

// Tries again the dependent bounds and constraints; 1 when any was added.
int32_t znlpdepreadd(NlpState* s, int32_t redForm);
// The same with a vector in the Q basis following the rotations.
int32_t znlpdepreaddvec(NlpState* s, int32_t redForm, double* qtVec);

// Releases the first cnt candidates of conIdx2 together and adds blockers
// back while the direction stays blocked. 1 when a release reported a
// problem with the reduced factor, else 0.
int32_t znlpmultidrop(NlpState* s, int32_t redForm, int32_t cnt, int32_t* nRed, double* qtVec, double* redFactor,
                      const double* hessFull);
