// The matrix printer of the numerical modules: a numeric matrix as a table
// on the procedure's print file, with a title, a line of column labels and
// one line per row, split into panels of columns that fit the line and
// centred when the print settings centre output; and the p-value field.
#pragma once

#include <cstdint>

struct PrintRequest;
struct PrintWork;

using PrintElementFn = double(PrintRequest* request, int32_t i, int32_t j);
using PrintCellFn = void(PrintRequest* request, int32_t i, int32_t j, int32_t width);
using PrintLabelFn = void(PrintRequest* request, int32_t k, int32_t width);
using PrintTitleFn = void(const char* title);

// What to print and how. Zero fields take their defaults.
struct PrintRequest {
  int32_t rows;
  int32_t cols;
  const double* data;
  int32_t shape;             // storage code (zpmval); 0 row by row
  int32_t ld;                // leading dimension; 0: rows for 'c', else cols
  PrintElementFn* element;   // 0: zpmval
  PrintCellFn* cell;         // prints a cell itself; 0: the number formatted
  int32_t width;             // number width; 0 computed, capped at 32
  int32_t gap;               // blanks between columns; 0 means 2, below 0 none
  int32_t maxpad;            // extra blanks per column at most; 0 means 4, below 0 none
  int32_t blankevery;        // an empty line after every that many rows; 0 never
  const int32_t* digits;     // format codes per column (or digits[0] for all), or 0
  const char* rowlabels;
  int32_t rowlabelwidth;     // 0 means 8
  int32_t rowlabelstride;    // 0 means the width
  PrintLabelFn* rowlabel;
  const char* collabels;
  int32_t collabelwidth;     // 0 means 8
  int32_t collabelstride;    // 0 means the width
  PrintLabelFn* collabel;
  const char* rowhead;       // text above the row labels
  PrintTitleFn* titleprint;  // 0: zprttitle, and titlelines is computed
  int32_t titlelines;
  const char* title;
  const char* trailing;      // a second label per row, after the panel's cells
  int32_t trailingwidth;     // 0 means 40
  int32_t trailingstride;    // 0 means the width
  uint8_t format;            // 'p', 'e', 'b', 'q', 'c', 'f' or 0
  uint8_t align;             // every panel at the first panel's left column
  uint8_t header;            // the column-label line is a heading line
  uint8_t small;             // tiny elements in E notation
  uint8_t underline;         // a rule under the column labels
  int32_t left;              // written back: the first panel's left column
  int32_t panelwidth;        // written back: the first panel's width
  PrintWork* work;
};

// Prints a matrix. The option text: its first character is the storage
// code; in the rest, the first of "qbecpf" is the format code, and "a",
// "h", "s", "u" and "d" set align, header, small, underline and double
// spacing.
int32_t qbecpf(const double* data, int32_t rows, int32_t cols, int32_t ld, const char* options,
               int32_t width, const int32_t* digits, const char* rowlabels, int32_t rowlabelwidth,
               int32_t rowlabelstride, const char* collabels, int32_t collabelwidth,
               int32_t collabelstride, const char* rowhead, const char* title, const char* trailing,
               int32_t trailingwidth, int32_t trailingstride);

// Prints from a request; nothing for rows or cols below 1. 0, or -1 when
// the print state cannot be had.
int32_t zprtformchar(PrintRequest* request);

// Element (i, j) of the request's matrix, from 0, by its storage code:
// 0 or 'r' by rows, 'c' by columns, 'd' the diagonal, 'l' or 't' a packed
// lower triangle, 'u' a packed upper triangle, 's' packed symmetric. Any
// other code gives 0.0 after a diagnostic.
double zpmval(PrintRequest* request, int32_t i, int32_t j);

// A p-value in w characters at out, d decimals at most (w - 2 without d):
// values below 10^-d as "<" and that power, missing values as the host
// shows them. w of 1 or 2 gives "**" and 1; else 0.
int32_t zfmtpval(double x, int32_t w, int32_t d, char* out);

// The first print column of a block of `width` characters.
int32_t zprtcenter(int32_t width);

// Splits a title at "/" into at most 10 lines, kept for the step in the
// print state: the count + 1, 0 for a null text, -1 when no cache.
int32_t zprttitlesplit(int32_t flags, const char* text);

// Prints the lines of the title split last, each centred.
void zprttitle(const char* text);

// The first character of s[0..n-1] that occurs in set[0..setn-1], else dflt.
int32_t zfirstinset(const char* s, int32_t n, const char* set, int32_t setn, uint8_t dflt);

// The longest length without trailing blanks of count n-character fields
// lying stride bytes apart; n for a null s or n = 0, 0 for count < 1.
int32_t zmaxnonblank(const char* s, int32_t n, int32_t stride, int32_t count);
