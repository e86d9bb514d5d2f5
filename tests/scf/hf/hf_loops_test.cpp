// Conventional Hartree-Fock loops: converged energies against the reference
// table and closed forms, the eigen-equation of the converged orbitals, the
// one-electron limit, the iteration limit, a converged start, kept virtual
// orbitals and the integral-direct stop.
#include "scf/hf/hf_loops.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "../hf_loops_test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero {
namespace hf_loops_test {
namespace {

using test::hf::HfSystem;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::vector<double> dense_times(const std::vector<double>& A, const std::vector<double>& C, int n,
                                int cols) {
  std::vector<double> out(std::size_t(n) * cols, 0.0);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += A[std::size_t(i) * n + k] * C[std::size_t(j) * n + k];
      out[std::size_t(j) * n + i] = v;
    }
  return out;
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Largest |(F C - S C e)| over all columns of one orbital set, and the
// largest deviation of C^T S C from the unit matrix.
struct EigenCheck {
  double residual = 0.0, orthonormality = 0.0;
};
EigenCheck eigen_check(const char* F, const char* C, const char* e, int n) {
  const std::int64_t pk = std::int64_t(n) * (n + 1) / 2;
  const auto Fd = test::hf::unpack(test::read_doubles(F, pk), n);
  const auto Sd = test::hf::unpack(test::read_doubles(rec::S, pk), n);
  const auto Cm = test::read_doubles(C, std::int64_t(n) * n);
  const auto ev = test::read_doubles(e, n);
  const auto FC = dense_times(Fd, Cm, n, n), SC = dense_times(Sd, Cm, n, n);
  EigenCheck r;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::size_t x = std::size_t(j) * n + i;
      r.residual = std::max(r.residual, std::fabs(FC[x] - SC[x] * ev[j]));
    }
  for (int j = 0; j < n; ++j)
    for (int k = 0; k <= j; ++k)
      r.orthonormality = std::max(
          r.orthonormality, std::fabs(dot(&Cm[std::size_t(j) * n], &SC[std::size_t(k) * n], n) -
                                      (j == k ? 1.0 : 0.0)));
  return r;
}

// Closed-shell energy of the density D = C_o C_o^T of the first Na columns
// of C, from the independent quadrature integrals:
// 2 Tr(H D) + 2 Tr(J[D] D) - Tr(K[D] D) + E_nuc.
double reference_closed_energy(const std::vector<double>& C, int Na, int n, double enuc) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const test::SymTensor t = test::reference_tensor(basis);
  mem(mol, 0, -1);
  std::vector<double> D(std::size_t(n) * (n + 1) / 2, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int i = 0; i < Na; ++i)
        D[std::size_t(p) * (p + 1) / 2 + q] += C[std::size_t(i) * n + p] * C[std::size_t(i) * n + q];
  const auto H = test::read_doubles(rec::H, std::int64_t(D.size()));
  const auto J = test::coulomb_explicit(t, D), K = test::exchange_explicit(t, D);
  double e = enuc;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const std::size_t x = std::size_t(p) * (p + 1) / 2 + q;
      const double w = p == q ? 1.0 : 2.0; // packed trace: off-diagonal twice
      e += w * D[x] * (2.0 * H[x] + 2.0 * J[x] - K[x]);
    }
  return e;
}

struct ReferenceCase {
  const char* name;
  std::vector<test::hf::AngstromAtom> (*atoms)();
  const char* set;
  int Na, Nb, restricted;
  double total, one_electron, two_electron;
};

const ReferenceCase kReferenceCases[] = {
    {"water STO-3G RHF", test::hf::water, "STO-3G", 5, 5, 1, -74.96302313852732,
     -122.36141789708499, 38.208860999964195},
    {"water cc-pVDZ RHF", test::hf::water, "cc-pVDZ", 5, 5, 1, -76.02677205337217,
     -123.14140936098252, 37.92510354901687},
    {"OH cc-pVDZ UHF", test::hf::hydroxyl, "cc-pVDZ", 5, 4, 0, -75.39384603346424, kNone, kNone},
    {"OH cc-pVDZ ROHF", test::hf::hydroxyl, "cc-pVDZ", 5, 4, 1, -75.39001038923324, kNone, kNone},
    {"CH2 triplet cc-pVDZ UHF", test::hf::methylene, "cc-pVDZ", 5, 3, 0, -38.92671488145942, kNone,
     kNone},
    {"CH2 triplet cc-pVDZ ROHF", test::hf::methylene, "cc-pVDZ", 5, 3, 1, -38.92139171381601, kNone,
     kNone},
};

