// Local correlation potential: the rotation-space block steps against finite
// differences of orbital rotations and against the SCF gradient blocks; the
// penalty solver on Hartree-Fock targets (nothing to do), on two-electron
// targets without exchange (the Fermi-Amaldi field is exact) and on a
// non-idempotent target (the density error falls as the weight grows); the
// weight sequence of the dispatchers.
#include "scf/ks/local_correlation_potential.hpp"

#include "../hf_loops_test_support.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "scf/ks/local_potential_blocks.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace local_correlation_potential_test {
namespace {

using test::read_doubles;
using test::write_doubles;

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

struct Occupation {
  const char* name;
  int Na, Nb, R;
};

const Occupation kOccupations[] = {
    {"closed shell", 2, 2, 1}, {"restricted open shell", 4, 2, 1}, {"unrestricted", 3, 2, 0}};

constexpr int kN = 7;

// Density changes of a rotation vector are the derivatives of the densities
// of the rotated orbitals (central differences).
TEST(LocalPotentialBlocks, FirstOrderDensityIsTheRotationDerivative) {
  const std::int64_t pk = scf_packed_size(kN);
  for (const Occupation& o : kOccupations) {
    SCOPED_TRACE(o.name);
    test::init_runtime(16, 16);
    const std::int64_t L = scf_rotation_length(kN, o.Na, o.Nb, o.R);
    const std::vector<double> C0a = test::random_values(kN * kN, 11);
    const std::vector<double> C0b = test::random_values(kN * kN, 12);
    const std::vector<double> T = test::random_values(L, 13);
    write_doubles(rec::test::tC0a, C0a);
    write_doubles(rec::test::tC0b, C0b);
    write_doubles(rec::test::tCa, C0a);
    write_doubles(rec::test::tCb, C0b);
    write_doubles(rec::test::tT, T);
    write_doubles(rec::test::tXa, std::vector<double>(pk, 0.0));
    write_doubles(rec::test::tXb, std::vector<double>(pk, 0.0));
    loc_rec_block_transform(rec::test::tT, rec::test::tCa, rec::test::tCb, rec::test::tXa, rec::test::tXb, kN, 0, kN, o.Na, o.Nb, o.R);
    const double h = 1e-5;
    std::vector<double> d[2][2];
    for (int sgn = 0; sgn < 2; ++sgn) {
      std::vector<double> step(T);
      for (double& x : step) x *= sgn == 0 ? h : -h;
      write_doubles(rec::test::tS, step);
      write_doubles(rec::test::tCa, C0a);
      write_doubles(rec::test::tCb, C0b);
      scf_rotate_orbitals(rec::test::tS, rec::test::tCa, rec::test::tCb, kN, 0, kN, o.Na, o.Nb, o.R);
      scf_density_build(rec::test::tDa, nullptr, rec::test::tCa, kN, o.Na);
      scf_density_build(rec::test::tDb, nullptr, o.R ? "tCa" : "tCb", kN, o.Nb);
      d[sgn][0] = read_doubles(rec::test::tDa, pk);
      d[sgn][1] = read_doubles(rec::test::tDb, pk);
    }
    const bool closed = o.R && o.Na == o.Nb;
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      std::vector<double> fd(pk);
      for (std::int64_t q = 0; q < pk; ++q) fd[q] = (d[0][s][q] - d[1][s][q]) / (2 * h);
      EXPECT_LT(max_diff(fd, read_doubles(s == 0 ? "tXa" : "tXb", pk)), 1e-7) << "spin " << s;
    }
    if (closed) {
      EXPECT_EQ(read_doubles(rec::test::tXb, pk), std::vector<double>(pk, 0.0)); // not written
    }
  }
}

// The occupied-virtual blocks of AO matrices are the orbital-gradient
// blocks of the same matrices taken as Fock matrices.
TEST(LocalPotentialBlocks, OccupiedVirtualBlocksAreTheGradientBlocks) {
  for (const Occupation& o : kOccupations) {
    SCOPED_TRACE(o.name);
    test::init_runtime(16, 16);
    const std::int64_t L = scf_rotation_length(kN, o.Na, o.Nb, o.R);
    write_doubles(rec::test::tCa, test::random_values(kN * kN, 21));
    write_doubles(rec::test::tCb, test::random_values(kN * kN, 22));
    write_doubles(rec::test::tYa, test::random_symmetric(kN, 23));
    write_doubles(rec::test::tYb, test::random_symmetric(kN, 24));
    loc_rec_block_transform_packed(rec::test::tV, rec::test::tCa, rec::test::tCb, rec::test::tYa, rec::test::tYb, kN, 0, kN, o.Na, o.Nb, o.R);
    double g = 0.0;
    scf_orbital_gradient_blocks(rec::test::tG, rec::test::tYa, rec::test::tYb, rec::test::tCa, rec::test::tCb, &g, kN, 0, kN, o.Na, o.Nb, o.R);
    EXPECT_LT(max_diff(read_doubles(rec::test::tV, L), read_doubles(rec::test::tG, L)), 1e-12);
  }
}

