// Model Hartree-Fock over the full arrays of water in STO-3G (integrals,
// overlap and core Hamiltonian of this test, independent small SCF for the
// closed shell): the closed-shell solver and the open-shell optimiser
// without singly occupied orbitals reach the energy of the independent SCF
// from rotated orbitals; the open-shell Hessian product equals central
// differences of the gradient at the optimised triplet, and the whole
// Hessian is symmetric there; the derivative
// densities D, W and P equal central differences of the re-optimised
// energy in H, S and V, closed and open shells; the open-shell MP2 of the
// closed shell is the closed-shell MP2 written out in the test; the
// coupling of the reference with its lowest CIS state vanishes after a
// converged SCF, and its derivatives at a fixed CIS vector equal central
// differences of the coupling written out in the test; the density-fit
// value is its defining quadruple sum, its gradient and Hessian product
// central differences along a rotation, and the Newton driver fits the
// density of rotated orbitals exactly (f = 0) with a quadratic decrease.
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/model_methods/model_reference.hpp"

#include "model_arrays.hpp"
#include "correlation/record_names.hpp"
#include "finite_difference.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace talvero {
namespace model_reference_test {

using i64 = std::int64_t;
using Vec = std::vector<double>;

using test::model::kRecords;
using test::model::Model;
using test::model::water_model;
using test::model::write_model;

// The orbitals rotated by small angles between each occupied and each
// other orbital.
Vec rotated(const Vec& C, int n, int nocc, double scale) {
  Vec R = C;
  Vec theta = test::random_vec(std::size_t(nocc) * (n - nocc), 99);
  for (double& t : theta) t *= scale;
  vec_rotate_by_angles(R.data(), R.data() + i64(nocc) * n, theta.data(), n, nocc, n - nocc);
  return R;
}

// The energy of the optimised reference (closed: nd doubly occupied; open:
// nd doubly and ns singly occupied) of the model and the start orbitals.
double optimised(const Model& m, const Vec& C, int nd, int ns, bool closed_solver) {
  write_model(m, C);
  double e = 0.0;
  test::capture_stdout([&] {
    if (closed_solver)
      mcm_hf_closed(kRecords, &e, m.enuc, m.n, nd);
    else
      icc_model_rohf_optimize(kRecords, &e, m.enuc, m.n, nd, ns);
  });
  return e;
}

TEST(ModelReference, ClosedShellSolversReachTheScfEnergy) {
  const Model m = water_model();
  const Vec start = rotated(m.C, m.n, 5, 0.05);
  std::string out;
  double e = 0.0;
  write_model(m, start);
  out = test::capture_stdout([&] { mcm_hf_closed(kRecords, &e, m.enuc, m.n, 5); });
  EXPECT_NEAR(e, m.escf, 1e-10) << out;
  EXPECT_NE(out.find(" It= 2:"), std::string::npos) << out;
  // The orbital energies are those of the Fock matrix: the occupied block
  // is diagonal with these values.
  Vec eps(m.n), C(std::size_t(m.n) * m.n);
  rec_read_as(rec::ea, eps.data(), m.n);
  rec_read_as(rec::Ca, C.data(), i64(C.size()));
  EXPECT_LT(eps[0], -20.0);
  EXPECT_NEAR(optimised(m, start, 5, 0, false), m.escf, 1e-10);
  // Started from the converged orbitals: one line.
  write_model(m, C);
  out = test::capture_stdout([&] { mcm_hf_closed(kRecords, &e, m.enuc, m.n, 5); });
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// Two orthonormal functions without repulsion, coupled by 1, with equal
// diagonal elements: the first-order step has no finite size, and the run
// stops with a message instead of writing orbitals that are not numbers.
TEST(ModelReference, DegenerateLevelsStopTheRun) {
  test::init_runtime(16, 16);
  Model m;
  m.n = 2;
  m.S = {1.0, 0.0, 0.0, 1.0};
  m.H = {0.0, 1.0, 1.0, 0.0};
  m.V.assign(16, 0.0);
  m.C = m.S;
  write_model(m, m.C);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        double e = 0.0;
        mcm_hf_closed(kRecords, &e, 0.0, 2, 1);
      },
      ::testing::ExitedWithCode(1), "orbital-energy denominator of the singles amplitudes vanishes");
}

