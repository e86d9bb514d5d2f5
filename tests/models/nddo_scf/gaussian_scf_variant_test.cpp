// The exact SCF over the Gaussian atom functions (NDDO1 variant 9) is
// Hartree-Fock in the atom functions: with a hydrogen-only record whose o
// set is the STO-3G 1s contraction and E0 = 0, H2 gives the closed-form
// minimal-basis RHF energy and a peer program's RHF/STO-3G value, a distorted H4
// gives the RHF energy of a dense Roothaan SCF over closed-form integrals,
// and the SCF over the o functions alone (variant 14) the same;
// with a v set the analytic gradient equals central differences, the
// forces sum to zero and the dipole is the field derivative of the energy.
// The other Gaussian variants (one-shot models, second-order v treatments,
// many-body SCFs, the comparison and the atom-block stop) against closed
// forms, dense references over closed-form integrals, their limits on the
// exact SCF and central differences of the energy (each test says which).
#include "models/nddo_scf/serial_driver.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"

#include "dense_incore_reference.hpp"
#include "finite_difference.hpp"
#include "nddo_gauss_elements.hpp"
#include "gaussian_pair_reference.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace gaussian_scf_variant_test {
namespace {

using Vec = std::vector<double>;

// Hydrogen of the STO-3G basis (the published exponents for zeta 1.24,
// coefficients of normalised primitives), switches of the exact SCF over o and v functions; with_v
// adds a v function over the same exponents and a diffuse one.
std::unique_ptr<nddo_data_rec> hydrogen_record(bool with_v) {
  auto data = std::make_unique<nddo_data_rec>();
  for (int& t : data->type_of_Z) t = -1;
  data->ntypes = 1;
  data->type_of_Z[1] = 0;
  nddo_atom_type_rec& e = data->atom_type[0];
  e.Z = 1;
  e.nval = 1;
  e.ne[0] = 1;
  e.L = 0;
  e.Lv = with_v ? 0 : -1;
  e.no = 1;
  e.nv = with_v ? 1 : 0;
  e.lcore = -1;
  e.ecp = -1;
  e.eq = 1;
  e.vo = 4;
  e.s = 1;
  e.bf = 1;
  e.nr[0] = 4;
  const double a[4] = {3.42525091, 0.62391373, 0.16885540, 0.07};
  const double d[4] = {0.15432897, 0.53532814, 0.44463454, 0.0};
  const double v[4] = {0.0, -0.4, 0.3, 0.8};
  e.np[0] = with_v ? 4 : 3;
  for (int k = 0; k < e.np[0]; ++k) {
    e.alpha[0][k] = a[k];
    const double norm = 1.0 / std::sqrt(int1e_radial_gauss_integral(2, 2 * a[k]));
    e.co[0][k] = d[k] * norm;
    e.cv[0][k] = v[k] * norm;
  }
  return data;
}

nddo_serial_result run(const nddo_data_rec* data, const Vec& xyz, int level,
                       const double* field = nullptr, int multiplicity = 1,
                       double xc_tol = 1e-8) {
  const int n = static_cast<int>(xyz.size() / 3);
  const std::vector<int> Z(static_cast<std::size_t>(n), 1);
  nddo_serial_input in;
  in.natom = n;
  in.coords = xyz.data();
  in.Z = Z.data();
  in.data = data;
  in.level = level;
  in.print = 0;
  in.field = field;
  in.multiplicity = multiplicity;
  in.xc_tol = xc_tol;
  return nddo_serial_driver(in);
}

// Eigen-decomposition of a dense symmetric n x n matrix (the shared cyclic
// Jacobi solver): eigenvalues ascending, eigenvectors as columns
// (column-major, as the symmetric matrices here).
void jacobi(const Vec& A, int n, Vec& w, Vec& U) {
  Vec R;
  test::dense_incore::jacobi_eigenvectors(A, n, R); // R[p n + k]: component p of vector k
  std::vector<int> order(static_cast<std::size_t>(n));
  Vec value(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k) {
    order[k] = k;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) value[k] += R[p * n + k] * A[q * n + p] * R[q * n + k];
  }
  std::sort(order.begin(), order.end(), [&](int x, int y) { return value[x] < value[y]; });
  w.resize(static_cast<std::size_t>(n));
  U.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    w[k] = value[order[k]];
    for (int p = 0; p < n; ++p) U[k * n + p] = R[p * n + order[k]];
  }
}

// Closed-form integrals over the hydrogen STO-3G 1s functions at the
// given centres (dense, column-major): overlap, kinetic energy, the
// attraction to each unit charge, (ij|kl) and the point-charge repulsion.
struct HydrogenIntegrals {
  int n = 0;
  Vec S, T, eri;
  std::vector<Vec> att; // att[c]: -<i|1/r_c|j>
  double Enuc = 0.0;
  std::size_t at(int i, int j) const { return static_cast<std::size_t>(j) * n + i; }
  double g(int i, int j, int k, int l) const {
    return eri[((static_cast<std::size_t>(i) * n + j) * n + k) * n + l];
  }
};

