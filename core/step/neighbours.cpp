#include "core/step/neighbours.h"

#include <cstring>

#include "core/step/state.h"
#include "host/hkfile.h"
#include "host/hkinstance.h"
#include "host/hksupervisor.h"
#include "protocol/rc.h"
#include "protocol/value.h"

namespace {

// The error "%s is not available in this system." for what a user asks of
// a part the system does not build.
constexpr int32_t kNotAvailableGroup = 179;
constexpr int32_t kNotAvailableNumber = 10;

// A statement that is not available fails after its message.
void statementNotAvailable(const char* what) {
  qornotavailable(what);
  CoreState* cs = qorstate();
  if (cs != nullptr && cs->msgNo == 0) cs->msgNo = RC_MSGISSUED;
}

}  // namespace

void qornotavailable(const char* what) { hkMessage(kNotAvailableGroup, kNotAvailableNumber, what); }

int32_t qormodload(const char* name32, int32_t which, int32_t quiet) {
  CoreState* cs = qorstate();
  const CatalogRef& cat = which == 0 ? cs->storCat : cs->libCat;
  if (cat.handle == nullptr) return 1;
  (void)name32;
  (void)quiet;
  qornotavailable("Loading modules from a catalog");
  return 1;
}

void qorstorclose(CatalogRef* ref) {
  CoreState* cs = qorstate();
  if (ref == nullptr || ref->handle == nullptr) return;
  int32_t rc = hkCatalogClose(ref->handle);
  if (rc < 0) {
    hkStatusReport(0, rc);
    cs->msgNo = RC_HOSTERR;
  }
  if (ref != &cs->libCat) hkMessage(177, 153, ref->lib, static_cast<int32_t>(ref->nameLen), ref->name);
  ref->handle = nullptr;
  if (ref == &cs->storCat) {
    std::memset(ref->lib, ' ', sizeof ref->lib);
    std::memset(ref->nameBuf, ' ', sizeof ref->nameBuf);
    std::memcpy(ref->nameBuf, "QORSTOR ", 8);
    ref->nameLen = 7;
    ref->name = ref->nameBuf;
  }
}

void qorshow(StmtRec*) { statementNotAvailable("The SHOW statement"); }
void qorstore(StmtRec*) { statementNotAvailable("The STORE statement"); }
void qorload(StmtRec*) { statementNotAvailable("The LOAD statement"); }
void qorremove(StmtRec*) { statementNotAvailable("The REMOVE statement"); }

int32_t qorpackage(SlistRec*) {
  statementNotAvailable("The PACKAGE statement");
  return 0;
}
