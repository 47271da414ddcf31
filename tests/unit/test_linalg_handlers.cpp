// The matrix power's products in the host's matrix library: from 112 x 112
// they run as library function 34, and a failing product ends the power with
// the library's code. (The language tests cover everything else.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/link/handlers.h"
#include "core/linalg/linalg_kernels.h"
#include "platform/extensions/hkmatrix_lib.h"
#include "platform/extensions/registry.h"
#include "protocol/rc.h"
#include "test_structure_fixture.h"

namespace {

int products = 0;
bool failProducts = false;

// The core's own product, as library function 34.
int32_t libProduct(HkmRun& run) {
  ++products;
  if (failProducts) {
    run.errorCode = RC_BADVALUE;
    return 1;
  }
  const HkmValue* a = run.in[0];
  const HkmValue* b = run.in[1];
  double* c = hkmNumOutput(run, run.out[0], a->rows, b->cols);
  qormatprod(c, static_cast<const double*>(a->data), static_cast<const double*>(b->data), a->rows,
             a->cols, b->cols);
  return 0;
}

constexpr HkmLibEntry kRows[] = {{34, "test product", &libProduct}};
constexpr HkmLibTable kTable = {kRows, 1};

class MatPowLibrary : public StructureUnit {
 protected:
  void SetUp() override {
    StructureUnit::SetUp();
    hkmLibTestTableSet(&kTable);
    const std::u16string name = u"hkmatrix";
    ext_ = reinterpret_cast<HkPlatformExtension*>(
        hkExtensionOpen(name.data(), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext_, nullptr);
    cs_->objects->hkmatrixIface = ext_->iface.word;
    products = 0;
    failProducts = false;
  }
  void TearDown() override {
    cs_->objects->hkmatrixIface = nullptr;
    hkmLibTestTableSet(nullptr);
    hkExtensionsStepEnd();
    StructureUnit::TearDown();
  }
  // A ** k for an n x n matrix: the handler's code and result.
  int32_t power(int32_t n, double k, std::vector<double>* out) {
    std::vector<double> x(static_cast<size_t>(n) * n);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>((i * 7919) % 13) / 16.0;
    ValueDesc* a = num("A", n, n, x);
    ValueDesc* p = num("P", 1, 1, {k});
    ValueDesc* r = num("R", 1, 1, {0});
    OpRec* o = op(OP_MATPOW, {{"R", r}}, {{"A", a}, {"P", p}});
    int32_t rc = qoropmatpow(o, cs_, OP_MATPOW);
    if (rc == RC_OK) *out = cells(cs_->slots[0]);
    std::vector<double> w(2 * x.size());
    expected_.assign(x.size(), 0.0);
    qormatpowkernel(expected_.data(), x.data(), n, static_cast<int32_t>(k), w.data(), nullptr, nullptr);
    return rc;
  }
  HkPlatformExtension* ext_ = nullptr;
  std::vector<double> expected_;
};

TEST_F(MatPowLibrary, LargeProductsRunInTheLibrary) {
  std::vector<double> got;
  // 111 x 111 x 8 = 98568 bytes: the core multiplies.
  ASSERT_EQ(power(111, 3, &got), RC_OK);
  EXPECT_EQ(products, 0);
  EXPECT_EQ(got, expected_);
  // 112 x 112 x 8 = 100352 bytes: A ** 6 takes three products, all in the library.
  ASSERT_EQ(power(112, 6, &got), RC_OK);
  EXPECT_EQ(products, 3);
  EXPECT_EQ(got, expected_);
}

TEST_F(MatPowLibrary, AFailingProductEndsThePower) {
  failProducts = true;
  std::vector<double> got;
  EXPECT_EQ(power(120, 2, &got), RC_BADVALUE);
  EXPECT_EQ(products, 1);
}

}  // namespace
