#include "core/ops/subscript_gather.h"

#include <cstring>

namespace {

// Elements of 8 bytes (every numeric one) are copied as 64-bit words, bit
// for bit: a memcpy call per element costs several times the copy itself.
void gatherWords(char* out, const char* x, const IndexSel& s) {
  auto* o = reinterpret_cast<uint64_t*>(out);
  const auto* a = reinterpret_cast<const uint64_t*>(x);
  if (s.kind == IndexSel::LIST) {
    for (int64_t k = 0; k < s.count; ++k) o[k] = a[s.list[k]];
  } else {
    for (int64_t k = 0; k < s.count; ++k) o[k] = a[s.at(k)];
  }
}

void gatherCells(char* out, const char* x, const IndexSel& s, size_t len) {
  for (int64_t k = 0; k < s.count; ++k) std::memcpy(out + k * len, x + s.at(k) * len, len);
}

}  // namespace

void qorsubgather(char* out, const char* x, const IndexSel& s, size_t len) {
  if (s.contiguous()) {
    std::memcpy(out, x + static_cast<size_t>(s.start()) * len, static_cast<size_t>(s.count) * len);
  } else if (len == sizeof(uint64_t)) {
    gatherWords(out, x, s);
  } else {
    gatherCells(out, x, s, len);
  }
}

void qorsubgather2(char* out, const char* x, int64_t cols, const IndexSel& rs, const IndexSel& cs, size_t len) {
  size_t rowBytes = static_cast<size_t>(cols) * len;
  size_t runBytes = static_cast<size_t>(cs.count) * len;
  for (int64_t i = 0; i < rs.count; ++i) {
    qorsubgather(out, x + static_cast<size_t>(rs.at(i)) * rowBytes, cs, len);
    out += runBytes;
  }
}
