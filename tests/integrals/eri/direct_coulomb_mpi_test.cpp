// Direct Coulomb drivers on any process count: the matrix equals J[D] of
// the stored integrals, the gradient and one derivative matrix equal
// central differences of the collective matrix, and one Hessian column
// those of the collective gradient.
#include "integrals/eri/direct_coulomb.hpp"

#include "../estimate_test_support.hpp"
#include "eri_gradient_test_support.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace direct_coulomb_mpi_test {
namespace {

// Each process makes the same driver calls in the same order, while record access through
// rec_write and rec_read and all comparisons stay on the master. The matrix is first checked
// against the stored build. One coordinate is then displaced in four steps to difference the
// matrix and the energy, and later displaced again to difference the gradient. The coordinate is
// restored after each round, because the analytic derivatives belong to the starting geometry.
TEST(DirectCoulombMpi, DriversAgreeWithReferencesOnAnyProcessCount) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5, 0.6, 1.0, -1.1});
  const basis_rec* basis = tb.basis;
  const int N = basis->nf;
  const std::size_t U = static_cast<std::size_t>(N) * (N + 1) / 2;
  const double thr = 1e-14;
  const auto D = test::random_symmetric(N, 17);
  // Reads the geometry anew on each call, so changing tb.coords between calls yields the matrix at
  // the displaced position with D held fixed.
  const auto J_of = [&] {
    std::vector<double> J(U, 0.0);
    gint_coulomb_4c_matrix(J.data(), D.data(), basis, 1, thr);
    return J;
  };
  const auto J = J_of();
  test::store_eri_record(test::EriKind::lblock, rec::test::V, basis, thr);
  if (run_state.master) rec_write(rec::D, 0, D.data(), 8 * static_cast<std::int64_t>(U));
  int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::test::V, N);
  if (run_state.master) {
    std::vector<double> ref(U);
    rec_read(rec::test::J, 0, ref.data(), 8 * static_cast<std::int64_t>(U));
    double scale = 0.0;
    for (double v : ref) scale = std::max(scale, std::fabs(v));
    // The stored build writes twice J[D], hence the factor 0.5.
    for (std::size_t e = 0; e < U; ++e) EXPECT_NEAR(J[e], 0.5 * ref[e], 1e-11 * scale);
  }

  // dJ holds one packed matrix of U elements per coordinate, so element e of coordinate X sits at
  // X * U + e.
  std::vector<double> g(3 * basis->natom, 0.0), dJ(3 * basis->natom * U, 0.0);
  gint_coulomb_4c_gradient(g.data(), D.data(), basis, thr);
  gint_coulomb_4c_matrix_deriv(dJ.data(), D.data(), basis, thr);
  // Coordinate 10 = 3 * 3 + 1 is the y coordinate of atom 3, the last of the four atoms.
  const int X = 10;
  const double keep = tb.coords[X], h = 1e-4;
  const double steps[4] = {h, -h, 2 * h, -2 * h};
  std::vector<double> Js[4];
  double E[4];
  // The displaced builds are collective and must run on every process, so this loop stays outside
  // the master branch.
  for (int k = 0; k < 4; ++k) {
    tb.coords[X] = keep + steps[k];
    Js[k] = J_of();
    // E is half the trace of D J. An off-diagonal element of the packed triangle stands for two
    // equal terms and gets weight 1, a diagonal one 0.5.
    E[k] = 0.0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j)
        E[k] += (i == j ? 0.5 : 1.0) * D[test::pk(i, j)] * Js[k][test::pk(i, j)];
  }
  tb.coords[X] = keep;
  if (run_state.master) {
    double scale = 0.0;
    for (double v : g) scale = std::max(scale, std::fabs(v));
    // For a linear function of slope s the numerator is 8 * 2hs - 4hs = 12hs, so the quotient is
    // s. The combination also cancels the cubic error term.
    EXPECT_NEAR(g[X], (8 * (E[0] - E[1]) - (E[2] - E[3])) / (12 * h), 1e-8 * scale);
    // Shifting all atoms together leaves the energy unchanged, so the gradient sums to zero over
    // the atoms in each direction.
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t x = 0; x < g.size(); ++x) sum[x % 3] += g[x];
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-11 * scale);
    for (std::size_t e = 0; e < U; ++e) {
      const double fd = (8 * (Js[0][e] - Js[1][e]) - (Js[2][e] - Js[3][e])) / (12 * h);
      EXPECT_NEAR(dJ[X * U + e], fd, 1e-8 * (1.0 + std::fabs(fd)));
    }
  }

  // One Hessian column against central differences of the collective
  // gradient.
  const int n3 = 3 * basis->natom;
  std::vector<double> H(static_cast<std::size_t>(n3) * (n3 + 1) / 2, 0.0);
  gint_coulomb_4c_hessian(H.data(), D.data(), basis, thr);
  std::vector<double> gs[4];
  for (int k = 0; k < 4; ++k) {
    tb.coords[X] = keep + steps[k];
    gs[k].assign(n3, 0.0);
    gint_coulomb_4c_gradient(gs[k].data(), D.data(), basis, thr);
  }
  tb.coords[X] = keep;
  if (run_state.master) {
    double scale = 0.0;
    for (double v : H) scale = std::max(scale, std::fabs(v));
    // The tolerance below is relative to scale, so a vanishing Hessian must not pass unnoticed.
    ASSERT_GT(scale, 1e-3);
    for (int Y = 0; Y < n3; ++Y) {
      const double fd = (8 * (gs[0][Y] - gs[1][Y]) - (gs[2][Y] - gs[3][Y])) / (12 * h);
      // Only the lower triangle is stored: Y = 3 reads row 10, column 3, while Y = 11 reads row
      // 11, column 10.
      EXPECT_NEAR(H[Y >= X ? test::pk(Y, X) : test::pk(X, Y)], fd, 1e-9 * scale) << Y;
    }
  }
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace direct_coulomb_mpi_test
} // namespace talvero
