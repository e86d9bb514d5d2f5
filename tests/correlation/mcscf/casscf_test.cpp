// CAS-SCF kernels over the stored integrals of water STO-3G with a random
// one-electron operator and random (non-orthogonal) orbitals: the energy
// from the densities equals the CI energy, the orbital gradient and the
// Hessian-vector product (with the CI response of one and of two averaged
// states) agree with central differences of our own energies and
// gradients, and the small helpers behave as their closed forms say.
#include "correlation/mcscf/casscf.hpp"

#include "correlation/ci/ci_strings.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "correlation/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace casscf_test {
namespace {

using i64 = std::int64_t;

class CasScf : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    test::store_stage_inputs(test::kStageWater, "STO-3G");
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    N = basis->nf;
    mem(mol, 0, -1);
    test::capture_stdout([] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
    });
    rec_alloc(rec::Ca, 8 * i64(N) * N);
  }
  void TearDown() override { rec_free(rec::Ca); }

  // One closed, four active (two alpha and two beta electrons), two
  // virtual orbitals.
  mcscf_casscf_state state(int M, std::vector<double> weights) {
    mcscf_casscf_state st;
    st.s = {N, 1, 4, N - 5};
    st.na = st.nb = 2;
    st.M = M;
    st.diag = 1;
    st.NT = 36;
    st.eri = rec::VNNNN;
    st.e_nuc = 0.0;
    st.weights = weights;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    st.h.assign(i64(N) * N, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        st.h[p + i64(N) * q] = st.h[q + i64(N) * p] = u(gen) - (p == q ? 2.0 + 0.3 * p : 0.0);
    st.C.assign(i64(N) * N, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) st.C[p + i64(N) * q] = (p == q ? 1.0 : 0.0) + 0.3 * u(gen);
    return st;
  }

  static std::vector<double> gradient(mcscf_casscf_state& st) {
    corr_casscf_ci_step(st);
    std::vector<double> g(st.s.NX());
    mcscf_casscf_orbital_gradient(g.data(), st);
    return g;
  }
  // C + e C kappa(x).
  static std::vector<double> moved(const mcscf_casscf_state& st, const std::vector<double>& x,
                                   double e) {
    std::vector<double> C1(st.C.size()), C = st.C;
    mcscf_rotation_orbital_response(C1.data(), x.data(), st.C.data(), st.s);
    for (std::size_t k = 0; k < C.size(); ++k) C[k] += e * C1[k];
    return C;
  }
  int N = 0;
};

TEST_F(CasScf, EnergyFromTheDensities) {
  mcscf_casscf_state st = state(2, {0.5, 0.5});
  corr_casscf_ci_step(st);
  const int no = st.s.no;
  double e = st.e_core;
  for (int t = 0; t < no; ++t)
    for (int u = 0; u < no; ++u) {
      e += st.hact[t * no + u] * st.gamma[t * no + u];
      for (int v = 0; v < no; ++v)
        for (int w = 0; w < no; ++w) {
          const i64 k = ((i64(t) * no + u) * no + v) * no + w;
          e += 0.5 * st.gact[k] * st.Gamma[k];
        }
    }
  EXPECT_NEAR(e, 0.5 * (st.eci[0] + st.eci[1]), 1e-10);
  // Trace of the one-particle density: the active electrons.
  double n = 0.0;
  for (int t = 0; t < no; ++t) n += st.gamma[t * no + t];
  EXPECT_NEAR(n, 4.0, 1e-10);
}

