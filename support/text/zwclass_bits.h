// The host's character class bits and the case rules of the UTF-16
// routines: one definition for the built-in tables (written at build time
// from the Unicode character database) and for the host's character
// database, so that both answer alike.
#pragma once

#include <cstdint>

// One bit per general category; bits 0x1000, 0x2000, 0x8000, 0x40000000
// and 0x80000000 are never set. Surrogates, private-use and unassigned code
// points have no class.
enum ZwClassBit : uint32_t {
  ZW_LU = 0x01,        // upper-case letter
  ZW_LL = 0x02,        // lower-case letter
  ZW_LT = 0x04,        // title-case letter
  ZW_MN = 0x08,        // non-spacing mark
  ZW_MC = 0x10,        // spacing mark
  ZW_ME = 0x20,        // enclosing mark
  ZW_ND = 0x40,        // decimal digit
  ZW_NL = 0x80,        // letter number
  ZW_NO = 0x100,       // other number
  ZW_ZS = 0x200,       // space separator
  ZW_CC = 0x400,       // control
  ZW_CF = 0x800,       // format character
  ZW_ZL = 0x4000,      // line separator
  ZW_ZP = 0x10000,     // paragraph separator
  ZW_LM = 0x20000,     // modifier letter
  ZW_LO = 0x40000,     // other letter
  ZW_PC = 0x80000,     // connector punctuation
  ZW_PD = 0x100000,    // dash
  ZW_PS = 0x200000,    // opening punctuation
  ZW_PE = 0x400000,    // closing punctuation
  ZW_PI = 0x800000,    // initial quote
  ZW_PF = 0x1000000,   // final quote
  ZW_PO = 0x2000000,   // other punctuation
  ZW_SM = 0x4000000,   // math symbol
  ZW_SC = 0x8000000,   // currency symbol
  ZW_SK = 0x10000000,  // modifier symbol
  ZW_SO = 0x20000000,  // other symbol
};

// The class masks the routines pass.
constexpr uint32_t ZW_MASK_ALPHA = 0x60007;      // letters
constexpr uint32_t ZW_MASK_ALNUM = 0x60047;      // letters and decimal digits
constexpr uint32_t ZW_MASK_DIGIT = 0x40;
constexpr uint32_t ZW_MASK_LOWER = 0x02;
constexpr uint32_t ZW_MASK_UPPER = 0x01;
constexpr uint32_t ZW_MASK_PRINT = 0x3FFE03FF;   // letters, marks, numbers, punctuation, symbols, blanks
constexpr uint32_t ZW_MASK_GRAPH = ~0x17E00u;    // the same without the blanks
constexpr uint32_t ZW_MASK_PUNCT = 0x3F80000;
constexpr uint32_t ZW_MASK_CNTRL = 0x3C00;       // controls and format characters

// The class bits of a general category, numbered as the Unicode character
// database's General_Category enumeration is numbered by ICU (0 unassigned,
// 1 Lu, 2 Ll, 3 Lt, 4 Lm, 5 Lo, 6 Mn, 7 Me, 8 Mc, 9 Nd, 10 Nl, 11 No, 12 Zs,
// 13 Zl, 14 Zp, 15 Cc, 16 Cf, 17 Co, 18 Cs, 19 Pd, 20 Ps, 21 Pe, 22 Pc,
// 23 Po, 24 Sm, 25 Sc, 26 Sk, 27 So, 28 Pi, 29 Pf).
constexpr uint32_t zwclassbits(int32_t category) {
  constexpr uint32_t kBits[30] = {
      0,     ZW_LU, ZW_LL, ZW_LT, ZW_LM, ZW_LO, ZW_MN, ZW_ME, ZW_MC, ZW_ND,
      ZW_NL, ZW_NO, ZW_ZS, ZW_ZL, ZW_ZP, ZW_CC, ZW_CF, 0,     0,     ZW_PD,
      ZW_PS, ZW_PE, ZW_PC, ZW_PO, ZW_SM, ZW_SC, ZW_SK, ZW_SO, ZW_PI, ZW_PF,
  };
  return category >= 0 && category < 30 ? kBits[category] : 0;
}

// The lower-case form of a unit, given the database's simple lower-case
// mapping. The capital I with dot above keeps its case: its mapping to a
// plain i would lose the dot, and a case-blind comparison would take the
// two letters for one.
constexpr uint32_t zwlowermap(uint32_t unit, uint32_t simpleLower) {
  return unit == 0x0130 ? unit : simpleLower;
}

// The upper-case form of a unit: the database's simple upper-case mapping.
constexpr uint32_t zwuppermap(uint32_t, uint32_t simpleUpper) { return simpleUpper; }
