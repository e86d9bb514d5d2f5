// Orthonormal rigid-body vectors of a point set with their derivatives along
// coordinate directions: U = F R with R the rotation generators about the
// centroid and F the inverse Cholesky factor of R R^T; the derivatives
// follow by the product rule from those of R and F.
#include "geometry/coordinates/rigid_frame.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "molecule/point_sets.hpp"
#include "numeric/linear_algebra/inverse_cholesky3.hpp"

namespace talvero {
namespace {

using Vec = std::vector<double>;

// Rotation generators as three rows of n doubles (the centroid of p removed).
Vec generators_rigid_frame(const double* p, int N) {
  const int n = 3 * N;
  Vec cols(3 * static_cast<std::size_t>(n));
  mol_rotation_generators(cols.data(), p, N);
  return cols; // column k at k n: already row-major rows of n
}

// Packed 3 x 3 of A B^T + B A^T (A, B three rows of n).
void sym_product(const Vec& A, const Vec& B, int n, double* out, bool add = false) {
  int ij = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j, ++ij) {
      double s = 0.0;
      for (int p = 0; p < n; ++p)
        s += A[static_cast<std::size_t>(i) * n + p] * B[static_cast<std::size_t>(j) * n + p] +
             B[static_cast<std::size_t>(i) * n + p] * A[static_cast<std::size_t>(j) * n + p];
      out[ij] = add ? out[ij] + s : s;
    }
}

// out (three rows of n) += F A (F 3 x 3 row-major).
void add_times(double* out, const double* F, const Vec& A, int n) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double f = F[3 * r + c];
      if (f == 0.0)
        continue;
      for (int p = 0; p < n; ++p)
        out[static_cast<std::size_t>(r) * n + p] += f * A[static_cast<std::size_t>(c) * n + p];
    }
}

} // namespace

void path_rigid_frame(double x, double* T, double* R, double* dR, double* d2R, const double* coords,
                      const double* dX, const double* d2X, int N, int count) {
  const int n = 3 * N;
  const std::size_t block = 3 * static_cast<std::size_t>(n);
  const Vec R0 = generators_rigid_frame(coords, N);
  double M[6];
  sym_product(R0, R0, n, M);
  for (double& m : M)
    m *= 0.5;
  const double threshold = x * x;
  std::vector<Vec> Ri(count);
  for (int i = 0; i < count; ++i)
    Ri[i] = generators_rigid_frame(dX + static_cast<std::size_t>(i) * n, N);
  double F[9], dF1[9], dF2[9], d2F[9];
  if (d2R) {
    for (int j = 0; j < count; ++j)
      for (int k = 0; k <= j; ++k) {
        double dMj[6], dMk[6], d2M[6];
        sym_product(R0, Ri[j], n, dMj);
        sym_product(R0, Ri[k], n, dMk);
        const std::size_t pair = static_cast<std::size_t>(j) * (j + 1) / 2 + k;
        Vec Rjk = d2X ? generators_rigid_frame(d2X + pair * n, N) : Vec(block, 0.0);
        sym_product(Ri[k], Ri[j], n, d2M);
        sym_product(R0, Rjk, n, d2M, true);
        mat_inverse_cholesky3(threshold, F, dF1, dF2, d2F, M, dMk, dMj, d2M);
        double* out = d2R + pair * block;
        std::fill(out, out + block, 0.0);
        add_times(out, F, Rjk, n);
        add_times(out, dF2, Ri[k], n);
        add_times(out, dF1, Ri[j], n);
        add_times(out, d2F, R0, n);
      }
  }
  for (int i = 0; i < count; ++i) {
    double dMi[6];
    sym_product(R0, Ri[i], n, dMi);
    mat_inverse_cholesky3(threshold, F, dF1, nullptr, nullptr, M, dMi, nullptr, nullptr);
    double* out = dR + static_cast<std::size_t>(i) * block;
    std::fill(out, out + block, 0.0);
    add_times(out, F, Ri[i], n);
    add_times(out, dF1, R0, n);
  }
  mat_inverse_cholesky3(threshold, F, nullptr, nullptr, nullptr, M, nullptr, nullptr, nullptr);
  std::fill(R, R + block, 0.0);
  add_times(R, F, R0, n);
  std::fill(T, T + block, 0.0);
  const double t = 1.0 / std::sqrt(static_cast<double>(N));
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < N; ++a)
      T[static_cast<std::size_t>(k) * n + 3 * a + k] = t;
}

} // namespace talvero
