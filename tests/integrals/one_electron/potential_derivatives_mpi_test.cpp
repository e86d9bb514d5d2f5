// Potential-integral derivatives on any process count: the gradient equals
// a serial evaluation on the master over every atom block with the same
// kernels (so 1, 2, 3 and 4 processes agree to rounding), and the Hessian,
// the derivative matrices and the shielding trace match their serial
// references (differences of the collective gradient and attraction
// matrices, the per-centre matrices).
#include "integrals/one_electron/potential_derivatives.hpp"

#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace potential_derivatives_mpi_test {
namespace {

using test::PotentialSystem;

// Serial gradient of tr(D V) on this process alone.
std::vector<double> serial_gradient(const PotentialSystem& s, const std::vector<double>& D) {
  const basis_rec* basis = s.basis;
  const int n = basis->nf;
  const int* first = basis->atom_first;
  std::vector<double> g(9, 0.0), blk;
  for (int d = 0; d < 3; ++d)
    for (int c = 0; c <= d; ++c) {
      const int nfc = first[c + 1] - first[c], nfd = first[d + 1] - first[d];
      blk.assign(static_cast<std::size_t>(nfc) * nfd, 0.0);
      mat_block_copy(const_cast<double*>(D.data()), blk.data(), n, n, 0, first[c], first[d], nfc,
                     nfd, 1);
      if (c != d)
        for (double& v : blk) v *= 2.0;
      prim_pair_rec* pairs = nullptr;
      int np = 0;
      const double* A = basis->coords + 3 * c;
      const double* B = basis->coords + 3 * d;
      gint_pairs_by_exponent(&pairs, &np, A, B, basis->sets[c], basis->sets[d], 0.0, 1, 6, 0,
                             c - d);
      if (np == 0) continue;
      gint_prim_2c_grad(pairs, nullptr, A, B, basis->sets[c], basis->sets[d], blk.data(), np, 1, 0);
      for (int e = 0; e < 3; ++e) {
        double v[6];
        int1e_potential_grad_kernel(v, s.mol->coords + 3 * e, pairs, np, 6, s.mol->nuc_exponent[e],
                                    -s.mol->charge[e]);
        for (int i = 0; i < 3; ++i) {
          g[3 * c + i] += v[i];
          g[3 * d + i] += v[3 + i];
          g[3 * e + i] -= v[i] + v[3 + i];
        }
      }
      mem(pairs, 0, -1);
    }
  return g;
}

TEST(PotentialDerivativesMpi, ResultsIndependentOfProcessCount) {
  PotentialSystem s(true);
  const int n = s.basis->nf;
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  const auto D = test::random_symmetric(n, 13);

  std::vector<double> g(9, 0.0), gop(9, 0.0);
  int1e_potential_grad_nr(g.data(), gop.data(), D.data(), s.basis, s.mol, 0.0);
  if (run_state.master) {
    const auto ref = serial_gradient(s, D);
    double scale = 0.0;
    for (double v : ref) scale = std::max(scale, std::fabs(v));
    for (int x = 0; x < 9; ++x) EXPECT_NEAR(g[x], ref[x], 1e-13 * scale) << x;
  }

  // Hessian row of coordinate 4 against differences of the gradient.
  std::vector<double> H(45, 0.0);
  int1e_potential_hess(H.data(), D.data(), s.basis, s.mol, 0.0);
  const double h = 1e-4;
  std::vector<double> gd[4];
  const double steps[4] = {h, -h, 2 * h, -2 * h};
  const double keep = s.mol->coords[4];
  for (int k = 0; k < 4; ++k) {
    s.mol->coords[4] = keep + steps[k];
    gd[k].assign(9, 0.0);
    std::vector<double> op(9, 0.0);
    int1e_potential_grad_nr(gd[k].data(), op.data(), D.data(), s.basis, s.mol, 0.0);
  }
  s.mol->coords[4] = keep;
  if (run_state.master)
    for (int x = 0; x < 9; ++x) {
      const double fd = (8 * (gd[0][x] - gd[1][x]) - (gd[2][x] - gd[3][x])) / (12 * h);
      EXPECT_NEAR(H[test::pk(x, 4)], fd, 1e-7 * (1.0 + std::fabs(fd)));
    }

  // Derivative matrices of every atom, coordinate 7, against differences of V.
  std::vector<double> dV(9 * U, 0.0);
  int1e_potential_deriv1(dV.data(), s.basis, s.mol, 0, 3, 0.0);
  std::vector<double> V[4];
  const double keep7 = s.mol->coords[7];
  for (int k = 0; k < 4; ++k) {
    s.mol->coords[7] = keep7 + steps[k];
    V[k].assign(U, 0.0);
    int1e_nuclear_attraction(V[k].data(), s.basis, s.mol, 0.0);
  }
  s.mol->coords[7] = keep7;
  if (run_state.master)
    for (std::size_t e = 0; e < U; ++e) {
      const double fd = (8 * (V[0][e] - V[1][e]) - (V[2][e] - V[3][e])) / (12 * h);
      EXPECT_NEAR(dV[7 * U + e], fd, 1e-8 * (1.0 + std::fabs(fd)));
    }

  // Diamagnetic trace of two centres against the tensor matrices.
  const std::vector<double> pos = {0.3, 0.2, -0.1, 1.1, -0.5, 0.4};
  const std::vector<double> expo = {0.0, 1.5};
  std::vector<double> dia(18, 0.0), T(18 * U, 0.0);
  int1e_nmr_diamagnetic_trace(D.data(), dia.data(), s.basis, pos.data(), expo.data(), 2, 0.0);
  int1e_potential_tensor_per_centre(T.data(), s.basis, pos.data(), expo.data(), 2, 0.0);
  if (run_state.master)
    for (int r = 0; r < 18; ++r) {
      double t = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          t += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * T[r * U + test::pk(i, j)];
      EXPECT_NEAR(dia[r], t, 1e-12 * (1.0 + std::fabs(t)));
    }
}

} // namespace
}  // namespace potential_derivatives_mpi_test
} // namespace talvero