HydrogenIntegrals hydrogen_integrals(const Vec& xyz) {
  HydrogenIntegrals h;
  const int n = h.n = static_cast<int>(xyz.size() / 3);
  std::vector<test::GaussRefShell> f(static_cast<std::size_t>(n));
  for (int a = 0; a < n; ++a) {
    f[a].l = 0;
    f[a].a = {3.42525091, 0.62391373, 0.16885540};
    const double d[3] = {0.15432897, 0.53532814, 0.44463454};
    for (int k = 0; k < 3; ++k)
      f[a].c.push_back(d[k] * std::pow(2 * f[a].a[k] / std::numbers::pi, 0.75));
    f[a].R = {xyz[3 * a], xyz[3 * a + 1], xyz[3 * a + 2]};
  }
  h.S.resize(static_cast<std::size_t>(n) * n);
  h.T = h.S;
  h.att.assign(static_cast<std::size_t>(n), h.S);
  h.eri.resize(static_cast<std::size_t>(n) * n * n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      h.S[h.at(i, j)] = test::pair_reference(f[i], f[j], 0)[0];
      h.T[h.at(i, j)] = test::pair_reference(f[i], f[j], 1)[0];
      for (int c = 0; c < n; ++c) h.att[c][h.at(i, j)] = -test::s_attraction(f[i], f[j], f[c].R);
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
          h.eri[((static_cast<std::size_t>(i) * n + j) * n + k) * n + l] =
              test::s_repulsion(f[i], f[j], f[k], f[l]);
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) h.Enuc += 1.0 / std::sqrt(test::dist2(f[i].R, f[j].R));
  return h;
}

// Closed-shell Roothaan SCF over the hydrogen 1s functions with the
// closed-form s integrals; returns the total energy.
double dense_rhf(const Vec& xyz) {
  const HydrogenIntegrals hi = hydrogen_integrals(xyz);
  const int n = hi.n;
  auto at = [n](int i, int j) { return static_cast<std::size_t>(j) * n + i; };
  const Vec& S = hi.S;
  const Vec& eri = hi.eri;
  Vec H = hi.T;
  for (int c = 0; c < n; ++c)
    for (std::size_t q = 0; q < H.size(); ++q) H[q] += hi.att[c][q];
  const double Enuc = hi.Enuc;
  Vec w, U;
  jacobi(S, n, w, U);
  Vec X(n * n, 0.0); // S^-1/2
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) X[at(i, j)] += U[at(i, k)] * U[at(j, k)] / std::sqrt(w[k]);
  const int nocc = n / 2;
  Vec P(n * n, 0.0);
  double E = 0.0;
  for (int it = 0; it < 200; ++it) {
    Vec F = H;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l)
            F[at(i, j)] += P[at(k, l)] * (eri[((static_cast<std::size_t>(i) * n + j) * n + k) * n + l] -
                                          0.5 * eri[((static_cast<std::size_t>(i) * n + k) * n + j) * n + l]);
    double En = Enuc;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) En += 0.5 * P[at(i, j)] * (H[at(i, j)] + F[at(i, j)]);
    if (it > 0 && std::fabs(En - E) < 1e-14) return En;
    E = En;
    Vec Fp(n * n, 0.0), T(n * n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) T[at(i, j)] += F[at(i, k)] * X[at(k, j)];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) Fp[at(i, j)] += X[at(k, i)] * T[at(k, j)];
    Vec e, Cp;
    jacobi(Fp, n, e, Cp);
    std::fill(P.begin(), P.end(), 0.0);
    for (int o = 0; o < nocc; ++o) {
      Vec c(n, 0.0);
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) c[i] += X[at(i, k)] * Cp[at(k, o)];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) P[at(i, j)] += 2.0 * c[i] * c[j];
    }
  }
  return E;
}

TEST(NddoGaussianScf, HydrogenIsHartreeFockInTheAtomFunctions) {
  test::init_runtime(64, 16);
  auto data = hydrogen_record(false);
  const Vec h2 = {0.0, 0.0, 0.0, 0.0, 0.0, 1.4};
  const nddo_serial_result r = run(data.get(), h2, 1);
  EXPECT_EQ(r.variant, 9);
  EXPECT_EQ(r.unconverged, 0);
  EXPECT_NEAR(r.energy, dense_rhf(h2), 1e-9);
  // psi4 1.3.2, RHF/STO-3G, H2 at 1.4 bohr, C1, PK integrals, e_convergence
  // 1e-12, d_convergence 1e-10, ints_tolerance 1e-14.
  EXPECT_NEAR(r.energy, -1.1167143250625697, 1e-8);
  const Vec h4 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.45, 1.6, 0.3, 0.2, 1.5, 0.1, 1.9};
  const nddo_serial_result q = run(data.get(), h4, 2);
  EXPECT_NEAR(q.energy, dense_rhf(h4), 1e-9);
  // The SCF over the o functions alone (vo = 0) is the same calculation
  // here; with v functions in the record it refuses them.
  data->atom_type[0].vo = 0;
  const nddo_serial_result o = run(data.get(), h4, 2);
  EXPECT_EQ(o.variant, 14);
  EXPECT_NEAR(o.energy, q.energy, 1e-10);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(o.gradient[k], q.gradient[k], 1e-8);
  auto with_v = hydrogen_record(true);
  with_v->atom_type[0].vo = 0;
  const auto stop = test::run_in_child([&] {
    test::init_runtime(64, 16);
    run(with_v.get(), h2, 1);
  });
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.out.find("the SCF over the o functions (variant 14) takes no v functions"),
            std::string::npos)
      << stop.out;
}

TEST(NddoGaussianScf, GradientWithVFunctionsAgainstDifferences) {
  test::init_runtime(64, 16);
  auto data = hydrogen_record(true);
  const Vec h4v = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4, 1.2, 0.2, 2.0};
  const nddo_serial_result r = run(data.get(), h4v, 2);
  EXPECT_EQ(r.unconverged, 0);
  auto energy = [&](const Vec& x) { return run(data.get(), x, 1).energy; };
  test::expect_gradient_coordinates(energy, h4v, r.gradient, {0, 5, 7}, 1e-6, 1e-4);
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int a = 0; a < 4; ++a) sum += r.gradient[3 * a + c];
    EXPECT_NEAR(sum, 0.0, 1e-9);
  }
  // The dipole is the derivative of the energy in a homogeneous field.
  for (int c = 0; c < 3; ++c) {
    const double fd = test::central_difference(
        [&](double u) {
          double F[3] = {0.0, 0.0, 0.0};
          F[c] = u;
          return run(data.get(), h4v, 1, F).energy;
        },
        0.0, 1e-4);
    EXPECT_NEAR(r.moments[c], fd, 1e-6) << c;
  }
}

