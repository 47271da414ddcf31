/*
 * Independent numerical helpers that keep no state of their own and meet only in the host. An
 * unknown divisor code is reported on the log, while the arc cosine and the missing-value routine
 * raise floating-point exceptions through the host. If execution continues after that, each still
 * returns a value.
 */
#include "nlp/support/zsupport.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "host/hkfpe.h"
#include "host/hksupervisor.h"
#include "protocol/value.h"
#include "support/numeric/zpow.h"

double zvardivisor(const char* vardef, double n, double k, double w) {
  const char c = vardef != nullptr && vardef[0] != '\0' ? vardef[1] : '\0';
  double v;
  switch (c) {
    case 'F': v = n - k; break;
    case ' ':
    case '\0': v = n; break;
    case 'E':
    case 'G': v = w; break;
    // The difference counts as zero when a ten-thousandth of it is lost in rounding beside k: with
    // k = 3 and w - k = 1e-12, 3 + 1e-16 is still 3.
    case 'D': v = 0.0001 * (w - k) + k == k ? 0.0 : w - k; break;
    default:
      zhkj("ERROR: invalid VARDEF=%.8s.", vardef != nullptr ? vardef : "");
      v = n - k;
      break;
  }
  return v > 0 ? v : 0.0;
}

int32_t zhkjv(const char* format, const HkArg* args, int32_t nargs) {
  if (format == nullptr || format[0] == '\0') return 0;
  hkLogf("%1zA bug in VYX was encountered. Please include the following information if you contact Technical Support.");
  // The line kind of a %1z, %2z or %3z prefix is the formatter's own.
  return hkCall<HkFormatFn>(HK_SUPERVISOR, HK_SLOT_LOGF, format, args, nargs);
}

namespace {

constexpr double kPi2 = 1.5707963267948966;
constexpr double kPi4 = 0.7853981633974483;

// Gives asin(y) / y - 1 for g = y * y, so callers form asin(y) as y + y * rational(g).
double rational(double g) {
  const double p = (((-0.6967457344735065 * g + 10.152522233806463) * g - 39.68886299750488) * g +
                    57.20822787789173) * g - 27.368494524164255;
  const double q = ((((g - 23.823859153670238) * g + 150.95270841030606) * g - 381.8630336175015) * g +
                    417.14430248260413) * g - 164.2109671449856;
  return g * p / q;
}

}  // namespace

double zacos(double x) {
  const double a = std::fabs(x);
  if (a < 2.3e-10 || a <= 0.5) {
    double y = a;
    if (a >= 2.3e-10) y = a + a * rational(x * x);
    return x < 0 ? y + kPi4 + kPi4 : kPi4 + (kPi4 - y);
  }
  if (a <= 1.0) {
    // Here acos(a) = 2 asin(sqrt((1 - a) / 2)), which keeps g below 0.25. y holds the negated
    // angle, so x = -1 has y = 0 and gives pi.
    const double g = std::ldexp(1.0 - a, -1);
    double y = -2.0 * std::sqrt(g);
    y = y + y * rational(g);
    return x < 0 ? y + kPi2 + kPi2 : 0.0 + (0.0 - y);
  }
  // The domain error: the invalid operation, with its argument, through
  // the host; 0 when execution continues.
  if (zhostblock != nullptr && zhostblock->components != nullptr) {
    const uint64_t arg = 0x444F4DF1u;
    hkCall<HkRaiseExceptionFn>(HK_KERNEL, HK_SLOT_RAISE_EXCEPTION, HK_EXC_FLT_INVALID, 0u, 1u,
                               static_cast<const uint64_t*>(&arg));
  }
  return 0.0;
}

double zmissvalraise() {
  // 1.3407807929943e154 * 0.1 squared twice overflows; with the traps
  // masked the overflow is raised through the host instead.
  volatile double v = std::bit_cast<double>(uint64_t{0x5FF0000000000087});
  // The tenth keeps the first square finite, near 1.8e306, so the second one overflows; volatile
  // stops the compiler from folding the products.
  v = v * 0.1;
  v = v * v;
  v = v * v;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (std::isinf(v)) hkRaiseException(HK_EXC_FLT_OVERFLOW);
  return zmissdot();
}
