// MCSCF driver over the stored integrals of water STO-3G with a random
// one-electron operator and random start orbitals: over the complete active
// space it reaches the CAS-SCF energy of the second-order driver, and over a
// level-truncated space its orbitals are stationary (central differences of
// our own CI energies under every rotation, active-active ones included).
#include "correlation/mcscf/casscf.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace talvero {
namespace mcscf_driver_test {
namespace {

using i64 = std::int64_t;

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

class McScf : public ::testing::Test {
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
    np = i64(N) * (N + 1) / 2;
    rec_alloc(rec::Ca, 8 * i64(N) * N);
    for (auto r : {rec::S, rec::H, rec::W, rec::D, rec::Da, rec::Db, rec::mc_Do})
      rec_alloc(r, 8 * np);
    rec_alloc(rec::ea, 8 * i64(N));
    // Unit metric and a random operator with a molecule-like diagonal.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> S(np, 0.0), H(np);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        S[i64(p) * (p + 1) / 2 + q] = p == q ? 1.0 : 0.0;
        H[i64(p) * (p + 1) / 2 + q] = u(gen) - (p == q ? 2.0 + 0.3 * p : 0.0);
      }
    // Start: eigenvectors of the operator, ascending.
    std::vector<double> A = H, w(N);
    C0.assign(i64(N) * N, 0.0);
    eig_sym(A.data(), C0.data(), w.data(), N);
    rec_write(rec::S, 0, S.data(), 8 * np);
    rec_write(rec::H, 0, H.data(), 8 * np);
    h = H;
  }
  void TearDown() override {
    rec_free(rec::ea);
    for (auto r : {rec::mc_Do, rec::Db, rec::Da, rec::D, rec::W, rec::H, rec::S}) rec_free(r);
    rec_free(rec::Ca);
  }
  void start() { rec_write(rec::Ca, 0, C0.data(), 8 * i64(N) * N); }
  std::vector<double> orbitals() const {
    std::vector<double> C(i64(N) * N);
    rec_read(rec::Ca, 0, C.data(), 8 * i64(N) * N);
    return C;
  }