// The unit-metric SCF over the many-body expansion (variant 8): with the
// order covering all atoms it is the exact SCF in orthogonalised functions
// (the energy and gradient of variant 9); at order 2 its gradient equals central
// differences and the forces sum to zero.
TEST(NddoGaussianScf, ManyBodyUnitMetricVariant) {
  test::init_runtime(64, 16);
  auto data = hydrogen_record(true);
  const Vec h4v = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4, 1.2, 0.2, 2.0};
  const nddo_serial_result exact = run(data.get(), h4v, 2);
  ASSERT_EQ(exact.variant, 9);
  data->atom_type[0].s = 0;
  const nddo_serial_result full = run(data.get(), h4v, 2);
  EXPECT_EQ(full.variant, 8);
  EXPECT_EQ(full.unconverged, 0);
  EXPECT_NEAR(full.energy, exact.energy, 1e-9);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(full.gradient[k], exact.gradient[k], 1e-7) << k;
  // The expansion takes no homogeneous field: refused, not ignored.
  const double field[3] = {0.0, 0.002, 0.0};
  const auto refused = test::run_in_child([&] {
    test::init_runtime(64, 16);
    run(data.get(), h4v, 1, field);
  });
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("takes no homogeneous field"), std::string::npos) << refused.out;
  data->atom_type[0].nr[0] = 2;
  const nddo_serial_result r = run(data.get(), h4v, 2);
  EXPECT_EQ(r.variant, 8);
  EXPECT_EQ(r.unconverged, 0);
  EXPECT_GT(std::fabs(r.energy - exact.energy), 1e-6); // three- and four-atom terms dropped
  auto energy = [&](const Vec& x) { return run(data.get(), x, 1).energy; };
  test::expect_gradient_coordinates(energy, h4v, r.gradient, {1, 5, 9}, 1e-6, 1e-4);
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int a = 0; a < 4; ++a) sum += r.gradient[3 * a + c];
    EXPECT_NEAR(sum, 0.0, 1e-9);
  }
}

// The same over the o functions alone (variant 17): with the order
// covering all atoms it is the exact SCF over the o functions (the energy
// and gradient of variant 14);
// with v functions in the record it refuses them.
TEST(NddoGaussianScf, ManyBodyUnitMetricOverTheOFunctions) {
  test::init_runtime(64, 16);
  auto data = hydrogen_record(false);
  data->atom_type[0].vo = 0;
  const Vec h4 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.45, 1.6, 0.3, 0.2, 1.5, 0.1, 1.9};
  const nddo_serial_result exact = run(data.get(), h4, 2);
  ASSERT_EQ(exact.variant, 14);
  data->atom_type[0].s = 0;
  const nddo_serial_result full = run(data.get(), h4, 2);
  EXPECT_EQ(full.variant, 17);
  EXPECT_EQ(full.unconverged, 0);
  EXPECT_NEAR(full.energy, exact.energy, 1e-9);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(full.gradient[k], exact.gradient[k], 1e-7) << k;
  auto with_v = hydrogen_record(true);
  with_v->atom_type[0].vo = 0;
  with_v->atom_type[0].s = 0;
  const auto stop = test::run_in_child([&] {
    test::init_runtime(64, 16);
    run(with_v.get(), h4, 1);
  });
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.out.find("the many-body SCF over the o functions (variant 17) takes no v"),
            std::string::npos)
      << stop.out;
}

// S^-1/2 of a dense symmetric positive definite matrix.
Vec inverse_sqrt(const Vec& S, int n) {
  Vec w, U, X(static_cast<std::size_t>(n) * n, 0.0);
  jacobi(S, n, w, U);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) X[j * n + i] += U[k * n + i] * U[k * n + j] / std::sqrt(w[k]);
  return X;
}

// B = X^T A X (dense n x n, X symmetric here).
Vec congruence(const Vec& A, const Vec& X, int n) {
  Vec B(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) B[j * n + i] += X[i * n + k] * A[l * n + k] * X[j * n + l];
  return B;
}

void expect_forces_sum_to_zero(const nddo_serial_result& r) {
  const std::size_t natom = r.gradient.size() / 3;
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (std::size_t a = 0; a < natom; ++a) sum += r.gradient[3 * a + c];
    EXPECT_NEAR(sum, 0.0, 1e-9) << c;
  }
}

