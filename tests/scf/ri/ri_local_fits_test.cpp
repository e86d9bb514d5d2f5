// Local density fits of water (STO-3G orbitals, def2-TZVP functions as the
// fit set): the quartet-local four-index matrix against a slow element-by-
// element solve over the fit functions of the element's atoms, and equal to
// the global fit when all atoms form one domain, the error falling as the
// domains grow; the pair-local coefficients against a slow solve (no
// moments), conserving the charge of every product (one moment) and equal
// to the global coefficients for one domain. The four-index SCF variants on
// H- with a fit set holding every orbital product give the exact-integral
// orbital energies, and on water stay within the fit error of them.
#include "scf/ri/ri_pair_local_fit.hpp"
#include "scf/ri/ri_tests.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "exact_fit_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/small_scf.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace ri_local_fits_test {
namespace {

using i64 = std::int64_t;
i64 tri(i64 n) { return n * (n + 1) / 2; }
i64 packed(i64 a, i64 b) { return a >= b ? tri(a) + b : tri(b) + a; }

constexpr double kBohrAngstrom = 0.52917721067;

// Everything the fits and the SCF need, in the layouts of the routines.
struct LocalFitSystem {
  int natoms = 0, N = 0, M = 0;
  std::vector<int> fit_off, bas_off;
  std::vector<double> R;    // pair fastest: (ij|P) at P np + pair
  std::vector<double> V;    // packed metric
  std::vector<double> S, H, eri, C, fm;
};

LocalFitSystem build_system() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  LocalFitSystem s;
  s.natoms = basis->natom;
  const int N = s.N = basis->nf, M = s.M = fit->nf;
  s.bas_off.assign(basis->atom_first, basis->atom_first + s.natoms + 1);
  s.fit_off.assign(fit->atom_first, fit->atom_first + s.natoms + 1);
  const i64 np = tri(N);
  std::vector<double> Rp(np * M), T(np);
  int2e_coulomb3c_full_incore(basis, fit, Rp.data(), 1e-16);
  s.R.resize(np * M);
  for (i64 p = 0; p < np; ++p)
    for (int P = 0; P < M; ++P) s.R[P * np + p] = Rp[p * M + P];
  s.V.resize(tri(M));
  int2e_aux_coulomb_metric(s.V.data(), fit, 0, 0.0);
  s.fm.resize(4 * i64{M});
  int1e_function_moments(fit, s.fm.data());
  s.S.resize(np);
  s.H.resize(np);
  s.eri.resize(tri(np));
  double enuc = 0.0;
  test::capture_stdout([&] {
    int1e_stv_incore(mol, basis, &enuc, s.S.data(), T.data(), s.H.data(), s.eri.data());
  });
  mem(mol, 0, -1);
  // Core-Hamiltonian starting orbitals.
  std::vector<double> U(i64{N} * N, 0.0), X(i64{N} * N), Hp(np), W(i64{N} * N), e(N);
  for (int k = 0; k < N; ++k) U[k * (N + 1)] = 1.0;
  orth_gram_schmidt_drop(s.S.data(), U.data(), N, N, 0.0);
  mat_mult_blocked(s.H.data(), U.data(), X.data(), N, N, N, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U.data(), X.data(), Hp.data(), N, N, N, 1.0, 0.0, -1, 1, 0);
  eig_sym(Hp.data(), W.data(), e.data(), N);
  s.C.resize(i64{N} * N);
  mat_mult_blocked(U.data(), W.data(), s.C.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
  return s;
}

LocalFitSystem water() {
  test::init_runtime(64, 64);
  const std::vector<test::StageAtom> atoms = {{8, 0.0, 0.0, 0.1173 / kBohrAngstrom},
                                              {1, 0.0, 0.7572 / kBohrAngstrom, -0.4692 / kBohrAngstrom},
                                              {1, 0.0, -0.7572 / kBohrAngstrom, -0.4692 / kBohrAngstrom}};
  test::store_stage_inputs(atoms, "STO-3G");
  const std::string file = test::source_dir() + "/data/basis/def2-TZVP";
  test::capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr, 0,
                   1, 1, -1);
  });
  return build_system();
}

// Slow fit of (a|P) against (b|P) over the listed fit functions:
// sum_PQ R_aP (V_loc^-1)_PQ R_bQ by a factorisation of the local metric.
double local_fit(const LocalFitSystem& s, const std::vector<int>& fit, i64 a, i64 b) {
  const int q = static_cast<int>(fit.size());
  const i64 np = tri(s.N);
  std::vector<double> Vl(tri(q)), y(2 * i64{q} + 1), wa(q), wb(q);
  for (int f = 0; f < q; ++f) {
    for (int g = 0; g <= f; ++g) Vl[tri(f) + g] = s.V[packed(fit[f], fit[g])];
    wa[f] = s.R[fit[f] * np + a];
    wb[f] = s.R[fit[f] * np + b];
  }
  mat_packed_ldlt(Vl.data(), q);
  mat_packed_ldlt_solve(Vl.data(), y.data(), wb.data(), q, 1);
  double v = 0.0;
  for (int f = 0; f < q; ++f) v += wa[f] * y[f];
  return v;
}

