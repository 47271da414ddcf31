// Reading the attributes of an output operation.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/hkoutput.h"

// The first attribute with the id, or null.
const HkOutAttr* hkOutAttrFind(const HkOutAttr* attrs, int32_t n, uint16_t id);

// A number of any numeric kind (0 for other kinds).
int64_t hkOutAttrInt(const HkOutAttr& a);
double hkOutAttrDouble(const HkOutAttr& a);

// A text: a text object (kind 66), a string (20) or characters ended by a
// NUL (6). *present is false for "none" (a null object or pointer).
std::string hkOutAttrText(const HkOutAttr& a, bool* present);

// The dynamics of an operation: (311, name) followed by (287, value).
struct HkOutDynamics {
  struct Entry {
    std::string name;
    bool isText;
    double number;
    std::string text;
  };
  std::vector<Entry> entries;
  double number(const char* name, double fallback) const;
  std::string text(const char* name) const;
};
HkOutDynamics hkOutDynamicsOf(const HkOutAttr* attrs, int32_t n);