// Converged energies against the reference table; closed-shell and
// unrestricted orbitals satisfy F C = S C e with orthonormal columns; the
// total density is the sum of the spin densities of the returned orbitals.
TEST(HfLoops, ConvergedEnergiesMatchTheReferenceTable) {
  for (const ReferenceCase& c : kReferenceCases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(c.atoms()), c.set);
    const int n = s.n;
    test::hf::hf_core_guess(n, {}, !c.restricted);
    const auto r = test::hf::hf_run(n, s.enuc, c.Na, c.Nb, c.restricted, 100, 1e-8);
    ASSERT_EQ(r.status, SCF_HF_CONVERGED) << r.out;
    EXPECT_NE(r.out.find(" converged!\n"), std::string::npos);
    EXPECT_EQ(r.out.find("not converged"), std::string::npos);
    EXPECT_NEAR(r.e_total, c.total, 1e-7) << r.out;
    if (!std::isnan(c.one_electron)) {
      EXPECT_NEAR(r.e_one, c.one_electron, 1e-7);
      EXPECT_NEAR(r.e_coul + r.e_exch, c.two_electron, 1e-7);
    }
    if (!(c.restricted && c.Na != c.Nb)) {
      const EigenCheck a = eigen_check(rec::Fa, rec::Ca, rec::ea, n);
      EXPECT_LT(a.residual, 1e-6);
      EXPECT_LT(a.orthonormality, 1e-12);
      if (!c.restricted) {
        const EigenCheck b = eigen_check(rec::Fb, rec::Cb, rec::eb, n);
        EXPECT_LT(b.residual, 1e-6);
        EXPECT_LT(b.orthonormality, 1e-12);
      }
    }
    // "D" against the densities of the returned orbitals.
    const std::int64_t pk = std::int64_t(n) * (n + 1) / 2;
    const auto Ca = test::read_doubles(rec::Ca, std::int64_t(n) * n);
    const auto Cb = c.restricted ? Ca : test::read_doubles(rec::Cb, std::int64_t(n) * n);
    const auto D = test::read_doubles(rec::D, pk);
    double worst = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        double v = 0.0;
        for (int i = 0; i < c.Na; ++i) v += Ca[std::size_t(i) * n + p] * Ca[std::size_t(i) * n + q];
        for (int i = 0; i < c.Nb; ++i) v += Cb[std::size_t(i) * n + p] * Cb[std::size_t(i) * n + q];
        worst = std::max(worst, std::fabs(v - D[std::size_t(p) * (p + 1) / 2 + q]));
      }
    EXPECT_LT(worst, 1e-12);
  }
}

// H2 in a minimal basis: the occupied orbital is fixed by symmetry,
// (phi1 + phi2) / sqrt(2 (1 + S12)), so the energy is 2 h_gg + (gg|gg) + 1/R
// with the integrals of the independent quadrature. The core-Hamiltonian
// start is that orbital already: iteration 0 converges, iteration 1 ends.
TEST(HfLoops, HydrogenMoleculeMatchesTheSymmetryOrbital) {
  const double R = 1.4;
  test::init_runtime(64, 64);
  const HfSystem s = test::hf::hf_prepare({{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, R}}, "STO-3G");
  ASSERT_EQ(s.n, 2);
  test::hf::hf_core_guess(s.n);
  const auto r = test::hf::hf_run(s.n, s.enuc, 1, 1, 1, 64, 1e-8);
  ASSERT_EQ(r.status, SCF_HF_CONVERGED);
  EXPECT_EQ(test::hf::hf_row_count(r.out), 2) << r.out;
  EXPECT_NE(r.out.find("\n converged!\n"), std::string::npos) << r.out;

  const auto S = test::read_doubles(rec::S, 3), H = test::read_doubles(rec::H, 3);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const test::SymTensor t = test::reference_tensor(basis);
  mem(mol, 0, -1);
  const double N2 = 1.0 / (2.0 * (1.0 + S[1]));
  const double h = N2 * (H[0] + 2.0 * H[1] + H[2]);
  double gggg = 0.0;
  for (int p = 0; p < 2; ++p)
    for (int q = 0; q < 2; ++q)
      for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 2; ++v) gggg += t(p, q, u, v);
  gggg *= N2 * N2;
  EXPECT_NEAR(r.e_total, 2.0 * h + gggg + 1.0 / R, 1e-10);
  EXPECT_NEAR(r.e_one, 2.0 * h, 1e-10);
  EXPECT_NEAR(r.e_coul, 2.0 * gggg, 1e-10);
  EXPECT_NEAR(r.e_exch, -gggg, 1e-10);
  // The energy-weighted density of a closed shell: -2 e_g g g^T.
  const auto W = test::read_doubles(rec::W, 3), ea = test::read_doubles(rec::ea, 2);
  EXPECT_NEAR(W[0], -2.0 * ea[0] * N2, 1e-10);
  EXPECT_NEAR(W[1], -2.0 * ea[0] * N2, 1e-10);
}

