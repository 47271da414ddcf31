// The data set module's per-step state, as the module keeps it and as SHOW
// reads it: the list of open data sets, the current input and output data
// sets, and the WHERE operator maps.
//
// The module allocates the DsModuleState from the host's pool when it is
// loaded and keeps it in CoreState::dsState; a node lives from the open
// that made it to its close. curIn and curOut point into the list or are
// null; one node may be both.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueDesc;
struct HkDsHandle;
struct DsObsCursor;
struct HkWhereNode;
struct HkDsIndexEntry;

// One variable of an open data set: its number (from 1) and a bare
// descriptor (no data) with its name, type and element length.
struct DsVarEntry {
  int32_t number;
  int32_t pad;
  ValueDesc* desc;
};
static_assert(sizeof(DsVarEntry) == 16);

// Open modes of a node.
enum DsOpenMode : uint8_t {
  DS_MODE_INPUT = 'I',       // input only
  DS_MODE_UPDATE = 'U',      // update
  DS_MODE_SEQUENTIAL = 'S',  // input from a library read only in order
  DS_MODE_OUTPUT = 'O',      // output, while CREATE defines it
};

// One open data set.
struct OpenDataSet {
  OpenDataSet* next;          // 0
  HkDsHandle* handle;         // 8: null after a fatal engine failure
  int32_t varCount;           // 16
  int32_t pad20;
  DsVarEntry* varTable;       // 24: data set order, or the VAR clause's
  uint8_t openMode;           // 32: DsOpenMode
  uint8_t positionLost;       // 33: 1 while there is no current observation
  uint8_t sequential;         // 34: 'S' for a sequential node
  char lib[8];                // 35: blank padded, upper case
  uint8_t pad43;
  int16_t memberLen;          // 44
  char member[32];            // 46: upper case unless names keep their case
  uint8_t pad78[2];
  HkDsIndexEntry* indexList;  // 80: non-null when the data set is indexed
  int32_t keyVar;             // 88: variable whose index drives retrieval, 0 none
  int32_t pad92;
  HkWhereNode* whereExpr;     // 96: the expression of the last WHERE clause
  int64_t obsAttr;            // 104: direct-access attribute
  char* optText;              // 112: the option text of the opening statement
  int32_t optLen;             // 120
  int32_t fromMatrix;         // 124: CREATE made it from matrices
  DsObsCursor* cursor;        // 128
  int32_t varTableBytes;      // 136
  int32_t pad140;
};
static_assert(offsetof(OpenDataSet, handle) == 8);
static_assert(offsetof(OpenDataSet, varTable) == 24);
static_assert(offsetof(OpenDataSet, openMode) == 32);
static_assert(offsetof(OpenDataSet, lib) == 35);
static_assert(offsetof(OpenDataSet, memberLen) == 44);
static_assert(offsetof(OpenDataSet, member) == 46);
static_assert(offsetof(OpenDataSet, indexList) == 80);
static_assert(offsetof(OpenDataSet, keyVar) == 88);
static_assert(offsetof(OpenDataSet, whereExpr) == 96);
static_assert(offsetof(OpenDataSet, cursor) == 128);
static_assert(sizeof(OpenDataSet) == 144);

// Entries of the WHERE operator maps: 99 engine codes indexed by WhereOp.
constexpr int DS_WHERE_MAP_ENTRIES = 99;

struct DsModuleState {
  OpenDataSet* first;         // 0: the open list, in order of opening
  OpenDataSet* last;          // 8
  OpenDataSet* curIn;         // 16: current input data set
  OpenDataSet* curOut;        // 24: current output data set
  uint16_t* whereMapA;        // 32: connectors and one-value comparisons
  uint16_t* whereMapB;        // 40: = and ^= against several values
};
static_assert(sizeof(DsModuleState) == 48);
static_assert(offsetof(DsModuleState, curIn) == 16);
static_assert(offsetof(DsModuleState, curOut) == 24);
static_assert(offsetof(DsModuleState, whereMapA) == 32);
