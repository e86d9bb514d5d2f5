// Spin-orbital CCSD: the derivative of the residual against central
// differences of the residual along a random step; and, for two electrons,
// the CCSD energy is the lowest eigenvalue of the determinant Hamiltonian
// (the determinant oracle of the CI tests), from a reference that is not the
// Hartree-Fock one, so the singles and the Fock off-diagonal terms count.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "ci_reference.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero::so_ccsd_tests {
namespace so_ccsd_test {
namespace {

using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

// Drawn doubles take the general path, exactly antisymmetric ones the one
// that gathers the ring products by their doubles operand (and takes the
// pair ladders when the caller forms them).
TEST(SpinOrbitalCcsd, DerivativeIsTheDifferenceQuotientOfTheResidual) {
  test::init_runtime(32, 32);
  const so_dims d{3, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 91, 0.1);
  const Tensor T1 = test::cc::scaled(0.1, test::cc::random_tensor({4, 3}, 92));
  const Tensor X1 = test::cc::random_tensor({4, 3}, 94);
  const so_blocks_view b = test::so::blocks_view(s);
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exactly antisymmetric doubles" : "drawn doubles");
    Tensor T2 = test::so::random_doubles(d, 93, 0.3), X2 = test::so::random_doubles(d, 95, 1.0);
    if (exact) {
      T2 = test::so::exactly_antisymmetric(T2);
      X2 = test::so::exactly_antisymmetric(X2);
    }
    ASSERT_EQ(so_exactly_antisymmetric(X2.v.data(), d), exact);
    auto residual = [&](double h, Tensor& R1, Tensor& R2) {
      const Tensor A = lin(1.0, T1, h, X1), B = lin(1.0, T2, h, X2);
      double E = 0.0;
      so_ccsd_residual(&E, R1.v.data(), R2.v.data(), A.v.data(), B.v.data(), b, d);
      return E;
    };
    const double h = 1e-4;
    Tensor P1({4, 3}), P2({4, 4, 3, 3}), M1({4, 3}), M2({4, 4, 3, 3}), Y1({4, 3}),
        Y2({4, 4, 3, 3});
    residual(h, P1, P2);
    residual(-h, M1, M2);
    so_ccsd_residual_derivative(Y1.v.data(), Y2.v.data(), T1.v.data(), T2.v.data(),
                                X1.v.data(), X2.v.data(), b, d);
    const Tensor D1 = lin(0.5 / h, P1, -0.5 / h, M1), D2 = lin(0.5 / h, P2, -0.5 / h, M2);
    EXPECT_LT(max_abs_diff(Y1, D1), 1e-7 * max_abs(D1));
    EXPECT_LT(max_abs_diff(Y2, D2), 1e-7 * max_abs(D2));
    EXPECT_GT(max_abs(Y1), 0.0);
    // With the pair ladders formed once by the caller.
    const so_ladder_pairs ladder(b.Roooo, b.Rvvvv, d);
    Tensor L1({4, 3}), L2({4, 4, 3, 3});
    so_ccsd_residual_derivative(L1.v.data(), L2.v.data(), T1.v.data(), T2.v.data(), X1.v.data(),
                                X2.v.data(), b, &ladder, d);
    EXPECT_LT(max_abs_diff(L1, Y1), 1e-13 * max_abs(Y1));
    EXPECT_LT(max_abs_diff(L2, Y2), 1e-13 * max_abs(Y2));
  }
}

// With the spins of the spin orbitals known (three alpha of four occupied,
// two of five virtual) and arrays that conserve spin, the products run over
// the nonzero spin blocks only: the residual, its derivative (with the pair
// ladders and vvvo pairs) and the left-vector bilinear terms are those of
// the full products up to rounding, and conserve spin exactly. Arrays that do
// not conserve spin take the full products: the same bits as with the spins
// unknown.
TEST(SpinOrbitalCcsd, SpinBlockedProductsAreTheFullProducts) {
  test::init_runtime(32, 32);
  const so_dims d{4, 5}, ds{4, 5, 3, 2};
  const int noa = ds.noa, nva = ds.nva;
  const test::so::System drawn = test::so::random_system(d.no, d.nv, 96, 0.1);
  const test::so::System conserving = test::so::spin_conserving(drawn, noa, nva);
  struct Amplitudes {
    Tensor T1, X1, T2, X2, Z2;
  };
  auto amplitudes = [&](bool conserve) {
    auto singles = [&](unsigned seed, double scale) {
      const Tensor t = test::cc::scaled(scale, test::cc::random_tensor({d.nv, d.no}, seed));
      return conserve ? test::so::spin_conserving(t, "vo", noa, nva) : t;
    };
    auto doubles = [&](unsigned seed, double scale) {
      const Tensor t = test::so::exactly_antisymmetric(test::so::random_doubles(d, seed, scale));
      return conserve ? test::so::spin_conserving(t, "vvoo", noa, nva) : t;
    };
    return Amplitudes{singles(97, 0.1), singles(98, 1.0), doubles(100, 0.3), doubles(101, 1.0),
                      doubles(102, 1.0)};
  };
  const Tensor G0 =
      test::so::spin_conserving(test::cc::random_tensor({d.nv, d.no}, 99), "vo", noa, nva);
  struct Out {
    double E = 0.0;
    Tensor R1, R2, Y1, Y2, G1, G2;
  };
  auto run = [&](const test::so::System& s, const Amplitudes& a, so_dims dd) {
    const so_blocks_view b = test::so::blocks_view(s);
    Out o{0.0, Tensor({5, 4}), Tensor({5, 5, 4, 4}), Tensor({5, 4}), Tensor({5, 5, 4, 4}), G0,
          Tensor({5, 5, 4, 4})};
    so_ccsd_residual(&o.E, o.R1.v.data(), o.R2.v.data(), a.T1.v.data(), a.T2.v.data(), b, dd);
    const so_ladder_pairs ladder(b.Roooo, b.Rvvvv, dd);
    const so_vvvo_pairs vvvo(b.Rvvvo, dd);
    so_ccsd_residual_derivative(o.Y1.v.data(), o.Y2.v.data(), a.T1.v.data(), a.T2.v.data(),
                                a.X1.v.data(), a.X2.v.data(), b, &ladder, &vvvo, dd);
    so_sd_bilinear_terms_full(o.G1.v.data(), o.G2.v.data(), a.T1.v.data(), a.T2.v.data(),
                              a.Z2.v.data(), b.Fvo, b.Rvooo, b.Rvvvo, -0.7, dd);
    return o;
  };
  const Amplitudes conserved = amplitudes(true), drawn_amplitudes = amplitudes(false);
  const Out full = run(conserving, conserved, d), blocked = run(conserving, conserved, ds);
  EXPECT_NEAR(blocked.E, full.E, 1e-14 * std::abs(full.E));
  const std::pair<const Tensor*, const Tensor*> outputs[] = {
      {&blocked.R1, &full.R1}, {&blocked.R2, &full.R2}, {&blocked.Y1, &full.Y1},
      {&blocked.Y2, &full.Y2}, {&blocked.G1, &full.G1}, {&blocked.G2, &full.G2}};
  for (const auto& [got, want] : outputs) {
    EXPECT_GT(max_abs(*want), 1e-2);
    EXPECT_LT(max_abs_diff(*got, *want), 1e-13 * max_abs(*want));
    const char* kinds = got->dims.size() == 2 ? "vo" : "vvoo";
    EXPECT_EQ(test::so::spin_conserving(*got, kinds, noa, nva).v, got->v);
  }
  const Out general = run(drawn, drawn_amplitudes, d), fallback = run(drawn, drawn_amplitudes, ds);
  EXPECT_EQ(fallback.E, general.E);
  EXPECT_EQ(fallback.R2.v, general.R2.v);
  EXPECT_EQ(fallback.Y2.v, general.Y2.v);
  EXPECT_EQ(fallback.G1.v, general.G1.v);
  EXPECT_EQ(fallback.G2.v, general.G2.v);
}

// The residual with the singles written out power by power equals the one
// through effective doubles, at random amplitudes of a random system with
// off-diagonal Fock elements; the terms of fourth order in the amplitudes
// need four occupied and four virtual orbitals.
TEST(SpinOrbitalCcsd, ResidualByPowersEqualsTheEffectiveDoublesResidual) {
  test::init_runtime(32, 32);
  for (const so_dims d : {so_dims{2, 3}, so_dims{4, 4}}) {
    const test::so::System s = test::so::random_system(d.no, d.nv, 101, 0.2, 0.5);
    const Tensor T1 = test::cc::scaled(0.3, test::cc::random_tensor({d.nv, d.no}, 102));
    const Tensor T2 = test::so::random_doubles(d, 103, 0.5);
    const so_blocks_view b = test::so::blocks_view(s);
    Tensor R1({d.nv, d.no}), R2({d.nv, d.nv, d.no, d.no});
    Tensor P1 = test::cc::garbage({d.nv, d.no}), P2 = test::cc::garbage({d.nv, d.nv, d.no, d.no});
    double E = 0.0, Ep = 0.0;
    so_ccsd_residual(&E, R1.v.data(), R2.v.data(), T1.v.data(), T2.v.data(), b, d);
    so_ccsd_residual_by_powers(&Ep, P1.v.data(), P2.v.data(), T1.v.data(), T2.v.data(), b, d);
    EXPECT_NEAR(Ep, E, 1e-12) << d.no << " " << d.nv;
    EXPECT_LT(max_abs_diff(P1, R1), 1e-12) << d.no << " " << d.nv;
    EXPECT_LT(max_abs_diff(P2, R2), 1e-12) << d.no << " " << d.nv;
    EXPECT_GT(max_abs(R2), 1e-2);
  }
}

TEST(SpinOrbitalCcsd, TwoElectronsGiveTheLowestDeterminantEigenvalue) {
  test::init_runtime(32, 32);
  for (const int n : {3, 4}) {
    SCOPED_TRACE(n);
    // Weaker interactions and a gap above orbital 0 keep the amplitudes
    // small; the Hamiltonian is still a general one.
    test::ActiveIntegrals I = test::random_active_integrals(n, 100 + unsigned(n));
    for (double& x : I.full) x *= 0.5;
    for (int p = 1; p < n; ++p) I.h1[std::size_t(p * n + p)] += 1.0;
    double e_ref = 0.0;
    const test::so::System s = test::so::two_electron_system(I, &e_ref);
    EXPECT_GT(max_abs(s.Fvo), 1e-3); // not a Hartree-Fock reference
    const test::DeterminantBasis basis = test::determinant_basis(1, 1, n);
    const std::vector<double> H = test::reference_hamiltonian(I, basis);
    const int F = int(basis.bits.size());
    std::vector<double> packed, V(H.size()), w(static_cast<std::size_t>(F));
    for (int i = 0; i < F; ++i)
      for (int j = 0; j <= i; ++j) packed.push_back(H[std::size_t(i * F + j)]);
    eig_sym(packed.data(), V.data(), w.data(), F);
    const double lowest = *std::min_element(w.begin(), w.end());

    const so_record_set r = so_default_records();
    so_create_records(r, s.d);
    test::so::write_blocks(s, r);
    double e = 0.0;
    so_call c;
    c.records = r;
    c.energy = &e;
    c.dims = s.d;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    so_ccsd_run(c);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(e_ref + e, lowest, 1e-9) << out;
    // The amplitudes are written.
    std::vector<double> T1(std::size_t(s.d.vo()));
    rec_read_as(r.Tvo, T1.data(), s.d.vo());
    EXPECT_GT(*std::max_element(T1.begin(), T1.end(),
                                [](double a, double b) { return std::abs(a) < std::abs(b); }),
              0.0);
    so_free_records(r);
  }
}

} // namespace
}  // namespace so_ccsd_test
} // namespace talvero::so_ccsd_tests

