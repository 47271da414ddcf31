// The host encodings that carry a Windows code page, by encoding id: the
// rows of the encoding table that have a code page. A code page is looked
// up from id 0 upward, so the first row that carries it wins (1252 is on
// rows 62, 211 and 212 and gives 62).
#include "core/rbridge/rbridge.h"

namespace {

struct CodePageRow {
  uint32_t id;
  const char16_t* codePage;  // decimal, at most 8 units
};

constexpr CodePageRow kCodePages[] = {
    {19, u"1200"},
    {20, u"65001"},
    {24, u"1201"},
    {26, u"12001"},
    {27, u"12000"},
    {28, u"20127"},
    {29, u"28591"},
    {30, u"28592"},
    {31, u"28593"},
    {32, u"28594"},
    {33, u"28595"},
    {34, u"28596"},
    {35, u"28597"},
    {36, u"28598"},
    {37, u"28599"},
    {40, u"28605"},
    {41, u"437"},
    {42, u"850"},
    {43, u"852"},
    {44, u"857"},
    {45, u"858"},
    {46, u"862"},
    {47, u"864"},
    {48, u"865"},
    {49, u"866"},
    {50, u"869"},
    {51, u"874"},
    {55, u"720"},
    {56, u"737"},
    {57, u"775"},
    {58, u"860"},
    {59, u"863"},
    {60, u"1250"},
    {61, u"1251"},
    {62, u"1252"},
    {63, u"1253"},
    {64, u"1254"},
    {65, u"1255"},
    {66, u"1256"},
    {67, u"1257"},
    {68, u"1258"},
    {69, u"10000"},
    {70, u"10004"},
    {71, u"10005"},
    {72, u"10006"},
    {73, u"10021"},
    {74, u"10029"},
    {75, u"10081"},
    {76, u"10007"},
    {78, u"37"},
    {79, u"20273"},
    {80, u"20277"},
    {81, u"20278"},
    {82, u"20280"},
    {83, u"20284"},
    {84, u"20285"},
    {85, u"20297"},
    {86, u"20420"},
    {87, u"20424"},
    {88, u"500"},
    {89, u"20838"},
    {90, u"870"},
    {91, u"875"},
    {92, u"20880"},
    {93, u"20924"},
    {95, u"21025"},
    {96, u"1026"},
    {97, u"1047"},
    {118, u"950"},
    {119, u"51950"},
    {121, u"10002"},
    {125, u"936"},
    {133, u"51932"},
    {135, u"10001"},
    {136, u"932"},
    {140, u"949"},
    {143, u"10003"},
    {160, u"51936"},
    {163, u"10079"},
    {167, u"50220"},
    {168, u"50225"},
    {169, u"50936"},
    {172, u"50937"},
    {183, u"1140"},
    {184, u"1141"},
    {185, u"1142"},
    {186, u"1143"},
    {187, u"1144"},
    {188, u"1145"},
    {189, u"1146"},
    {190, u"1147"},
    {191, u"1148"},
    {205, u"54936"},
    {211, u"1252"},
    {212, u"1252"},
    {230, u"1160"},
    {232, u"1164"},
    {242, u"28603"},
};

int64_t unitsOf(const char16_t* s) {
  int64_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

int32_t qorrcodepageid(const char16_t* text, int64_t units) {
  if (text == nullptr || units <= 0 || units > 8) return -1;
  for (const CodePageRow& r : kCodePages) {
    if (unitsOf(r.codePage) != units) continue;
    bool same = true;
    for (int64_t i = 0; i < units && same; ++i) same = r.codePage[i] == text[i];
    if (same) return static_cast<int32_t>(r.id);
  }
  return -1;
}
