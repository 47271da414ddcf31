#include "support/zattn.h"

#include "host/hksupervisor.h"
#include "protocol/corestate.h"
#include "protocol/rc.h"
#include "support/zcoresvc.h"

bool zattnask() {
  bool stop = hkAttnState() != HK_ATTN_GO;
  if (!stop) {
    // A cancel taken at another safe point of the statement (a statement
    // of a module the call runs) holds as well.
    const CoreState* cs = zcorestate();
    stop = cs != nullptr && cs->breakPending != 0;
  }
  zattnDone = stop ? kZattnWork : 0;
  return stop;
}

namespace {

// A name of at most 32 characters, the blanks after it dropped, in upper
// case: names may come blank-padded, as written in the program.
struct CallName {
  char text[33] = "The call";
  explicit CallName(const char* name) {
    if (name == nullptr) return;
    size_t n = 0;
    while (n < 32 && name[n] != '\0') ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) {
      const char c = name[i];
      text[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    text[n] = '\0';
  }
};

}  // namespace

int32_t zattnstopped(const char* name) {
  hkMessage(179, 12, static_cast<const char*>(CallName(name).text));
  return RC_NOREPORT;
}

int32_t zattnstoppedsort(const char* name) {
  hkMessage(179, 13, static_cast<const char*>(CallName(name).text));
  return RC_NOREPORT;
}
