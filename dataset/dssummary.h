// What SUMMARY's printed table reads of a finished pass: the class
// columns, the analysis variables, the statistics and the groups in order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct OpenDataSet;

struct DsSummaryView {
  OpenDataSet* node = nullptr;
  int32_t classCount = 0;
  std::vector<std::string> classNames;
  std::vector<bool> classNumeric;
  std::vector<int32_t> classWidth;      // display width: max(3, formatted)
  std::vector<int32_t> classFormatted;  // formatted width
  std::vector<int32_t> classOffset;     // of the display text in a group's display bytes
  std::vector<std::string> varNames;
  int32_t nameWidth = 0;
  std::vector<int> stats;               // statistic codes
  std::vector<const char*> statNames;
  struct Row {
    std::string display;                // the class texts
    int64_t count = 0;                  // observations
    std::vector<std::array<double, 6>> stats;  // per analysis variable: n, min, max, sum, sumw, uss
  };
  std::vector<Row> groups;
  double (*statistic)(const double* block, int64_t count, int code) = nullptr;
};

// Prints the table; false after a reported failure.
bool qordssumtable(const DsSummaryView& view);