// The one-shot model with overlap over the atomic potentials (variant 6):
// every atom acts through its nucleus and the Coulomb and half exchange of
// its spherical model density, the model densities' interactions leave
// the constant energy and the energy is the orbital sum of S^-1/2 H S^-1/2.
// For one atom that is h + (ss|ss)/4 in closed form (the contraction
// normalised); for a distorted H4 a dense reference over the closed-form
// integrals; the gradient equals central differences.
TEST(NddoGaussianScf, OneShotOverAtomicPotentials) {
  test::init_runtime(64, 16);
  auto data = hydrogen_record(false);
  data->atom_type[0].eq = 0;
  data->atom_type[0].s = 1;
  const Vec h1 = {0.2, -0.1, 0.3};
  const nddo_serial_result one = run(data.get(), h1, 2, nullptr, 2);
  EXPECT_EQ(one.variant, 6);
  const HydrogenIntegrals a = hydrogen_integrals(h1);
  // h + J/2 over the norm of the (published, rounded) contraction, less
  // the model density's self-energy J/4.
  const double J = a.g(0, 0, 0, 0);
  EXPECT_NEAR(one.energy, (a.T[0] + a.att[0][0] + J / 2.0) / a.S[0] - J / 4.0, 1e-12);
  const Vec h4 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.45, 1.6, 0.3, 0.2, 1.5, 0.1, 1.9};
  const nddo_serial_result r = run(data.get(), h4, 2);
  const HydrogenIntegrals hi = hydrogen_integrals(h4);
  const int n = hi.n;
  Vec H = hi.T;
  double E = hi.Enuc;
  for (int c = 0; c < n; ++c) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        H[hi.at(i, j)] += hi.att[c][hi.at(i, j)] + hi.g(i, j, c, c) - 0.5 * hi.g(i, c, j, c);
    for (int d = 0; d <= c; ++d)
      E -= (c == d ? 0.5 : 1.0) * (hi.g(c, c, d, d) - 0.5 * hi.g(c, d, c, d));
  }
  Vec e, U;
  jacobi(congruence(H, inverse_sqrt(hi.S, n), n), n, e, U);
  EXPECT_NEAR(r.energy, E + 2.0 * (e[0] + e[1]), 1e-10);
  auto energy = [&](const Vec& x) { return run(data.get(), x, 1).energy; };
  test::expect_gradient_coordinates(energy, h4, r.gradient, {1, 5, 9}, 1e-6, 1e-4);
  expect_forces_sum_to_zero(r);
}

// The two-body one-shot model with a unit metric (variant 7): at two atoms
// it is the one pair's Hamiltonian in orthogonalised functions shifted to
// the atomic reference density D0 (half an electron per hydrogen 1s): E =
// E_nuc - tr(D0 G(D0)) + 2 e_0 for F = H' + G(D0), G = 2 J - K over the
// transformed integrals, here written out over the closed-form integrals;
// over three atoms with v functions the gradient equals central
// differences.
TEST(NddoGaussianScf, TwoBodyOneShot) {
  test::init_runtime(64, 16);
  auto data = hydrogen_record(false);
  data->atom_type[0].eq = 0;
  data->atom_type[0].s = 0;
  const Vec h2 = {0.0, 0.1, 0.0, 0.2, 0.0, 1.5};
  const nddo_serial_result r = run(data.get(), h2, 1);
  EXPECT_EQ(r.variant, 7);
  const HydrogenIntegrals hi = hydrogen_integrals(h2);
  const int n = 2;
  const Vec X = inverse_sqrt(hi.S, n);
  Vec H = hi.T;
  for (int c = 0; c < n; ++c)
    for (std::size_t q = 0; q < H.size(); ++q) H[q] += hi.att[c][q];
  Vec F = congruence(H, X, n);
  auto gx = [&](int p, int q, int r2, int s2) { // (pq|rs) in the orthogonalised functions
    double v = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l)
            v += X[p * n + i] * X[q * n + j] * X[r2 * n + k] * X[s2 * n + l] * hi.g(i, j, k, l);
    return v;
  };
  double E = hi.Enuc;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double g = 0.0;
      for (int t = 0; t < n; ++t) g += 0.5 * (2.0 * gx(p, q, t, t) - gx(p, t, q, t));
      F[q * n + p] += g;
      if (p == q) E -= 0.5 * g;
    }
  Vec e, U;
  jacobi(F, n, e, U);
  EXPECT_NEAR(r.energy, E + 2.0 * e[0], 1e-10);
  auto with_v = hydrogen_record(true);
  with_v->atom_type[0].eq = 0;
  with_v->atom_type[0].s = 0;
  const Vec h3 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4};
  const nddo_serial_result q = run(with_v.get(), h3, 2, nullptr, 2);
  EXPECT_EQ(q.variant, 7);
  auto energy = [&](const Vec& x) { return run(with_v.get(), x, 1, nullptr, 2).energy; };
  test::expect_gradient_coordinates(energy, h3, q.gradient, {0, 4, 8}, 1e-6, 1e-4);
  expect_forces_sum_to_zero(q);
}

// The SCF over the o functions with the v functions to second order
// (variants 11 and 12): without v functions the closed-shell second-order
// energy vanishes and each is the exact SCF (variant 9); with a v set the
// gradient equals central differences, the forces sum to zero and the
// dipole is the field derivative of the energy, for the spin-averaged
// (vo = 2) and open-shell (vo = 3) forms and the levels over the atomic
// potentials (vo = 1), closed and open shell.
TEST(NddoGaussianScf, SecondOrderVFunctionsAfterTheSCFOverTheOFunctions) {
  test::init_runtime(64, 16);
  const Vec h4 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4, 1.2, 0.2, 2.0};
  const Vec h3(h4.begin(), h4.begin() + 9);
  auto plain = hydrogen_record(false);
  const nddo_serial_result exact = run(plain.get(), h4, 2);
  ASSERT_EQ(exact.variant, 9);
  struct Case {
    int vo, variant, multiplicity;
  };
  for (const Case c : {Case{2, 11, 1}, Case{3, 11, 1}, Case{1, 12, 1}, Case{3, 11, 2}, Case{1, 12, 2}}) {
    SCOPED_TRACE("vo " + std::to_string(c.vo) + " multiplicity " + std::to_string(c.multiplicity));
    const Vec& xyz = c.multiplicity == 1 ? h4 : h3;
    if (c.multiplicity == 1) {
      plain->atom_type[0].vo = c.vo;
      const nddo_serial_result o = run(plain.get(), h4, 2);
      EXPECT_EQ(o.variant, c.variant);
      EXPECT_NEAR(o.energy, exact.energy, 1e-9);
      for (int k = 0; k < 12; ++k) EXPECT_NEAR(o.gradient[k], exact.gradient[k], 1e-7) << k;
    }
    auto data = hydrogen_record(true);
    data->atom_type[0].vo = c.vo;
    const nddo_serial_result r = run(data.get(), xyz, 2, nullptr, c.multiplicity);
    EXPECT_EQ(r.variant, c.variant);
    EXPECT_EQ(r.unconverged, 0);
    auto energy = [&](const Vec& x) { return run(data.get(), x, 1, nullptr, c.multiplicity).energy; };
    // The same o functions without the v set: the second-order energy lowers the SCF energy.
    auto scf_only = hydrogen_record(false);
    EXPECT_LT(r.energy, run(scf_only.get(), xyz, 1, nullptr, c.multiplicity).energy - 1e-6);
    test::expect_gradient_coordinates(energy, xyz, r.gradient, {0, 5, 7}, 1e-6, 1e-4);
    expect_forces_sum_to_zero(r);
    for (int k = 0; k < 3; ++k) {
      const double fd = test::central_difference(
          [&](double u) {
            double F[3] = {0.0, 0.0, 0.0};
            F[k] = u;
            return run(data.get(), xyz, 1, F, c.multiplicity).energy;
          },
          0.0, 1e-4);
      EXPECT_NEAR(r.moments[k], fd, 1e-6) << k;
    }
  }
}

