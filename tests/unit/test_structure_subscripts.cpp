// Subscripts by row and column names (attached here by hand), long index
// lists, character fields of an assignment and the skipped-argument query.
#include <string>

#include "core/link/handlers.h"
#include "protocol/rc.h"
#include "test_structure_fixture.h"

namespace {

// Runs the subscript, subscripted-assignment and skipped-argument handlers on operation records
// built by hand and checks return codes and cells. SetUp hangs names on a 3 x 2 matrix through a
// pointer to attrs_, so a test that edits attrs_ changes what the next handler call sees.
// Extraction leaves its value in the first slot of cs_, where result() reads it, so each result
// has to be checked before the next extraction. Assignment has no result operand and writes into
// its first argument, so those tests look at the target itself.
class StructureNames : public StructureUnit {
 protected:
  void SetUp() override {
    StructureUnit::SetUp();
    // Cells are stored row by row: AA is 1 2, BB is 3 4 and CC is 5 6, while column u is 1 3 5 and
    // column v is 2 4 6. The expected values below follow from this.
    x_ = num("X", 3, 2, {1, 2, 3, 4, 5, 6});
    rowNames_ = text("R", 3, 1, 2, "AABBCC");
    colNames_ = text("C", 1, 2, 1, "uv");
    attrs_.rowNames = rowNames_;
    attrs_.colNames = colNames_;
    x_->attrs = &attrs_;
  }
  // x[index] or x[row, col] into the result slot.
  int32_t extract(ValueDesc* x, std::vector<Operand> index) {
    // The subscripted value comes first and the index positions follow: one entry means x[index],
    // two mean x[row, col]. A null pair stands for an omitted position, which selects that whole
    // dimension.
    std::vector<Operand> args{{"X", x}};
    args.insert(args.end(), index.begin(), index.end());
    return qoropsubscript(op(OP_SUBSCRIPT, {{"R", nullptr}}, args), cs_, OP_SUBSCRIPT);
  }
  // The string must supply n * len bytes, since text() copies exactly that many: "CCAA" with n 2
  // and len 2 is the two names CC and AA.
  ValueDesc* names(const char* cells, int32_t n, int32_t len) { return text("*LIT", 1, n, len, cells); }
  ValueDesc* result() const { return cs_->slots[0]; }