  // Weighted CI energy of the space at excitation level K for orbitals C.
  double energy(const std::vector<double>& C, int nc, int no, int na, int nb, int K,
                const std::vector<double>& w) const {
    mcscf_casscf_state st;
    st.s = {N, nc, no, N - nc - no};
    st.na = na;
    st.nb = nb;
    st.M = static_cast<int>(w.size());
    st.diag = 0;
    st.level = K;
    st.NT = dci_level_space_tables(na, nb, no, K).dimension;
    st.eri = rec::VNNNN;
    st.ci_threshold = 1e-11;
    st.weights = w;
    st.h.assign(i64(N) * N, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        st.h[p + i64(N) * q] = h[p >= q ? i64(p) * (p + 1) / 2 + q : i64(q) * (q + 1) / 2 + p];
    st.C = C;
    st.e.assign(N, 0.0);
    corr_casscf_ci_step(st);
    double e = 0.0;
    for (int k = 0; k < st.M; ++k) e += w[k] * st.eci[k];
    return e;
  }
  // Central differences (step 1e-4) of that energy under every rotation of
  // the driver's plane-rotation layout with the active-active block.
  std::vector<double> fd_gradient(const std::vector<double>& C, int nc, int no, int na, int nb,
                                  int K, const std::vector<double>& w) const {
    const mcscf_spaces s{N, nc, no, N - nc - no};
    const int L = nc * no + no * (no - 1) / 2 + s.nv * nc + s.nv * no;
    std::vector<double> d(L);
    const double step = 1e-4;
    for (int k = 0; k < L; ++k) {
      double e[2];
      for (int side = 0; side < 2; ++side) {
        std::vector<double> x(L, 0.0), Cx = C;
        x[k] = side == 0 ? step : -step;
        mcscf_rotate_orbitals(x.data(), Cx.data(), s, 1);
        e[side] = energy(Cx, nc, no, na, nb, K, w);
      }
      d[k] = (e[0] - e[1]) / (2.0 * step);
    }
    return d;
  }

  int N = 0;
  i64 np = 0;
  std::vector<double> C0, h;
};

struct Space {
  int nc, no, na, nb, M;
};

// Complete active spaces, one state and an average of two: the MCSCF energy
// equals the CAS-SCF energy at a tight threshold.
TEST_F(McScf, CompleteSpaceEqualsCasScf) {
  const Space cases[] = {{1, 4, 2, 2, 1}, {2, 3, 2, 1, 1}, {1, 4, 2, 2, 2}};
  for (const Space& c : cases) {
    const std::vector<double> w = c.M == 1 ? std::vector<double>{1.0} : std::vector<double>{0.5, 0.5};
    start();
    mcscf_casscf_args a;
    a.eri = rec::VNNNN;
    a.N = N;
    a.nc = c.nc;
    a.no = c.no;
    a.na = c.na;
    a.nb = c.nb;
    a.M = c.M;
    a.weights = w;
    a.conv = 1e-10;
    a.Niter = 64;
    mcscf_casscf_result r;
    test::capture_stdout([&] { r = mcscf_casscf_driver(a); });
    ASSERT_EQ(r.converged, 1);
    double e_cas = 0.0;
    for (int k = 0; k < c.M; ++k) e_cas += w[k] * r.energies[k];

    start();
    corr_mcscf_args m;
    m.eri = rec::VNNNN;
    m.N = N;
    m.nc = c.nc;
    m.no = c.no;
    m.na = c.na;
    m.nb = c.nb;
    m.M = c.M;
    m.weights = w;
    m.conv = 1e-9;
    m.Niter = 200;
    std::vector<double> e;
    const std::string out = test::capture_stdout([&] { e = corr_mcscf_driver(m).energies; });
    double e_mc = 0.0;
    for (int k = 0; k < c.M; ++k) e_mc += w[k] * e[k];
    const int iterations = count_of(out, "ITERATION");
    EXPECT_NEAR(e_mc, e_cas, 1e-9) << c.nc << " " << c.no << " " << c.M;
    EXPECT_LT(iterations, m.Niter) << out;
  }
}

// The densities over basis functions after the run (unit metric): each
// spin's density holds its electrons and has occupations between 0 and 1,
// the two add to "D", "mc.Do" is half of it, and a closed shell has equal
// spin densities.
TEST_F(McScf, DensitiesOverBasisFunctions) {
  const Space cases[] = {{2, 3, 2, 1, 1}, {1, 4, 2, 2, 1}};
  for (const Space& c : cases) {
    start();
    corr_mcscf_args m;
    m.eri = rec::VNNNN;
    m.N = N;
    m.nc = c.nc;
    m.no = c.no;
    m.na = c.na;
    m.nb = c.nb;
    m.M = 1;
    m.weights = {1.0};
    m.conv = 1e-8;
    m.Niter = 200;
    test::capture_stdout([&] { corr_mcscf_driver(m); });
    const auto get = [&](record_name<double> r) {
      std::vector<double> P(np), F(i64(N) * N);
      rec_read(r, 0, P.data(), 8 * np);
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) F[p + i64(N) * q] = P[p >= q ? i64(p) * (p + 1) / 2 + q : i64(q) * (q + 1) / 2 + p];
      return std::pair{P, F};
    };
    const auto [Da, Fa] = get(rec::Da);
    const auto [Db, Fb] = get(rec::Db);
    const auto [D, FD] = get(rec::D);
    const auto [Do, FDo] = get(rec::mc_Do);
    for (i64 k = 0; k < np; ++k) {
      EXPECT_NEAR(Da[k] + Db[k], D[k], 1e-12);
      EXPECT_NEAR(Do[k], 0.5 * D[k], 1e-14);
      if (c.na == c.nb) {
        EXPECT_NEAR(Da[k], Db[k], 1e-8);
      }
    }
    for (const auto& [P, F, n] : {std::tuple{Da, Fa, c.nc + c.na}, std::tuple{Db, Fb, c.nc + c.nb}}) {
      double trace = 0.0;
      for (int p = 0; p < N; ++p) trace += F[p + i64(N) * p];
      EXPECT_NEAR(trace, n, 1e-10);
      std::vector<double> A = P, V(i64(N) * N), e(N);
      eig_sym(A.data(), V.data(), e.data(), N);
      for (double x : e) {
        EXPECT_GT(x, -1e-10);
        EXPECT_LT(x, 1.0 + 1e-10);
      }
    }
    if (c.na != c.nb) {
      double largest = 0.0;
      for (i64 k = 0; k < np; ++k) largest = std::max(largest, std::fabs(Da[k] - Db[k]));
      EXPECT_GT(largest, 0.1);
    }
  }
}