TEST(ModelReference, OpenShellHessianProductIsTheDerivativeOfTheGradient) {
  const Model m = water_model();
  const int n = m.n, nd = 4, ns = 2, nv = n - nd - ns;
  optimised(m, rotated(m.C, n, 5, 0.02), nd, ns, false);
  Vec C(std::size_t(n) * n);
  rec_read_as(rec::Ca, C.data(), i64(C.size()));
  const i64 nds = i64(nd) * ns, ndv = i64(nd) * nv, nsv = i64(ns) * nv, N = nds + ndv + nsv;
  const Vec p = test::random_vec(std::size_t(N), 5);
  auto gradient = [&](const Vec& c) {
    Vec g(N), Fdd(nd * nd), Fss(ns * ns), Fvv(nv * nv);
    double e = 0.0;
    icc_model_rohf_energy_gradient(&e, g.data(), g.data() + nds, g.data() + nds + ndv, Fdd.data(),
                                   Fss.data(), Fvv.data(), m.H.data(), m.V.data(), c.data(), n,
                                   nd, ns);
    return g;
  };
  auto moved = [&](double t) {
    Vec c = C, x(N);
    for (i64 k = 0; k < N; ++k) x[k] = t * p[k];
    double* cd = c.data();
    double* cs = cd + i64(nd) * n;
    double* cv = cs + i64(ns) * n;
    vec_rotate_by_angles(cd, cs, x.data(), n, nd, ns);
    vec_rotate_by_angles(cd, cv, x.data() + nds, n, nd, nv);
    vec_rotate_by_angles(cs, cv, x.data() + nds + ndv, n, ns, nv);
    return c;
  };
  const Vec g0 = gradient(C);
  for (double x : g0) ASSERT_LT(std::fabs(x), 1e-9);
  const double h = 1e-5;
  const Vec gp = gradient(moved(h)), gm = gradient(moved(-h));
  Vec s(N);
  icc_model_rohf_hessian_product(s.data(), s.data() + nds, s.data() + nds + ndv, p.data(),
                                 p.data() + nds, p.data() + nds + ndv, m.H.data(), m.V.data(),
                                 C.data(), n, nd, ns);
  for (i64 k = 0; k < N; ++k)
    EXPECT_NEAR(s[k], (gp[k] - gm[k]) / (2 * h), 1e-8 * (1.0 + std::fabs(s[k]))) << k;
  // At the stationary point the whole Hessian is symmetric.
  Vec A;
  test::capture_stdout([&] { A = icc_model_rohf_hessian_check(m.H.data(), m.V.data(), C.data(), n, nd, ns); });
  ASSERT_EQ(i64(A.size()), N * N);
  for (i64 i = 0; i < N; ++i)
    for (i64 j = 0; j < i; ++j)
      EXPECT_NEAR(A[i * N + j], A[j * N + i], 1e-9 * (1.0 + std::fabs(A[i * N + j]))) << i << " " << j;
}