  ValueDesc* x_ = nullptr;
  ValueDesc* rowNames_ = nullptr;
  ValueDesc* colNames_ = nullptr;
  ValueAttrs attrs_{};
};

TEST_F(StructureNames, SelectRowsAndColumnsByName) {
  // Names compare upper-cased with trailing blanks ignored.
  ASSERT_EQ(extract(x_, {{"*LIT", names("bb ", 1, 3)}, {nullptr, nullptr}}), RC_OK);
  EXPECT_EQ(result()->rows, 1);
  EXPECT_EQ(cells(result()), (std::vector<double>{3, 4}));
  // Names select in the order given, not in matrix order: CC then AA is rows 3 and 1, and V is
  // column 2, which gives 6 and then 2.
  ASSERT_EQ(extract(x_, {{"*LIT", names("CCAA", 2, 2)}, {"*LIT", names("V", 1, 1)}}), RC_OK);
  EXPECT_EQ(cells(result()), (std::vector<double>{6, 2}));
  // A numeric position and a named one can be mixed: row 3 with both columns gives 5 and 6.
  ASSERT_EQ(extract(x_, {{"*LIT", num("*LIT", 1, 1, {3})}, {"*LIT", names("uv", 2, 1)}}), RC_OK);
  EXPECT_EQ(cells(result()), (std::vector<double>{5, 6}));
  // A name that is not there, and names where the matrix has none.
  EXPECT_EQ(extract(x_, {{"*LIT", names("DD", 1, 2)}, {nullptr, nullptr}}), RC_BADINDEX);
  // With no column names there is nothing to search, which is reported as a non-numeric index and
  // not as a name that was not found.
  attrs_.colNames = nullptr;
  EXPECT_EQ(extract(x_, {{nullptr, nullptr}, {"*LIT", names("u", 1, 1)}}), RC_NOTNUMERIC);
  // One index of names on a matrix is refused even with row names.
  EXPECT_EQ(extract(x_, {{"*LIT", names("AA", 1, 2)}}), RC_NOTNUMERIC);
}

TEST_F(StructureNames, ANameMatrixLongerThanTheDimensionSelectsNothingBeyondIt) {
  // DD is the fourth name but the matrix has three rows, so a match at position 4 has to be
  // refused before it is used to read or write a cell.
  attrs_.rowNames = text("R4", 4, 1, 2, "AABBCCDD");
  EXPECT_EQ(extract(x_, {{"*LIT", names("DD", 1, 2)}, {nullptr, nullptr}}), RC_BADINDEX);
  ValueDesc* src = num("*LIT", 1, 1, {0});
  // Operand order for an assignment is target, row index, column index, source; the omitted column
  // would address the whole row.
  OpRec* o = op(OP_SUBASSIGN, {}, {{"X", x_}, {"*LIT", names("DD", 1, 2)}, {nullptr, nullptr}, {"*LIT", src}});
  EXPECT_EQ(qoropsubassign(o, cs_, OP_SUBASSIGN), RC_BADINDEX);
  EXPECT_EQ(cells(x_), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(StructureNames, ANameIndexOfAVectorPicksItsNamedDimension) {
  ValueDesc* col = num("COL", 3, 1, {10, 20, 30});
  // attrs_ carries column names too, but a 3 x 1 value is searched by its row names: bb is the
  // second, hence 20.
  col->attrs = &attrs_;
  ASSERT_EQ(extract(col, {{"*LIT", names("bb", 1, 2)}}), RC_OK);
  EXPECT_EQ(cells(result()), (std::vector<double>{20}));
  ValueAttrs rowAttrs{};
  rowAttrs.colNames = text("CN", 1, 3, 2, "AABBCC");
  ValueDesc* row = num("ROW", 1, 3, {10, 20, 30});
  row->attrs = &rowAttrs;
  // For a 1 x 3 value the column names are searched instead, and the result stays a row: CC and BB
  // pick 30 and then 20.
  ASSERT_EQ(extract(row, {{"*LIT", names("ccbb", 2, 2)}}), RC_OK);
  EXPECT_EQ(result()->rows, 1);
  EXPECT_EQ(cells(result()), (std::vector<double>{30, 20}));
  // A 1 x 1 value with both kinds of names cannot tell which is meant.
  ValueAttrs both{};
  both.rowNames = text("RN", 1, 1, 1, "A");
  both.colNames = text("CN1", 1, 1, 1, "A");
  ValueDesc* one = num("ONE", 1, 1, {5});
  one->attrs = &both;
  EXPECT_EQ(extract(one, {{"*LIT", names("A", 1, 1)}}), RC_NOTNUMERIC);
}

TEST_F(StructureNames, AssignsByName) {
  ValueDesc* src = num("*LIT", 1, 1, {9});
  OpRec* o = op(OP_SUBASSIGN, {}, {{"X", x_}, {"*LIT", names("BB", 1, 2)}, {"*LIT", names("v", 1, 1)}, {"*LIT", src}});
  ASSERT_EQ(qoropsubassign(o, cs_, OP_SUBASSIGN), RC_OK);
  // BB is row 2 and v is column 2, so the cell at offset (2 - 1) * 2 + (2 - 1) = 3 changes from 4
  // to 9.
  EXPECT_EQ(cells(x_), (std::vector<double>{1, 2, 3, 9, 5, 6}));
  attrs_.rowNames = nullptr;
  EXPECT_EQ(qoropsubassign(o, cs_, OP_SUBASSIGN), RC_NOTNUMERIC);
}

// Index lists longer than the handler's own buffer come from the work heap
// and go back to it.
TEST_F(StructureNames, LongIndexListsUseWorkMemoryAndReturnIt) {
  std::vector<double> data(2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(i);
  ValueDesc* big = num("BIG", 1, 2000, data);
  std::vector<double> idx(1500);
  // Indices run down from 2000 to 501. Each cell holds its one-based position less 1, so the first
  // picked value is 1999 and the last is 500.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<double>(2000 - i);
  ValueDesc* index = num("I", 1, 1500, idx);
  // Counted after both operands exist, so that later differences come only from the result, from
  // values the test adds and from work memory not given back.
  size_t before = heap_.live.size();
  ASSERT_EQ(extract(big, {{"I", index}}), RC_OK);
  EXPECT_EQ(result()->rows, 1500);
  EXPECT_EQ(cells(result())[0], 1999.0);
  EXPECT_EQ(cells(result())[1499], 500.0);
  EXPECT_EQ(heap_.live.size(), before + 1);  // the result only
  ValueDesc* src = num("S", 1, 1, {-1});
  ASSERT_EQ(qoropsubassign(op(OP_SUBASSIGN, {}, {{"BIG", big}, {"I", index}, {"S", src}}), cs_, OP_SUBASSIGN), RC_OK);
  EXPECT_EQ(cells(big)[1999], -1.0);
  // Position 501 is the lowest one assigned, so the cell at offset 499, position 500, must keep
  // its value.
  EXPECT_EQ(cells(big)[499], 499.0);
  EXPECT_EQ(heap_.live.size(), before + 2);  // and S
  // A failed index leaves nothing behind either.
  idx[1400] = 2001;
  ValueDesc* bad = num("J", 1, 1500, idx);
  EXPECT_EQ(extract(big, {{"J", bad}}), RC_BADINDEX);
  EXPECT_EQ(heap_.live.size(), before + 3);  // and J
}

TEST_F(StructureNames, CharacterFieldsAreCutOrPadded) {
  ValueDesc* c = text("C3", 1, 2, 3, "abcdef");
  // The source cell is five characters and the target's are three, so ABCDE is stored as ABC and
  // the neighbouring cell def must stay whole until the next assignment.
  OpRec* o = op(OP_SUBASSIGN, {}, {{"C3", c}, {"*LIT", num("*LIT", 1, 1, {1})}, {"*LIT", text("*LIT", 1, 1, 5, "ABCDE")}});
  ASSERT_EQ(qoropsubassign(o, cs_, OP_SUBASSIGN), RC_OK);
  OpRec* o2 = op(OP_SUBASSIGN, {}, {{"C3", c}, {"*LIT", num("*LIT", 1, 1, {2})}, {"*LIT", text("*LIT", 1, 1, 1, "Z")}});
  ASSERT_EQ(qoropsubassign(o2, cs_, OP_SUBASSIGN), RC_OK);
  // Cells are packed without a terminator, so the length is given explicitly: ABC, then Z padded
  // with two blanks.
  EXPECT_EQ(std::string(static_cast<const char*>(c->data), 6), "ABCZ  ");
  // Extraction keeps the element length.
  ASSERT_EQ(extract(c, {{"*LIT", num("*LIT", 1, 1, {2})}}), RC_OK);
  EXPECT_EQ(result()->elemLen, 3u);
  EXPECT_EQ(std::string(static_cast<const char*>(result()->data), 3), "Z  ");
}

TEST_F(StructureNames, IsSkippedReadsTheArgumentsFlag) {
  ValueDesc* p = num("P", 1, 1, {1});
  OpRec* o = op(OP_ISSKIPPED, {{"R", nullptr}}, {{"P", p}});
  ASSERT_EQ(qorbiisskipped(o, cs_, OP_ISSKIPPED), RC_OK);
  EXPECT_EQ(cells(result()), (std::vector<double>{0}));
  // The flag sits on the argument's descriptor, so the same operation record can be run again and
  // gives 1 instead of 0.
  p->flags |= VF_SKIPPED;
  ASSERT_EQ(qorbiisskipped(o, cs_, OP_ISSKIPPED), RC_OK);
  EXPECT_EQ(cells(result()), (std::vector<double>{1}));
}

}  // namespace
