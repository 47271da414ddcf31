// The end watchdog: when SIGTERM or SIGHUP has asked the step to end and
// the step has not reached a safe point two seconds later (a library call
// that polls nothing), it ends the process on the same terms as the step's
// own end by signal: the output so far written out, the note of the
// signal, R's process groups ended and their directories removed, the WORK
// library removed, exit status 128 + the signal. Data sets
// and catalog entries stay as their last commit left them, as after any
// end that does not close them.
#pragma once

// Seconds between the end signal and the watchdog's end of the process.
constexpr int HK_END_GRACE_SECONDS = 2;

// Starts the watchdog thread (once, before the step runs).
void hkEndWatchdogStart();

// From the signal handler of the first end signal (async-signal-safe).
void hkEndWatchdogWake();

// The step has ended: the watchdog stands down. When it has already begun
// to end the process, this waits for that and does not return.
void hkEndWatchdogStandDown();

// The step has written the note of the end signal itself.
void hkEndWatchdogNoted();
