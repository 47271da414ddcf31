// The data set engine's registration with the host, and the hooks by which
// WHERE clauses and indexes follow what the handles read and write.
#pragma once

#include <cstdint>

#include "platform/kernel/components.h"

struct DsHandle;

template <typename Fn>
inline void dsSlot(int component, int slot, Fn* fn) {
  hkSlotSet<Fn>(component, slot, fn);
}

// Registers every service of the engine.
void hkDatasetInstall();
// The end of a step: open handles close keeping what they wrote, work
// files are deleted.
void hkDatasetStepEnd();

void dsHandleServicesInstall();
void dsHandleServicesReset();
void dsLibraryServicesInstall();
void dsWorkFilesInstall();
void dsWorkFilesReset();

// The text of an engine status, or null for a status that is not ours.
const char* dsStatusText(int32_t status);

// True when the current observation of h passes its WHERE clauses.
bool dsWhereAccepts(DsHandle* h);
void dsWhereHandleClosed(DsHandle* h);

// Index maintenance: bit 0 of a variable's index mark, and the changes of
// observation `number` (from 1).
uint8_t dsIndexMark(DsHandle* h, int var);
void dsIndexAppended(DsHandle* h, uint64_t number, const char* record);
void dsIndexRewritten(DsHandle* h, uint64_t number, const char* oldRecord, const char* newRecord);
void dsIndexDeleted(DsHandle* h, uint64_t number, const char* record);
