// Typed substitution arguments of messages and host formats.
//
// Formatted host services take an array of HkArg instead of C varargs: the
// stubs pack each argument with its kind, and the host's own formatter reads
// them by directive, so no host format ever reaches libc printf.
#pragma once

#include <cstdint>
#include <type_traits>

struct HkArg {
  enum Kind : uint32_t { NONE = 0, INT, UINT, DOUBLE, STR, WSTR, PTR };
  Kind kind = NONE;
  uint32_t spare = 0;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char* s;
    const char16_t* w;
    const void* p;
  };
  HkArg() : i(0) {}
};
static_assert(sizeof(HkArg) == 16);

template <typename T>
inline HkArg hkArgOf(T v) {
  HkArg a;
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = HkArg::INT;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = HkArg::INT;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    a.kind = HkArg::UINT;
    a.u = static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = HkArg::DOUBLE;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.kind = HkArg::STR;
    a.s = v;
  } else if constexpr (std::is_same_v<U, const char16_t*> || std::is_same_v<U, char16_t*>) {
    a.kind = HkArg::WSTR;
    a.w = v;
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    a.kind = HkArg::PTR;
    a.p = static_cast<const void*>(v);
  } else {
    static_assert(std::is_pointer_v<U>, "unsupported host format argument");
  }
  return a;
}

// Packs arguments into an array with room for at least one element.
template <typename... A>
struct HkArgPack {
  HkArg v[sizeof...(A) > 0 ? sizeof...(A) : 1];
  explicit HkArgPack(const A&... a) : v{hkArgOf(a)...} {}
  static constexpr int32_t count = sizeof...(A);
};