std::vector<int> functions_of_atoms(const std::vector<int>& off, std::vector<int> atoms) {
  std::sort(atoms.begin(), atoms.end());
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  std::vector<int> f;
  for (int A : atoms)
    for (int P = off[A]; P < off[A + 1]; ++P) f.push_back(P);
  return f;
}

// Domain offsets of atom groups: groups[g] the last atom of group g.
std::vector<int> merged(const std::vector<int>& off, const std::vector<int>& last) {
  std::vector<int> m = {0};
  for (int a : last) m.push_back(off[a + 1]);
  return m;
}

double sum_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) d += std::fabs(a[k] - b[k]);
  return d;
}

TEST(RiLocalFits, QuartetFitMatchesSlowSolveAndGlobalFitForOneDomain) {
  const LocalFitSystem s = water();
  const i64 np = tri(s.N);
  std::vector<double> E(tri(np), 0.0);
  ri_test_local_quartet_fit(E.data(), s.R.data(), s.V.data(), s.fit_off.data(), s.bas_off.data(),
                            s.natoms);
  std::vector<int> atom_of(s.N);
  for (int A = 0; A < s.natoms; ++A)
    for (int m = s.bas_off[A]; m < s.bas_off[A + 1]; ++m) atom_of[m] = A;
  for (int m = 0; m < s.N; ++m)
    for (int n = 0; n <= m; ++n)
      for (int k = 0; k < s.N; ++k)
        for (int l = 0; l <= k; ++l) {
          const i64 p = packed(m, n), q = packed(k, l);
          if (q > p) continue;
          const std::vector<int> fit =
              functions_of_atoms(s.fit_off, {atom_of[m], atom_of[n], atom_of[k], atom_of[l]});
          ASSERT_NEAR(E[tri(p) + q], local_fit(s, fit, p, q), 1e-10) << m << n << k << l;
        }

  // Growing domains: each atom, O with one H, the whole molecule.
  std::vector<double> G(tri(np));
  const std::vector<int> all = functions_of_atoms(s.fit_off, {0, 1, 2});
  for (i64 p = 0; p < np; ++p)
    for (i64 q = 0; q <= p; ++q) G[tri(p) + q] = local_fit(s, all, p, q);
  double err[3];
  const std::vector<std::vector<int>> groups = {{0, 1, 2}, {1, 2}, {2}};
  for (int g = 0; g < 3; ++g) {
    const std::vector<int> fo = merged(s.fit_off, groups[g]), bo = merged(s.bas_off, groups[g]);
    ri_test_local_quartet_fit(E.data(), s.R.data(), s.V.data(), fo.data(), bo.data(),
                              static_cast<int>(groups[g].size()));
    err[g] = sum_diff(E, G);
  }
  EXPECT_LT(err[2], 1e-9);
  EXPECT_LT(err[1], err[0]);
  EXPECT_GT(err[0], 1e-6);  // the per-atom fit is a real approximation
}