// At orbitals that make the gradient vanish, the Hessian part of the block
// step is the derivative of the orbital gradient (fixed Fock matrices) along
// the rotation: central differences with the orbitals C = 1, Fock matrices
// in the orbital basis with zero gradient blocks; closed-shell and
// unrestricted ones with diagonal occupied and virtual blocks (canonical).
TEST(LocalPotentialBlocks, HessianPartIsTheGradientDerivativeAtStationaryOrbitals) {
  for (const Occupation& o : kOccupations) {
    SCOPED_TRACE(o.name);
    test::init_runtime(16, 16);
    const std::int64_t L = scf_rotation_length(kN, o.Na, o.Nb, o.R);
    const bool rohf = o.R && o.Na > o.Nb;
    std::vector<double> F[2] = {test::random_symmetric(kN, 31), test::random_symmetric(kN, 32)};
    auto el = [](std::vector<double>& P, int i, int j) -> double& {
      return i >= j ? P[std::size_t(i) * (i + 1) / 2 + j] : P[std::size_t(j) * (j + 1) / 2 + i];
    };
    std::vector<double> eps[2] = {std::vector<double>(kN), std::vector<double>(kN)};
    for (int s = 0; s < 2; ++s) {
      const int N = s == 0 ? o.Na : o.Nb;
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < i; ++j) {
          if (rohf) {
            const int c = o.Nb, a = o.Na;
            if (s == 1 && i >= c && i < a && j < c) el(F[1], i, j) = 0.0;        // open-closed
            if (s == 0 && i >= a && j >= c && j < a) el(F[0], i, j) = 0.0;       // virtual-open
          } else if ((i < N) == (j < N) || (i >= N && j < N)) {
            el(F[s], i, j) = 0.0; // canonical blocks, no gradient
          }
        }
      for (int i = 0; i < kN; ++i) eps[s][i] = el(F[s], i, i) + (i < N ? -2.0 : 2.0);
      for (int i = 0; i < kN; ++i) el(F[s], i, i) = eps[s][i];
    }
    if (rohf)
      for (int i = o.Na; i < kN; ++i)
        for (int j = 0; j < o.Nb; ++j) el(F[0], i, j) = -el(F[1], i, j); // virtual-closed
    write_doubles(rec::test::tFa, F[0]);
    write_doubles(rec::test::tFb, F[1]);
    write_doubles(rec::test::tea, eps[0]);
    write_doubles(rec::test::teb, eps[1]);
    std::vector<double> one(std::size_t(kN) * kN, 0.0);
    for (int i = 0; i < kN; ++i) one[std::size_t(i) * kN + i] = 1.0;
    const std::vector<double> X = test::random_values(L, 33);
    write_doubles(rec::test::tX, X);
    write_doubles(rec::test::tY, std::vector<double>(L, 0.0));
    loc_rec_block_step(rec::test::tY, rec::test::tX, rec::test::tea, rec::test::teb, rec::test::tFa, rec::test::tFb, 0, kN, o.Na, o.Nb, o.R);
    const double h = 1e-5;
    std::vector<double> g[2];
    for (int sgn = 0; sgn < 2; ++sgn) {
      std::vector<double> step(X);
      for (double& x : step) x *= sgn == 0 ? h : -h;
      write_doubles(rec::test::tS, step);
      write_doubles(rec::test::tCa, one);
      write_doubles(rec::test::tCb, one);
      scf_rotate_orbitals(rec::test::tS, rec::test::tCa, rec::test::tCb, kN, 0, kN, o.Na, o.Nb, o.R);
      double gmax = 0.0;
      scf_orbital_gradient_blocks(rec::test::tG, rec::test::tFa, rec::test::tFb, rec::test::tCa, rec::test::tCb, &gmax, kN, 0, kN, o.Na, o.Nb,
                                  o.R);
      g[sgn] = read_doubles(rec::test::tG, L);
    }
    std::vector<double> fd(L);
    for (std::int64_t q = 0; q < L; ++q) fd[q] = (g[0][q] - g[1][q]) / (2 * h);
    EXPECT_LT(max_diff(fd, read_doubles(rec::test::tY, L)), 1e-7);
  }
}

