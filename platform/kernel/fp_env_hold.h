// Keeps the floating-point flags that a library raises (in its own worker
// threads or on ours) out of the caller's environment while it runs:
// success is decided from the results, and the caller's environment comes
// back whole when the holder goes.
#pragma once

#include <cfenv>

class HkFpEnvHold {
 public:
  HkFpEnvHold() { std::feholdexcept(&saved_); }
  ~HkFpEnvHold() { std::fesetenv(&saved_); }
  HkFpEnvHold(const HkFpEnvHold&) = delete;
  HkFpEnvHold& operator=(const HkFpEnvHold&) = delete;

 private:
  std::fenv_t saved_;
};