// The many-body SCFs in the orthonormal basis over the atomic potentials
// (variants 16 over the o functions, 10 over o and v, 13 with the v
// functions to second order): the reference density of the SCF is the
// atoms' model density, so with the order covering all atoms the energy is
// Hartree-Fock in the atom functions (variants 14 and 9; 13 without v
// functions is 14), open shell too; at order 2 over four atoms the
// gradient equals central differences and the forces sum to zero.
TEST(NddoGaussianScf, ManyBodyOrthonormalVariants) {
  test::init_runtime(64, 16);
  const Vec h4 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4, 1.2, 0.2, 2.0};
  const Vec h3(h4.begin(), h4.begin() + 9);
  struct Case {
    bool with_v;
    int vo, variant, exact_variant;
  };
  for (const Case c : {Case{false, 0, 16, 14}, Case{true, 4, 10, 9}, Case{false, 1, 13, 14},
                       Case{true, 1, 13, 0}}) {
    SCOPED_TRACE("variant " + std::to_string(c.variant) + (c.with_v ? " with v" : ""));
    auto data = hydrogen_record(c.with_v);
    data->atom_type[0].vo = c.vo;
    if (c.exact_variant) {
      data->atom_type[0].vo = c.exact_variant == 14 ? 0 : 4;
      const nddo_serial_result exact = run(data.get(), h3, 2, nullptr, 2);
      ASSERT_EQ(exact.variant, c.exact_variant);
      data->atom_type[0].vo = c.vo;
      data->atom_type[0].nr[0] = 3;
      const nddo_serial_result full = run(data.get(), h3, 2, nullptr, 2);
      EXPECT_EQ(full.variant, c.variant);
      EXPECT_EQ(full.unconverged, 0);
      EXPECT_NEAR(full.energy, exact.energy, 1e-9);
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(full.gradient[k], exact.gradient[k], 1e-7) << k;
    }
    data->atom_type[0].nr[0] = 2;
    const nddo_serial_result r = run(data.get(), h4, 2);
    EXPECT_EQ(r.variant, c.variant);
    EXPECT_EQ(r.unconverged, 0);
    auto energy = [&](const Vec& x) { return run(data.get(), x, 1).energy; };
    test::expect_gradient_coordinates(energy, h4, r.gradient, {1, 5, 9}, 1e-6, 1e-4);
    expect_forces_sum_to_zero(r);
  }
}

// A record of the shared test elements (O with s, p, d; C with a v set and
// an explicit 1s core; H with a v function) under the given switches.
std::unique_ptr<nddo_data_rec> element_record(int eq, int s, int vo, int nr0) {
  auto data = std::make_unique<nddo_data_rec>();
  for (int& t : data->type_of_Z) t = -1;
  const test::NddoGaussElements elements = test::nddo_gauss_elements();
  const nddo_atom_type_rec* el[3] = {elements.H.get(), elements.C.get(), elements.O.get()};
  for (int t = 0; t < 3; ++t) {
    data->atom_type[t] = *el[t];
    data->type_of_Z[el[t]->Z] = t;
    nddo_atom_type_rec& e = data->atom_type[t];
    e.eq = eq;
    e.s = s;
    e.vo = vo;
    e.bf = 1;
    e.nr[0] = nr0;
  }
  data->ntypes = 3;
  return data;
}

// The Gaussian variants over the O H C H molecule of the shared elements
// (d functions, v sets of two sizes, a core projector): the analytic
// gradient equals central differences and the forces sum to zero.
TEST(NddoGaussianScf, VariantGradientsOverHeavierElements) {
  test::init_runtime(64, 16);
  const std::vector<int> Z = {8, 1, 6, 1};
  const Vec xyz = {0.1, -0.2, 0.05, 1.6, 0.9, -0.3, -1.2, 1.4, 0.7, -0.4, -1.5, 1.1};
  struct Case {
    int eq, s, vo, nr0, variant;
  };
  for (const Case c : {Case{1, 1, 1, 4, 12}, Case{1, 1, 1, 2, 13}}) {
    SCOPED_TRACE("variant " + std::to_string(c.variant));
    auto data = element_record(c.eq, c.s, c.vo, c.nr0);
    auto go = [&](const Vec& x, int level) {
      nddo_serial_input in;
      in.natom = 4;
      in.coords = x.data();
      in.Z = Z.data();
      in.data = data.get();
      in.level = level;
      in.print = 0;
      return nddo_serial_driver(in);
    };
    const nddo_serial_result r = go(xyz, 2);
    EXPECT_EQ(r.variant, c.variant);
    EXPECT_EQ(r.unconverged, 0);
    EXPECT_EQ(r.unsafe_denominators, 0);
    test::expect_gradient_coordinates([&](const Vec& x) { return go(x, 1).energy; }, xyz,
                                      r.gradient, {2, 7}, 1e-6, 1e-4);
    expect_forces_sum_to_zero(r);
  }
}