TEST_F(CasScf, GradientAndHessianAgainstFiniteDifferences) {
  // level >= 0: the CI of the space truncated at that excitation level, with
  // the rotations between the occupation classes of the active orbitals.
  struct Case {
    int M;
    std::vector<double> w;
    int level = -1;
  } cases[] = {{1, {1.0}}, {2, {0.7, 0.3}}, {1, {1.0}, 1}, {1, {1.0}, 2}, {2, {0.6, 0.4}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "M=" << c.M << " level=" << c.level);
    mcscf_casscf_state st = state(c.M, c.w);
    if (c.level >= 0) {
      st.level = c.level;
      st.NT = dci_level_space_tables(2, 2, 4, c.level).dimension;
      st.s.E = 1;
      st.s.na = st.s.nb = 2;
    }
    const int NX = st.s.NX();
    const std::vector<double> g0 = gradient(st);
    const mcscf_casscf_state base = st;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<double> x(NX);
      for (double& v : x) v = u(gen);
      const double e = 1e-4;
      // Energy: dE/de = 4 g.x; four-point differences (a truncated space has
      // large third derivatives).
      std::vector<double> E(4);
      std::vector<std::vector<double>> G(4);
      const double at[4] = {e, -e, 2 * e, -2 * e};
      for (int p = 0; p < 4; ++p) {
        st.C = moved(base, x, at[p]);
        G[p] = gradient(st);
        E[p] = 0.0;
        for (int k = 0; k < st.M; ++k) E[p] += st.weights[k] * st.eci[k];
      }
      auto diff = [&](double a, double b, double a2, double b2) {
        return (8.0 * (a - b) - (a2 - b2)) / (12 * e);
      };
      double gx = 0.0;
      for (int k = 0; k < NX; ++k) gx += g0[k] * x[k];
      EXPECT_NEAR(diff(E[0], E[1], E[2], E[3]), 4.0 * gx, 1e-6 * (1.0 + std::fabs(gx)));
      // Hessian product: the change of the gradient along C + e C kappa.
      mcscf_casscf_response r;
      r.C1.assign(base.C.size(), 0.0);
      mcscf_rotation_orbital_response(r.C1.data(), x.data(), base.C.data(), base.s);
      mcscf_casscf_response_step(r, base);
      std::vector<double> y(NX);
      mcscf_hessian_vector_product(y.data(), x.data(), base, r);
      for (int k = 0; k < NX; ++k)
        EXPECT_NEAR(y[k], diff(G[0][k], G[1][k], G[2][k], G[3][k]), 2e-6) << k;
    }
  }
}

