// The DEBUG listing of one value, used by the error report and the DO trace.
#include "core/print/valdump.h"

#include "core/print/heading.h"
#include "core/step/state.h"
#include "host/hksupervisor.h"
#include "protocol/value.h"

// Walks the elements with one pointer that advances by sizeof(double) for VT_NUMERIC and by
// elemLen for other types, so the data must lie row after row without gaps. A null value, null
// data, no rows or no core state ends the listing after the heading.
void qorvaldump(ValueDesc* v) {
  CoreState* cs = qorstate();
  hkPrintLineEnd(0);
  qorvalheading(v, 1);
  hkPrintLineEnd(0);
  if (v == nullptr || v->data == nullptr || v->rows <= 0 || cs == nullptr) return;
  const HkPrintSettings* pl = cs->printLine;
  int32_t width = cs->fieldWidth > 0 ? cs->fieldWidth : 9;
  const char* p = static_cast<const char*>(v->data);
  for (int32_t i = 0; i < v->rows; ++i) {
    for (int32_t j = 0; j < v->cols; ++j) {
      // Checked before each element: with a line size of 80 and width 9, column 71 or beyond
      // starts a new line.
      if (pl != nullptr && pl->lineSize - width <= pl->column) hkPrintLineEnd(0);
      if (v->type == VT_NUMERIC) {
        hkPrintNum(0, *reinterpret_cast<const double*>(p), width, 99);
      } else {
        hkPrintPut(0, p, static_cast<int32_t>(v->elemLen), -1);
      }
      p += v->type == VT_NUMERIC ? sizeof(double) : v->elemLen;
    }
    hkPrintLineEnd(0);
  }
}
