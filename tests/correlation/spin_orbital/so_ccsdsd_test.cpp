// Spin-orbital CCSD excited states: the stored-triples and the factored
// routes give the same ground projections and the same excited products at
// random amplitudes and vectors; the factored ground projections are the
// CCSD residual plus the unlinked energy term; for two electrons the ground
// and excited energies of both drivers are eigenvalues of the determinant
// Hamiltonian (the determinant oracle of the CI tests).
#include "correlation/spin_orbital/so_ccsdsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero::so_ccsdsd_tests {
namespace so_ccsdsd_test {
namespace {

using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalCcsdsd, RoutesGiveTheSameProjectionsAndProducts) {
  test::init_runtime(64, 16);
  for (const so_dims d : {so_dims{3, 4}, so_dims{4, 4}}) {
    SCOPED_TRACE(d.no);
    const test::so::System s = test::so::random_system(d.no, d.nv, 181 + unsigned(d.no), 0.1);
    const so_blocks_view b = test::so::blocks_view(s);
    const Tensor T1 = test::cc::scaled(0.2, test::cc::random_tensor({d.nv, d.no}, 182));
    const Tensor t2 = test::so::random_doubles(d, 183, 0.3);
    const Tensor T2 = lin(1.0, t2, 1.0, test::so::pair_product(T1, d));
    const Tensor X1 = test::cc::random_tensor({d.nv, d.no}, 184);
    const Tensor X2 = test::so::random_doubles(d, 185, 1.0);
    const std::int64_t K = d.vo(), M = d.vvoo();
    Tensor R1({d.nv, d.no}), R2({d.nv, d.nv, d.no, d.no}), U1(R1.dims), U2(R2.dims);
    Tensor C1(R1.dims), C2(R2.dims);
    Tensor H1(R1.dims), H2(R2.dims), Y1(R1.dims), Y2(R2.dims);
    Tensor G1(R1.dims), G2(R2.dims), Z1(R1.dims), Z2(R2.dims);
    double E = 0.0, E8 = 0.0, e = 0.0;
    {
      MemDoubles S(M), Z(M), W(M), U3(K * K * K), U4(M * M);
      so_ccsdsd_ground_residual(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b,
                                S.data(), d);
      so_ccsd_n8_residual(&E8, U1.v.data(), U2.v.data(), T1.v.data(), T2.v.data(), b,
                          {S.data(), U3.data(), U4.data()}, d);
      so_ccsdsd_n8_product(H1.v.data(), H2.v.data(), Y1.v.data(), Y2.v.data(), X1.v.data(),
                           X2.v.data(), T1.v.data(), T2.v.data(), b,
                           {Z.data(), W.data(), U3.data(), U4.data()}, d);
    }
    so_ccsdsd_product(G1.v.data(), G2.v.data(), Z1.v.data(), Z2.v.data(), X1.v.data(),
                      X2.v.data(), T1.v.data(), T2.v.data(), b, d);
    // The CCSD residual of the exponential form at (T1, t2), plus e T.
    so_ccsd_residual(&e, C1.v.data(), C2.v.data(), T1.v.data(), t2.v.data(), b, d);
    const Tensor S1 = lin(1.0, C1, e, T1), S2 = lin(1.0, C2, e, T2);
    EXPECT_LT(max_abs_diff(R1, S1), 1e-12 * max_abs(S1));
    EXPECT_LT(max_abs_diff(R2, S2), 1e-12 * max_abs(S2));
    EXPECT_LT(max_abs_diff(U1, R1), 1e-12 * max_abs(R1));
    EXPECT_LT(max_abs_diff(U2, R2), 1e-12 * max_abs(R2));
    EXPECT_NEAR(E, E8, 1e-12 * std::abs(E));
    // The products are linear in X and do not depend on the route.
    EXPECT_LT(max_abs_diff(Y2, Z2), 1e-14);
    EXPECT_LT(max_abs_diff(G1, H1), 1e-10 * max_abs(H1));
    EXPECT_LT(max_abs_diff(G2, H2), 1e-10 * max_abs(H2));
    EXPECT_GT(max_abs(H2), 1e-3);
  }
}

// The excited product is the derivative of the ground projections: for a
// step h X added to the amplitudes (the doubles of the coefficient form
// moving by h X2 + h X1^T1 + h^2/2 X1^X1), the change of (Fvo, V) + the
// projections at first order in h is the product. A central difference
// checks it.
TEST(SpinOrbitalCcsdsd, ProductIsTheDerivativeOfTheGroundProjections) {
  test::init_runtime(32, 16);
  const so_dims d{3, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 191, 0.1);
  const so_blocks_view b = test::so::blocks_view(s);
  const Tensor T1 = test::cc::scaled(0.2, test::cc::random_tensor({d.nv, d.no}, 192));
  const Tensor T2 =
      lin(1.0, test::so::random_doubles(d, 193, 0.3), 1.0, test::so::pair_product(T1, d));
  const Tensor X1 = test::cc::random_tensor({d.nv, d.no}, 194);
  const Tensor X2 = test::so::random_doubles(d, 195, 1.0);
  const std::int64_t M = d.vvoo();
  auto projections = [&](double h, Tensor& P1, Tensor& P2) {
    const Tensor A1 = lin(1.0, T1, h, X1);
    // Coefficients of exp(T + h X): c2 = t2 + h x2 + 1/2 (T1 + h X1)^(T1 + h X1).
    const Tensor A2 = lin(1.0, lin(1.0, T2, h, X2),
                          1.0, lin(1.0, test::so::pair_product(A1, d), -1.0, test::so::pair_product(T1, d)));
    MemDoubles S(M);
    double E = 0.0;
    so_ccsdsd_ground_residual(&E, P1.v.data(), P2.v.data(), A1.v.data(), A2.v.data(), b,
                              S.data(), d);
  };
  Tensor P1({d.nv, d.no}), P2({d.nv, d.nv, d.no, d.no}), Q1(P1.dims), Q2(P2.dims);
  const double h = 1e-4;
  projections(h, P1, P2);
  projections(-h, Q1, Q2);
  const Tensor D1 = lin(0.5 / h, P1, -0.5 / h, Q1), D2 = lin(0.5 / h, P2, -0.5 / h, Q2);
  Tensor H1(P1.dims), H2(P2.dims), Y1(P1.dims), Y2(P2.dims);
  so_ccsdsd_product(H1.v.data(), H2.v.data(), Y1.v.data(), Y2.v.data(), X1.v.data(),
                    X2.v.data(), T1.v.data(), T2.v.data(), b, d);
  EXPECT_LT(max_abs_diff(H1, D1), 1e-7 * max_abs(D1));
  EXPECT_LT(max_abs_diff(H2, D2), 1e-7 * max_abs(D2));
}

TEST(SpinOrbitalCcsdsd, TwoElectronStatesAreDeterminantEigenvalues) {
  test::init_runtime(32, 32);
  const int n = 3;
  test::ActiveIntegrals I = test::random_active_integrals(n, 201);
  for (double& x : I.full) x *= 0.5;
  for (int p = 1; p < n; ++p) I.h1[std::size_t(p * n + p)] += 1.0;
  double e_ref = 0.0;
  const test::so::System s = test::so::two_electron_system(I, &e_ref);
  const test::DeterminantBasis basis = test::determinant_basis(1, 1, n);
  const std::vector<double> H = test::reference_hamiltonian(I, basis);
  const int F = int(basis.bits.size());
  std::vector<double> packed, V(H.size()), w(static_cast<std::size_t>(F));
  for (int i = 0; i < F; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(H[std::size_t(i * F + j)]);
  eig_sym(packed.data(), V.data(), w.data(), F);
  std::sort(w.begin(), w.end());
  auto nearest = [&](double e) {
    double best = 1e300;
    for (double x : w) best = std::min(best, std::abs(x - e));
    return best;
  };

  const so_record_set r = so_default_records();
  so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  so_call c;
  c.records = r;
  c.dims = s.d;
  c.NE = 9; // every CIS start: triplet components and singlets
  so_ccsdsd_settings tight;
  tight.ground_threshold = 1e-11;
  tight.state_threshold = 1e-10;
  tight.state_passes = 200;
  for (const bool stored_triples : {false, true}) {
    SCOPED_TRACE(stored_triples);
    std::vector<double> E(9);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    so_ccsdsd_solve(c, stored_triples, tight, E.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("not converged"), std::string::npos) << out;
    EXPECT_NEAR(e_ref + E[0], w[0], 1e-9) << out;
    // The lowest excited state comes first; the singlets, which share the
    // ground state's symmetry, are roots as well as the triplets.
    EXPECT_NEAR(e_ref + E[1], w[1], 1e-9) << out;
    for (int k = 1; k < 9; ++k) EXPECT_LT(nearest(e_ref + E[std::size_t(k)]), 1e-9) << k << out;
  }
  so_free_records(r);
}

} // namespace
}  // namespace so_ccsdsd_test
} // namespace talvero::so_ccsdsd_tests