// The CI step by full diagonalisation (every eigenpair, the states of the
// reference spin first) against the Davidson iteration for the M lowest
// states of that spin: the same energies and averaged densities; the sum
// of all eigenvalues is the trace of H, the sum of its diagonal.
TEST_F(CasScf, ExplicitCiStepAgreesWithDavidson) {
  struct Case {
    int na, nb, M;
    std::vector<double> w;
  } cases[] = {{2, 2, 2, {0.5, 0.5}}, {2, 2, 3, {0.2, 0.3, 0.5}}, {3, 1, 1, {1.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.na << "," << c.nb << " M=" << c.M);
    mcscf_casscf_state full = state(c.M, c.w);
    full.na = c.na;
    full.nb = c.nb;
    full.NT = mcscf_binomial(4, c.na) * mcscf_binomial(4, c.nb);
    mcscf_casscf_state dav = full;
    dav.diag = 0;
    dav.ci_threshold = 1e-10;
    corr_casscf_ci_step(full);
    corr_casscf_ci_step(dav);
    ASSERT_EQ(i64(full.eci.size()), full.NT);
    for (int k = 0; k < c.M; ++k) EXPECT_NEAR(full.eci[k], dav.eci[k], 1e-10) << k;
    for (std::size_t k = 0; k < full.gamma.size(); ++k)
      EXPECT_NEAR(full.gamma[k], dav.gamma[k], 1e-8) << k;
    for (std::size_t k = 0; k < full.Gamma.size(); ++k)
      EXPECT_NEAR(full.Gamma[k], dav.Gamma[k], 1e-8) << k;
    // Trace: sum over determinants of <D|H|D>, from the Slater rules on the
    // occupation bits of each determinant.
    const int no = 4;
    double trace = 0.0;
    int count = 0;
    for (int a = 0; a < 16; ++a)
      for (int b = 0; b < 16; ++b) {
        if (__builtin_popcount(a) != c.na || __builtin_popcount(b) != c.nb) continue;
        ++count;
        double d = full.e_core;
        for (int t = 0; t < no; ++t) {
          const int nt = ((a >> t) & 1) + ((b >> t) & 1);
          d += nt * full.hact[t * no + t];
          for (int u = 0; u < no; ++u) {
            const double J = full.gact[((i64(t) * no + t) * no + u) * no + u];
            const double K = full.gact[((i64(t) * no + u) * no + t) * no + u];
            const int aa = ((a >> t) & 1) * ((a >> u) & 1), bb = ((b >> t) & 1) * ((b >> u) & 1);
            const int ab = ((a >> t) & 1) * ((b >> u) & 1);
            d += 0.5 * (aa + bb) * (J - K) + ab * J;
          }
        }
        trace += d;
      }
    ASSERT_EQ(count, full.NT);
    double sum = 0.0;
    for (double e : full.eci) sum += e;
    EXPECT_NEAR(sum, trace, 1e-9);
  }
}

// The driver's work records after a CI step and a Hessian product, read
// back: the averaged density traces to the active electrons and its
// response to zero; core energy, active operator and densities give the
// weighted CI energy; the active integrals are the three-index ones
// transformed once more, and the exchange-type blocks the same integrals in
// another order.
TEST_F(CasScf, WorkRecordsAreConsistent) {
  struct Case {
    int M, level;
  } cases[] = {{2, -1}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::vector<double> weights =
        c.M == 1 ? std::vector<double>{1.0} : std::vector<double>{0.6, 0.4};
    mcscf_casscf_state st = state(c.M, weights);
    if (c.level >= 0) {
      st.level = c.level;
      st.NT = dci_level_space_tables(2, 2, 4, c.level).dimension;
      st.s.E = 1;
      st.s.na = st.s.nb = 2;
    }
    const int no = st.s.no, nc = st.s.nc, np = N * (N + 1) / 2, npair = st.s.npair();
    const auto records = mcscf_casscf_work_records(st);
    for (const auto& r : records) rec_alloc(r.name, 8 * r.doubles);
    corr_casscf_ci_step(st);
    mcscf_casscf_write_records(st);
    std::vector<double> x(st.s.NX(), 0.01);
    mcscf_casscf_response r;
    r.C1.assign(i64(N) * N, 0.0);
    mcscf_rotation_orbital_response(r.C1.data(), x.data(), st.C.data(), st.s);
    mcscf_casscf_response_step(r, st);
    auto read = [](record_name<double> name, i64 n) {
      std::vector<double> v(n);
      rec_read_as(name, v.data(), n);
      return v;
    };
    auto at = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
    const i64 nq = i64(npair) * (npair + 1) / 2;
    const auto D = read(rec::mc_D0oo, npair), D1 = read(rec::mc_D1oo, npair);
    const auto P = read(rec::mc_P0oooo, nq), R = read(rec::mc_Roooo, nq);
    const auto H = read(rec::mc_Hoo, npair);
    const auto Dc = read(rec::mc_Dnnc, np), Fc = read(rec::mc_Fnnc, np);
    const auto E = read(rec::mc_ECI, c.M), T = read(rec::mc_Rnooo, i64(N) * no * npair);
    const auto K = read(rec::mc_Rnono, i64(N) * N * npair);
    double n = 0.0, n1 = 0.0;
    for (int t = 0; t < no; ++t) n += D[at(t, t)], n1 += D1[at(t, t)];
    EXPECT_NEAR(n, 4.0, 1e-10);
    EXPECT_NEAR(n1, 0.0, 1e-10);
    double e = 0.0, ew = 0.0;
    for (int m = 0; m < N; ++m)
      for (int k = 0; k < N; ++k) e += Dc[at(m, k)] * (st.h[m + i64(N) * k] + Fc[at(m, k)]);
    for (int t = 0; t < no; ++t)
      for (int u = 0; u < no; ++u) {
        e += H[at(t, u)] * D[at(t, u)];
        for (int v = 0; v < no; ++v)
          for (int w = 0; w < no; ++w) {
            const int p = at(at(t, u), at(v, w));
            e += R[p] * P[p];
            // (tu|vw) = sum_mu C_mu,t (mu u|vw).
            double s = 0.0;
            for (int m = 0; m < N; ++m)
              s += st.C[m + i64(N) * (nc + t)] * T[(at(v, w) * i64(no) + u) * N + m];
            EXPECT_NEAR(s, R[p], 1e-10);
          }
      }
    for (int t = 0; t < no; ++t)
      for (int u = 0; u <= t; ++u)
        for (int v = 0; v < no; ++v)
          for (int nu = 0; nu < N; ++nu) {
            // sum_mu C_mu,v (mu u|nu t) = (vu|nu t) = (nu t|vu).
            double s = 0.0;
            for (int m = 0; m < N; ++m)
              s += st.C[m + i64(N) * (nc + v)] * K[(at(t, u) * i64(N) + nu) * N + m];
            EXPECT_NEAR(s, T[(at(v, u) * i64(no) + t) * N + nu], 1e-10);
          }
    for (int k = 0; k < c.M; ++k) ew += st.weights[k] * E[k];
    EXPECT_NEAR(e, ew, 1e-10);
    for (auto w = records.rbegin(); w != records.rend(); ++w) rec_free(w->name);
  }
}

// The lowest curvature of the orbital Hessian by the Davidson iteration of
// the saddle-point check against the lowest eigenvalue of the symmetric
// part of the whole Hessian, built from the products of the unit rotations
// (random orbitals, far from stationary: the Hessian has negative values):
// the complete space with the CI response of one and two states, with the
// CI held, and a level-truncated space (the rotations inside one occupation
// class left out). Held CI under weights that grow with the state proves
// nothing: the check gives 0.
TEST_F(CasScf, LowestCurvatureIsTheLowestEigenvalueOfTheHessian) {
  struct Case {
    int M;
    std::vector<double> w;
    int diag;
    int level = -1;
  } cases[] = {{1, {1.0}, 1}, {2, {0.7, 0.3}, 1}, {1, {1.0}, 0}, {1, {1.0}, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "M=" << c.M << " diag=" << c.diag << " level=" << c.level);
    mcscf_casscf_state st = state(c.M, c.w);
    st.diag = c.diag;
    if (c.level >= 0) {
      st.level = c.level;
      st.NT = dci_level_space_tables(2, 2, 4, c.level).dimension;
      st.s.E = 1;
      st.s.na = st.s.nb = 2;
    }
    st.e.assign(N, 0.0);
    for (int p = 0; p < N; ++p) st.e[p] = -1.0 + 0.4 * p;
    corr_casscf_ci_step(st);
    const int NX = st.s.NX();
    // Columns of the Hessian; the rotations of the step are those with a
    // product element (not those inside one class of a truncated space).
    std::vector<std::vector<double>> all(NX);
    for (int k = 0; k < NX; ++k) {
      std::vector<double> x(NX, 0.0);
      x[k] = 1.0;
      mcscf_casscf_response r;
      r.C1.assign(st.C.size(), 0.0);
      mcscf_rotation_orbital_response(r.C1.data(), x.data(), st.C.data(), st.s);
      mcscf_casscf_response_step(r, st);
      all[k].assign(NX, 0.0);
      mcscf_hessian_vector_product(all[k].data(), x.data(), st, r);
    }
    std::vector<std::vector<double>> H;
    std::vector<int> kept;
    for (int k = 0; k < NX; ++k)
      if (std::any_of(all.begin(), all.end(), [&](const std::vector<double>& y) { return y[k] != 0.0; })) {
        kept.push_back(k);
        H.push_back(all[k]);
      }
    const int n = static_cast<int>(kept.size());
    if (c.level >= 0) {
      EXPECT_EQ(n, NX - 2); // two rotations inside a class
    }
    std::vector<double> P(i64(n) * (n + 1) / 2), V(i64(n) * n), w(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        P[i64(i) * (i + 1) / 2 + j] = 0.5 * (H[i][kept[j]] + H[j][kept[i]]);
    eig_sym(P.data(), V.data(), w.data(), n);
    ASSERT_LT(w[0], mcscf_negative_curvature);
    std::vector<double> d, hd;
    const double theta = mcscf_lowest_orbital_curvature(st, d, hd);
    EXPECT_NEAR(theta, w[0], 1e-6 * std::fabs(w[0]) + 1e-8);
    ASSERT_EQ(d.size(), std::size_t(NX));
    double dd = 0.0, inside = 0.0;
    for (int k = 0; k < NX; ++k) dd += d[k] * d[k];
    for (int k : kept) inside += d[k] * d[k];
    EXPECT_NEAR(dd, 1.0, 1e-10);
    EXPECT_NEAR(inside, 1.0, 1e-10);
    // Its direction has that curvature.
    double dhd = 0.0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < NX; ++k) dhd += d[k] * H[i][k] * d[kept[i]];
    EXPECT_NEAR(dhd, theta, 1e-8 * std::fabs(theta));
  }
  mcscf_casscf_state st = state(2, {0.3, 0.7});
  st.diag = 0;
  st.e.assign(N, 0.0);
  corr_casscf_ci_step(st);
  std::vector<double> d, hd;
  EXPECT_EQ(mcscf_lowest_orbital_curvature(st, d, hd), 0.0);
}

TEST(CasScfHelpers, BinomialAndAntisymmetricPacking) {
  const int expect[][3] = {{6, 3, 20}, {8, 5, 56}, {5, 0, 1}, {4, -1, 0}, {3, 4, 0}, {30, 15, 155117520}};
  for (const auto& e : expect) EXPECT_EQ(mcscf_binomial(e[0], e[1]), e[2]);
  const int n = 4;
  std::vector<double> M(n * n), K(n * (n - 1) / 2), back(n * n);
  for (int k = 0; k < n * n; ++k) M[k] = 0.1 * k * k - k;
  mcscf_pack_antisymmetric(M.data(), K.data(), n, 1);
  mcscf_pack_antisymmetric(back.data(), K.data(), n, -1);
  for (int t = 0; t < n; ++t)
    for (int v = 0; v < n; ++v)
      EXPECT_DOUBLE_EQ(back[t + n * v], -0.5 * (M[t + n * v] - M[v + n * t]));
}

TEST(CasScfHelpers, PreconditionerShiftAndRotations) {
  const mcscf_spaces s{5, 1, 2, 2};
  // A virtual below an active orbital: every denominator is raised so that
  // the smallest becomes 0.125.
  const std::vector<double> e = {-1.0, -0.3, 0.2, 0.1, 0.9};
  std::vector<double> A(s.NX());
  mcscf_orbital_preconditioner(A.data(), e.data(), s);
  const double shift = 0.125 - (0.1 - 0.2);
  EXPECT_DOUBLE_EQ(A[0], 1.0 / (-0.3 + 1.0 + shift));   // active 0 - closed
  EXPECT_DOUBLE_EQ(A[2], 1.0 / (0.1 + 1.0 + shift));    // virtual 0 - closed
  EXPECT_DOUBLE_EQ(A[4 + 2], 1.0 / (0.1 - 0.2 + shift)); // virtual 0 - active 1
  EXPECT_NEAR(A[4 + 2], 8.0, 1e-12);
  // Rotations keep orthonormal orbitals orthonormal and agree with C kappa
  // to first order.
  std::vector<double> C(25, 0.0), x(s.NX()), C1(25);
  for (int k = 0; k < 5; ++k) C[k * 6] = 1.0;
  for (int k = 0; k < s.NX(); ++k) x[k] = 1e-6 * (k + 1) * (k % 2 ? -1 : 1);
  std::vector<double> R = C;
  mcscf_rotate_orbitals(x.data(), R.data(), s);
  mcscf_rotation_orbital_response(C1.data(), x.data(), C.data(), s);
  for (int p = 0; p < 5; ++p)
    for (int q = 0; q < 5; ++q) {
      double o = 0.0;
      for (int m = 0; m < 5; ++m) o += R[m + 5 * p] * R[m + 5 * q];
      EXPECT_NEAR(o, p == q ? 1.0 : 0.0, 1e-14);
      EXPECT_NEAR(R[p + 5 * q], C[p + 5 * q] + C1[p + 5 * q], 1e-9);
    }
}

// The side of a step out of a saddle point: downhill along a real slope;
// with a slope at round-off level (whose sign differs with the rounding of
// each process count) the same side whatever its sign, also when the signs
// of orbitals (and with them of their rotations) change; the opposite
// direction takes the opposite side.
TEST(CasScfHelpers, EscapeSideIgnoresRoundOffSlopesAndOrbitalSigns) {
  const mcscf_spaces s{6, 1, 2, 3};
  const int N = s.N, NX = s.NX();
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> C(N * N), d(NX);
  for (double& c : C) c = u(gen);
  double norm = 0.0;
  for (double& v : d) {
    v = u(gen);
    norm += v * v;
  }
  for (double& v : d) v /= std::sqrt(norm);
  const double theta = -5e-3, length = 0.125;
  const double side = mcscf_escape_side(s, C.data(), d.data(), 0.0, theta, length);
  ASSERT_EQ(std::fabs(side), 1.0);
  for (double slope : {1e-12, -1e-12, 1e-10, -1e-10})
    EXPECT_EQ(mcscf_escape_side(s, C.data(), d.data(), slope, theta, length), side) << slope;
  EXPECT_EQ(mcscf_escape_side(s, C.data(), d.data(), 1e-3, theta, length), -1.0);
  EXPECT_EQ(mcscf_escape_side(s, C.data(), d.data(), -1e-3, theta, length), 1.0);
  std::vector<double> minus(d);
  for (double& v : minus) v = -v;
  EXPECT_EQ(mcscf_escape_side(s, C.data(), minus.data(), 0.0, theta, length), -side);
  // Each orbital's sign in turn: its column of C and every rotation that
  // involves it change sign together (blocks active-closed t + no i,
  // virtual-closed a + nv i, virtual-active a + nv t).
  for (int p = 0; p < N; ++p) {
    std::vector<double> Cp(C), dp(d);
    for (int m = 0; m < N; ++m) Cp[m + N * p] = -Cp[m + N * p];
    const int oc = 0, vc = s.nc * s.no, va = vc + s.nv * s.nc;
    for (int i = 0; i < s.nc; ++i)
      for (int t = 0; t < s.no; ++t)
        if (p == i || p == s.nc + t) dp[oc + t + s.no * i] = -dp[oc + t + s.no * i];
    for (int i = 0; i < s.nc; ++i)
      for (int a = 0; a < s.nv; ++a)
        if (p == i || p == s.nc + s.no + a) dp[vc + a + s.nv * i] = -dp[vc + a + s.nv * i];
    for (int t = 0; t < s.no; ++t)
      for (int a = 0; a < s.nv; ++a)
        if (p == s.nc + t || p == s.nc + s.no + a) dp[va + a + s.nv * t] = -dp[va + a + s.nv * t];
    EXPECT_EQ(mcscf_escape_side(s, Cp.data(), dp.data(), 0.0, theta, length), side) << p;
  }
}

// The trust radius of the second-order steps: a step that raised the
// averaged energy is taken as it came until the run has left a saddle point;
// from then on a descent step that raised it by more than round-off is
// rejected (the reference energy stays), and the steps are capped at a
// quarter of its length until good steps that reach the cap double it away.
// Newton steps that follow a stationary point are never rejected. A cap
// that rejections shrink below kMinCap leaves no step; the energy can
// confirm negative curvature only where a step of the length left gains
// more than round-off.
TEST(CasScfHelpers, TrustRejectsRisingStepsOnceASaddlePointIsLeft) {
  using T = mcscf_orbital_trust;
  // A step along one rotation: model change 4 (g x + h x^2 / 2).
  auto step = [](T& t, double x, double g, double h, bool descent = true) {
    t.stepped({g}, {x}, {h * x}, descent);
    return 4.0 * (g * x + 0.5 * h * x * x);
  };
  const double E0 = -100.0;
  T before;
  before.arrived(E0);
  step(before, 0.125, -0.01, 0.04);
  EXPECT_TRUE(before.arrived(E0 + 1e-3));
  EXPECT_EQ(before.energy(), E0 + 1e-3);
  EXPECT_EQ(before.cap(), T::kNoCap);

  T t;
  t.arrived(E0);
  t.grow_near_stationary_points();
  t.descend_only();
  EXPECT_EQ(t.radius(1e-6), T::kStartRadius);
  // A rise within round-off of the energy is kept.
  step(t, 0.125, -1e-9, 1e-6);
  EXPECT_TRUE(t.arrived(E0 + 0.5 * t.noise()));
  const double E1 = t.energy();
  // A real rise is rejected; the next steps are held to a quarter.
  step(t, 0.125, -0.01, 0.04);
  EXPECT_FALSE(t.arrived(E1 + 1e-5));
  EXPECT_EQ(t.energy(), E1);
  EXPECT_DOUBLE_EQ(t.cap(), 0.125 / 4);
  EXPECT_DOUBLE_EQ(t.radius(1e-6), 0.125 / 4);
  EXPECT_DOUBLE_EQ(t.radius(1.0), 0.125 / 4);
  // The orbitals before it again: nothing to judge.
  EXPECT_TRUE(t.arrived(E1));
  // A Newton step that follows a stationary point may climb.
  step(t, 0.01, 0.001, 0.5, false);
  EXPECT_TRUE(t.arrived(E1 + 1e-4));
  // Good steps that reach the cap double it until no cap is left.
  double E = t.energy();
  for (double cap = 0.125 / 4; cap < T::kMaxRadius; cap *= 2) {
    EXPECT_DOUBLE_EQ(t.cap(), cap);
    E += step(t, cap, -0.1, 0.1);
    EXPECT_TRUE(t.arrived(E));
  }
  EXPECT_EQ(t.cap(), T::kNoCap);
  // Rejections in a row leave no step.
  int rejections = 0;
  for (double x = 0.125; !t.exhausted(); x = t.cap()) {
    step(t, x, -0.01, 0.04);
    EXPECT_FALSE(t.arrived(t.energy() + 1e-3));
    ++rejections;
  }
  EXPECT_LT(t.cap(), T::kMinCap);
  EXPECT_EQ(rejections, 9);
  // Curvature -1e-3: a step of 0.01 gains 2e-7, far above the round-off of
  // 1e-8 of an energy of -100; one of 1e-3 gains 2e-9, below it.
  EXPECT_TRUE(t.confirms(-1e-3, 0.01));
  EXPECT_FALSE(t.confirms(-1e-3, 1e-3));
}

} // namespace
}  // namespace casscf_test
} // namespace talvero

