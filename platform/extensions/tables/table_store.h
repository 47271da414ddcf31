// The table objects of the "hkqortbl" extension: named numeric and
// character columns of one row count, with a label, a format and an
// informat per column, counted references, and the interface that makes
// and copies them.
//
// Numbers keep their bits. Text is held in the session encoding (UTF-8),
// converted when it is added in another one, without trailing blanks; a
// character column also keeps the widest element length it was given, so
// that reading it back gives the element length that went in.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/hktable.h"

struct TblColumn {
  std::u16string name;
  std::u16string label;
  std::u16string format;
  int32_t formatWidth = 0;
  int32_t formatDecimals = 0;
  std::u16string informat;
  int32_t informatWidth = 0;
  int32_t informatDecimals = 0;
  int32_t type = HK_TBL_NUMERIC;
  std::vector<double> numbers;
  std::vector<std::string> texts;
  int64_t declaredWidth = 0;

  int64_t size() const {
    return type == HK_TBL_NUMERIC ? static_cast<int64_t>(numbers.size())
                                  : static_cast<int64_t>(texts.size());
  }
};

struct TblTable : HkTable {
  int64_t refs = 1;
  std::vector<TblColumn> columns;
  int64_t rows = 0;  // rows of a table with columns; appended values count once all columns have them
  // Column numbers by upper-cased name, for the first `named` columns: the
  // columns added since join at the next lookup, so that a wide table is
  // built in linear time. A copy of `columns` starts with an empty index.
  std::unordered_map<std::u16string, uint64_t> byName;
  size_t named = 0;
};

// The longest column name the session allows (units); 32 at most.
extern int32_t hkTblMaxNameLength;

// A new table with one reference, or null when memory is refused.
TblTable* hkTblNew();
// The entry table of table objects.
const HkFn* hkTblEntries();
// Tables alive now, and those that were still alive when the last
// extension closed (and were freed then).
int32_t hkTablesLive();
int32_t hkTablesLeftAtClose();
// Frees every table (the extension closes).
void hkTablesFreeAll();

// A table into a KRBX exchange file for R, and filled from one
// (table_krbx.cpp): 0 or a status.
struct HkIoeFile;
int32_t hkTblExport(HkTable* t, HkIoeFile* file, HkEntryObject* rEncoder, HkEntryObject* sessionToR);
int32_t hkTblImport(HkTable* t, HkIoeFile* file, HkEntryObject* rDecoder, HkEntryObject* rToSession);

// Reorders the rows of the table by the request's keys; stable, missing
// values first (descending: last), text by unsigned bytes, blank-padded.
int32_t hkTblSortRows(TblTable* t, const HkTableSortRequest* r);
