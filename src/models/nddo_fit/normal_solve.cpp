/*
 * Each right-hand side is scaled, projected on the kept eigenvectors and scaled back, all in
 * place; one diagonalisation serves every column.
 */
#include "models/nddo_fit/normal_solve.hpp"

#include "numeric/linear_algebra/jacobi.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

int nddo_fit_normal_solve(std::span<double> G, std::span<double> rhs, int m, int nrhs) {
  if (m < 1) return 0;
  auto pk = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  // Unit diagonal; a zero diagonal (a column that vanishes on every point)
  // keeps scale 1 and is dropped below as a zero eigenvalue.
  std::vector<double> scale(static_cast<std::size_t>(m), 1.0);
  for (int i = 0; i < m; ++i) {
    const double d = G[pk(i, i)];
    if (d > 0) scale[i] = 1.0 / std::sqrt(d);
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) G[pk(i, j)] *= scale[i] * scale[j];
  std::vector<double> V(static_cast<std::size_t>(m) * m), w(static_cast<std::size_t>(m));
  eig_jacobi(G.data(), V.data(), w.data(), m, 0);
  const double wmax = std::max(0.0, *std::max_element(w.begin(), w.end()));
  // If no eigenvalue is positive, wmax and cut are both 0, so every direction is dropped and all
  // solutions come out zero.
  const double cut = nddo_fit_eigen_cutoff * wmax;
  int dropped = 0;
  for (int k = 0; k < m; ++k)
    if (!(w[k] > cut)) ++dropped;
  std::vector<double> b(static_cast<std::size_t>(m)), x(static_cast<std::size_t>(m));
  for (int c = 0; c < nrhs; ++c) {
    double* r = rhs.data() + static_cast<std::size_t>(c) * m;
    for (int i = 0; i < m; ++i) b[i] = r[i] * scale[i];
    std::fill(x.begin(), x.end(), 0.0);
    for (int k = 0; k < m; ++k) {
      // This must stay the same test as in the count above, or the returned number would not match
      // the directions left out.
      if (!(w[k] > cut)) continue;
      const double* v = V.data() + static_cast<std::size_t>(k) * m;
      double p = 0;
      for (int i = 0; i < m; ++i) p += v[i] * b[i];
      p /= w[k];
      for (int i = 0; i < m; ++i) x[i] += p * v[i];
    }
    // The scale is applied a second time because the solve was for x / scale. With m = 1, G = 4
    // and r = 8, scale is 0.5, b and x are 4, and the result is 2.
    for (int i = 0; i < m; ++i) r[i] = x[i] * scale[i];
  }
  return dropped;
}

} // namespace talvero