// One electron (Na = 1, Nb = 0), restricted open shell without a closed
// block and unrestricted: Coulomb and exchange cancel and the energy is the
// lowest eigenvalue of H in the overlap metric.
TEST(HfLoops, OneElectronGivesTheLowestCoreEigenvalue) {
  for (int restricted : {1, 0}) {
    SCOPED_TRACE(restricted ? "restricted open shell" : "unrestricted");
    test::init_runtime(64, 64);
    const HfSystem s = test::hf::hf_prepare({{1, 0.1, -0.2, 0.3}}, "cc-pVDZ");
    const int n = s.n;
    ASSERT_EQ(n, 5);
    std::vector<double> C, e;
    const std::int64_t pk = std::int64_t(n) * (n + 1) / 2;
    test::hf::generalised_eigen(test::read_doubles(rec::H, pk), test::read_doubles(rec::S, pk), n, C, e);
    // Start off the solution: columns 0 and n-1 rotated by 0.4 rad.
    std::vector<double> start(C);
    const double c = std::cos(0.4), sn = std::sin(0.4);
    for (int i = 0; i < n; ++i) {
      const double lo = C[i], hi = C[std::size_t(n - 1) * n + i];
      start[i] = c * lo + sn * hi;
      start[std::size_t(n - 1) * n + i] = c * hi - sn * lo;
    }
    rec_write(rec::Ca, 0, start.data(), 8 * std::int64_t(start.size()));
    if (!restricted) rec_write(rec::Cb, 0, start.data(), 8 * std::int64_t(start.size()));
    const auto r = test::hf::hf_run(n, s.enuc, 1, 0, restricted, 64, 1e-9);
    ASSERT_EQ(r.status, SCF_HF_CONVERGED) << r.out;
    EXPECT_NEAR(r.e_total, e[0], 1e-10) << r.out;
    EXPECT_NEAR(r.e_coul + r.e_exch, 0.0, 1e-12);
    // The unrestricted alpha Fock operator acts on its orbital as H does.
    if (!restricted) {
      EXPECT_NEAR(test::read_doubles(rec::ea, 1)[0], e[0], 1e-8);
    }
  }
}

// HeH+ in 6-31G (s functions only, no symmetry fixing the orbitals): small
// enough for the quadrature reference integrals.
HfSystem prepare_heh() {
  test::init_runtime(64, 64);
  return test::hf::hf_prepare({{2, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4632}}, "6-31G");
}

// Every orbital occupied (He in one function): the rotation vector is
// empty, the gradient exactly zero, and the energy 2 h + (11|11).
TEST(HfLoops, FullOccupationHasNothingToRotate) {
  test::init_runtime(64, 64);
  const HfSystem s = test::hf::hf_prepare({{2, 0.0, 0.0, 0.0}}, "STO-3G");
  ASSERT_EQ(s.n, 1);
  test::hf::hf_core_guess(s.n);
  const auto r = test::hf::hf_run(s.n, s.enuc, 1, 1, 1, 64, 1e-8);
  ASSERT_EQ(r.status, SCF_HF_CONVERGED) << r.out;
  EXPECT_EQ(test::hf::hf_row_count(r.out), 2) << r.out;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const test::SymTensor t = test::reference_tensor(basis);
  mem(mol, 0, -1);
  const double S = test::read_doubles(rec::S, 1)[0], H = test::read_doubles(rec::H, 1)[0];
  EXPECT_NEAR(r.e_total, 2.0 * H / S + t(0, 0, 0, 0) / (S * S), 1e-10);
  // A threshold equal to the gradient (both exactly 0) does not count as
  // converged: all maxit iterations run and the failure is reported.
  const auto equal = test::hf::hf_run(s.n, s.enuc, 1, 1, 1, 3, 0.0);
  EXPECT_EQ(equal.status, SCF_HF_NOT_CONVERGED);
  EXPECT_EQ(test::hf::hf_row_count(equal.out), 3) << equal.out;
  EXPECT_EQ(equal.out.find("converged!"), std::string::npos);
  EXPECT_NE(equal.out.find(" SCF not converged after 3 iterations\n"), std::string::npos);
}

