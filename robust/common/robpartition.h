// The random partition of the rows into disjoint subdatasets, shared by
// FAST-LTS and FAST-MCD, and its two generators.
#pragma once

#include <cstdint>

enum RobPartitionGen : int32_t { ROB_GEN_UNIFORM = 0, ROB_GEN_16BIT = 1 };

// The first g sizes of the subdatasets of n rows with size sz: two halves
// from 2 sz rows on, three thirds from 3 sz, four quarters from 4 sz (the
// odd rows spread by the rule), sz each from 5 sz on.
void zrobsubsizes(int32_t n, int32_t g, int32_t sz, int32_t* out);

// The smallest of the g sizes (g >= 1).
int32_t zrobsmallestsub(int32_t g, const int32_t* sizes);

// The 16-bit generator: seed = (5761 seed + 999) mod 65536, u = seed / 65536.
double zrobnext16(int32_t* seed);

// Enters the r-th value (from 0) of 0, 1, ... not yet in the ascending list
// a of count entries, moving the entries from its place up one; groups
// (or null) moves along and takes g there. Returns the place.
int32_t zrobinsertnth(int32_t* a, int32_t count, int32_t r, int32_t* groups, int32_t g);

// Draws the g subdatasets of sizes[0 .. g-1] from n rows, subdataset after
// subdataset: draw j takes the r-th row not yet drawn, r = floor(u (n - j)),
// u from the uniform generator or the 16-bit one on a copy of seed. rows
// receives the drawn rows ascending, groups their subdatasets (from 0).
void zrobpartition(int32_t gen, int32_t n, int32_t g, const int32_t* sizes, int32_t seed, int32_t* rows,
                   int32_t* groups);
