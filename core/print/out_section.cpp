/*
 * Opens and closes an output section around a listing. Begin stores two text objects in the
 * QorOutSection and end releases them, so the two calls must be paired on the same section, even
 * when there is no output manager.
 */
#include "core/print/out_section.h"

#include "core/step/state.h"
#include "host/hkkernel.h"
#include "host/hkoutput.h"

void qoroutsectionbegin(CoreState* cs, QorOutSection* s, const char* proc, int32_t procLen, int32_t group,
                        int32_t number) {
  char label[1024];
  int32_t len = static_cast<int32_t>(sizeof label);
  // Without a message text the section still opens, with an empty label.
  if (hkMsgTextGet(group, number, label, &len) != 0) len = 0;
  s->texts[0] = hkTextFromLit(proc, procLen);
  s->texts[1] = hkTextFromLit(label, len);
  HkOutAttr attrs[2] = {hkOutText(HK_OA_NAME, s->texts[0]), hkOutText(HK_OA_LABEL, s->texts[1])};
  if (cs->outManager != nullptr) hkOutCall(cs->outManager, HK_OUT_BEGIN, attrs, 2);
}

void qoroutsectionend(CoreState* cs, QorOutSection* s, bool complete) {
  if (cs->outManager != nullptr) {
    // After a failure only the END call is made, so the section opened by begin is still closed.
    if (complete) {
      hkOutCall(cs->outManager, HK_OUT_FINISH, nullptr, 0);
      hkOutCall(cs->outManager, HK_OUT_CLOSE, nullptr, 0);
    }
    hkOutCall(cs->outManager, HK_OUT_END, nullptr, 0);
  }
  hkObjectRelease(s->texts[0]);
  hkObjectRelease(s->texts[1]);
  s->texts[0] = nullptr;
  s->texts[1] = nullptr;
}