// With df set, over water and an ammonia of a nitrogen-like element (the
// test oxygen's s and p shells with Z = 7 and a 2s2 2p3 occupation): the
// orthonormal many-body SCFs over o and v functions (variant 10) and with
// the v functions to second order (variant 13) on coarse grids; the
// analytic gradient equals a central difference of the energy and the
// forces sum to zero.
struct HeavyXcCase {
  std::vector<int> Z;
  Vec xyz;
  int vo, variant, coordinate;
};

void expect_heavy_xc_gradient(const HeavyXcCase& c) {
  test::init_runtime(64, 16);
  SCOPED_TRACE("variant " + std::to_string(c.variant));
  auto data = element_record(1, 1, c.vo, 2);
  nddo_atom_type_rec nitrogen = data->atom_type[data->type_of_Z[8]];
  nitrogen.Z = 7;
  nitrogen.L = 1;
  nitrogen.no = 4;
  nitrogen.ne[0] = 2;
  nitrogen.ne[1] = 3;
  nitrogen.ne[2] = 0;
  nitrogen.nval = 5;
  data->atom_type[data->ntypes] = nitrogen;
  data->type_of_Z[7] = data->ntypes++;
  for (int t = 0; t < data->ntypes; ++t) data->atom_type[t].df = 1;
  const int natom = static_cast<int>(c.Z.size());
  auto go = [&](const Vec& x, int level) {
    nddo_serial_input in;
    in.natom = natom;
    in.coords = x.data();
    in.Z = c.Z.data();
    in.data = data.get();
    in.level = level;
    in.print = 0;
    in.xc_tol = 1e-2;
    return nddo_serial_driver(in);
  };
  const nddo_serial_result r = go(c.xyz, 2);
  EXPECT_EQ(r.variant, c.variant);
  EXPECT_EQ(r.unconverged, 0);
  test::expect_gradient_coordinates([&](const Vec& x) { return go(x, 1).energy; }, c.xyz,
                                    r.gradient, {c.coordinate}, 1e-6, 1e-4);
  expect_forces_sum_to_zero(r);
}

TEST(NddoGaussianScf, ExchangeCorrelationOverWater) {
  expect_heavy_xc_gradient({{8, 1, 1}, {0.0, 0.0, 0.1, 0.0, 1.45, -0.95, 0.1, -1.4, -1.0}, 4, 10, 4});
}

TEST(NddoGaussianScf, ExchangeCorrelationOverAmmonia) {
  expect_heavy_xc_gradient({{7, 1, 1, 1},
                            {0.0, 0.0, 0.15, 0.0, 1.8, -0.5, 1.6, -0.85, -0.55, -1.5, -0.95, -0.6},
                            1, 13, 2});
}

// The comparison variant (2) prints the Gaussian overlap and one-electron
// matrices and their largest differences from the fitted ones, and stores
// a zero energy: the Gaussian side against the closed-form integrals (the
// one-electron matrix over complete atomic potentials, as in the one-shot
// test above).
TEST(NddoGaussianScf, FittedAgainstGaussianComparison) {
  auto data = hydrogen_record(false);
  data->atom_type[0].bf = 0;
  data->atom_type[0].eq = 0;
  data->atom_type[0].s = 1;
  const Vec h3 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4};
  const auto child = test::run_in_child([&] {
    test::init_runtime(64, 16);
    const nddo_serial_result r = run(data.get(), h3, 1, nullptr, 2);
    std::printf("\n result %d %.17g %.17g %.17g\n", r.variant, r.energy, r.comparison[0],
                r.comparison[1]);
  });
  ASSERT_EQ(child.status, 0) << child.out;
  int variant = 0;
  double E = 1.0, dS = -1.0, dH = -1.0;
  const std::size_t at = child.out.find("\n result ");
  ASSERT_NE(at, std::string::npos) << child.out;
  ASSERT_EQ(std::sscanf(child.out.c_str() + at, "\n result %d %lf %lf %lf", &variant, &E, &dS, &dH), 4);
  EXPECT_EQ(variant, 2);
  EXPECT_EQ(E, 0.0);
  EXPECT_NE(child.out.find("S:"), std::string::npos);
  EXPECT_NE(child.out.find("H:"), std::string::npos);
  const std::size_t first = child.out.find("max=");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(child.out.find("max=", first + 1), std::string::npos);
  test::init_runtime(64, 16);
  const HydrogenIntegrals hi = hydrogen_integrals(h3);
  const int n = hi.n;
  const std::vector<int> Z(3, 1);
  Vec Sf(6), Hf(6);
  nddo_overlap_matrix(Sf.data(), h3.data(), Z.data(), data.get(), 3);
  nddo_one_electron_matrix(Hf.data(), h3.data(), Z.data(), data.get(), 3);
  double maxS = 0.0, maxH = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double h = hi.T[hi.at(i, j)];
      for (int c = 0; c < n; ++c) h += hi.att[c][hi.at(i, j)] + hi.g(i, j, c, c) - 0.5 * hi.g(i, c, j, c);
      maxS = std::max(maxS, std::fabs(Sf[static_cast<std::size_t>(i * (i + 1) / 2 + j)] - hi.S[hi.at(i, j)]));
      maxH = std::max(maxH, std::fabs(Hf[static_cast<std::size_t>(i * (i + 1) / 2 + j)] - h));
    }
  EXPECT_NEAR(dS, maxS, 1e-12);
  EXPECT_NEAR(dH, maxH, 1e-12);
}

