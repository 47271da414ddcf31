// The core service vector: how every other deliverable reaches the core.
// Registered at step start under SVCID_CORE (host component 147); slot k
// reaches entry k - 1.
#include "core/step/service_vector.h"

#include "core/step/accessors.h"
#include "core/modules/call_frames.h"
#include "core/exec/exec.h"
#include "core/link/link.h"
#include "core/link/listing.h"
#include "core/step/memory.h"
#include "core/step/neighbours.h"
#include "core/step/release.h"
#include "core/step/state.h"
#include "core/step/symbols.h"
#include "core/step/terminate.h"
#include "core/step/values.h"

// Callers reach these routines by position, so the order is the contract: inserting or removing a
// line shifts every later entry, and new routines belong at the end. Counting from qorsvcunreg as
// entry 0, just after the leading empty initialiser, qorprintlist is the 44th routine, hence entry
// 43, reached through slot 44. Repeated names such as qortmpget or qorptrtake are separate entries
// served by one routine; merging them would renumber everything after them.
ServiceVector qorservicevector = {
    {},
    &qorsvcunreg,
    &qormemget,
    &qormemfree,
    &qorvalnew,
    &qorresnum,
    &qorreschar,
    &qorresdata,
    &qorvalclear,
    &qorvalmove,
    &qortmpget,
    &qortmpget,
    &qortmpfree,
    &qortmpfree,
    &qorvaldims,
    &qorvaldims,
    &qorptrtake,
    &qorptrtake,
    &qorptrtake,
    &qorwcopy,
    &qormsgset,
    &qorstate,
    &qorslistfree,
    &qormsgtext,
    &qornamesplit,
    &qorsymfind,
    &qorsymget,
    &qoropfree,
    &qoroplistfree,
    &qormodsymfree,
    &qormodstmtfree,
    &qorstmtlist,
    &qormodlist,
    &qornodetreefree,
    &qorresolve,
    &qormodfind,
    &qorvalnewmat,
    &qorcallget,
    &qorcallset,
    &qorcallargget,
    &qorcallargstore,
    &qorcallargload,
    &qorcallresstore,
    &qorvalhasmiss,
    &qorprintlist,
    &qorcallmodeset,
    &qorexst,
    &qortolget,
    &qorcurfncode,
    &qorcurfnname,
    &qorsymnext,
};
