// The PRINT statement: its item list in the plain style (an output section
// around the plain listing) or as output tables, and the printing of one
// value with its heading line.
#include "core/print/out_section.h"
#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"


void qorprintitems(SlistRec* items) {
  CoreState* cs = qorstate();
  if (cs->optV6Print == 0) {
    qorprinttables(items);
    return;
  }
  QorOutSection section;
  qoroutsectionbegin(cs, &section, "QOR", 3, 177, 158);
  int32_t failed = qorprintplain(items);
  if (failed == 0) hkPrintLineEnd(0);
  qoroutsectionend(cs, &section, failed == 0);
}

void qorprintlist(ValueDesc* value) {
  if (value == nullptr) return;
  CoreState* cs = qorstate();
  SlistRec item{};
  item.num = SL_EVALUATED;
  item.type = PRINT_ITEM_VALUE;
  item.name = value->name;
  item.value = value;
  qorvalheadtext(value);
  hkPrintLineEnd(0);
  // A table or a list is not a matrix: its heading says what it holds.
  if (value->type == VT_TABLE || value->type == VT_LIST) return;
  // Without a label the heading already names the value.
  const uint8_t optName = cs->optName;
  if (value->attrs == nullptr || value->attrs->label == nullptr) cs->optName = 0;
  qorprintitems(&item);
  hkPrintLineEnd(0);
  cs->optName = optName;
}
