// Density-fitted Kohn-Sham loop in the fitted-Hartree model (no exchange-
// correlation energy, exact fitted Coulomb response): the converged energy
// against an independent evaluation and its stationarity under orbital
// rotations, agreement of the quasi-Newton and Newton procedures in the
// closed-shell, unrestricted and restricted open-shell cases, the field
// derivative against the dipole, the energy-weighted density, and the
// iteration-limit, single-iteration and coarse-grid paths.
#include "../dft_iterations_test_support.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/record_names.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace dft_iterations_test {
namespace {

using test::StageAtom;
using test::dft::model_energy;
using test::dft::prepare;
using test::dft::run_hartree;
using test::dft::settings;

// Water (bohr), 10 electrons; hydroxyl (bohr), 5 alpha and 4 beta.
const std::vector<StageAtom> kWater = {
    {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};
const std::vector<StageAtom> kHydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.8325}};

std::vector<double> orbitals(const char* name, int n) {
  return test::read_doubles(name, static_cast<std::int64_t>(n) * n);
}

int iteration_lines(const std::string& out) {
  static const std::regex line(R"(\n +\d+ +-?\d+\.\d{10} +-?\d+\.\d{10} )");
  return static_cast<int>(std::distance(std::sregex_iterator(out.begin(), out.end(), line),
                                        std::sregex_iterator()));
}

class DftIterations : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 256); }
};

// The converged closed-shell energy equals an independent evaluation at the
// final orbitals (dense metric solve), is stationary under an occupied-
// virtual rotation, and the energy-weighted density traces with the overlap
// to minus twice the occupied orbital energies.
TEST_F(DftIterations, ClosedShellConvergedEnergyIsStationary) {
  const auto [n, nfit] = prepare(kWater, "cc-pVDZ");
  scf_data_rec s = settings(5, 5, 1, 1);
  s.invert = 0;
  const auto r = run_hartree(s);
  ASSERT_EQ(r.status, SCF_DFT_CONVERGED) << r.out;
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
  EXPECT_LT(r.gnorm, 1e-9);

  const auto C = orbitals(rec::Ca, n);
  EXPECT_NEAR(model_energy(C, C, 5, 5), r.energies[0], 1e-9);
  EXPECT_NEAR(r.energies[0], r.energies[1] + r.energies[2] + r.energies[3] + r.energies[6], 1e-10);
  EXPECT_EQ(r.energies[4], 0.0);
  EXPECT_EQ(r.energies[5], 0.0);

  // E(k) along the rotation of occupied orbital i with virtual orbital a.
  const double k = 1e-3;
  for (auto [i, a] : {std::pair{4, 5}, std::pair{1, 9}, std::pair{3, 20}}) {
    auto rotated = [&](double t) {
      std::vector<double> R = C;
      for (int mu = 0; mu < n; ++mu) {
        const double ci = C[mu + n * i], ca = C[mu + n * a];
        R[mu + n * i] = std::cos(t) * ci + std::sin(t) * ca;
        R[mu + n * a] = std::cos(t) * ca - std::sin(t) * ci;
      }
      return model_energy(R, R, 5, 5);
    };
    const double slope = (rotated(k) - rotated(-k)) / (2 * k);
    const double curvature = (rotated(k) + rotated(-k) - 2 * r.energies[0]) / (k * k);
    EXPECT_LT(std::fabs(slope), 1e-6) << i << " " << a;
    EXPECT_GT(curvature, 0.0) << i << " " << a;
  }

  // Tr(W S) = -2 sum of the occupied orbital energies.
  const auto W = test::read_doubles(rec::W, scf_packed_size(n));
  const auto S = test::read_doubles(rec::S, scf_packed_size(n));
  const auto e = test::read_doubles(rec::ea, n);
  double tr = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      tr += (p == q ? 1.0 : 2.0) * W[scf_packed_size(p) + q] * S[scf_packed_size(p) + q];
  EXPECT_NEAR(tr, -2.0 * (e[0] + e[1] + e[2] + e[3] + e[4]), 1e-9);
  // A closed shell leaves the beta records equal to the alpha ones.
  EXPECT_EQ(orbitals(rec::Cb, n), C);
  EXPECT_EQ(test::read_doubles(rec::eb, n), e);
  EXPECT_EQ(test::read_doubles(rec::Db, scf_packed_size(n)),
            test::read_doubles(rec::Da, scf_packed_size(n)));
}

