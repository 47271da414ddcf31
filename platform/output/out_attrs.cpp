/*
 * Looks up and decodes entries of a flat attribute array that the caller keeps. Lookup returns a
 * pointer into that array. The readers choose by an attribute's kind before touching its value,
 * and a kind they don't handle gives 0 or an empty string. Name and value pairs are gathered
 * through these same readers into copies, so the result can be used without the array.
 */
#include "platform/output/out_attrs.h"

#include <cmath>
#include <cstring>

#include "platform/kernel/objects.h"

const HkOutAttr* hkOutAttrFind(const HkOutAttr* attrs, int32_t n, uint16_t id) {
  for (int32_t i = 0; i < n; ++i) {
    if (attrs[i].id == id) return &attrs[i];
  }
  return nullptr;
}

int64_t hkOutAttrInt(const HkOutAttr& a) {
  switch (a.kind) {
    case HK_OK_BYTE: return a.v.byte;
    case HK_OK_I32:
    case HK_OK_I32B: return a.v.i32;
    case HK_OK_FLAG: return a.v.f.flag;
    case HK_OK_F64:
      // Casting a double outside the int64_t range is undefined, so NaN, infinities and magnitudes
      // from 9e18 up give 0 instead. Other values lose their fraction: 2.9 gives 2.
      return std::isfinite(a.v.f64) && std::fabs(a.v.f64) < 9e18 ? static_cast<int64_t>(a.v.f64) : 0;
    default: return 0;
  }
}

double hkOutAttrDouble(const HkOutAttr& a) {
  return a.kind == HK_OK_F64 ? a.v.f64 : static_cast<double>(hkOutAttrInt(a));
}

std::string hkOutAttrText(const HkOutAttr& a, bool* present) {
  *present = false;
  switch (a.kind) {
    case HK_OK_TEXTOBJ: {
      const auto* o = static_cast<const HkHostObject*>(a.v.ptr);
      if (o == nullptr || o->kind != HK_OBJKIND_TEXT) return std::string();
      *present = true;
      return o->text;
    }
    case HK_OK_STRING:
      if (a.text == nullptr) return std::string();
      *present = true;
      return std::string(a.text, static_cast<size_t>(a.length));
    case HK_OK_CHARS: {
      const auto* p = static_cast<const char*>(a.v.ptr);
      if (p == nullptr) return std::string();
      *present = true;
      return std::string(p, strnlen(p, 4096));
    }
    default: return std::string();
  }
}

double HkOutDynamics::number(const char* name, double fallback) const {
  for (const Entry& e : entries) {
    // A text entry of the same name is passed over, so a numeric one after it can still match.
    if (e.name == name && !e.isText) return e.number;
  }
  return fallback;
}

std::string HkOutDynamics::text(const char* name) const {
  for (const Entry& e : entries) {
    if (e.name == name && e.isText) return e.text;
  }
  return std::string();
}

HkOutDynamics hkOutDynamicsOf(const HkOutAttr* attrs, int32_t n) {
  HkOutDynamics d;
  for (int32_t i = 0; i + 1 < n; ++i) {
    // A name counts when the very next attribute is its value. In name, name, value the first name
    // is dropped and the second gets the value.
    if (attrs[i].id != HK_OA_DYNNAME || attrs[i + 1].id != HK_OA_DYNVALUE) continue;
    bool present = false;
    HkOutDynamics::Entry e{hkOutAttrText(attrs[i], &present), false, 0, std::string()};
    const HkOutAttr& v = attrs[i + 1];
    if (v.kind == HK_OK_TEXTOBJ || v.kind == HK_OK_STRING || v.kind == HK_OK_CHARS) {
      e.isText = true;
      e.text = hkOutAttrText(v, &present);
    } else {
      e.number = hkOutAttrDouble(v);
    }
    d.entries.push_back(std::move(e));
    // Steps over the value as well, since the loop's own increment covers just the name.
    ++i;
  }
  return d;
}
