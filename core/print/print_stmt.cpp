// The PRINT statement: its item list in the plain style (an output section
// around the plain listing) or as output tables, and the printing of one
// value with its heading line.
#include "core/step/memory.h"
#include "core/print/print_block.h"
#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hkoutput.h"
#include "host/hksupervisor.h"

namespace {

// Opens a statement's output section: (138) "QOR", (296) the text of (177,158).
void sectionBegin(CoreState* cs, HkObject* texts[2]) {
  char label[1024];
  int32_t len = static_cast<int32_t>(sizeof label);
  if (hkMsgTextGet(177, 158, label, &len) != 0) len = 0;
  texts[0] = hkTextFromLit("QOR", 3);
  texts[1] = hkTextFromLit(label, len);
  HkOutAttr attrs[2] = {hkOutText(HK_OA_NAME, texts[0]), hkOutText(HK_OA_LABEL, texts[1])};
  if (cs->outManager != nullptr) hkOutCall(cs->outManager, HK_OUT_BEGIN, attrs, 2);
}

// Closes it: 448, 438 and 447 after a complete listing, 447 alone after a failure.
void sectionEnd(CoreState* cs, bool complete, HkObject* texts[2]) {
  if (complete) hkPrintLineEnd(0);
  if (cs->outManager != nullptr) {
    if (complete) {
      hkOutCall(cs->outManager, HK_OUT_FINISH, nullptr, 0);
      hkOutCall(cs->outManager, HK_OUT_CLOSE, nullptr, 0);
    }
    hkOutCall(cs->outManager, HK_OUT_END, nullptr, 0);
  }
  hkObjectRelease(texts[0]);
  hkObjectRelease(texts[1]);
}

}  // namespace

void qorprintitems(SlistRec* items) {
  CoreState* cs = qorstate();
  if (cs->optV6Print == 0) {
    qorprinttables(items);
    return;
  }
  HkObject* texts[2];
  sectionBegin(cs, texts);
  int32_t failed = qorprintplain(items);
  sectionEnd(cs, failed == 0, texts);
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
