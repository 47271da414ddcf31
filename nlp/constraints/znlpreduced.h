// Kernels of the reduced space of an active set: vectors and matrices move
// between the full parameter space, the free variables (the first nFree
// entries of activeIdx, nFree = n - activeCount2) and the null space of the
// active general constraints (the first nRed = nFree - activeCount1
// columns Z of the orthogonal factor conWork5, row stride n, one row per
// free position).
//
// A reduced vector has one of three forms, chosen from the constraint
// flags: the full vector without bounds and linear constraints; the free
// components with bounds only, or with linear constraints while none is
// active (except for the techniques that always keep the factor: DBLDOG,
// both QUANEW codes, HYQUAN and QUADAS); the null-space components
// otherwise. Routines that read the gradient or the Hessian treat
// nonlinear constraints like linear ones; the others look at the linear
// ones only.
#pragma once

#include <cstdint>

struct NlpState;

// a*b unless the product would underflow: left out when the larger
// magnitude is below 1.491668147e-153, or at most 1 with |(a/1.49e-153) b|
// below it.
double znlpguardedterm(double a, double b);

// Projected gradient of grad into out (or conWork1 when want is 0);
// maxProjGrad its largest magnitude.
void znlpprojgrad(NlpState* s, int32_t want, double* out);

// The reduced Hessian of hIn (form 2 into hOut; forms 0 and 1 in place in
// hIn for the bound-only forms, into hOut otherwise); forms 1 and 2 also
// the projected gradient into gOut, maxProjGrad and resColMax. gOut is the
// reduction's work vector before it receives the gradient.
void znlpprojhess(NlpState* s, int32_t form, int32_t kind, double* gOut, double* hIn, double* hOut);

// The Hessian part of znlpprojhess; a non-zero shortcut takes the free
// form of the linear case whatever the active set.
void znlpredhess(NlpState* s, int32_t form, int32_t shortcut, int32_t kind, double* work, double* hIn, double* hOut);

// The reduced dot product: u'v (nRed values, guarded) with linear
// constraints, x'y over the free variables (plain) with bounds only, x'y
// (guarded) without constraints.
double znlpprojdot(NlpState* s, const double* u, const double* v, const double* x, const double* y);

// The reduced vector of v into out, and the full vector of r into out.
void znlpgatherfree(NlpState* s, const double* v, double* out);
void znlpscatterfree(NlpState* s, const double* r, double* out);

// Scatters the reduced step s into out, after truncating it at the bounds
// (bounds only). Returns the (scaled) norm for mode 1, the predicted
// decrease -s'g/2 for mode 2, else 0.
double znlpprojnorm(NlpState* s, int32_t mode, double* step, double* out);

// Updates scaleVec from the diagonal of h (count values).
void znlpscaleupd(NlpState* s, int32_t kind, int32_t count, const double* h);

// out = -D^-1 g in the reduced space, the stored Hessian scaled in place to
// D^-1 H D^-1; returns the norm of out.
double znlpscalegrad(NlpState* s, int32_t kind, double* out);

// Divides a reduced vector by the scale factors.
void znlpunscale(NlpState* s, double* v);

// Places x on or inside its bounds (mode 0 projects only; other modes move
// a variable found on a bound into the interior); sets boundStatus, and
// upperBound of a fixed variable to its lower bound. Returns the number of
// variables at or fixed to a bound.
int32_t znlpbndplace(NlpState* s, int32_t mode);