TEST(ModelReference, DerivativeDensitiesAreEnergyDifferences) {
  const Model m0 = water_model();
  const int n = m0.n;
  const i64 n2 = i64(n) * n;
  for (auto [nd, ns] : {std::array{5, 0}, std::array{4, 2}}) {
    SCOPED_TRACE(ns);
    const Vec start = rotated(m0.C, n, 5, 0.02);
    const double e0 = optimised(m0, start, nd, ns, ns == 0);
    Vec C(n2);
    rec_read_as(rec::Ca, C.data(), n2);
    for (auto r : {rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn})
      if (!rec_exists(r)) rec_alloc(r, 8 * (r.text == rec::ci_Pnnnn.text ? n2 * n2 : n2));
    icc_model_rohf_densities(rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn, kRecords, n, nd, ns);
    Vec W(n2), D(n2), P(n2 * n2);
    rec_read_as(rec::ci_Wnn, W.data(), n2);
    rec_read_as(rec::ci_Dnn, D.data(), n2);
    rec_read_as(rec::ci_Pnnnn, P.data(), n2 * n2);
    const double h = 1e-5;
    // A symmetric change of H or S at (p, q): the derivative is the sum
    // over both positions.
    for (auto [p, q] : {std::array{0, 0}, std::array{3, 1}, std::array{6, 2}}) {
      for (auto [field, dens] : {std::pair{&Model::H, &D}, std::pair{&Model::S, &W}}) {
        auto energy = [&](double t) {
          Model m = m0;
          (m.*field)[p * n + q] += t;
          if (p != q) (m.*field)[q * n + p] += t;
          return optimised(m, C, nd, ns, ns == 0);
        };
        const double fd = (energy(h) - energy(-h)) / (2 * h);
        const double want = (p == q ? 1.0 : 2.0) * (*dens)[p * n + q];
        EXPECT_NEAR(want, fd, 1e-8 * (1.0 + std::fabs(want))) << p << " " << q
                                                               << (dens == &D ? " D" : " W");
        EXPECT_NEAR((*dens)[p * n + q], (*dens)[q * n + p], 1e-14);
      }
    }
    // One stored integral changed at every position of its orbit.
    for (auto [i, j, k, l] : {std::array{3, 1, 5, 2}, std::array{2, 2, 4, 4}, std::array{0, 0, 0, 0}}) {
      const std::set<i64> orbit = {((i64(i) * n + j) * n + k) * n + l, ((i64(j) * n + i) * n + k) * n + l,
                                   ((i64(i) * n + j) * n + l) * n + k, ((i64(j) * n + i) * n + l) * n + k,
                                   ((i64(k) * n + l) * n + i) * n + j, ((i64(l) * n + k) * n + i) * n + j,
                                   ((i64(k) * n + l) * n + j) * n + i, ((i64(l) * n + k) * n + j) * n + i};
      auto energy = [&](double t) {
        Model m = m0;
        for (i64 x : orbit) m.V[x] += t;
        return optimised(m, C, nd, ns, ns == 0);
      };
      const double fd = (energy(h) - energy(-h)) / (2 * h);
      double want = 0.0;
      for (i64 x : orbit) {
        want += P[x];
        EXPECT_NEAR(P[x], P[*orbit.begin()], 1e-14);
      }
      EXPECT_NEAR(want, fd, 1e-8 * (1.0 + std::fabs(want))) << i << j << k << l;
    }
    (void)e0;
    for (auto r : {rec::ci_Pnnnn, rec::ci_Dnn, rec::ci_Wnn}) rec_free(r);
  }
}

// E01 = 2 sum_ia X[i][a] (c_i F c_a) of the orbitals C0 orthonormalised by
// (C0 S C0^T)^(-1/2), F the closed-shell Fock matrix of the first nocc.
double coupling_at_fixed_vector(const Model& m, const Vec& C0, const Vec& X, int nocc) {
  const int n = m.n, nv = n - nocc;
  Vec Om(std::size_t(n) * n, 0.0), U(Om.size()), lam(n), C(Om.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) Om[i * n + j] += C0[i * n + p] * m.S[p * n + q] * C0[j * n + q];
  Vec packed;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(Om[i * n + j]);
  eig_jacobi(packed.data(), U.data(), lam.data(), n, 0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int p = 0; p < n; ++p)
          C[i * n + p] += U[k * n + i] * U[k * n + j] / std::sqrt(lam[k]) * C0[j * n + p];
  Vec D(std::size_t(n) * n, 0.0), F = m.H;
  for (int i = 0; i < nocc; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) D[p * n + q] += C[i * n + p] * C[i * n + q];
  auto v = [&](int a, int b, int c, int d) { return m.V[((i64(a) * n + b) * n + c) * n + d]; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
          F[i * n + j] += D[k * n + l] * (2.0 * v(k, l, i, j) - v(i, l, k, j));
  double e = 0.0;
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < nv; ++a)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
          e += 2.0 * X[i * nv + a] * C[i * n + p] * F[p * n + q] * C[(nocc + a) * n + q];
  return e;
}

