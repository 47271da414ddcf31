// What the exchange refinements of LMS/LTS and of MVE share: the IterHist1
// table of their exchanges and branch ends, and the test that an improved
// kept subset has become another kept subset.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "host/hksupervisor.h"
#include "robust/robout.h"
#include "robust/robstate.h"

class RefineHistory {
 public:
  // Creates the table at print level 2 and above.
  void open(SubsetSearchState* s) {
    if (s->printLevel < 2) return;
    table_.emplace(s->manager, "IterHist1", hkTextFromMsg(549, 705), nullptr);
    table_->intColumn("Subset", &evaluated, 0);
    table_->intColumn("Branch", &branch, 0, 3);
    table_->doubleColumn("CurrCrit", &curr_);
    table_->doubleColumn("BestBr", &bestBr_);
    table_->doubleColumn("BestCrit", &best_);
    table_->bind();
    s->iterHist1 = table_->handle();
  }
  void row(double curr, double bestBr, double best) {
    if (!table_) return;
    curr_ = curr;
    bestBr_ = bestBr;
    best_ = best;
    table_->row();
  }
  void close() {
    if (table_) table_->finish(true);
  }

  int32_t evaluated = 0;  // the Subset column: exchanges evaluated so far
  int32_t branch = 0;     // the Branch column, from 1

 private:
  double curr_ = 0, bestBr_ = 0, best_ = 0;
  std::optional<RobTable> table_;
};

// True when kept subset j (width entries) equals another kept subset.
inline bool zrobkeptduplicate(const SubsetSearchState* s, int32_t j, int32_t width) {
  const int32_t* rows = s->keptSubsets;
  for (int32_t o = 0; o < s->keptCount; ++o) {
    if (o != j && std::memcmp(rows + static_cast<int64_t>(o) * width, rows + static_cast<int64_t>(j) * width,
                              sizeof(int32_t) * static_cast<size_t>(width)) == 0) {
      return true;
    }
  }
  return false;
}