namespace talvero::so_ccsd_tests {
namespace so_ccsd_test {
namespace {

// CCSD with its left vectors and densities over the model system's records;
// the energy, and the printed output.
double run_ccsd(const test::so::System& s, bool response, std::string* out = nullptr) {
  const so_record_set r = so_default_records();
  if (!rec_exists(r.Foo)) so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double e = 0.0;
  so_call c;
  c.records = r;
  c.energy = &e;
  c.dims = s.d;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  so_ccsd_run(c);
  if (response) so_ccsd_response_run(c);
  const std::string text = testing::internal::GetCapturedStdout();
  if (out) *out = text;
  return e;
}

std::vector<double> read(record_name<double> name, std::int64_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  rec_read_as(name, v.data(), n);
  return v;
}

// The densities are the derivatives of the CCSD energy: central differences
// in a diagonal occupied Fock element, one vo Fock element and one set of
// four symmetry-related vvoo integrals; and " HD=" is the energy.
TEST(SpinOrbitalCcsd, DensitiesAreEnergyDerivatives) {
  test::init_runtime(32, 32);
  const so_dims d{4, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 97, 0.05, 0.4);
  std::string out;
  const double E = run_ccsd(s, true, &out);
  const so_record_set r = so_default_records();
  const std::vector<double> Doo = read(r.Doo, d.oo()), Dvo = read(r.Dvo, d.vo());
  const std::vector<double> Pvvoo = read(r.Pvvoo, d.vvoo());
  const double HD = std::stod(out.substr(out.find(" HD=") + 4));
  EXPECT_NEAR(HD, E, 1e-11) << out;
  const double h = 1e-4;
  auto central = [&](auto change) {
    test::so::System p = s, m = s;
    change(p, h);
    change(m, -h);
    return (run_ccsd(p, false) - run_ccsd(m, false)) / (2 * h);
  };
  EXPECT_NEAR(central([](test::so::System& x, double t) { x.Foo(0, 0) += t; }), Doo[0], 1e-8);
  EXPECT_NEAR(central([](test::so::System& x, double t) { x.Fvo(2, 1) += t; }), Dvo[2 + 4 * 1],
              1e-8);
  const double dE = central([](test::so::System& x, double t) {
    x.Rvvoo(0, 2, 1, 3) += t;
    x.Rvvoo(2, 0, 3, 1) += t;
    x.Rvvoo(2, 0, 1, 3) -= t;
    x.Rvvoo(0, 2, 3, 1) -= t;
  });
  EXPECT_NEAR(dE, 4 * Pvvoo[std::size_t(0 + 4 * (2 + 4 * (1 + 4 * 3)))], 1e-8);
  EXPECT_NE(Doo[0], 0.0);
  EXPECT_NE(Dvo[2 + 4 * 1], 0.0);
  so_free_records(r);
}

} // namespace
}  // namespace so_ccsd_test
} // namespace talvero::so_ccsd_tests
