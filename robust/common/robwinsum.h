// Sums of the sliding windows of a vector, each summed anew from its first
// element: the kernel of the exact one-dimensional LTS fits.
#pragma once

#include <cstdint>

// S[j] = ((0 + x[j]) + x[j+1]) + ... + x[j+h-1] for j = 0 .. windows-1,
// each sum in that order, so that every S[j] is bit for bit the plain
// loop's. x holds windows + h - 1 values.
void zrobwindowsums(const double* x, int32_t h, int32_t windows, double* S);

// The widest vectors the kernel can use on this processor, in bits: 512,
// 256 or 128.
int32_t zrobwindowbits();

// zrobwindowsums on vectors of the given width, one that zrobwindowbits()
// allows.
void zrobwindowsumson(int32_t bits, const double* x, int32_t h, int32_t windows, double* S);

// The windows one block of the widest vectors serves.
int32_t zrobwindowunit();

// The window sums of x one after the other, from the vector kernel in
// blocks of at most kBlock windows and about kBlockWork additions, BREAK
// and the end signals polled between blocks: the exact one-dimensional
// fits read them in window order. Once a poll says stop, the sums still
// to come are 0 and stopped() is true; the caller then ends through its
// failure path.
class RobWindowSums {
 public:
  static constexpr int32_t kBlock = 1024;
  static constexpr int64_t kBlockWork = int64_t{1} << 27;
  RobWindowSums(const double* x, int32_t h, int32_t windows) : x_(x), h_(h), windows_(windows) {}
  double next() {
    if (at_ == got_) refill();
    return sums_[at_++];
  }
  bool stopped() const { return stopped_; }

 private:
  void refill();
  const double* x_;
  int32_t h_, windows_, from_ = 0, at_ = 0, got_ = 0, want_ = 0;
  bool stopped_ = false;
  double sums_[kBlock];
};
