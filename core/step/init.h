// Step initialisation: host objects, procedure options, extensions, the
// step memory, the built-in module, the result slots and the handlers.
#pragma once

#include <cstdint>

struct CoreState;

// Fills the CoreState at step start; called once after the parse session exists.
void qorinit();

// The solver extension's threshold callback: reads the environment
// variable of `kind` (1 CHOL, 3 SWEEP, 4 SVD, 5 INV, 6 QR) and returns the
// host's result; -1 for any other kind.
int32_t qorlathresh(int32_t kind);

// Both sizes of the procedure options before WORK= and SYM= change them.
constexpr int64_t QOR_DEFAULT_SIZE = 0x3FFF0;

// The sizes the procedure options asked for (read by the step's start).
struct QorProcOptions {
  int64_t workSize = QOR_DEFAULT_SIZE;
  int64_t symSize = QOR_DEFAULT_SIZE;
  bool sizeGiven = false;  // WORK or SYM appeared
};

// Applies a WORK or SYM value v to *size: up to 30000 kilobytes, above that
// bytes rounded up to a multiple of 8 (with (176,68)); a byte count above
// 2147483647 leaves *size as it is.
void qorsizeoption(double v, int64_t* size);

// Reads the tokens of the procedure statement up to ";".
void qorprocoptions(CoreState* cs, QorProcOptions* opt);

// The words of the host option DEBUG that the core looks for: "SYN" and
// "SEM" (the parse traces of the host) and "QOR" (the core's trace).
struct QorDebugWords {
  bool syn = false;
  bool sem = false;
  bool qor = false;
};
// Reads DEBUG once and looks for the words in its upper-cased text.
QorDebugWords qordebugwords();
