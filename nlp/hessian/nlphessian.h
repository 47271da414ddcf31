// The stored Hessian's set-up from the Hessian scratch file, its reload,
// the free-first factor order and NLPQUA's sparse Hessian callback.
//
// hessFile holds first the raw matrix as the callers wrote it (form 1: n
// rows of n doubles; form 3: count triplets of row, column, value, rows and
// columns from 1), then, for NLPQUA (quaForm != 0), the n doubles of the
// linear vector. znlpsparsehes rewrites it in the storage form that
// znlphessload reads: the linear vector first when quaForm != 0, then
//   HESS_PACKED  the lower triangle by rows (nPacked doubles),
//   HESS_SPARSE  hessNnz row-storage indices, hessNnz values, the n
//                positions of the fill-reducing order, spSize2 integers of
//                the factor pattern,
//   HESS_DIAG    the n diagonal values.
#pragma once

#include <cstdint>

#include "host/hostblock.h"
#include "nlp/nlpstate.h"

// Status: 0; 1 conflicting values for one position, or a sparse row that
// overflows (549-289); 3 sparse factor set-up without memory, stored packed
// (549-290); 4 a triplet row or column outside 1..n (549-291); -2 no memory.
int32_t znlpsparsehes(NlpState* state, int32_t request, int32_t zero, int32_t form, int32_t count);

// A block of size bytes from a host pool; callers test it.
void* znlppoolget(HkPool* pool, int64_t size);

// Reads hessFile into quaForm's linear vector (nlcWork1) and the storage
// arrays of hessKind; sets spVarAt from spOrder for sparse storage. 0.
int32_t znlphessload(NlpState* state);

// The factor order activeIdx: free variables first (for sparse storage in
// the fill-reducing order), then those held at a bound; runs cbHessVec when
// callHessian is set. 0.
int32_t znlphessorder(NlpState* state, int32_t callHessian);

// Reloads the Hessian (when it has a scratch file) and factors it in the
// activeIdx order into hessFactor: packed and diagonal storage give the last dropped column
// (from 1) or 0; sparse storage 0, or -1 when the factorization fails.
int32_t znlpquahessp(NlpState* state);