// Quasi-Newton and Newton steps reach the same energy in every occupation
// case. The Newton step with the exact response converges quadratically:
// once the gradient is below 1e-2, at most three more iterations reach the
// threshold. (The open-shell hydroxyl of this model has no state that obeys
// aufbau: its converged orbitals are re-occupied once and the loop starts
// afresh, so the count runs from the last start.)
struct OccupationCase {
  const std::vector<StageAtom>* atoms;
  int na, nb, restricted;
};

class DftProcedures : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override { test::init_runtime(128, 256); }
};

std::vector<double> gradient_column(const std::string& out) {
  static const std::regex line(R"(\n +\d+ +-?\d+\.\d{10} +-?\d+\.\d{10} +(\d+\.\d{8}))");
  std::vector<double> g;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    g.push_back(std::stod((*it)[1].str()));
  return g;
}

TEST_P(DftProcedures, QuasiNewtonAndNewtonAgree) {
  const OccupationCase cases[] = {
      {&kWater, 5, 5, 1}, {&kWater, 5, 5, 0}, {&kHydroxyl, 5, 4, 0}, {&kHydroxyl, 5, 4, 1}};
  const OccupationCase& k = cases[GetParam()];
  double energy[2];
  for (int p = 0; p < 2; ++p) {
    prepare(*k.atoms, "cc-pVDZ");
    const auto r = run_hartree(settings(k.na, k.nb, k.restricted, p == 0 ? 1 : 2));
    ASSERT_EQ(r.status, SCF_DFT_CONVERGED) << p << r.out;
    energy[p] = r.energies[0];
    const auto g = gradient_column(r.out);
    EXPECT_EQ(r.counters[0], static_cast<int>(g.size()));
    if (p == 1) {
      EXPECT_GT(r.counters[1], 0);
      const std::size_t cut = r.out.rfind("orbitals re-occupied");
      std::size_t first = cut == std::string::npos ? 0 : gradient_column(r.out.substr(0, cut)).size();
      while (first < g.size() && g[first] >= 1e-2) ++first;
      EXPECT_LE(g.size() - 1 - first, 3u) << r.out;
    } else {
      EXPECT_EQ(r.counters[1], 0);
    }
  }
  EXPECT_NEAR(energy[0], energy[1], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, DftProcedures, ::testing::Values(0, 1, 2, 3));

// The closed shell gives one energy restricted or not; the unrestricted
// hydroxyl is not above the restricted open shell.
TEST_F(DftIterations, RestrictedAndUnrestrictedEnergies) {
  double e[2][2];
  for (int m = 0; m < 2; ++m) {
    const auto& atoms = m == 0 ? kWater : kHydroxyl;
    const int nb = m == 0 ? 5 : 4;
    if (m == 1) test::init_runtime(128, 256); // a store for the other molecule
    for (int restricted = 0; restricted < 2; ++restricted) {
      prepare(atoms, "cc-pVDZ");
      const auto r = run_hartree(settings(5, nb, restricted, 1));
      ASSERT_EQ(r.status, SCF_DFT_CONVERGED);
      e[m][restricted] = r.energies[0];
    }
  }
  EXPECT_NEAR(e[0][0], e[0][1], 1e-9);
  EXPECT_LT(e[1][0], e[1][1]);
}

// The dipole is the field derivative of the energy.
TEST_F(DftIterations, DipoleIsFieldDerivative) {
  prepare(kWater, "cc-pVDZ");
  const auto r0 = run_hartree(settings(5, 5, 1, 1));
  ASSERT_EQ(r0.status, SCF_DFT_CONVERGED);
  const double f = 1e-4;
  double e[2];
  for (int k = 0; k < 2; ++k) {
    const double field[3] = {0.0, 0.0, k == 0 ? f : -f};
    prepare(kWater, "cc-pVDZ");
    const auto r = run_hartree(settings(5, 5, 1, 1), 0.0, 1.0, field);
    ASSERT_EQ(r.status, SCF_DFT_CONVERGED);
    e[k] = r.energies[0];
  }
  // The field enters as E_nn + F.sum Z R and H - F.r, so dE/dF = dipole.
  EXPECT_NEAR((e[0] - e[1]) / (2 * f), r0.dipole[2], 1e-6);
  EXPECT_NEAR(r0.dipole[0], 0.0, 1e-9);
  EXPECT_NEAR(r0.dipole[1], 0.0, 1e-9);
  EXPECT_GT(std::fabs(r0.dipole[2]), 0.1);
}

// The iteration limit is reported as no convergence; one iteration makes
// one Kohn-Sham build and no rotation.
TEST_F(DftIterations, IterationLimitIsReported) {
  for (int maxit : {1, 3}) {
    const auto [n, nfit] = prepare(kWater, "cc-pVDZ");
    (void)nfit;
    const auto before = orbitals(rec::Ca, n);
    const auto r = run_hartree(settings(5, 5, 1, 1, maxit));
    EXPECT_EQ(r.status, SCF_DFT_NOT_CONVERGED) << r.out;
    EXPECT_NE(r.out.find(" no convergence!"), std::string::npos);
    EXPECT_EQ(r.out.find(" converged!"), std::string::npos);
    EXPECT_EQ(iteration_lines(r.out), maxit);
    EXPECT_EQ(r.counters[0], maxit);
    EXPECT_GT(r.gnorm, 1e-3);
    if (maxit == 1) {
      // Canonicalised within the occupied block but not rotated: the
      // occupied space, and so the density, is that of the start.
      const auto after = orbitals(rec::Ca, n);
      for (int p = 0; p < n; ++p)
        for (int q = 0; q <= p; ++q) {
          double d0 = 0.0, d1 = 0.0;
          for (int k = 0; k < 5; ++k) {
            d0 += before[p + n * k] * before[q + n * k];
            d1 += after[p + n * k] * after[q + n * k];
          }
          EXPECT_NEAR(d1, d0, 1e-10);
        }
    }
  }
}

// A coarse start cannot converge before the switch to the final grid, which
// happens three iterations before the limit when the gradient never falls
// below the switch accuracy.
TEST_F(DftIterations, CoarseStartConvergesOnlyAfterSwitch) {
  prepare(kWater, "cc-pVDZ");
  const int maxit = 40;
  const auto r = run_hartree(settings(5, 5, 1, 1, maxit), 1.0, 0.0);
  ASSERT_EQ(r.status, SCF_DFT_CONVERGED) << r.out;
  // Switch after iteration 37; the first final-grid test is iteration 38.
  EXPECT_EQ(iteration_lines(r.out), 39) << r.out;
}

} // namespace
}  // namespace dft_iterations_test
} // namespace talvero