// maxit = 1: one row, no rotation (the returned occupied space is the
// start's, with the energy of the start density), and the missing
// convergence is reported.
TEST(HfLoops, SingleIterationReportsNoConvergence) {
  const HfSystem s = prepare_heh();
  const int n = s.n, o = 1;
  test::hf::hf_core_guess(n);
  const auto C0 = test::read_doubles(rec::Ca, std::int64_t(n) * n);
  const auto r = test::hf::hf_run(n, s.enuc, o, o, 1, 1, 1e-8);
  EXPECT_EQ(r.status, SCF_HF_NOT_CONVERGED);
  EXPECT_EQ(test::hf::hf_row_count(r.out), 1) << r.out;
  EXPECT_EQ(r.out.find("converged!"), std::string::npos);
  EXPECT_NE(r.out.find("\n SCF not converged after 1 iterations\n"), std::string::npos) << r.out;
  EXPECT_NEAR(r.e_total, reference_closed_energy(C0, o, n, s.enuc), 1e-9);
  // Same occupied space: the densities of start and result agree.
  const auto C1 = test::read_doubles(rec::Ca, std::int64_t(n) * n);
  double worst = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double d0 = 0.0, d1 = 0.0;
      for (int i = 0; i < o; ++i) {
        d0 += C0[std::size_t(i) * n + p] * C0[std::size_t(i) * n + q];
        d1 += C1[std::size_t(i) * n + p] * C1[std::size_t(i) * n + q];
      }
      worst = std::max(worst, std::fabs(d0 - d1));
    }
  EXPECT_LT(worst, 1e-12);
}

// The iteration limit without convergence: exactly maxit rows numbered from
// 0, changes that are the differences of the printed energies, the line
// that reports the failure, and a status the caller can act on. The final
// energy is that of the returned orbitals.
TEST(HfLoops, IterationLimitIsReportedAsFailure) {
  const HfSystem s = prepare_heh();
  const int n = s.n;
  test::hf::hf_core_guess(n);
  const auto r = test::hf::hf_run(n, s.enuc, 1, 1, 1, 3, 1e-14);
  EXPECT_EQ(r.status, SCF_HF_NOT_CONVERGED);
  EXPECT_EQ(test::hf::hf_row_count(r.out), 3) << r.out;
  EXPECT_EQ(r.out.find("converged!"), std::string::npos);
  EXPECT_NE(r.out.find("\n SCF not converged after 3 iterations\n"), std::string::npos);
  const std::size_t head = r.out.find(" it.       energy");
  ASSERT_NE(head, std::string::npos);
  std::size_t pos = r.out.find('\n', head) + 1;
  double prev = 0.0;
  for (int i = 0; i < 3; ++i) {
    int it = -1;
    double e = 0, change = 0, g = 0, step = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + pos, "%d%lf%lf%lf%lf", &it, &e, &change, &g, &step), 5);
    EXPECT_EQ(it, i);
    EXPECT_NEAR(change, i ? e - prev : 0.0, 2e-10);
    EXPECT_LE(step, 0.5);
    prev = e;
    pos = r.out.find('\n', pos) + 1;
  }
  EXPECT_NEAR(prev, r.e_total, 1e-10);
  const auto C = test::read_doubles(rec::Ca, std::int64_t(n) * n);
  EXPECT_NEAR(r.e_total, reference_closed_energy(C, 1, n, s.enuc), 1e-9);
}

// A second run from converged orbitals converges in iteration 0 and ends
// with iteration 1 at the same energy.
TEST(HfLoops, ConvergedStartEndsAfterOneMoreIteration) {
  test::init_runtime(64, 64);
  const HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(test::hf::water()), "STO-3G");
  test::hf::hf_core_guess(s.n);
  const auto first = test::hf::hf_run(s.n, s.enuc, 5, 5, 1, 64, 1e-7);
  ASSERT_EQ(first.status, SCF_HF_CONVERGED);
  const auto again = test::hf::hf_run(s.n, s.enuc, 5, 5, 1, 64, 1e-7);
  EXPECT_EQ(again.status, SCF_HF_CONVERGED);
  EXPECT_EQ(test::hf::hf_row_count(again.out), 2) << again.out;
  EXPECT_NE(again.out.find("\n converged!\n"), std::string::npos);
  EXPECT_NEAR(again.e_total, first.e_total, 1e-12);
}