TEST(LocalCorrelationPotential, WeightSequence) {
  struct Case {
    double wv;
    std::vector<double> w;
  } cases[] = {{16.0, {1, 4, 16}},
               {1.0, {1}},
               {3000.0, {1, 4, 16, 64, 256, 1024}},
               {2048.0, {1, 4, 16, 64, 256, 1024}},
               {10.0, {1, 4, 10}},
               {0.5, {0.5}}};
  for (const Case& c : cases) {
    double w[6];
    const int k = loc_corr_weights(c.wv, w);
    EXPECT_EQ(std::vector<double>(w, w + k), c.w) << c.wv;
  }
}

// A converged Hartree-Fock calculation of the system: "Ca", "Cb", "ea",
// "eb", "Da", "Db", "H", "VNNNN" of the dispatcher.
struct Reference {
  int n = 0;
  double enuc = 0.0, energy = 0.0;
};

Reference hartree_fock(const std::vector<test::StageAtom>& atoms, const char* set, int Na, int Nb,
                       int R) {
  Reference r;
  const test::hf::HfSystem s = test::hf::hf_prepare(atoms, set);
  r.n = s.n;
  r.enuc = s.enuc;
  test::hf::hf_core_guess(s.n, {}, R == 0);
  const auto h = test::hf::hf_run(s.n, s.enuc, Na, Nb, R, 200, 1e-10);
  EXPECT_EQ(h.status, SCF_HF_CONVERGED) << h.out;
  r.energy = h.e_total;
  return r;
}

// The F values of the printed iteration lines.
std::vector<double> functional_values(const std::string& out) {
  std::vector<double> F;
  std::size_t at = 0;
  while ((at = out.find(" It=", at)) != std::string::npos) {
    int it = 0;
    double f = 0.0;
    if (std::sscanf(out.c_str() + at, " It=%d F=%lf", &it, &f) == 2) F.push_back(f);
    ++at;
  }
  return F;
}

// Newton steps of a consistent functional and its Fock matrix lower F at
// every iteration (up to rounding near convergence).
void expect_descent(const std::string& out) {
  const std::vector<double> F = functional_values(out);
  for (std::size_t k = 1; k < F.size(); ++k) EXPECT_LE(F[k], F[k - 1] + 1e-10) << out;
}

loc_corr_args solver(const Reference& r, int Na, int Nb, int R, int K, double w) {
  loc_corr_args a;
  a.e_nuc = r.enuc;
  a.Na = Na;
  a.Nb = Nb;
  a.nbf = r.n;
  a.R = R;
  a.K = K;
  a.w = w;
  a.threshold = 1e-7;
  a.max_outer = 60;
  return a;
}

