// x = x // y: growth of x's own block where the heap allows it, and the new
// result where it does not; the transposed-product kernels' exact symmetry.
#include <random>

#include "core/link/handlers.h"
#include "core/linalg/linalg_kernels.h"
#include "core/ops/product_kernels.h"
#include "protocol/rc.h"
#include "test_structure_fixture.h"

namespace {

class StructureConcat : public StructureUnit {
 protected:
  void SetUp() override {
    StructureUnit::SetUp();
    cs_->workHeap = &roomy_;
  }
  RoomyHeap roomy_;
};

TEST_F(StructureConcat, GrowsTheTargetInPlaceWhenTheHeapCan) {
  ValueDesc* x = num("X", 1, 2, {1, 2});
  ValueDesc* y = num("Y", 2, 2, {3, 4, 5, 6});
  void* before = x->data;
  // x = x // y // x: the last operand is x itself, read with its old rows.
  OpRec* o = op(OP_VCAT, {{"X", x}}, {{"X", x}, {"Y", y}, {"X", x}});
  ASSERT_EQ(qoropvcat(o, cs_, OP_VCAT), RC_OK);
  EXPECT_EQ(o->moveArg, 1);
  EXPECT_EQ(roomy_.grown, 1);
  EXPECT_EQ(x->data, before);
  EXPECT_EQ(x->rows, 4);
  EXPECT_EQ(cells(x), (std::vector<double>{1, 2, 3, 4, 5, 6, 1, 2}));
  EXPECT_EQ(cs_->slots[0]->data, nullptr);
}

TEST_F(StructureConcat, MakesANewResultWhenTheBlockCannotGrow) {
  roomy_.room = 1;
  ValueDesc* x = num("X", 1, 2, {1, 2});
  ValueDesc* y = num("Y", 1, 2, {3, 4});
  OpRec* o = op(OP_VCAT, {{"X", x}}, {{"X", x}, {"Y", y}});
  ASSERT_EQ(qoropvcat(o, cs_, OP_VCAT), RC_OK);
  EXPECT_EQ(o->moveArg, 0);
  EXPECT_EQ(x->rows, 1);
  EXPECT_EQ(cells(x), (std::vector<double>{1, 2}));
  EXPECT_EQ(cells(cs_->slots[0]), (std::vector<double>{1, 2, 3, 4}));
  // A target that is not the first operand is never grown.
  roomy_.room = 4;
  ValueDesc* z = num("Z", 1, 2, {0, 0});
  OpRec* o2 = op(OP_VCAT, {{"Z", z}}, {{"X", x}, {"Y", y}});
  ASSERT_EQ(qoropvcat(o2, cs_, OP_VCAT), RC_OK);
  EXPECT_EQ(o2->moveArg, 0);
  EXPECT_EQ(roomy_.grown, 0);
}

// t(a) * a and a * t(a) of random data: exactly symmetric, and equal to the
// general kernels and to the plain product of an explicit transpose.
TEST(StructureKernels, TransposedProductsAreExactlySymmetric) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  const int32_t r = 37, c = 23;
  std::vector<double> a(r * c), at(c * r);
  for (double& v : a) v = u(gen);
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) at[j * r + i] = a[i * c + j];
  }
  std::vector<double> sym(c * c), gen1(c * c), plain(c * c);
  qortransmulsymkernel(sym.data(), a.data(), r, c);
  qortransmulkernel(gen1.data(), a.data(), a.data(), r, c, c);
  qormatprod(plain.data(), at.data(), a.data(), c, r, c);
  EXPECT_EQ(sym, gen1);
  EXPECT_EQ(sym, plain);
  for (int32_t i = 0; i < c; ++i) {
    for (int32_t j = 0; j < c; ++j) ASSERT_EQ(sym[i * c + j], sym[j * c + i]);
  }
  std::vector<double> sym2(r * r), gen2(r * r), plain2(r * r);
  qormultranssymkernel(sym2.data(), a.data(), r, c);
  qormultranskernel(gen2.data(), a.data(), a.data(), r, r, c);
  qormatprod(plain2.data(), a.data(), at.data(), r, c, r);
  EXPECT_EQ(sym2, gen2);
  EXPECT_EQ(sym2, plain2);
}

}  // namespace