// keep_virtuals: the occupied orbitals are those of a normal run; the
// virtual columns are the input's, Gram-Schmidt orthonormalised in order
// against the new occupied orbitals.
TEST(HfLoops, KeptVirtualsAreTheInputOnesOrthonormalised) {
  test::init_runtime(64, 64);
  const HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(test::hf::water()), "STO-3G");
  const int n = s.n, o = 5;
  const std::int64_t sq = std::int64_t(n) * n;
  test::hf::hf_core_guess(n);
  const auto start = test::read_doubles(rec::Ca, sq);
  ASSERT_EQ(test::hf::hf_run(n, s.enuc, o, o, 1, 64, 1e-8).status, SCF_HF_CONVERGED);
  const auto plain = test::read_doubles(rec::Ca, sq);
  rec_write(rec::Ca, 0, start.data(), 8 * sq);
  ASSERT_EQ(test::hf::hf_run(n, s.enuc, o, o, 1, 64, 1e-8, 1).status, SCF_HF_CONVERGED);
  const auto kept = test::read_doubles(rec::Ca, sq);
  for (std::int64_t x = 0; x < std::int64_t(o) * n; ++x) EXPECT_NEAR(kept[x], plain[x], 1e-12);

  const auto Sd = test::hf::unpack(test::read_doubles(rec::S, std::int64_t(n) * (n + 1) / 2), n);
  std::vector<double> expect(kept.begin(), kept.begin() + std::int64_t(o) * n);
  for (int j = o; j < n; ++j) {
    std::vector<double> v(&start[std::size_t(j) * n], &start[std::size_t(j) * n] + n);
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        const auto Sv = dense_times(Sd, v, n, 1);
        const double c = dot(&expect[std::size_t(k) * n], Sv.data(), n);
        for (int i = 0; i < n; ++i) v[i] -= c * expect[std::size_t(k) * n + i];
      }
    const auto Sv = dense_times(Sd, v, n, 1);
    const double norm = std::sqrt(dot(v.data(), Sv.data(), n));
    for (double& x : v) x /= norm;
    expect.insert(expect.end(), v.begin(), v.end());
  }
  for (std::int64_t x = std::int64_t(o) * n; x < sq; ++x) EXPECT_NEAR(kept[x], expect[x], 1e-10);
}

// The integral-direct loop returns at once without iterations; otherwise it
// converges to the stored loop's energy (closed shell and unrestricted),
// printing the integrals of each iteration in the last column.
TEST(HfLoops, DirectLoopMatchesTheStoredLoop) {
  scf_hf_settings set;
  set.integral_threshold = 1e-12;
  set.threshold = 1e-8;
  set.Na = 1;
  set.Nb = 1;
  set.n = 2;
  set.restricted = 1;
  set.maxit = 0;
  test::init_runtime(64, 64);
  int status = -1;
  const std::string none =
      test::capture_stdout([&] { status = scf_hf_loop_direct(scf_hf_records{}, set).status; });
  EXPECT_EQ(none, "");
  EXPECT_EQ(status, SCF_HF_NOT_CONVERGED);

  struct Case {
    const char* name;
    std::vector<test::hf::AngstromAtom> atoms;
    const char* set;
    int Na, Nb, restricted;
  } cases[] = {{"water STO-3G RHF", test::hf::water(), "STO-3G", 5, 5, 1},
               {"OH cc-pVDZ UHF", test::hf::hydroxyl(), "cc-pVDZ", 5, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(c.atoms), c.set);
    test::hf::hf_core_guess(s.n, {}, !c.restricted);
    const auto stored = test::hf::hf_run(s.n, s.enuc, c.Na, c.Nb, c.restricted, 100, 1e-8);
    ASSERT_EQ(stored.status, SCF_HF_CONVERGED) << stored.out;
    test::hf::hf_core_guess(s.n, {}, !c.restricted);
    set.e_nuc = s.enuc;
    set.Na = c.Na;
    set.Nb = c.Nb;
    set.n = s.n;
    set.restricted = c.restricted;
    set.maxit = 100;
    scf_hf_result direct;
    const std::string out =
        test::capture_stdout([&] { direct = scf_hf_loop_direct(scf_hf_records{}, set); });
    ASSERT_EQ(direct.status, SCF_HF_CONVERGED) << out;
    EXPECT_NEAR(direct.e_total, stored.e_total, 1e-9);
    EXPECT_NE(out.find(" it.       energy         change         gradient     change       time"
                       "     integrals\n"),
              std::string::npos);
  }
}

} // namespace
}  // namespace hf_loops_test
} // namespace talvero