TEST(RiLocalFits, PairLocalFitSolvesLocallyAndConservesCharge) {
  const LocalFitSystem s = water();
  const i64 np = tri(s.N);
  std::vector<double> s4(4 * np, 0.0), C0(np * s.M), C1(np * s.M);
  std::copy(s.S.begin(), s.S.end(), s4.begin());  // dipole moments only matter for k > 1
  ri_pair_local_fit(C0.data(), s.R.data(), s.V.data(), s4.data(), s.fm.data(), s.fit_off.data(),
                    s.bas_off.data(), s.natoms, s.M, s.N, 0);
  ri_pair_local_fit(C1.data(), s.R.data(), s.V.data(), s4.data(), s.fm.data(), s.fit_off.data(),
                    s.bas_off.data(), s.natoms, s.M, s.N, 1);
  std::vector<int> atom_of(s.N);
  for (int A = 0; A < s.natoms; ++A)
    for (int m = s.bas_off[A]; m < s.bas_off[A + 1]; ++m) atom_of[m] = A;
  double worst_charge_k0 = 0.0;
  for (int m = 0; m < s.N; ++m)
    for (int n = 0; n <= m; ++n) {
      const i64 p = packed(m, n);
      const std::vector<int> fit = functions_of_atoms(s.fit_off, {atom_of[m], atom_of[n]});
      // k = 0: V_loc c = (mn|P) over the local set, zero elsewhere.
      for (int P = 0; P < s.M; ++P) {
        const bool local = std::find(fit.begin(), fit.end(), P) != fit.end();
        if (!local) {
          ASSERT_EQ(C0[P * np + p], 0.0);
          ASSERT_EQ(C1[P * np + p], 0.0);
          continue;
        }
        double v = 0.0;
        for (int Q : fit) v += s.V[packed(P, Q)] * C0[Q * np + p];
        ASSERT_NEAR(v, s.R[P * np + p], 1e-9) << m << " " << n << " " << P;
      }
      double q0 = 0.0, q1 = 0.0;
      for (int P : fit) {
        q0 += C0[P * np + p] * s.fm[P];
        q1 += C1[P * np + p] * s.fm[P];
      }
      worst_charge_k0 = std::max(worst_charge_k0, std::fabs(q0 - s.S[p]));
      EXPECT_NEAR(q1, s.S[p], 1e-9) << m << " " << n;
    }
  EXPECT_GT(worst_charge_k0, 1e-6);  // the constraint does something

  // One domain, k = 0: the global coefficients R V^-1.
  const std::vector<int> fo = {0, s.M}, bo = {0, s.N};
  ri_pair_local_fit(C0.data(), s.R.data(), s.V.data(), s4.data(), s.fm.data(), fo.data(),
                    bo.data(), 1, s.M, s.N, 0);
  std::vector<double> Vf(tri(s.M)), y(2 * i64{s.M} + 1), w(s.M);
  Vf = s.V;
  mat_packed_ldlt(Vf.data(), s.M);
  for (i64 p = 0; p < np; ++p) {
    for (int P = 0; P < s.M; ++P) w[P] = s.R[P * np + p];
    mat_packed_ldlt_solve(Vf.data(), y.data(), w.data(), s.M, 1);
    for (int P = 0; P < s.M; ++P) ASSERT_NEAR(C0[P * np + p], y[P], 1e-7) << p << " " << P;
  }
}

// A fit set without charge (zero first moments) cannot carry the charge
// constraint: the coefficients stay the plain local fit instead of turning
// into NaN.
TEST(RiLocalFits, ChargelessFitSetKeepsThePlainFit) {
  const int N = 2, M = 2;
  const i64 np = tri(N);
  const std::vector<double> V = {2.0, 0.3, 1.5};  // packed, positive definite
  const std::vector<double> R = {0.4, -0.2, 0.7, 0.1, 0.5, -0.3};
  std::vector<double> s(4 * np, 0.0), m(4 * M, 0.0), C0(np * M), C1(np * M);
  for (i64 p = 0; p < np; ++p) s[p] = 0.5 + p;
  for (int P = 0; P < M; ++P) m[M + P] = 1.0 + P;  // x moments only
  const int off_fit[2] = {0, M}, off_bas[2] = {0, N};
  for (int k = 0; k < 2; ++k)
    ri_pair_local_fit(k ? C1.data() : C0.data(), R.data(), V.data(), s.data(), m.data(), off_fit,
                      off_bas, 1, M, N, k);
  for (std::size_t k = 0; k < C0.size(); ++k) {
    ASSERT_TRUE(std::isfinite(C1[k]));
    EXPECT_NEAR(C1[k], C0[k], 1e-14);
  }
  // The plain fit solves V c = (pair|P).
  for (i64 p = 0; p < np; ++p)
    for (int P = 0; P < M; ++P)
      EXPECT_NEAR(V[packed(P, 0)] * C0[p] + V[packed(P, 1)] * C0[np + p], R[P * np + p], 1e-14);
}

// Records of the four-index SCF variants.
constexpr const char* kC = "test orbitals";
constexpr const char* kS = "test overlap";
constexpr const char* kH = "test core";
constexpr const char* kDip = "test dipoles";
constexpr const char* kR = "test three-index";
constexpr const char* kV = "test metric";
constexpr const char* kFm = "test fit moments";
constexpr const char* kFo = "test fit offsets";
constexpr const char* kBo = "test basis offsets";