TEST(ModelReference, CouplingToTheCisStateAndItsDerivatives) {
  const Model m0 = water_model();
  const int n = m0.n, nocc = 5, nv = n - nocc;
  const i64 n2 = i64(n) * n;
  double e01 = 1.0;
  write_model(m0, m0.C);
  test::capture_stdout([&] {
    mcm_cis01_coupling(kRecords, no_record, no_record, no_record, &e01, n, 0, nocc);
  });
  EXPECT_NEAR(e01, 0.0, 1e-9);

  const Vec start = rotated(m0.C, n, nocc, 0.05);
  write_model(m0, start);
  for (auto r : {rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn})
    rec_alloc(r, 8 * (r.text == rec::ci_Pnnnn.text ? n2 * n2 : n2));
  Vec T;
  test::capture_stdout([&] {
    T = mcm_cis01_coupling(kRecords, rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn, &e01, n, 0, nocc);
  });
  const Vec X(T.begin(), T.begin() + nocc * nv);
  ASSERT_NEAR(coupling_at_fixed_vector(m0, start, X, nocc), e01, 1e-12);
  ASSERT_GT(std::fabs(e01), 1e-3);
  Vec W(n2), D(n2), P(n2 * n2);
  rec_read_as(rec::ci_Wnn, W.data(), n2);
  rec_read_as(rec::ci_Dnn, D.data(), n2);
  rec_read_as(rec::ci_Pnnnn, P.data(), n2 * n2);
  const double h = 1e-5;
  for (auto [p, q] : {std::array{0, 0}, std::array{4, 1}, std::array{6, 3}})
    for (auto [field, dens] : {std::pair{&Model::H, &D}, std::pair{&Model::S, &W}}) {
      auto energy = [&](double t) {
        Model m = m0;
        (m.*field)[p * n + q] += t;
        if (p != q) (m.*field)[q * n + p] += t;
        return coupling_at_fixed_vector(m, start, X, nocc);
      };
      const double fd = (energy(h) - energy(-h)) / (2 * h);
      EXPECT_NEAR((p == q ? 1.0 : 2.0) * (*dens)[p * n + q], fd, 1e-8 * (1.0 + std::fabs(fd)))
          << p << " " << q << (dens == &D ? " D" : " W");
    }
  for (auto [i, j, k, l] : {std::array{3, 1, 5, 2}, std::array{6, 6, 0, 0}}) {
    const std::set<i64> orbit = {((i64(i) * n + j) * n + k) * n + l, ((i64(j) * n + i) * n + k) * n + l,
                                 ((i64(i) * n + j) * n + l) * n + k, ((i64(j) * n + i) * n + l) * n + k,
                                 ((i64(k) * n + l) * n + i) * n + j, ((i64(l) * n + k) * n + i) * n + j,
                                 ((i64(k) * n + l) * n + j) * n + i, ((i64(l) * n + k) * n + j) * n + i};
    auto energy = [&](double t) {
      Model m = m0;
      for (i64 x : orbit) m.V[x] += t;
      return coupling_at_fixed_vector(m, start, X, nocc);
    };
    double want = 0.0;
    for (i64 x : orbit) want += P[x];
    const double fd = (energy(h) - energy(-h)) / (2 * h);
    EXPECT_NEAR(want, fd, 1e-8 * (1.0 + std::fabs(fd))) << i << j << k << l;
  }
  for (auto r : {rec::ci_Pnnnn, rec::ci_Dnn, rec::ci_Wnn}) rec_free(r);
}

