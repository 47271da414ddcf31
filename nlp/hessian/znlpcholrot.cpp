#include "nlp/hessian/znlpqnupd.h"
#include "nlp/hessian/zrotation.h"

namespace {

// R = L' is upper triangular: R(i, j), i <= j, is L(j, i) at j(j+1)/2 + i.
inline double& R(double* F, int64_t i, int64_t j) { return F[j * (j + 1) / 2 + i]; }

// Rows i and i+1 of R rotated by (c, s) over the columns from j0 to nf-1.
void rotateRows(double* F, int32_t nf, int32_t i, int32_t j0, double c, double s) {
  for (int32_t j = j0; j < nf; ++j) {
    double& a = R(F, i, j);
    double& b = R(F, i + 1, j);
    const double u = a, v = b;
    a = c * u + s * v;
    b = c * v - s * u;
  }
}

}  // namespace

void znlpcholrot(NlpState* st, double* F, double* z, const double* w, double* work) {
  const int32_t nf = st->n - st->activeCount1 - st->activeCount2;
  if (nf <= 0) return;
  int32_t k = nf - 1;
  while (k >= 0 && z[k] == 0.0) --k;
  for (int32_t i = 0; i < nf; ++i) work[i] = 0.0;

  // z is rotated onto e0; R becomes upper Hessenberg, its subdiagonal
  // element (i+1, i) kept in work[i+1].
  for (int32_t i = k - 1; i >= 0; --i) {
    double c, s;
    zgivens(&z[i], &z[i + 1], &c, &s);
    double& d = R(F, i, i);
    work[i + 1] = -s * d;
    d = c * d;
    rotateRows(F, nf, i, i + 1, c, s);
  }
  // The rank-one term lands in row 0 alone.
  if (k >= 0) {
    for (int32_t j = 0; j < nf; ++j) R(F, 0, j) += z[0] * w[j];
  }
  // Back to upper triangular.
  for (int32_t i = 0; i < k; ++i) {
    double c, s;
    zgivens(&R(F, i, i), &work[i + 1], &c, &s);
    rotateRows(F, nf, i, i + 1, c, s);
  }
}