// Level-truncated spaces (the CI is not invariant under rotations between
// the doubly occupied, singly occupied and empty active orbitals): the
// converged orbitals make the energy stationary under every rotation.
TEST_F(McScf, TruncatedSpaceIsStationary) {
  struct Case {
    Space c;
    int K;
  };
  // The doublet at level 2 has no exact S^2 (the truncated open-shell space
  // is not spin-complete): its ground state must still be the one followed.
  const Case cases[] = {
      {{1, 4, 2, 2, 1}, 1}, {{1, 4, 2, 2, 1}, 2}, {{1, 4, 3, 2, 1}, 1}, {{1, 4, 3, 2, 1}, 2}};
  for (const auto& [c, K] : cases) {
    const std::vector<double> w{1.0};
    start();
    const std::vector<double> d0 = fd_gradient(C0, c.nc, c.no, c.na, c.nb, K, w);
    corr_mcscf_args m;
    m.eri = rec::VNNNN;
    m.N = N;
    m.nc = c.nc;
    m.no = c.no;
    m.na = c.na;
    m.nb = c.nb;
    m.K = K;
    m.weights = w;
    m.conv = 1e-8;
    m.Niter = 200;
    std::vector<double> e;
    const std::string out = test::capture_stdout([&] { e = corr_mcscf_driver(m).energies; });
    const std::vector<double> C = orbitals();
    const std::vector<double> d = fd_gradient(C, c.nc, c.no, c.na, c.nb, K, w);
    double m0 = 0.0, m1 = 0.0;
    for (double v : d0) m0 = std::max(m0, std::fabs(v));
    for (double v : d) m1 = std::max(m1, std::fabs(v));
    EXPECT_GT(m0, 1e-2) << K;
    EXPECT_LT(m1, 1e-6) << c.na << " " << K;
    EXPECT_NEAR(energy(C, c.nc, c.no, c.na, c.nb, K, w), e[0], 1e-9);
    EXPECT_LT(count_of(out, "ITERATION"), m.Niter);
  }
}

// The second-order CAS-SCF over the same truncated spaces (the active-active
// rotations in its step, the CI response in its Hessian) converges in a few
// dozen iterations (without the CI response: 87 to more than 400) to
// stationary orbitals: the MCSCF energy, or, where the exact Hessian leads
// the step to another stationary point of the same space, a lower energy.
TEST_F(McScf, TruncatedCasScfEqualsMcscf) {
  struct Case {
    Space c;
    int K;
    bool lower = false;
  };
  const Case cases[] = {{{1, 4, 2, 2, 1}, 1},       {{2, 3, 2, 2, 2}, 1},
                        {{1, 4, 3, 2, 1}, 1, true}, {{1, 4, 2, 2, 1}, 2, true},
                        {{1, 4, 3, 2, 1}, 2}};
  for (const auto& [c, K, lower] : cases) {
    const std::vector<double> w =
        c.M == 1 ? std::vector<double>{1.0} : std::vector<double>{0.5, 0.5};
    start();
    corr_mcscf_args m;
    m.eri = rec::VNNNN;
    m.N = N;
    m.nc = c.nc;
    m.no = c.no;
    m.na = c.na;
    m.nb = c.nb;
    m.K = K;
    m.M = c.M;
    m.weights = w;
    m.conv = 1e-8;
    m.Niter = 200;
    std::vector<double> e;
    test::capture_stdout([&] { e = corr_mcscf_driver(m).energies; });
    double e_mc = 0.0;
    for (int k = 0; k < c.M; ++k) e_mc += w[k] * e[k];

    start();
    mcscf_casscf_args a;
    a.eri = rec::VNNNN;
    a.N = N;
    a.nc = c.nc;
    a.no = c.no;
    a.na = c.na;
    a.nb = c.nb;
    a.M = c.M;
    a.level = K;
    a.weights = w;
    a.conv = 1e-9;
    a.Niter = 400;
    mcscf_casscf_result r;
    const std::string out = test::capture_stdout([&] { r = mcscf_casscf_driver(a); });
    ASSERT_EQ(r.converged, 1) << out;
    double e_cas = 0.0;
    for (int k = 0; k < c.M; ++k) e_cas += w[k] * r.energies[k];
    if (lower)
      EXPECT_LT(e_cas, e_mc - 1e-6) << c.na << " " << K;
    else
      EXPECT_NEAR(e_cas, e_mc, 1e-9) << c.na << " " << K;
    EXPECT_LT(count_of(out, "Iteration"), 50) << c.na << " " << K;
    const std::vector<double> d = fd_gradient(orbitals(), c.nc, c.no, c.na, c.nb, K, w);
    double m1 = 0.0;
    for (double v : d) m1 = std::max(m1, std::fabs(v));
    EXPECT_LT(m1, 1e-6) << c.na << " " << K;
  }
}

} // namespace
}  // namespace mcscf_driver_test
} // namespace talvero