// Writes the records, runs the variants and returns the four "eo:" rows.
std::vector<std::vector<double>> run_variants(const LocalFitSystem& s, int nocc, std::string* out) {
  const i64 np = tri(s.N), mm = tri(s.M);
  auto put = [](const char* name, const void* data, i64 bytes) {
    rec_alloc(name, bytes);
    rec_write(name, 0, data, bytes);
  };
  put(kC, s.C.data(), 8 * i64{s.N} * s.N);
  put(kS, s.S.data(), 8 * np);
  put(kH, s.H.data(), 8 * np);
  const std::vector<double> dip(3 * np, 0.0);
  put(kDip, dip.data(), 8 * 3 * np);
  put(kR, s.R.data(), 8 * np * s.M);
  // Metric blocks: 0 the inverse, 1 unused, 2 the metric.
  std::vector<double> blocks(3 * mm, 0.0), Vf = s.V, y(2 * i64{s.M} + 1), e(s.M);
  mat_packed_ldlt(Vf.data(), s.M);
  for (int Q = 0; Q < s.M; ++Q) {
    std::fill(e.begin(), e.end(), 0.0);
    e[Q] = 1.0;
    mat_packed_ldlt_solve(Vf.data(), y.data(), e.data(), s.M, 1);
    for (int P = Q; P < s.M; ++P) blocks[tri(P) + Q] = y[P];
  }
  std::copy(s.V.begin(), s.V.end(), blocks.begin() + 2 * mm);
  put(kV, blocks.data(), 8 * 3 * mm);
  put(kFm, s.fm.data(), 8 * 4 * i64{s.M});
  put(kFo, s.fit_off.data(), 4 * i64{s.natoms + 1});
  put(kBo, s.bas_off.data(), 4 * i64{s.natoms + 1});
  const ri_test_variant_records r{kC, kS, kH, kDip, kR, kV, kFm, kFo, kBo,
                                  s.natoms, s.M, s.N, nocc};
  *out = test::capture_stdout([&] { ri_test_four_index_variants(r); });
  std::vector<std::vector<double>> rows;
  std::istringstream in(*out);
  std::string line;
  std::vector<std::string> labels;
  while (std::getline(in, line)) {
    if (line == "RI:" || line == "4C:" || line == "LE2:" || line == "LE1:") labels.push_back(line);
    if (line != "eo:") continue;
    std::getline(in, line);
    std::istringstream row(line);
    std::vector<double> v;
    double x;
    while (row >> x) v.push_back(x);
    rows.push_back(v);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"RI:", "4C:", "LE2:", "LE1:"}));
  return rows;
}

// Exact-integral orbital energies of four SCF runs in a row, each from the
// orbitals of the one before, as the variants run.
std::vector<std::vector<double>> exact_energies(const LocalFitSystem& s, int nocc) {
  std::vector<double> C = s.C, e(s.N);
  std::vector<std::vector<double>> rows;
  for (int v = 0; v < 4; ++v) {
    double energy = 0.0;
    test::capture_stdout([&] {
      scf_small_loop(s.S.data(), s.H.data(), s.eri.data(), C.data(), nullptr, e.data(), nullptr,
                     &energy, s.N, nocc, nocc, 1);
    });
    rows.push_back(e);
  }
  return rows;
}

TEST(RiLocalFits, FourIndexVariantsWithExactFitGiveExactOrbitalEnergies) {
  // One hydrogen, s orbitals 1.0 and 0.25: the fit set holds the three
  // product Gaussians, so every variant is exact.
  test::init_runtime(32, 32);
  test::read_one_hydrogen_exact_fit();
  const LocalFitSystem s = build_system();
  const auto ref = exact_energies(s, 1);
  std::string out;
  const auto rows = run_variants(s, 1, &out);
  ASSERT_EQ(rows.size(), 4u) << out;
  for (int v = 0; v < 4; ++v) {
    ASSERT_EQ(rows[v].size(), 1u) << out;
    EXPECT_NEAR(rows[v][0], ref[v][0], 1e-8) << v << out;  // printed with 8 decimals
  }
}

TEST(RiLocalFits, FourIndexVariantsOfWaterStayNearExactAndKeepLocalCoefficients) {
  const LocalFitSystem s = water();
  const int nocc = 5;
  const auto ref = exact_energies(s, nocc);
  std::string out;
  const auto rows = run_variants(s, nocc, &out);
  ASSERT_EQ(rows.size(), 4u) << out;
  const double tol[4] = {5e-4, 1e-3, 1e-3, 2e-3};  // RI, 4C, LE2, LE1
  for (int v = 0; v < 4; ++v) {
    ASSERT_EQ(rows[v].size(), static_cast<std::size_t>(nocc)) << out;
    for (int i = 0; i < nocc; ++i)
      EXPECT_NEAR(rows[v][i], ref[v][i], tol[v]) << v << " " << i;
  }
  // The record now holds charge-conserving pair-local coefficients.
  const i64 np = tri(s.N);
  std::vector<double> A(np * s.M);
  rec_read(kR, 0, A.data(), 8 * np * s.M);
  for (i64 p = 0; p < np; ++p) {
    double q = 0.0;
    for (int P = 0; P < s.M; ++P) q += A[P * np + p] * s.fm[P];
    EXPECT_NEAR(q, s.S[p], 1e-9) << p;
  }
}

} // namespace
}  // namespace ri_local_fits_test
} // namespace talvero
