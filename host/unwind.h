// The only two types ever thrown. Both have external linkage: libstdc++
// matches a thrown and a caught class by its mangled name, so one raised in
// one RTLD_LOCAL module is caught in another without exporting anything.
#pragma once

#include <cstdint>
#include <exception>

// Raised by the host's resume service after a math error: unwinds to the
// recovery point `point` (an evaluator or a call frame), where a guard for
// that point catches it. A guard for another point rethrows.
class HkMathResume : public std::exception {
 public:
  explicit HkMathResume(const void* point) noexcept : point_(point) {}
  const void* point() const noexcept { return point_; }
  const char* what() const noexcept override { return "math error resume"; }

 private:
  const void* point_;
};

// Raised by hkAbort: ends the procedure step. Only the step runner catches it.
class HkStepAbort {
 public:
  explicit HkStepAbort(int32_t endCode) noexcept : endCode_(endCode) {}
  int32_t endCode() const noexcept { return endCode_; }

 private:
  int32_t endCode_;
};
