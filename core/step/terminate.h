// The end of a step, BREAK, math errors and the recovery points that a
// math error resumes at.
#pragma once

#include <cstdint>

#include "host/unwind.h"

// Ends the step: closes what the step opened and hands the host the end
// code through hkAbort (0, 4 after errors, 1012 after errors with a pending
// message). Does not return.
[[noreturn]] void qorstop();
// Termination callback: releases everything that hangs off the CoreState.
void qortermcb();
// Attention handler (BREAK): 0 go on, QOR_ATTN_STOP stop the step.
uint32_t qorattn();
// Math-error handler: issues the message of the record's error kind and
// resumes at the live recovery point (or ends the step under RESET
// NOMATHERR's stop option). Returns 0 when no recovery point is live.
int32_t qormatherr(void* record);
// Forgets, at step start, a stop left unfinished by the previous step.
void qorstopreset();
// Entry 0 of the core service vector: unregisters it.
int32_t qorsvcunreg();

constexpr uint32_t QOR_ATTN_STOP = 0x8000301Fu;

// A live recovery point for math errors. The evaluator and every module
// call frame keep one around the code that may raise:
//
//   QorMathGuard guard(cs->mathJump);
//   try { ... } catch (const HkMathResume& r) {
//     if (!guard.takes(r)) throw;
//     ... recover ...
//   }
//
// A resume is taken by the guard of its point; a resume whose point has no
// live guard is taken by the innermost guard, so no resume lands in a frame
// that has returned.
class QorMathGuard {
 public:
  // Inline: one guard is set up for every statement that evaluates.
  explicit QorMathGuard(const void* point) : point_(point), outer_(top_) { top_ = this; }
  ~QorMathGuard() { top_ = outer_; }
  QorMathGuard(const QorMathGuard&) = delete;
  QorMathGuard& operator=(const QorMathGuard&) = delete;

  const void* point() const { return point_; }
  bool takes(const HkMathResume& r) const;

  // True while any guard is live.
  static bool live() { return top_ != nullptr; }

 private:
  static inline QorMathGuard* top_ = nullptr;  // the innermost live guard
  const void* point_;
  QorMathGuard* outer_;
};
