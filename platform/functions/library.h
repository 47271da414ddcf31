// The host's own function library: the functions that a program calls by a
// name that is neither a builtin nor a module (ROUND, CDF, UPCASE, MDY, ...).
// The core runs them once per result element through hkModuleFuncCall with
// a LibCallBlock; each row of the table below says how the core checks and
// shapes the call, and names the element routine.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/funcmodule.h"

// The arguments of one element, as the core's LibCallBlock gives them.
class HkLibArgs {
 public:
  explicit HkLibArgs(const LibCallBlock* block) : b_(block) {}
  int32_t count() const { return static_cast<int32_t>(b_->narg); }
  bool given(int32_t k) const {
    return k < count() && (b_->args[k].type & 3) != LIB_ABSENT && b_->args[k].data != nullptr;
  }
  bool isNum(int32_t k) const { return given(k) && (b_->args[k].type & 3) == LIB_NUMERIC; }
  bool isChar(int32_t k) const { return given(k) && (b_->args[k].type & 3) == LIB_CHARACTER; }
  double num(int32_t k) const { return *static_cast<const double*>(b_->args[k].data); }
  // A character element as stored: blank padded to the argument's length.
  std::string_view text(int32_t k) const {
    const auto* d = static_cast<const LibCharDesc*>(b_->args[k].data);
    return d->text != nullptr ? std::string_view(d->text, d->length) : std::string_view();
  }

 private:
  const LibCallBlock* b_;
};

// Where an element routine puts its result: a double for a numeric
// function, the core's buffer for a character one.
class HkLibResult {
 public:
  HkLibResult(void* cell, bool character) : cell_(cell), character_(character) {}
  void setNum(double v) const {
    if (cell_ != nullptr && !character_) *static_cast<double*>(cell_) = v;
  }
  // Copies text into the buffer, cut at its capacity (and never in the
  // middle of a UTF-8 sequence).
  void setText(std::string_view s) const;

 private:
  void* cell_;
  bool character_;
};

// Return codes of an element routine: 0, or a refused argument (1-based).
constexpr int32_t hkLibRefused(int32_t argNo) { return LIB_RC_BADARG + argNo; }

using HkLibFn = int32_t (*)(const HkLibArgs& args, const HkLibResult& result);

// One function of the library.
struct HkLibRow {
  std::string_view name;  // upper case
  uint16_t minArgs;
  uint16_t maxArgs;       // 0: no upper limit
  uint32_t argTypes;      // 3 bits per argument (AT_NUMERIC, AT_CHARACTER, AT_ANY); later ones take the last
  bool charResult;
  HkLibFn fn;
};

// The rows of each family, and the whole table in lookup order.
std::span<const HkLibRow> hkLibNumericRows();
std::span<const HkLibRow> hkLibDistributionRows();
std::span<const HkLibRow> hkLibCharRows();
std::span<const HkLibRow> hkLibDateRows();

// Function codes of the library lie above every code of a module function.
constexpr int32_t HK_LIB_CODE_BASE = 0x100000;

// The code of a library function by name (any case, trailing blanks and
// NULs ignored), or 0; fills the registry's answer for it.
int32_t hkLibFind(const char* name, int32_t length, HostFuncInfo* info);
// The row of a code, or null.
const HkLibRow* hkLibRowByCode(int32_t code);
// Runs one element: the core's block and result cell as hkModuleFuncCall gets them.
int32_t hkLibCall(int32_t code, const LibCallBlock* block, void* result);

// ---- Shared helpers of the families ----

// Missing in, missing out: the first missing numeric argument, if any.
bool hkLibFirstMissing(const HkLibArgs& a, double* missing);
// The ordinary missing value.
double hkLibMissing();