namespace talvero {
namespace casscf_test {
namespace {

// The developer checks: G and its response to every single coefficient
// change against central differences (general C1, not only C kappa), and
// the Hessian built from unit rotations.
TEST_F(CasScf, DeveloperChecksAgreeWithDifferences) {
  mcscf_casscf_state st = state(2, {0.5, 0.5});
  const std::vector<double> C = st.C;
  double dev = 0.0;
  test::capture_stdout([&] { dev = mcscf_check_gradient_fd(st); });
  EXPECT_LT(dev, 1e-6);
  EXPECT_EQ(st.C, C);
  double hmax = -1.0;
  const std::string out = test::capture_stdout([&] { hmax = mcscf_check_hessian(st); });
  EXPECT_NE(out.find("H: max="), std::string::npos);
  EXPECT_GE(hmax, 0.0);
}

// The driver's energy-weighted density against differences of its own
// energies in the overlap (a non-orthonormal metric close to the unit one):
// the transformed difference is small and the overlap comes back unchanged.
TEST_F(CasScf, EnergyWeightedDensityAgainstOverlapDifferences) {
  const i64 np = i64(N) * (N + 1) / 2;
  mcscf_casscf_state st = state(1, {1.0});
  std::vector<double> S(np), H(np);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      S[i64(p) * (p + 1) / 2 + q] = (p == q ? 1.0 : u(gen));
      H[i64(p) * (p + 1) / 2 + q] = st.h[p + i64(N) * q];
    }
  for (auto r : {rec::S, rec::H, rec::W, rec::D}) rec_alloc(r, 8 * np);
  rec_alloc(rec::ea, 8 * i64(N));
  rec_write(rec::S, 0, S.data(), 8 * np);
  rec_write(rec::H, 0, H.data(), 8 * np);
  rec_write(rec::Ca, 0, st.C.data(), 8 * i64(N) * N);
  mcscf_casscf_args a;
  a.eri = rec::VNNNN;
  a.N = N;
  a.nc = 1;
  a.no = 4;
  a.na = a.nb = 2;
  a.weights = {1.0};
  a.conv = 1e-9;
  a.Niter = 64;
  double dev = -1.0;
  const std::string out = test::capture_stdout([&] { dev = mcscf_check_density_fd(a); });
  EXPECT_GE(dev, 0.0);
  EXPECT_LT(dev, 1e-6) << out.substr(out.find("W( 0, 0)"));
  std::vector<double> back(np);
  rec_read(rec::S, 0, back.data(), 8 * np);
  EXPECT_EQ(back, S);
  // The driver runs freed all their work records.
  for (const auto& w : mcscf_casscf_work_records(st))
    EXPECT_EQ(rec_exists(w.name), 0) << w.name.text;
  // The comparison is not between zeros.
  rec_read(rec::W, 0, back.data(), 8 * np);
  double wmax = 0.0;
  for (double w : back) wmax = std::max(wmax, std::fabs(w));
  EXPECT_GT(wmax, 0.1);
  rec_free(rec::ea);
  for (auto r : {rec::D, rec::W, rec::H, rec::S}) rec_free(r);
}

} // namespace
}  // namespace casscf_test
} // namespace talvero