// With df set the Gaussian variants take the Coulomb-only model with the
// PBE expansion about the atomic densities: on the molecule's grid, inside
// the subset Hamiltonians of the many-body sums, or (nr[1] = 2) as the
// two-body sum of the subset expansions laid over the one-electron matrix
// (and the supermatrix of variant 14). For every such variant the analytic
// gradient of a bent hydrogen chain (the doublet H3; the closed-shell H4
// for the unit-metric SCF over o and v functions, whose H3 doublet has
// nearby SCF solutions) equals a central difference of the energy and the
// forces sum to zero. The grids are coarse (angular accuracy 1e-2).
struct XcVariantCase {
  bool with_v;
  int eq, s, vo, nr0, nr1, variant, coordinate;
};

void expect_xc_variant_gradients(const std::vector<XcVariantCase>& cases) {
  test::init_runtime(64, 16);
  const Vec h4 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4, 1.2, 0.2, 2.0};
  const Vec h3(h4.begin(), h4.begin() + 9);
  for (const XcVariantCase& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant) + " nr1 " + std::to_string(c.nr1));
    const bool closed = c.variant == 8;
    const Vec& xyz = closed ? h4 : h3;
    const int mult = closed ? 1 : 2;
    auto data = hydrogen_record(c.with_v);
    nddo_atom_type_rec& e = data->atom_type[0];
    e.eq = c.eq;
    e.s = c.s;
    e.vo = c.vo;
    e.nr[0] = c.nr0;
    e.nr[1] = c.nr1;
    e.df = 1;
    const nddo_serial_result r = run(data.get(), xyz, 2, nullptr, mult, 1e-2);
    EXPECT_EQ(r.variant, c.variant);
    EXPECT_EQ(r.unconverged, 0);
    auto energy = [&](const Vec& x) { return run(data.get(), x, 1, nullptr, mult, 1e-2).energy; };
    test::expect_gradient_coordinates(energy, xyz, r.gradient, {c.coordinate}, 1e-6, 1e-4);
    expect_forces_sum_to_zero(r);
  }
}

TEST(NddoGaussianScf, ExchangeCorrelationInTheOneShotModels) {
  expect_xc_variant_gradients({{false, 0, 1, 0, 4, 0, 6, 0},
                               {false, 0, 1, 0, 4, 2, 6, 5},
                               {true, 0, 0, 4, 4, 0, 7, 7}});
}

TEST(NddoGaussianScf, ExchangeCorrelationInTheExactAndUnitMetricScfs) {
  expect_xc_variant_gradients({{true, 1, 1, 4, 4, 0, 9, 4},
                               {false, 1, 1, 0, 4, 2, 14, 0},
                               {true, 1, 0, 4, 2, 0, 8, 5},
                               {false, 1, 0, 0, 2, 0, 17, 7}});
}

TEST(NddoGaussianScf, ExchangeCorrelationInTheOrthonormalManyBodyScfsOverOAndV) {
  expect_xc_variant_gradients({{true, 1, 1, 4, 2, 0, 10, 0}, {true, 1, 1, 1, 2, 0, 13, 5}});
}

TEST(NddoGaussianScf, ExchangeCorrelationInTheOrthonormalManyBodyScfOverO) {
  expect_xc_variant_gradients({{false, 1, 1, 0, 2, 0, 16, 7}, {false, 1, 1, 0, 2, 2, 16, 8}});
}

// With the order covering all atoms the many-body SCFs with the functional
// are the exact SCFs with it (the subset of all atoms takes the molecule's
// grid): variant 8 against 9, variant 17 against 14. With the v functions
// the descent from the Hueckel orbitals alone ends on a higher SCF minimum
// of H3 (1.8 mhartree up); the run keeps the lower end of its two starts.
TEST(NddoGaussianScf, ManyBodyWithTheFunctionalCoveringAllAtomsIsTheExactScf) {
  test::init_runtime(64, 16);
  const Vec h3 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.5, 1.4, 0.3, 0.4};
  for (const bool with_v : {true, false}) {
    auto data = hydrogen_record(with_v);
    nddo_atom_type_rec& e = data->atom_type[0];
    e.df = 1;
    e.vo = with_v ? 4 : 0;
    const nddo_serial_result exact = run(data.get(), h3, 2, nullptr, 2, 1e-2);
    ASSERT_EQ(exact.variant, with_v ? 9 : 14);
    e.s = 0;
    e.nr[0] = 3;
    const nddo_serial_result full = run(data.get(), h3, 2, nullptr, 2, 1e-2);
    EXPECT_EQ(full.variant, with_v ? 8 : 17);
    EXPECT_NEAR(full.energy, exact.energy, 1e-9);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(full.gradient[k], exact.gradient[k], 1e-7) << k;
  }
}

