// One labelled matrix of the optimizer's output, handed to the manager in
// one operation under the template "Fond.NLP.<name>".
#include <cstring>

#include "host/hksupervisor.h"
#include "host/hostblock.h"
#include "nlp/run/nlpout.h"
#include "nlp/run/nlprun.h"

namespace {

constexpr int64_t kLabelBytes = 34;  // i16 length, 32 characters
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000803u);

// Writes one record: the length, then the text padded with blanks. The text may have at most 32
// characters, since len bytes are copied as they are; "Parms" gives length 5 and 27 blanks.
void label(uint8_t* rec, const char* text) {
  const auto len = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(rec, &len, 2);
  std::memset(rec + 2, ' ', 32);
  std::memcpy(rec + 2, text, len);
}

}  // namespace

void znlptmplname(void* manager, const char* name, int32_t kind, int32_t n, const double* data,
                  const void* labels, int32_t subtitleMsg, int32_t titleMsg) {
  if (kind < -3) return;
  int32_t status = 0;
  uint8_t* defaults = nullptr;
  HkPool* pool = zhostblock != nullptr ? zhostblock->pool : nullptr;
  const int64_t rows = n > 0 ? n : 0;
  if (labels == nullptr && rows > 0) {
    // One label for every row: the output system reads n of them.
    defaults = pool != nullptr ? static_cast<uint8_t*>(hkPoolAlloc(pool, static_cast<uint64_t>(rows * kLabelBytes), 0x2004))
                               : nullptr;
    if (defaults == nullptr) {
      hkStatusReport(0, kNoMemory);  // nothing is output
      return;
    }
    for (int64_t i = 0; i < rows; ++i) {
      uint8_t* rec = defaults + i * kLabelBytes;
      char text[32];
      std::memset(text, ' ', sizeof text);
      hkFormatValue(3, "X", 1, i + 1, text, 8);
      // Drops the trailing blanks of the 8-character field, so that the record's length counts the
      // visible text.
      int32_t len = 8;
      while (len > 0 && text[len - 1] == ' ') --len;
      text[len] = '\0';
      label(rec, text);
    }
    labels = defaults;
  }
  uint8_t columns[2 * kLabelBytes];
  label(columns, "Parms");
  label(columns + kLabelBytes, "Grad");
  // Packed and diagonal storage still announce n columns, the logical shape, though data then
  // holds n(n+1)/2 or n values.
  const int32_t cols = kind > 0 ? kind : kind == -2 ? 2 : kind == -3 ? 1 : n;
  const char* storage = kind == 0 ? "sb" : kind == -1 ? "db" : "rb";
  char path[64] = "Fond.NLP.";
  const size_t nameLen = name != nullptr ? std::strlen(name) : 0;
  // The limit is 54 characters of the name: with 9 for the prefix and the NUL they fill the 64
  // bytes. The length passed below applies the same limit.
  std::strncat(path, name != nullptr ? name : "", sizeof path - 10);
  NlpAttrs l;
  l.add(hkOutText(339, hkTextFromLit(path, static_cast<int64_t>(9 + (nameLen < 54 ? nameLen : 54)))))
      .add(hkOutText(138, hkTextFromLit(name != nullptr ? name : "", static_cast<int64_t>(nameLen))))
      .text(296, znlptext(titleMsg))
      .text(267, subtitleMsg != 0 ? znlptext(subtitleMsg) : nullptr)
      .ptr(389, HK_OK_DOUBLES, data)
      .i32(390, cols)
      .i32(391, n)
      .ptr(402, HK_OK_LABELS, labels);
  // Square matrices reuse the row labels for their columns. Kind -2 takes both fixed labels, kind
  // -3 has one column and so needs just the first, and a positive kind sends no column labels.
  if (kind <= 0) l.ptr(412, HK_OK_LABELS, kind == 0 || kind == -1 ? labels : columns);
  l.str(105, storage).i32(280, 1).i32(371, 1);
  status = static_cast<int32_t>(zattrcall(manager, nullptr, NLP_OP_MATRIX, static_cast<uint64_t>(l.n), hkArgWord(l.a)));
  // Positive codes count as success; a negative one is reported once the labels are freed.
  if (status > 0) status = 0;
  // The attribute list points into this block, so it must outlive the call above. Labels that came
  // from the caller are left alone.
  if (defaults != nullptr) hkPoolFree(pool, defaults, 0);
  if (status != 0) hkStatusReport(0, status);
}
