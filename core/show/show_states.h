// The state records of the file and window statement modules as SHOW reads
// them. Those modules are not part of this system: the records say only
// what SHOW relies on, and with the modules absent the states stay null.
#pragma once

#include <cstdint>

struct ValueDesc;

struct ShowFileRec {
  ShowFileRec* next;
  char name[512];        // the physical name
  int16_t nameLen;
  uint8_t direction;     // 'I' input, anything else output
  uint8_t recfmU;        // 1: record format U
  uint8_t flag;          // 1: set ("" in front of the option's name, else "no")
  uint8_t eolMode;       // input: 'S' STOPOVER, 'F' FLOWOVER, else MISSOVER
  int32_t lrecl;
};

struct ShowFileState {
  ShowFileRec* first;
  void* unused;
  ShowFileRec* curIn;
  ShowFileRec* curOut;
};

struct ShowWinField {
  ShowWinField* next;
  int16_t type;
  int16_t kind;          // 30: a field that shows a value
  const char* name;      // length-prefixed
  ValueDesc* value;
};

struct ShowWinGroup {
  ShowWinGroup* next;
  const char* name;      // length-prefixed
  ShowWinField* fields;
};

struct ShowWindow {
  ShowWindow* next;
  const char* name;      // length-prefixed
  ShowWinGroup* groups;
};

struct ShowWinState {
  ShowWindow* first;
};
