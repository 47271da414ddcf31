// The owner of one optimization call: its two records, its output manager,
// the frames of its user modules and its work arrays. Every exit frees
// them and clears the active call, also when a math error or a step abort
// unwinds through the call; clean-up during an unwind reports failures
// and goes on, it never raises or aborts.
#pragma once

#include <cstdint>
#include <vector>

#include "nlp/nlpstate.h"

class NlpCall {
 public:
  // Zeroed records; the problem holds the arguments and the call name (8
  // blank-padded characters).
  NlpCall(ValueDesc** args, const char* callName);
  ~NlpCall();
  NlpCall(const NlpCall&) = delete;
  NlpCall& operator=(const NlpCall&) = delete;

  NlpState state{};
  NlpProblem problem{};

  // Creates the call's output manager on the host's object root. False
  // when the host has no root (its status reported): the call returns 100.
  // A refused create ends the step.
  bool openManager();

  // A zero-filled work block of bytes from the host pool, freed with the
  // call; null when refused or when bytes is not positive.
  void* alloc(int64_t bytes);
  // Records a request of bytes that the call could not have: the first
  // one is the size its memory message names.
  void refused(int64_t bytes) {
    if (refused_ == 0) refused_ = bytes;
  }

  // The normal end: closes the manager, frees everything, and returns rc,
  // or the close's negative status in its place. RC_NOMEM after a refused
  // request issues the memory message with the request's size (the core
  // knows no size of the module's own requests) and returns RC_MSGISSUED.
  int32_t finish(int32_t rc);

 private:
  int32_t release();
  std::vector<void*> blocks_;
  bool released_ = false;
  int64_t refused_ = 0;
};

// TDSM operation ids and attribute keys of the call's output.
enum NlpTdsm : uint32_t {
  TDSM_CREATE = 147,
  TDSM_CLOSE = 438,
};

// The packed length n(n+1)/2 in 64 bits; the call refuses an n whose
// packed length passes INT32_MAX (n above 65535).
inline int64_t znlppackedlen(int64_t n) { return n * (n + 1) / 2; }
constexpr int64_t NLP_MAX_PARAMS = 65535;
