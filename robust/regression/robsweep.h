// The SWEEP of a packed symmetric matrix, pivot by pivot.
#pragma once

#include <cstdint>

#include "host/hkinstance.h"
#include "host/hkthreadpool.h"

// One row block of a pivot step: rows first .. end-1 (row k skipped) get
// a_ij -= v_i * u_j for j = 0 .. i.
struct SweepTask {
  int32_t first;
  int32_t end;
  int32_t n;
  int32_t k;
  double* a;
  double* v;
  double* u;
};

// The record of one pool use: a thread pool of the host extension that
// runs the row blocks of each step, or (sequential) the host's own step.
struct SweepPool {
  HkExtension* extension;
  HkEntryObject* threadPool;
  int32_t tasks;
  int32_t n;
  SweepTask* taskArray;
  double* work;        // 2n doubles: u, then v
  uint8_t sequential;  // 1: every step goes to the host service
};

// Sweeps the packed lower triangle A (order n) on the largest admissible
// diagonal elements among the indices first .. last that status marks '0'
// (relative to |scale[i]| when scale is not null; absolute values for a
// negative tol) until none is above |tol|; a later index replaces the
// chosen one only when larger by more than 1.053671212772351e-08. Options
// (presence only): '0' sets every status to '0' first; 'd' copies the
// diagonal into scale first ('f' with it: values of magnitude at most
// 1.110223024625157e-16 as 0); 'z' zeroes the rows and columns of the
// indices left unswept. work: 2n doubles. logDet (or null) receives the
// sum of the logarithms of the pivots. Every step runs through the host's
// matrix service on the calling thread, or, with a pool (the caller's, or
// one made here for n above 250 when threads, or for a negative count
// "host.cpucount" within one thread per share of a step's work, is above
// 1), in row blocks on the pool's threads.
// Returns the number of pivots.
int32_t zsweep(double* A, int32_t first, int32_t last, int32_t n, char* status, double* scale, double* work,
               double tol, double* logDet, const char* options, SweepPool* pool, int32_t threads);

// One pivot step on k through the pool; the result of hkKernelCall211.
int32_t zsweeppar(double* A, int32_t k, char* status, double tolerance, SweepPool* pool);

// The task routine: the row update of one block.
void zsweeptask(void* unused, void* task);

// Prepares a pool for order n with `threads` threads: sequential below two
// threads or below the minimum order (0: 250) unless forced, else row
// blocks of about equal packed area (q = floor(sqrt(1/T) n), block i ends at
// floor(sqrt(i + 1) q), the last at n) on a thread pool. 0, or -1 when the
// host pool has no room for the work areas (nothing is then kept).
int32_t zsweepinit(int32_t threads, int32_t n, int32_t minimum, uint8_t force, SweepPool* pool);

// Releases what zsweepinit prepared.
void zsweepterm(SweepPool* pool);

// Loads the extension and makes the thread pool: 0, 1 the extension did not
// load, 2 no pool was made. With bit 0 of flags a failure writes its
// diagnostic and ends the step (1012).
int32_t zpudi(SweepPool* pool, int32_t threads, int32_t flags, HkPdlTaskFn* routine);
// Queues a task; a failure ends the step (1012) once the queued ones are done.
void zpudlenq(SweepPool* pool, SweepTask* task);
// Waits until every queued task is done and takes up their flags.
void zpudlwt(SweepPool* pool);
// Stops and releases the thread pool and the extension.
void zpudlfree(SweepPool* pool);