TEST(ModelReference, OpenShellMp2OfAClosedShellIsTheClosedShellMp2) {
  const Model m = water_model();
  const int n = m.n, o = 5;
  write_model(m, m.C);
  double e = 1.5;
  const std::string out = test::capture_stdout([&] { icc_model_rohf_mp2(kRecords, &e, n, 0, o, 0); });
  // Canonical orbitals of the converged SCF: eps from their Fock matrix.
  Vec D(std::size_t(n) * n, 0.0), F = m.H;
  for (int i = 0; i < o; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) D[p * n + q] += m.C[i * n + p] * m.C[i * n + q];
  mcm_coulomb_contract(F.data(), D.data(), m.V.data(), n, 2.0);
  mcm_exchange_contract(F.data(), D.data(), m.V.data(), n, 1.0);
  Vec eps(n, 0.0), M(std::size_t(n) * n * n * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) eps[k] += m.C[k * n + p] * F[p * n + q] * m.C[k * n + q];
  // (pq|rs) over the orbitals, one index at a time.
  auto mo = [&](int p, int q, int r, int s) {
    double x = 0.0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d)
            x += m.C[p * n + a] * m.C[q * n + b] * m.C[r * n + c] * m.C[s * n + d] *
                 m.V[((i64(a) * n + b) * n + c) * n + d];
    return x;
  };
  double e2 = 0.0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = o; a < n; ++a)
        for (int b = o; b < n; ++b) {
          const double iajb = mo(i, a, j, b), ibja = mo(i, b, j, a);
          e2 += iajb * (2 * iajb - ibja) / (eps[i] + eps[j] - eps[a] - eps[b]);
        }
  EXPECT_NEAR(e - 1.5, e2, 1e-10) << out;
  const std::size_t at = out.find(" E1   =");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(at + 7, 18)), 0.0, 1e-12) << out;
}

// D = Co^T Co of the first nocc rows.
Vec occupied_density(const Vec& C, int n, int nocc) {
  Vec D(std::size_t(n) * n, 0.0);
  for (int i = 0; i < nocc; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) D[p * n + q] += C[i * n + p] * C[i * n + q];
  return D;
}

// At generic orbitals (rotated SCF ones) and a random symmetric target M:
// f = 2 sum A[p][q] V[p][q][r][s] A[r][s] with A = D - M/2; along the
// rotation t z (vec_rotate_by_angles), df/dt = 4 <z, G> and dG/dt = the
// Hessian product (five-point central differences).
TEST(ModelReference, DensityFitValueGradientAndHessianProductAreItsDerivatives) {
  const Model m = water_model();
  const int n = m.n, nocc = 5, nv = n - nocc, nz = nocc * nv;
  const Vec C = rotated(m.C, n, nocc, 0.2);
  Vec M = test::random_vec(std::size_t(n) * n, 5);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < p; ++q) M[q * n + p] = M[p * n + q];
  const Vec z = test::random_vec(std::size_t(nz), 17);

  double f = 0.0;
  Vec G(nz), Z(nz);
  mcm_density_fit_value_gradient(m.V.data(), M.data(), C.data(), &f, G.data(), n, nocc);
  mcm_density_fit_hessian_product(m.V.data(), M.data(), C.data(), Z.data(), z.data(), n, nocc);
  Vec A = occupied_density(C, n, nocc);
  for (int k = 0; k < n * n; ++k) A[k] -= 0.5 * M[k];
  double want = 0.0;
  for (i64 pq = 0; pq < n * n; ++pq)
    for (i64 rs = 0; rs < n * n; ++rs) want += 2.0 * A[pq] * m.V[pq * n * n + rs] * A[rs];
  EXPECT_NEAR(f, want, 1e-11 * std::fabs(want));
  EXPECT_GT(std::fabs(want), 1e-2);

  // Value (k = -1) and gradient element k at the orbitals rotated by t z.
  auto at = [&](double t, int k) {
    Vec Ct = C, zt = z, Gt(nz);
    for (double& x : zt) x *= t;
    vec_rotate_by_angles(Ct.data(), Ct.data() + i64(nocc) * n, zt.data(), n, nocc, nv);
    double ft = 0.0;
    mcm_density_fit_value_gradient(m.V.data(), M.data(), Ct.data(), &ft, Gt.data(), n, nocc);
    return k < 0 ? ft : Gt[k];
  };
  double zG = 0.0, scale = 0.0;
  for (int k = 0; k < nz; ++k) zG += z[k] * G[k];
  EXPECT_NEAR(4.0 * zG, test::central_difference([&](double t) { return at(t, -1); }, 0.0, 1e-3),
              1e-8 * std::fabs(zG));
  for (int k = 0; k < nz; ++k) scale = std::max(scale, std::fabs(Z[k]));
  EXPECT_GT(scale, 1e-2);
  for (int k = 0; k < nz; ++k)
    EXPECT_NEAR(Z[k], test::central_difference([&](double t) { return at(t, k); }, 0.0, 1e-3),
                1e-8 * scale)
        << k;
}

