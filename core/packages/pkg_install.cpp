// PACKAGE INSTALL: a package from a zip archive into a collection.
#include "core/packages/packages.h"
#include "core/step/neighbours.h"
#include "protocol/rc.h"

int32_t qorpkginstall(PackageCtx*) {
  qornotavailable("PACKAGE INSTALL");
  return RC_MSGISSUED;
}