// The Hartree-Fock density as target with exact exchange: the potential
// is zero, the run stops at its first iteration with F = E = E(HF) and the
// orbitals are the reference ones.
TEST(LocalCorrelationPotential, HartreeFockTargetNeedsNoPotential) {
  struct Case {
    const char* name;
    std::vector<test::hf::AngstromAtom> (*atoms)();
    int Na, Nb, R;
  } cases[] = {{"water RHF", test::hf::water, 5, 5, 1},
               {"OH UHF", test::hf::hydroxyl, 5, 4, 0},
               {"OH ROHF", test::hf::hydroxyl, 5, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const Reference ref = hartree_fock(test::hf::to_bohr(c.atoms()), "STO-3G", c.Na, c.Nb, c.R);
    const std::int64_t nn = std::int64_t(ref.n) * ref.n;
    const std::vector<double> C = read_doubles(rec::Ca, nn);
    loc_corr_result res;
    const std::string out =
        test::capture_stdout([&] { res = loc_corr_potential(solver(ref, c.Na, c.Nb, c.R, 1, 1.0)); });
    EXPECT_EQ(res.iterations, 1) << out;
    EXPECT_EQ(res.converged, 1);
    EXPECT_NEAR(res.E, ref.energy, 1e-10);
    EXPECT_NEAR(res.F, ref.energy, 1e-10);
    EXPECT_LT(std::fabs(res.Ra) + std::fabs(res.Rb), 1e-14);
    // Canonical orbitals of the same Fock matrix: the same up to sign.
    const std::vector<double> C1 = read_doubles(rec::Ca, nn);
    double m = 0.0;
    for (std::int64_t q = 0; q < nn; ++q) m = std::max(m, std::fabs(std::fabs(C1[q]) - std::fabs(C[q])));
    EXPECT_LT(m, 1e-5);
    EXPECT_EQ(out.find(" c="), std::string::npos);
    EXPECT_NE(out.find("\n Local Correlation Potential w=   1.00000000 K=1 No="), std::string::npos)
        << out;
    // The densities stay for the caller, the other work records are gone.
    EXPECT_TRUE(rec_exists(rec::itDa) && rec_exists(rec::itDb));
    EXPECT_FALSE(rec_exists(rec::itFa) || rec_exists(rec::itY));
  }
}

// Two electrons, no exchange in the model: the Fermi-Amaldi field
// (1/2) J[rho] is the exact Hartree-Fock potential, so from the
// core-Hamiltonian orbitals the solver finds orbitals that reproduce the
// Hartree-Fock density whatever the weight.
TEST(LocalCorrelationPotential, TwoElectronTargetIsReproducedWithoutExchange) {
  struct Case {
    const char* name;
    std::vector<test::StageAtom> atoms;
    const char* set;
  } cases[] = {{"He", {{2, 0.0, 0.0, 0.0}}, "cc-pVDZ"},
               {"H2", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}}, "cc-pVDZ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const Reference ref = hartree_fock(c.atoms, c.set, 1, 1, 1);
    const std::int64_t pk = scf_packed_size(ref.n);
    const std::vector<double> target = read_doubles(rec::Da, pk);
    test::hf::hf_core_guess(ref.n);
    for (double w : {1.0, 4.0}) {
      loc_corr_result res;
      const std::string out =
          test::capture_stdout([&] { res = loc_corr_potential(solver(ref, 1, 1, 1, 0, w)); });
      EXPECT_EQ(res.converged, 1) << out;
      EXPECT_LT(res.Ra, 1e-12) << out;
      expect_descent(out);
      EXPECT_LT(max_diff(read_doubles(rec::itDa, pk), target), 1e-6);
      rec_free(rec::itDb);
      rec_free(rec::itDa);
    }
  }
}

// A target no determinant reproduces (a mixture of the Hartree-Fock density
// and a singly excited one, as a correlated density is): the solver
// converges, the density error is positive and falls with the weights
// 1, 4, 16, each pass starting from the orbitals of the previous one.
TEST(LocalCorrelationPotential, DensityErrorFallsWithTheWeight) {
  for (int K : {1, 0}) {
    SCOPED_TRACE(K);
    test::init_runtime(64, 64);
    const Reference ref = hartree_fock(test::hf::to_bohr(test::hf::water()), "STO-3G", 5, 5, 1);
    const int n = ref.n;
    const std::int64_t pk = scf_packed_size(n);
    // D0 = 0.9 D(HF) + 0.1 D(HOMO -> LUMO).
    const std::vector<double> C = read_doubles(rec::Ca, std::int64_t(n) * n);
    std::vector<double> D0(pk, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = 0.0;
        for (int k = 0; k < 5; ++k) v += C[k * n + i] * C[k * n + j];
        v -= 0.1 * C[4 * n + i] * C[4 * n + j];
        v += 0.1 * C[5 * n + i] * C[5 * n + j];
        D0[std::size_t(i) * (i + 1) / 2 + j] = v;
      }
    write_doubles(rec::Da, D0);
    write_doubles(rec::Db, D0);
    double previous = 1e300;
    for (double w : {1.0, 4.0, 16.0}) {
      loc_corr_result res;
      const std::string out =
          test::capture_stdout([&] { res = loc_corr_potential(solver(ref, 5, 5, 1, K, w)); });
      EXPECT_EQ(res.converged, 1) << out;
      EXPECT_GT(res.Ra, 0.0);
      expect_descent(out);
      EXPECT_LT(res.Ra, previous) << out;
      previous = res.Ra;
      rec_free(rec::itDb);
      rec_free(rec::itDa);
    }
  }
}

} // namespace
}  // namespace local_correlation_potential_test
} // namespace talvero