// The second-order v treatments of H2 with the levels of the Fock matrix
// (variant 11, vo = 2) or of the one-electron matrix over the complete
// atomic potentials (variant 12, vo = 1): the occupied orbital is fixed by
// symmetry, so E = E_RHF(o) - 2 sum_a (v_a^T F c)^2 / (e_a - e_c) over the
// v functions projected out of the o space and made semicanonical in the
// level operator L, e = levels of L, F the Fock matrix of the o density,
// written out here over the closed-form integrals of the o and v
// functions.
TEST(NddoGaussianScf, SecondOrderOfH2AgainstADenseReference) {
  test::init_runtime(64, 16);
  const Vec h2 = {0.0, 0.0, 0.0, 0.1, -0.2, 1.45};
  for (const int vo : {2, 1}) {
    SCOPED_TRACE(vo);
    auto data = hydrogen_record(true);
    data->atom_type[0].vo = vo;
    const nddo_serial_result r = run(data.get(), h2, 1);
    ASSERT_EQ(r.variant, vo == 2 ? 11 : 12);
    // Functions o_A, o_B, v_A, v_B.
    const double a[4] = {3.42525091, 0.62391373, 0.16885540, 0.07};
    const double d[4] = {0.15432897, 0.53532814, 0.44463454, 0.0};
    const double cv[4] = {0.0, -0.4, 0.3, 0.8};
    std::vector<test::GaussRefShell> f(4);
    for (int k = 0; k < 4; ++k) {
      f[k].l = 0;
      f[k].a.assign(a, a + 4);
      for (int p = 0; p < 4; ++p)
        f[k].c.push_back((k < 2 ? d[p] : cv[p]) * std::pow(2 * a[p] / std::numbers::pi, 0.75));
      const int atom = k % 2;
      f[k].R = {h2[3 * atom], h2[3 * atom + 1], h2[3 * atom + 2]};
    }
    const int n = 4;
    auto at = [](int i, int j) { return static_cast<std::size_t>(j) * 4 + i; };
    Vec S(16), F(16);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        S[at(i, j)] = test::pair_reference(f[i], f[j], 0)[0];
        F[at(i, j)] = test::pair_reference(f[i], f[j], 1)[0] -
                      test::s_attraction(f[i], f[j], f[0].R) -
                      test::s_attraction(f[i], f[j], f[1].R);
      }
    // The occupied orbital (o_A + o_B)/sqrt(2 + 2 S_AB), density P = 2 c c^T.
    const double norm = 1.0 / std::sqrt(2.0 + 2.0 * S[at(0, 1)]);
    const double c[4] = {norm, norm, 0.0, 0.0};
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < 2; ++k)
          for (int l = 0; l < 2; ++l)
            F[at(i, j)] += 2.0 * c[k] * c[l] *
                           (test::s_repulsion(f[i], f[j], f[k], f[l]) -
                            0.5 * test::s_repulsion(f[i], f[k], f[j], f[l]));
    // The level operator: F, or T + sum_C [V_C + (ij|cc) - (ic|jc)/2] with
    // c the 1s function of atom C (one electron).
    Vec L = F;
    if (vo == 1)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          L[at(i, j)] = test::pair_reference(f[i], f[j], 1)[0];
          for (int k = 0; k < 2; ++k)
            L[at(i, j)] += -test::s_attraction(f[i], f[j], f[k].R) +
                           test::s_repulsion(f[i], f[j], f[k], f[k]) -
                           0.5 * test::s_repulsion(f[i], f[k], f[j], f[k]);
        }
    double ec = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ec += c[i] * L[at(i, j)] * c[j];
    // v functions with the o space projected out: w_k = v_k - sum_o (S_oo^-1 S_ov)_ok o.
    const double soo = S[at(0, 0)], sab = S[at(0, 1)], det = soo * soo - sab * sab;
    Vec Wv(8, 0.0); // two vectors of four coefficients
    for (int k = 0; k < 2; ++k) {
      const double b0 = S[at(0, 2 + k)], b1 = S[at(1, 2 + k)];
      Wv[4 * k + 2 + k] = 1.0;
      Wv[4 * k + 0] = -(soo * b0 - sab * b1) / det;
      Wv[4 * k + 1] = -(soo * b1 - sab * b0) / det;
    }
    auto form = [&](const Vec& M, int p, int q) {
      double t = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) t += Wv[4 * p + i] * M[at(i, j)] * Wv[4 * q + j];
      return t;
    };
    // Semicanonical v orbitals: L over the metric of the projected functions.
    const Vec Sw = {form(S, 0, 0), form(S, 1, 0), form(S, 0, 1), form(S, 1, 1)};
    const Vec Fw = {form(L, 0, 0), form(L, 1, 0), form(L, 0, 1), form(L, 1, 1)};
    const Vec Xw = inverse_sqrt(Sw, 2);
    Vec ev, Uv;
    jacobi(congruence(Fw, Xw, 2), 2, ev, Uv);
    double E2 = 0.0;
    for (int m = 0; m < 2; ++m) {
      double R = 0.0; // v_m^T F c
      for (int k = 0; k < 2; ++k) {
        double coef = 0.0; // coefficient of projected function k in orbital m
        for (int l = 0; l < 2; ++l) coef += Xw[l * 2 + k] * Uv[m * 2 + l];
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) R += coef * Wv[4 * k + i] * F[at(i, j)] * c[j];
      }
      E2 -= 2.0 * R * R / (ev[m] - ec);
    }
    EXPECT_LT(E2, -1e-5);
    EXPECT_NEAR(r.energy, dense_rhf(h2) + E2, 1e-9);
  }
}

// The atom-block model (variant 15) ends in the clear stop of its
// integral builder, and the comparison variant stores a zero energy.
TEST(NddoGaussianScf, AtomBlockModelStopsWithAMessage) {
  auto data = hydrogen_record(false);
  data->atom_type[0].vo = 0;
  data->atom_type[0].nr[0] = -3;
  const Vec h2 = {0.0, 0.0, 0.0, 0.0, 0.0, 1.4};
  const auto stop = test::run_in_child([&] {
    test::init_runtime(64, 16);
    run(data.get(), h2, 1);
  });
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.out.find("atom-block model (variant 15)"), std::string::npos) << stop.out;
  EXPECT_NE(stop.out.find("not available in this version"), std::string::npos) << stop.out;
}

} // namespace
}  // namespace gaussian_scf_variant_test
} // namespace talvero