namespace talvero {
namespace dft_iterations_test {
namespace {

// Exchange that cancels the fitted Coulomb self-interaction of each spin:
// E_x = -1/2 sum_s c_s.A.c_s, v_s = -A c_s (the metric A read from the
// factor-free record "test_A"). For one electron the loop must then find the
// lowest eigenvalue of the core Hamiltonian.
void self_exchange(const double* ca, const double* cb, double* va, double* vb, double* ex,
                   double* ec, int nfit, int closed) {
  if (!run_state.master) return;
  const auto A = test::read_doubles(rec::test::test_A, scf_packed_size(nfit));
  auto elem = [&](int i, int j) { return i >= j ? A[scf_packed_size(i) + j] : A[scf_packed_size(j) + i]; };
  *ex = 0.0;
  for (int s = 0; s < 2; ++s) {
    const double* c = (s == 1 && !closed) ? cb : ca;
    double* v = s == 0 ? va : vb;
    for (int i = 0; i < nfit; ++i) {
      double t = 0.0;
      for (int j = 0; j < nfit; ++j) t += elem(i, j) * c[j];
      v[i] = -t;
      *ex -= 0.5 * c[i] * t;
    }
  }
  *ec = 0.0;
}

// Its exact response: the Coulomb response of the other spin only.
void self_exchange_response(const scf_dft_step_state& s, const double* D1, double* F1, int nsets) {
  const int nfit = s.nfit;
  std::vector<double> c(run_state.master ? 2 * nfit : 1, 0.0), r(run_state.master ? 2 * nfit : 1);
  int2e_coulomb_fit_rhs(D1, run_state.master ? c.data() : nullptr, s.basis, s.fit, nsets, 0.0,
                        s.scf->cutij[1]);
  if (run_state.master) {
    if (nsets == 1) std::copy(c.begin(), c.begin() + nfit, c.begin() + nfit);
    std::vector<double> A(scf_fit_metric_size(nfit, s.scf->invert));
    rec_read(s.rec->invA, 0, A.data(), 8 * static_cast<std::int64_t>(A.size()));
    scf_fit_metric_solve(s.scf->vcut[1], A.data(), c.data(), c.data(), nfit, 2, s.scf->invert);
    for (int k = 0; k < nfit; ++k) {
      r[k] = c[nfit + k];
      r[nfit + k] = c[k];
    }
    for (std::int64_t q = 0; q < scf_packed_size(s.n) * nsets; ++q) F1[q] = 0.0;
  }
  int2e_coulomb_fit_jmat(F1, run_state.master ? r.data() : nullptr, s.basis, s.fit, nsets, 0.0,
                         s.scf->cutij[1]);
}

// One electron (hydrogen atom, and H2+): with the self-interaction removed
// the energy is the lowest eigenvalue of the core Hamiltonian in the overlap
// metric, found here by a separate dense diagonalisation; both procedures.
TEST(DftIterationsOneElectron, LowestCoreEigenvalue) {
  const std::vector<std::vector<StageAtom>> systems = {{{1, 0.0, 0.0, 0.0}},
                                                       {{1, 0.0, 0.0, -1.0}, {1, 0.0, 0.0, 1.0}}};
  for (const auto& atoms : systems) {
    for (int procedure : {1, 2}) {
      test::init_runtime(64, 64);
      const auto [n, nfit] = prepare(atoms, "cc-pVDZ");
      {
        molecule_rec* mol = mol_load(0, rec::Molecule);
        basis_rec* fit = bas_load(0, rec::Basis2, mol);
        std::vector<double> A(scf_packed_size(nfit));
        int2e_aux_coulomb_metric(A.data(), fit, 0, 0.0);
        rec_write(rec::test::test_A, 0, A.data(), 8 * static_cast<std::int64_t>(A.size()));
        mem(mol, 0, -1);
      }
      // Lowest generalised eigenvalue of (H, S) plus the nuclear repulsion.
      double e_ref = 0.0;
      {
        molecule_rec* mol = mol_load(0, rec::Molecule);
        basis_rec* basis = bas_load(0, rec::Basis, mol);
        std::vector<double> S(scf_packed_size(n)), H(scf_packed_size(n), 0.0), V(n * n), w(n);
        int1e_overlap(S.data(), basis, 1e-14);
        int1e_kinetic(H.data(), basis, 1e-14);
        int1e_nuclear_attraction(H.data(), basis, mol, 1e-14);
        // S = U diag(w) U^T; X = U w^-1/2; eigenvalues of X^T H X.
        eig_sym(S.data(), V.data(), w.data(), n);
        std::vector<double> X(n * n), B(scf_packed_size(n)), U(n * n), e(n);
        for (int i = 0; i < n; ++i)
          for (int k = 0; k < n; ++k) X[i + n * k] = V[i + n * k] / std::sqrt(w[k]);
        for (int p = 0; p < n; ++p)
          for (int q = 0; q <= p; ++q) {
            double s = 0.0;
            for (int i = 0; i < n; ++i)
              for (int j = 0; j < n; ++j)
                s += X[i + n * p] * (i >= j ? H[scf_packed_size(i) + j] : H[scf_packed_size(j) + i]) *
                     X[j + n * q];
            B[scf_packed_size(p) + q] = s;
          }
        eig_sym(B.data(), U.data(), e.data(), n);
        e_ref = e[0] + (atoms.size() == 2 ? 0.5 : 0.0);
        mem(mol, 0, -1);
      }
      scf_data_rec s = settings(1, 0, 0, procedure);
      scf_dft_records names;
      names.ECP = no_record;
      functional_rec functional;
      std::memset(&functional, 0, sizeof functional);
      scf_dft_hooks hooks;
      hooks.xc = self_exchange;
      hooks.response = self_exchange_response;
      hooks.switch_accuracy = 1.0;
      double E[7], dip[3], gnorm = 0.0;
      int counters[2] = {0, 0};
      const double field[3] = {0.0, 0.0, 0.0};
      int status = 0;
      const std::string out = test::capture_stdout([&] {
        status = scf_dft_iterations(names, s, functional, E, dip, field, &gnorm, counters, 0, 0,
                                    &hooks);
      });
      ASSERT_EQ(status, SCF_DFT_CONVERGED) << out;
      EXPECT_NEAR(E[0], e_ref, 1e-9) << atoms.size() << " " << procedure;
      EXPECT_NEAR(E[3] + E[4], 0.0, 1e-9); // Coulomb and exchange cancel
    }
  }
}

} // namespace
}  // namespace dft_iterations_test
} // namespace talvero
