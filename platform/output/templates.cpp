// The templates this host renders, and how format texts of output columns
// become number formats.
#include <iterator>
#include <string>
#include <string_view>

#include "platform/format/value_format.h"
#include "platform/output/out_objects.h"
#include "platform/output/output.h"

namespace {

struct TemplateDef {
  const char* name;
  bool prefix;  // the name is a prefix: "Fond.NLP." and the table's name
  HkOutLayout layout;
};

constexpr TemplateDef kTemplates[] = {
    {"QOR.numeric.matrix", false, HK_LAYOUT_MATRIX},
    {"QOR.character.matrix", false, HK_LAYOUT_MATRIX},
    {"QOR.mixed.matrix", false, HK_LAYOUT_COLUMNS},
    {"QOR.Table", false, HK_LAYOUT_COLUMNS},
    {"QOR.Table.Plain", false, HK_LAYOUT_COLUMNS},  // a table without the Obs column's dynamics
    {"Fond.NLP.", true, HK_LAYOUT_COLUMNS},
};

}  // namespace

HkOutLayout hkOutTemplateLayout(const std::string& name) {
  for (const TemplateDef& t : kTemplates) {
    if (t.prefix ? name.rfind(t.name, 0) == 0 && name.size() > std::char_traits<char>::length(t.name)
                 : name == t.name) {
      return t.layout;
    }
  }
  return HK_LAYOUT_UNKNOWN;
}

OutNumberFormat hkOutFormatOf(const std::string& text, int32_t width, int32_t decimals) {
  OutNumberFormat f;
  f.width = width;
  f.decimals = decimals;
  // Both a blank and a zero byte count as padding. The view needs its explicit length of 2, as one
  // built from a pointer alone would stop at the zero byte.
  static constexpr char kPad[] = {' ', '\0'};
  const std::string_view pad(kPad, 2);
  size_t b = text.find_first_not_of(pad);
  // Empty or all-padding text keeps the caller's width and decimals as passed and looks up no
  // format.
  if (b == std::string::npos) return f;
  size_t e = text.find_last_not_of(pad);
  std::string t = text.substr(b, e - b + 1);
  size_t dot = t.find('.');
  size_t end = dot == std::string::npos ? t.size() : dot;
  // Splits trailing digits from the name: in "ABC12.3" the dot is at 5 and digits stops at 3, so
  // "ABC" is looked up. For "8.2" digits reaches 0 and there is no lookup.
  size_t digits = end;
  while (digits > 0 && t[digits - 1] >= '0' && t[digits - 1] <= '9') --digits;
  if (digits > 0) {
    int32_t code = 0;
    if (hkFormatLookup(t.data(), static_cast<int32_t>(digits), nullptr, &code) == 0) {
      f.ref = static_cast<uint32_t>(code);
    }
  }
  // A decimals count given by the caller wins over the text. Without a dot, end equals the size
  // and the result is 0. The test on d precedes each step, so it can't pass 999.
  if (decimals == HK_FMT_ANY_DECIMALS) {
    int32_t d = 0;
    for (size_t i = end + 1; i < t.size() && t[i] >= '0' && t[i] <= '9' && d < 100; ++i) {
      d = d * 10 + (t[i] - '0');
    }
    f.decimals = d;
  }
  return f;
}