// The f and g of the driver's outer lines.
std::vector<std::pair<double, double>> fit_lines(const std::string& out) {
  std::vector<std::pair<double, double>> v;
  for (std::size_t at = out.find(" It="); at != std::string::npos; at = out.find(" It=", at + 1)) {
    const std::size_t f = out.find("f=", at), g = out.find("g=", at);
    v.emplace_back(std::stod(out.substr(f + 2)), std::stod(out.substr(g + 2)));
  }
  return v;
}

// The target is twice the density of the SCF orbitals rotated by angles up
// to 0.01: from the SCF orbitals, Newton reaches f = 0 (the Coulomb metric
// is positive definite, so only that density gives it) and |G| <= 1e-10
// within the 8 steps, the gradient falling quadratically; the orbital
// record is left as it was. With no virtual orbitals one line, g = 0;
// more occupied orbitals than functions stop the run with a message.
TEST(ModelReference, DensityFitNewtonFitsAReachableDensity) {
  const Model m = water_model();
  const int n = m.n, nocc = 5;
  Vec M = occupied_density(rotated(m.C, n, nocc, 0.01), n, nocc);
  for (double& x : M) x *= 2.0;
  write_model(m, m.C);
  if (!rec_exists(rec::ci_Dnn)) rec_alloc(rec::ci_Dnn, 8 * i64(M.size()));
  rec_write_as(rec::ci_Dnn, M.data(), i64(M.size()));
  const mcm_density_fit_records r{rec::ci_Snn, rec::ci_Vnnnn, rec::ci_Dnn, rec::Ca};
  std::string out = test::capture_stdout([&] { mcm_density_fit_newton(r, n, nocc); });
  const auto lines = fit_lines(out);
  ASSERT_GE(lines.size(), 3u) << out;
  ASSERT_LT(lines.size(), 8u) << out;
  EXPECT_GT(lines[0].first, 1e-5) << out;
  EXPECT_NEAR(lines.back().first, 0.0, 1e-12) << out;
  EXPECT_LE(lines.back().second, 1e-10) << out;
  // Quadratic: g(k+1) <= c g(k)^2 with one c (about 100 here) for every
  // step above the rounding level; a first-order step would fall by a
  // fixed ratio (about 0.02) instead.
  for (std::size_t k = 0; k + 1 < lines.size(); ++k)
    if (lines[k].second > 1e-8) {
      EXPECT_LT(lines[k + 1].second, 500.0 * lines[k].second * lines[k].second) << k << out;
    }
  EXPECT_NE(out.find(" it= 0: g="), std::string::npos) << out;
  EXPECT_NE(out.find(" x="), std::string::npos) << out;
  Vec C(m.C.size());
  rec_read_as(rec::Ca, C.data(), i64(C.size()));
  EXPECT_EQ(C, m.C);

  out = test::capture_stdout([&] { mcm_density_fit_newton(r, n, n); });
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find(" It= 0: f="), std::string::npos) << out;
  EXPECT_NE(out.find(" g=0.0000000000\n"), std::string::npos) << out;
  // More occupied orbitals than functions: a message, not a read past the arrays.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        mcm_density_fit_newton(r, n, n + 1);
      },
      ::testing::ExitedWithCode(1), "occupied orbitals do not fit");
}

} // namespace model_reference_test
} // namespace talvero
