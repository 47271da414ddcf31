// The data set engine's registration with the host, and the hooks by which
// WHERE clauses and indexes follow what the handles read and write.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/components.h"

struct DsHandle;
class DsVersion;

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

// The number of an engine status's message in the catalogue (group 179),
// or 0 for a status that is not the engine's; every status it has one for.
int32_t dsStatusNumber(int32_t status);
std::vector<int32_t> dsStatusCodes();

// True when the current observation of h passes its WHERE clauses (only
// the data set's own clause when standingOnly).
bool dsWhereAccepts(DsHandle* h, bool standingOnly);
void dsWhereHandleClosed(DsHandle* h);
void dsWhereInstall();
void dsWhereReset();

// Keyed retrieval: the next observation number of h's index order (0 at
// its end), and the order taken afresh when a scan starts.
uint64_t dsIndexNext(DsHandle* h);
void dsIndexRestart(DsHandle* h);
// Reads a version's sidecar before the first change to its observations.
void dsIndexLoad(DsVersion* v);
// Writes the sidecar of a version whose indexes changed; 0 or a status.
int32_t dsIndexCommit(DsVersion* v);
void dsIndexInstall();
void dsSortInstall();
// Test hook: the next sidecar write stops the process between writing its
// temporary and renaming it.
void dsIndexKillBeforeRename(bool on);

// Index maintenance: bit 0 of a variable's index mark, and the changes of
// observation `number` (from 1).
uint8_t dsIndexMark(DsHandle* h, int var);
void dsIndexAppended(DsHandle* h, uint64_t number, const char* record);
void dsIndexRewritten(DsHandle* h, uint64_t number, const char* oldRecord, const char* newRecord);
void dsIndexDeleted(DsHandle* h, uint64_t number, const char* record);
