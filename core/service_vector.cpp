// The core service vector: how every other deliverable reaches the core.
// Registered at step start under SVCID_CORE (host component 147); slot k
// reaches entry k - 1.
#include "core/service_vector.h"

#include "core/accessors.h"
#include "core/call_frames.h"
#include "core/exec.h"
#include "core/link.h"
#include "core/listing.h"
#include "core/memory.h"
#include "core/neighbours.h"
#include "core/release.h"
#include "core/state.h"
#include "core/symbols.h"
#include "core/terminate.h"
#include "core/values.h"

// Entries are found by position, so their order is the interface: inserting, dropping or swapping
// one would send existing callers to a different service. The leading {} value-initialises the
// first member, which puts qorsvcunreg second. A function listed in adjacent entries, such as
// qortmpget twice or qorptrtake three times, answers to several slot numbers, and those repeats
// must stay for the later entries to keep their places.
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
