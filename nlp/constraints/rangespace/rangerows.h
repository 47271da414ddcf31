// Internal pieces shared by the range-space routines: the slots of the
// orthonormal rows, in memory or in the scratch file, and the transform of
// a free-variable vector by the inverse Hessian factor.
#pragma once

#include <cstdint>

struct NlpState;

// Slot i of the rows: n doubles, at qRows + i n in memory, or at byte
// 8 i n of the scratch file. The file position is tracked so that rows
// taken in order need no repositioning; anything else that reads the file
// must call lost() afterwards.
class RangeRows {
 public:
  explicit RangeRows(NlpState* s);
  bool inFile() const { return file_ != nullptr; }
  // Slot i: in memory the slot itself, from the file a copy in buf.
  double* read(int32_t i, double* buf);
  // Stores v in slot i (in memory nothing is moved when v is the slot).
  void write(int32_t i, const double* v);
  // The store as znlporthstored takes it.
  void* store() const;
  void lost() { cur_ = -1; }

 private:
  void seek(int32_t i);
  NlpState* s_;
  void* file_;
  int64_t n_;
  int64_t cur_ = -1;
};

// Ends the step after a failed transfer of the scratch file.
[[noreturn]] void rangeIoFailed(int32_t rc);

// t (m free positions, activeIdx order) <- L^-1 t for the factor of the
// state's Hessian storage; nothing without a factor. 1 when a pivot
// vanished (its entry is then 0).
int32_t rangeTransform(NlpState* s, const double* factor, double* t, int32_t m);

// The position of variable v in activeIdx[from..to-1], or -1.
int32_t rangeFind(const NlpState* s, int32_t from, int32_t to, int32_t v);

// Adds row index as znlpdensefact does but leaves the work vectors alone
// (the rebuild forms them once afterwards). 0 accepted, 1 parked.
int32_t znlprangeaddrow(NlpState* s, int32_t index, double* factor);
