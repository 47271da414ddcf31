// Polls of long loops: BREAK and the end signals reach a call that runs for
// long.
//
// A loop calls zattnstop(work) once per turn with the work of that turn
// (about the elements it touched). Every kZattnWork units it asks the host,
// which runs the attention handler when BREAK was pressed (at a terminal:
// the BREAK question). True means the running statement is to stop: the
// user cancelled it, halted the step, or SIGTERM or SIGHUP came. The call
// then ends through its own failure path, freeing what it took and setting
// none of its results: a function module's call returns RC_NOREPORT and
// the core adds the note (zattnstopped); a core handler issues it itself.
// A step that is to end ends at the next safe point after the call has
// returned. Once true, every later poll of the module says so too, until
// the next statement clears the stop.
//
// Only the step's thread polls (never a worker thread, a C callback or a
// noexcept function).
#pragma once

#include <cstdint>

// Work between two questions to the host: a few milliseconds of element
// work, a small fraction of the second within which a BREAK is answered.
constexpr int64_t kZattnWork = int64_t{1} << 20;

// The work done since the last question; kZattnWork while a stop holds.
inline int64_t zattnDone = 0;

// Asks the host and the core's BREAK state now (the slow path of
// zattnstop): true when the running statement is to stop.
bool zattnask();

inline bool zattnstop(int64_t work = 1) {
  zattnDone += work;
  if (zattnDone < kZattnWork) return false;
  return zattnask();
}

// Runs body(i) for i from `from` to `to` - 1 in blocks, polling between
// them, so that a kernel's inner loop stays as it is: false when stopped.
template <typename Body>
inline bool zattnrange(int64_t from, int64_t to, Body body) {
  constexpr int64_t kBlock = int64_t{1} << 16;
  for (int64_t b = from; b < to; b += kBlock) {
    const int64_t e = to - b < kBlock ? to : b + kBlock;
    for (int64_t i = b; i < e; ++i) body(i);
    if (zattnstop(e - b)) return false;
  }
  return true;
}

// Issues the note that `name` (at most 32 characters, blanks after it
// dropped, in upper case) was interrupted and returns RC_NOREPORT, for a
// call's failure path after zattnstop: the statement stops without a
// further report.
int32_t zattnstopped(const char* name);
// The same for a sort in place, whose matrix then keeps its rows in the
// order reached so far.
int32_t zattnstoppedsort(const char* name);
