// The closed-shell kernels against exact results of the determinant space
// and of spin orbitals: the CISD sigma vector and the CCD residual of a
// random non-canonical reference, the MP2 energy, the (T) and fourth-order
// triples energies against brute-force spin-orbital sums, the densities as
// derivatives of their functionals, the loop, matrix-product and two-step
// forms against each other, and the non-canonical first-order solvers.
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "dense_incore_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Helpers sit in a namespace of their own: test sources are compiled in
// groups, and file-scope names of two sources must not meet.
namespace talvero::incore_kernel_identities_test {
namespace kernel_identities_test {
namespace {

using namespace test::dense_incore;

const std::pair<int, int> kShapes[] = {{1, 2}, {2, 3}, {3, 2}};

Vec amplitudes_t2(int o, int v, unsigned seed, double scale = 0.2) {
  return pair_symmetric(random_array(size_t(o) * o * v * v, seed, scale), o, v);
}

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// The doubles terms linear in T2, from either form.
Vec linear_doubles(const System& s, const Vec& T2, bool gemm) {
  Vec R(T2.size(), 0.0);
  (gemm ? ick_t2_residual_rings_gemm : ick_t2_residual_t2_linear)(
      R.data(), T2.data(), s.Foo.data(), s.Fvv.data(), s.Roooo.data(), s.Rvovo.data(), s.Rvvoo.data(),
      s.Rvvvv.data(), s.o, s.v);
  return R;
}

TEST(IncoreKernelIdentities, CisdSigmaEqualsTheDeterminantProjection) {
  test::init_runtime(16, 16);
  for (auto [o, v] : kShapes) {
    const System s = make_system(o, v, 11u * o + v);
    const DeterminantSpace d = determinant_space(s);
    const Vec T1 = random_array(size_t(o) * v, 3, 0.2), T2 = amplitudes_t2(o, v, 4);
    Vec E1, E2;
    exact_ci_sigma(d, T1, T2, E1, E2);
    for (bool gemm : {false, true}) {
      Vec R1 = s.Fvo, R2 = s.Rvvoo;
      ick_t1_residual_t1_linear(R1.data(), T1.data(), s.Foo.data(), s.Fvv.data(), s.Rvovo.data(), s.Rvvoo.data(), o, v);
      ick_t1_residual_from_t2(R1.data(), T2.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
      ick_t2_residual_from_t1(R2.data(), T1.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
      const Vec L = linear_doubles(s, T2, gemm);
      for (size_t k = 0; k < R2.size(); ++k) R2[k] += L[k];
      EXPECT_LT(max_abs_diff(R1, E1), 1e-12) << o << "," << v;
      EXPECT_LT(max_abs_diff(R2, E2), 1e-12) << o << "," << v << (gemm ? " matrix products" : " loops");
    }
  }
}

// CCD: K + L(T) + Q(T, T; K) - <K|T> T is the linked residual of exp(T2),
// and the singles residual of exp(T2) is Fvo + the singles terms of T2.
TEST(IncoreKernelIdentities, CcdResidualEqualsTheDeterminantProjection) {
  test::init_runtime(16, 16);
  for (auto [o, v] : kShapes) {
    const System s = make_system(o, v, 5u * o + 3 * v);
    const DeterminantSpace d = determinant_space(s);
    const Vec zero(size_t(o) * v, 0.0), T2 = amplitudes_t2(o, v, 9);
    Vec E1, E2;
    exact_cc_residual(d, zero, T2, E1, E2);
    Vec R1 = s.Fvo;
    ick_t1_residual_from_t2(R1.data(), T2.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
    EXPECT_LT(max_abs_diff(R1, E1), 1e-12);
    double e = 0.0;
    ick_energy_t2_closed(T2.data(), s.Rvvoo.data(), &e, o, v);
    for (bool gemm : {false, true}) {
      Vec G = linear_doubles(s, T2, gemm);
      for (size_t k = 0; k < G.size(); ++k) G[k] += s.Rvvoo[k] - e * T2[k];
      (gemm ? ick_t2_residual_quadratic_ccd_gemm : ick_t2_residual_quadratic_ccd)(
          G.data(), T2.data(), T2.data(), s.Rvvoo.data(), o, v, 1.0);
      EXPECT_LT(max_abs_diff(G, E2), 1e-12) << o << "," << v << (gemm ? " matrix products" : " loops");
    }
  }
}

// CCSD in the tau = T2 + T1 x T1 form, assembled from the kernels: with
// E = <Fvo|T1> + <K|tau> the singles residual is the linked one and the
// doubles residual the linked one plus T1[i][a] R1[j][b] + R1[i][a] T1[j][b]
// (the projection of exp(T) on the doubles, less E tau), for any amplitudes.
TEST(IncoreKernelIdentities, CcsdResidualEqualsTheDeterminantProjection) {
  test::init_runtime(16, 16);
  for (auto [o, v] : kShapes) {
    const System s = make_system(o, v, 13u * o + 7 * v);
    const DeterminantSpace d = determinant_space(s);
    const Ix x{o, v};
    const Vec T1 = random_array(x.n_ov(), 5, 0.2), T2 = amplitudes_t2(o, v, 6);
    Vec E1, E2;
    exact_cc_residual(d, T1, T2, E1, E2);
    Vec tau = T2, X2 = T2;
    ick_t2_add_t1_outer(tau.data(), T1.data(), T1.data(), o, v, 0.5);
    ick_t2_add_t1_outer(X2.data(), T1.data(), T1.data(), o, v, 1.0 / 6.0);
    double e1 = 0.0, e2 = 0.0;
    ick_energy_t1_closed(s.Fvo.data(), T1.data(), &e1, o, v);
    ick_energy_t2_closed(s.Rvvoo.data(), tau.data(), &e2, o, v);
    Vec R1 = s.Fvo, R2 = s.Rvvoo;
    for (size_t k = 0; k < R1.size(); ++k) R1[k] -= (e1 + e2) * T1[k];
    for (size_t k = 0; k < R2.size(); ++k) R2[k] -= (e1 + e2) * tau[k];
    ick_t1_residual_t1_linear(R1.data(), T1.data(), s.Foo.data(), s.Fvv.data(), s.Rvovo.data(), s.Rvvoo.data(), o, v);
    ick_t1_residual_from_t2(R1.data(), tau.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
    ick_t2_residual_from_t1(R2.data(), T1.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
    const Vec L = linear_doubles(s, tau, false);
    for (size_t k = 0; k < R2.size(); ++k) R2[k] += L[k];
    ick_t2_oo_vv_intermediates(R1.data(), T1.data(), X2.data(), s.Rvvoo.data(), o, v, 1.0);
    ick_t2_residual_nonlinear(R2.data(), T1.data(), X2.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v, 1.0);
    ick_t2_residual_quadratic_ccd(R2.data(), tau.data(), tau.data(), s.Rvvoo.data(), o, v, 1.0);
    ick_t2_terms_from_two_singles(R2.data(), T1.data(), T1.data(), s.Rvvoo.data(), o, v, -1.0 / 12.0);
    ick_t2_add_t1_outer(E2.data(), T1.data(), E1.data(), o, v, 1.0);
    EXPECT_LT(max_abs_diff(R1, E1), 1e-12) << o << "," << v;
    EXPECT_LT(max_abs_diff(R2, E2), 1e-12) << o << "," << v;
  }
}

// Two electrons have no quadruples: the quadratic terms vanish, their
// disconnected part <T|K> T cancelled by the rest (so CCD = CID).
TEST(IncoreKernelIdentities, QuadraticTermsVanishForTwoElectrons) {
  test::init_runtime(16, 16);
  const int o = 1, v = 4;
  const Vec T = amplitudes_t2(o, v, 21, 1.0), K = amplitudes_t2(o, v, 22, 1.0);
  double e = 0.0;
  ick_energy_t2_closed(T.data(), K.data(), &e, o, v);
  Vec R(T.size(), 0.0);
  ick_t2_residual_quadratic_ccd(R.data(), T.data(), T.data(), K.data(), o, v, 1.0);
  EXPECT_GT(std::fabs(e) * max_abs(T), 0.1);
  EXPECT_LT(max_abs(R), 1e-14);
}

// MP2 from the update and the closed-shell product equals the sum over the
// doubly excited determinants of |<D|H|0>|^2 over orbital-energy differences.
TEST(IncoreKernelIdentities, Mp2EnergyEqualsTheDeterminantSum) {
  test::init_runtime(16, 16);
  for (auto [o, v] : kShapes) {
    const System s = make_system(o, v, 31u + o);
    const DeterminantSpace d = determinant_space(s);
    const Ix x{o, v};
    double want = 0.0;
    const size_t F = d.F(), ref = size_t(d.basis.index.at(d.reference));
    for (size_t I = 0; I < F; ++I) {
      const std::uint64_t gone = d.reference & ~d.basis.bits[I], added = d.basis.bits[I] & ~d.reference;
      if (__builtin_popcountll(gone) != 2) continue;
      double den = 0.0;
      for (int q = 0; q < 2 * d.n; ++q) {
        const int p = q % d.n;
        if ((gone >> q) & 1) den += s.Foo[x.oo(p, p)];
        if ((added >> q) & 1) den -= s.Fvv[x.vv(p - o, p - o)];
      }
      want += d.H[I * F + ref] * d.H[I * F + ref] / den;
    }
    Vec T(s.Rvvoo.size(), 0.0);
    ick_t2_update_denominators(T.data(), s.Rvvoo.data(), s.Foo.data(), s.Fvv.data(), o, v, 0.0);
    double e = 0.0;
    ick_energy_t2_closed(T.data(), s.Rvvoo.data(), &e, o, v);
    EXPECT_NEAR(e, want, 1e-13 * (1.0 + std::fabs(want))) << o << "," << v;
  }
}

// Triples energies against spin-orbital sums over all triples.
TEST(IncoreKernelIdentities, TriplesEnergiesEqualTheSpinOrbitalSums) {
  test::init_runtime(16, 16);
  for (auto [o, v] : {std::pair{1, 3}, {2, 3}, {3, 2}}) {
    const System s = make_system(o, v, 41u * o + v);
    const Vec t1 = random_array(size_t(o) * v, 5, 0.3), t2 = amplitudes_t2(o, v, 6, 0.3);
    const TriplesEnergies want = brute_force_triples(s, t1, t2, s.Fvo);
    double e32 = 0.0, e31 = 0.0, e4 = 0.0;
    const std::string out = test::capture_stdout([&] {
      ick_energy_t3_doubles_singles(t1.data(), t2.data(), s.Foo.data(), s.Fvv.data(), s.Rvvoo.data(),
                                    s.Rvooo.data(), s.Rvvvo.data(), &e32, &e31, o, v);
      ick_energy_t3_mp4(t1.data(), t2.data(), s.Fvo.data(), s.Foo.data(), s.Fvv.data(), s.Rvvoo.data(),
                        s.Rvooo.data(), s.Rvvvo.data(), &e4, o, v);
    });
    const double scale = 1e-12 * (1.0 + std::fabs(want.e_mp4));
    EXPECT_NEAR(e32, want.e_cc, scale) << o << "," << v;
    EXPECT_NEAR(e31, want.e_cd, scale) << o << "," << v;
    EXPECT_NEAR(e4, want.e_mp4, scale) << o << "," << v;
    double aaa = 0, aab = 0, aaa32 = 0, aab32 = 0, aaa31 = 0, aab31 = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "Eaaa32=%lf Eaab32=%lf Eaaa31=%lf Eaab31=%lf Eaaa=%lf Eaab=%lf", &aaa32,
                          &aab32, &aaa31, &aab31, &aaa, &aab),
              6)
        << out;
    EXPECT_NEAR(2.0 * (aaa32 + aab32), e32, 2e-8);
    EXPECT_NEAR(2.0 * (aaa31 + aab31), e31, 2e-8);
    EXPECT_NEAR(2.0 * (aaa + aab), e4, 2e-8);
  }
}

// Sum over the blocks B of <dE/dB, B> = E for functionals linear in the
// blocks: the pair densities of <X|L(Y)>, <X|A1 Y> and <X|singles from W>.
TEST(IncoreKernelIdentities, DensitiesAreDerivativesOfTheirFunctionals) {
  test::init_runtime(16, 16);
  for (auto [o, v] : kShapes) {
    const System s = make_system(o, v, 51u * o + v);
    const Ix x{o, v};
    const Vec X2 = amplitudes_t2(o, v, 1), Y2 = amplitudes_t2(o, v, 2);
    const Vec X1 = random_array(x.n_ov(), 3), Y1 = random_array(x.n_ov(), 4);
    const size_t oo = size_t(o) * o, vv = size_t(v) * v;

    Vec Doo(oo, 0.0), Dvv(vv, 0.0), Poooo(oo * oo, 0.0), Pvovo(x.n_oovv(), 0.0), Pvvoo(x.n_oovv(), 0.0),
        Pvvvv(vv * vv, 0.0);
    ick_densities_from_t2_pair(X2.data(), Y2.data(), Doo.data(), Dvv.data(), Poooo.data(), Pvovo.data(),
                               Pvvoo.data(), Pvvvv.data(), o, v);
    double f2 = 0.0;
    ick_energy_t2_closed(X2.data(), linear_doubles(s, Y2, false).data(), &f2, o, v);
    const double e2 = dot(Doo, s.Foo) + dot(Dvv, s.Fvv) + dot(Poooo, s.Roooo) + dot(Pvovo, s.Rvovo) +
                      dot(Pvvoo, s.Rvvoo) + dot(Pvvvv, s.Rvvvv);
    EXPECT_NEAR(e2, f2, 1e-12 * (1.0 + std::fabs(f2))) << "doubles pair " << o << "," << v;
    // The one-particle part alone, also through the scaled variant.
    Vec Doo2(oo, 0.0), Dvv2(vv, 0.0);
    ick_densities_from_t2_pair_scaled(X2.data(), Y2.data(), Doo2.data(), Dvv2.data(), 0.5, o, v);
    Vec F2(x.n_oovv(), 0.0);
    ick_t2_fock_action(F2.data(), Y2.data(), s.Foo.data(), s.Fvv.data(), o, v, 1.0);
    double ff = 0.0;
    ick_energy_t2_closed(X2.data(), F2.data(), &ff, o, v);
    EXPECT_NEAR(dot(Doo2, s.Foo) + dot(Dvv2, s.Fvv), 0.5 * ff, 1e-12 * (1.0 + std::fabs(ff)));

    std::fill(Doo.begin(), Doo.end(), 0.0);
    std::fill(Dvv.begin(), Dvv.end(), 0.0);
    std::fill(Pvovo.begin(), Pvovo.end(), 0.0);
    std::fill(Pvvoo.begin(), Pvvoo.end(), 0.0);
    ick_densities_from_t1_pair(X1.data(), Y1.data(), Doo.data(), Dvv.data(), Pvovo.data(), Pvvoo.data(), o, v);
    Vec A1(x.n_ov(), 0.0);
    ick_t1_residual_t1_linear(A1.data(), Y1.data(), s.Foo.data(), s.Fvv.data(), s.Rvovo.data(), s.Rvvoo.data(), o, v);
    double f1 = 0.0;
    ick_energy_t1_closed(X1.data(), A1.data(), &f1, o, v);
    const double e1 = dot(Doo, s.Foo) + dot(Dvv, s.Fvv) + dot(Pvovo, s.Rvovo) + dot(Pvvoo, s.Rvvoo);
    EXPECT_NEAR(e1, f1, 1e-12 * (1.0 + std::fabs(f1))) << "singles pair " << o << "," << v;

    // Singles-doubles coupling: <X1|singles(W)> = <W|doubles(X1)> = sum of the folded densities.
    Vec Dvo(x.n_ov(), 0.0), Pvooo(oo * x.n_ov(), 0.0), Pvvvo(x.n_ov() * vv, 0.0);
    ick_t1_contract_spin_adapted(X1.data(), Y2.data(), Dvo.data(), Pvooo.data(), Pvvvo.data(), o, v);
    Vec S1(x.n_ov(), 0.0), S2(x.n_oovv(), 0.0);
    ick_t1_residual_from_t2(S1.data(), Y2.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
    ick_t2_residual_from_t1(S2.data(), X1.data(), s.Fvo.data(), s.Rvooo.data(), s.Rvvvo.data(), o, v);
    double g1 = 0.0, g2 = 0.0;
    ick_energy_t1_closed(X1.data(), S1.data(), &g1, o, v);
    ick_energy_t2_closed(Y2.data(), S2.data(), &g2, o, v);
    const double e3 = dot(Dvo, s.Fvo) + dot(Pvooo, s.Rvooo) + dot(Pvvvo, s.Rvvvo);
    EXPECT_NEAR(g1, g2, 1e-12 * (1.0 + std::fabs(g1)));
    EXPECT_NEAR(e3, g1, 1e-12 * (1.0 + std::fabs(g1))) << "singles-doubles " << o << "," << v;
  }
}

// Identities stated with the kernels: spin adaptation of symmetric and
// antisymmetric arrays, the mirror arrangement of the singles intermediates,
// symmetrisation.
TEST(IncoreKernelIdentities, SpinAdaptationMirrorAndSymmetrisation) {
  test::init_runtime(16, 16);
  const int o = 3, v = 4;
  const Ix x{o, v};
  const Vec A = random_array(x.n_oovv(), 61);
  Vec sym(A.size()), anti(A.size());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          sym[x.oovv(i, j, a, b)] = A[x.oovv(i, j, a, b)] + A[x.oovv(i, j, b, a)];
          anti[x.oovv(i, j, a, b)] = A[x.oovv(i, j, a, b)] - A[x.oovv(i, j, b, a)];
        }
  Vec Zs(A.size(), 0.0), Za(A.size(), 0.0);
  ick_t2_add_spin_adapted(sym.data(), Zs.data(), 0.5, o, v);
  ick_t2_add_spin_adapted(anti.data(), Za.data(), 0.5, o, v);
  for (size_t k = 0; k < A.size(); ++k) {
    EXPECT_NEAR(Zs[k], 0.5 * sym[k], 1e-15);
    EXPECT_NEAR(Za[k], 1.5 * anti[k], 1e-15);
  }

  const Vec X = random_array(x.n_ov(), 62), T = amplitudes_t2(o, v, 63, 1.0), K = amplitudes_t2(o, v, 64, 1.0);
  Vec R1(x.n_ov(), 0.0), R2(x.n_oovv(), 0.0), M1(x.n_ov(), 0.0);
  const Vec Y = random_array(x.n_ov(), 65);
  ick_t1_residual_nonlinear(R1.data(), R2.data(), Y.data(), K.data(), X.data(), T.data(), o, v, 0.75);
  ick_t2_oo_vv_intermediates(M1.data(), X.data(), T.data(), K.data(), o, v, 0.75);
  EXPECT_LT(max_abs_diff(R1, M1), 1e-13);
  Vec M2(x.n_ov(), 0.0);
  ick_t2_oo_vv_intermediates(M2.data(), X.data(), K.data(), T.data(), o, v, 0.75);
  EXPECT_GT(max_abs_diff(R1, M2), 1e-3); // the same roles differ

  Vec S = A;
  ick_t2_symmetrize(S.data(), o, v);
  EXPECT_EQ(S, pair_symmetric(A, o, v));
  Vec S2 = S;
  ick_t2_symmetrize(S2.data(), o, v);
  EXPECT_EQ(S2, S);
}

// Loop and matrix-product forms on larger pair-symmetric cases.
TEST(IncoreKernelIdentities, LoopAndMatrixProductFormsAgree) {
  test::init_runtime(64, 16);
  for (auto [o, v] : {std::pair{2, 7}, {4, 3}, {3, 9}}) {
    const System s = make_system(o, v, 71u * o + v);
    const Vec T = amplitudes_t2(o, v, 72, 1.0), Y = amplitudes_t2(o, v, 73, 1.0);
    const Vec W = random_array(T.size(), 74); // W needs no symmetry
    const Vec L0 = linear_doubles(s, T, false), L1 = linear_doubles(s, T, true);
    EXPECT_LT(max_abs_diff(L0, L1), 1e-12 * (1.0 + max_abs(L0)));
    for (const Vec* w : {&s.Rvvoo, &W}) {
      Vec Q0(T.size(), 0.3), Q1(T.size(), 0.3);
      ick_t2_residual_quadratic_ccd(Q0.data(), T.data(), Y.data(), w->data(), o, v, -0.6);
      ick_t2_residual_quadratic_ccd_gemm(Q1.data(), T.data(), Y.data(), w->data(), o, v, -0.6);
      EXPECT_LT(max_abs_diff(Q0, Q1), 1e-12 * (1.0 + max_abs(Q0))) << o << "," << v;
      // The two-step form, its intermediates summed over two first arrays
      // (W without pair symmetry).
      ick_t2_residual_quadratic_ccd(Q0.data(), W.data(), Y.data(), w->data(), o, v, -0.6);
      ick_quadratic_ccd_terms t = ick_quadratic_ccd_form(T.data(), w->data(), o, v);
      ick_quadratic_ccd_add(t, ick_quadratic_ccd_form(W.data(), w->data(), o, v));
      Vec Q2(T.size(), 0.3);
      ick_quadratic_ccd_apply(Q2.data(), t, Y.data(), -0.6);
      EXPECT_LT(max_abs_diff(Q0, Q2), 1e-12 * (1.0 + max_abs(Q0))) << o << "," << v;
    }
  }
}

// Fock blocks with well separated diagonals and small symmetric couplings.
void coupled_fock(int o, int v, double coupling, Vec& Foo, Vec& Fvv, unsigned seed) {
  const Vec a = random_array(size_t(o) * o, seed), b = random_array(size_t(v) * v, seed + 1);
  Foo.assign(size_t(o) * o, 0.0);
  Fvv.assign(size_t(v) * v, 0.0);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      Foo[size_t(i) * o + j] = i == j ? -2.0 + 0.3 * i : coupling * (a[size_t(i) * o + j] + a[size_t(j) * o + i]);
  for (int p = 0; p < v; ++p)
    for (int q = 0; q < v; ++q)
      Fvv[size_t(p) * v + q] = p == q ? 0.5 + 0.4 * p : coupling * (b[size_t(p) * v + q] + b[size_t(q) * v + p]);
}

TEST(IncoreKernelSolvers, NonCanonicalFirstOrderEquations) {
  test::init_runtime(16, 16);
  const int o = 3, v = 4;
  const Ix x{o, v};
  const Vec R = amplitudes_t2(o, v, 81, 1.0), r1 = random_array(x.n_ov(), 82);
  Vec Foo, Fvv;
  for (double coupling : {0.0, 0.05}) {
    coupled_fock(o, v, coupling, Foo, Fvv, 83);
    Vec Td(R.size()), Ti(R.size()), T1(x.n_ov());
    ick_t2_divide_noncanonical(Td.data(), R.data(), Foo.data(), Fvv.data(), o, v);
    Vec res = R;
    ick_t2_fock_action(res.data(), Td.data(), Foo.data(), Fvv.data(), o, v, 1.0);
    EXPECT_LT(max_abs(res), 1e-13) << coupling;
    bool ok2 = false, ok1 = false;
    const std::string out = test::capture_stdout([&] {
      ok2 = ick_t2_iterative_solve(Ti.data(), R.data(), Foo.data(), Fvv.data(), o, v);
      ok1 = ick_t1_iterative_solve(T1.data(), r1.data(), Foo.data(), Fvv.data(), o, v);
    });
    EXPECT_TRUE(ok2 && ok1) << out;
    EXPECT_EQ(out, "");
    EXPECT_LT(max_abs_diff(Ti, Td), 1e-10) << coupling;
    Vec res1 = r1;
    ick_t1_fock_action(res1.data(), T1.data(), Foo.data(), Fvv.data(), o, v);
    EXPECT_LT(max_abs(res1), 1e-10);
    if (coupling == 0.0) { // one step solves the diagonal equations
      Vec D(R.size(), 0.0);
      ick_t2_update_denominators(D.data(), R.data(), Foo.data(), Fvv.data(), o, v, 0.0);
      EXPECT_LT(max_abs_diff(Ti, D), 1e-15);
    }
  }
  // The pair transformation and its inverse.
  coupled_fock(o, v, 0.2, Foo, Fvv, 84);
  Vec U(size_t(o) * o), V(size_t(v) * v), e(v + o), P(size_t(v) * (v + 1) / 2);
  auto eigvecs = [&](const Vec& F, int n, Vec& E) {
    Vec packed(size_t(n) * (n + 1) / 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) packed[size_t(i) * (i + 1) / 2 + j] = F[size_t(i) * n + j];
    eig_jacobi(packed.data(), E.data(), e.data(), n, 0);
  };
  eigvecs(Foo, o, U);
  eigvecs(Fvv, v, V);
  Vec X = R;
  ick_t2_transform_pairs(X.data(), U.data(), V.data(), o, v, +1);
  EXPECT_GT(max_abs_diff(X, R), 1e-3);
  ick_t2_transform_pairs(X.data(), U.data(), V.data(), o, v, -1);
  EXPECT_LT(max_abs_diff(X, R), 1e-14);
  // Strong coupling: the descent does not reach its tolerance and says so.
  coupled_fock(o, v, 0.6, Foo, Fvv, 85);
  Vec Ti(R.size());
  bool ok = true;
  const std::string out = test::capture_stdout(
      [&] { ok = ick_t2_iterative_solve(Ti.data(), R.data(), Foo.data(), Fvv.data(), o, v); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("the first-order doubles of the non-canonical Fock matrix: not converged in 64 steps"), std::string::npos) << out;
}

// A zero denominator with a non-zero residual stops with the orbitals named;
// a zero residual leaves its element alone.
TEST(IncoreKernelSolvers, ZeroDenominatorsStopWithTheOrbitals) {
  test::init_runtime(16, 16);
  const int o = 2, v = 2;
  const Vec Foo = {-1.0, 0.0, 0.0, 0.5}, Fvv = {0.25, 0.0, 0.0, 2.0};
  const Ix x{o, v};
  // (i, j, a, b) = (1, 2, 1, 1) and (2, 1, 1, 1): -1 + 0.5 - 0.25 - 0.25 + 1 = 0.
  Vec R(16, 0.1), T(16, 0.0);
  R[x.oovv(0, 1, 0, 0)] = R[x.oovv(1, 0, 0, 0)] = 0.0;
  ick_t2_update_denominators(T.data(), R.data(), Foo.data(), Fvv.data(), o, v, 1.0);
  EXPECT_EQ(T[x.oovv(0, 1, 0, 0)], 0.0);
  EXPECT_NE(T[x.oovv(1, 1, 0, 0)], 0.0);
  const test::ChildResult r = test::run_in_child([&] {
    Vec R2(16, 0.0), T2(16, 0.0);
    R2[x.oovv(0, 1, 0, 0)] = 1.0;
    ick_t2_update_denominators(T2.data(), R2.data(), Foo.data(), Fvv.data(), o, v, 1.0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n the orbital-energy denominator of the doubles amplitudes vanishes for"
                       " occupied orbitals 1 2 and virtual orbitals 1 1 (counted after the frozen"
                       " core and from the first virtual)"),
            std::string::npos)
      << r.out;
  // A denominator of 1e-14 (levels that meet to rounding) stops the same way.
  const test::ChildResult tiny = test::run_in_child([&] {
    Vec R2(16, 0.0), T2(16, 0.0);
    R2[x.oovv(0, 1, 0, 0)] = 1.0;
    ick_t2_update_denominators(T2.data(), R2.data(), Foo.data(), Fvv.data(), o, v, 1.0 + 1e-14);
  });
  EXPECT_EQ(tiny.status, 1);
  EXPECT_NE(tiny.out.find("denominator of the doubles amplitudes vanishes"), std::string::npos)
      << tiny.out;
}

} // namespace
}  // namespace kernel_identities_test
} // namespace talvero::incore_kernel_identities_test
