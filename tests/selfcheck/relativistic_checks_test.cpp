// The relativistic and two-component developer checks. The Dirac spectrum
// of a one-electron ion gives the point-nucleus Dirac levels (fine
// structure included) to the basis error, and tends to the
// nonrelativistic levels of the same basis as 1/c^2; the spinor Fock
// check's energies are the generalised eigenvalues of its matrices in their
// metric (a real embedding solved by plain Jacobi rotations); the
// Coulomb-fit check's right-hand sides follow the Hermitian closed form
// d_P = Re J_P(a, j) and Im J_P(a, j); a check over its tolerance returns 1.
#include "selfcheck/relativistic_checks.hpp"

#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "jacobi_eigen.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "spinor_inputs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace relativistic_checks_test {
namespace {

using Vec = std::vector<double>;

constexpr double kC = 137.035999084;

// Point-nucleus Dirac level (n, kappa) of a one-electron ion, rest energy
// removed.
double dirac_level(double Z, double c, int n, int kappa) {
  const double a = Z / c, g = std::sqrt(kappa * kappa - a * a);
  const double q = a / (n - std::abs(kappa) + g);
  return c * c * (1.0 / std::sqrt(1.0 + q * q) - 1.0);
}

// "Molecule" (point nuclei of charges z) and "Basis": every atom gets
// even-tempered s and p primitives (ns and np of them, from alpha0 * z^2 in
// steps of beta), the small-component set equal to the large one; speed of
// light c.
void store_dirac_inputs(const std::vector<int>& z, const std::vector<double>& xyz, int ns,
                        int np, double beta, double c) {
  test::store_model_molecule(z, xyz);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int natom = static_cast<int>(z.size());
  std::vector<const shell_set_rec*> sets;
  std::vector<int> index;
  for (int a = 0; a < natom; ++a) {
    mol->charge[a] = z[a];
    std::vector<shell_input_rec> shells;
    const double z2 = double(z[a]) * z[a];
    for (int k = 0; k < ns; ++k)
      shells.push_back(test::shell_input(0, {0.005 * z2 * std::pow(beta, k)}, {1.0}, {1.0, 1.0}));
    for (int k = 0; k < np; ++k)
      shells.push_back(test::shell_input(1, {0.006 * z2 * std::pow(beta, k)}, {1.0}, {1.0, 1.0}));
    sets.push_back(bas_shell_set_build(shells.data(), static_cast<int>(shells.size()), 1));
    index.push_back(a);
  }
  mol_store(rec::Molecule, mol);
  basis_rec* basis = bas_build(natom, index.data(), sets.data(), mol->coords);
  basis->c137 = c;
  bas_store(rec::Basis, basis);
  mem(mol, 0, -1);
}

// The values of the lines that begin with key (the number after it).
Vec line_values(const std::string& out, const std::string& key) {
  Vec v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) v.push_back(std::stod(line.substr(line.find('=') + 1)));
  return v;
}

// The numbers of the line after the line "label".
Vec row_after(const std::string& out, const std::string& label) {
  const std::size_t at = out.find("\n" + label + "\n");
  Vec v;
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size() + 2));
  std::string line;
  std::getline(in, line);
  std::istringstream row(line);
  for (double x; row >> x;) v.push_back(x);
  return v;
}

// Generalised eigenvalues of the packed symmetric (T + V) over S.
Vec generalised_eigenvalues(const Vec& H, const Vec& S, int n) {
  auto dense = [n](const Vec& P) {
    Vec A(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = P[i * (i + 1) / 2 + j];
    return A;
  };
  Vec s, U;
  test::jacobi_eigen(dense(S), n, s, &U);
  Vec X(static_cast<std::size_t>(n) * n, 0.0);  // S^-1/2
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) X[i * n + j] += U[i + k * n] * U[j + k * n] / std::sqrt(s[k]);
  const Vec A = dense(H);
  Vec XA(X.size(), 0.0), M(X.size(), 0.0), e;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) XA[i * n + j] += X[i * n + k] * A[k * n + j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) M[i * n + j] += XA[i * n + k] * X[k * n + j];
  test::jacobi_eigen(M, n, e);
  return e;
}

TEST(DiracSpectrumCheck, HydrogenLikeIonGivesTheDiracLevels) {
  const int Z = 20;
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(64, 16);
    store_dirac_inputs({Z}, {0.0, 0.0, 0.0}, 14, 8, 2.6, kC);
    test_dirac_one_electron_spectrum();
  });
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  const Vec s = line_values(r.out, "s=");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_GT(s[0], 0.0);
  EXPECT_LE(s[0], 1.0);
  const Vec e = line_values(r.out, "e(");
  const int N = 14 + 3 * 8;
  ASSERT_EQ(e.size(), static_cast<std::size_t>(4 * N));
  // 1s1/2 twice, 2s1/2 and 2p1/2 twice each, 2p3/2 four times; the
  // negative-energy half follows.
  const double s12 = dirac_level(Z, kC, 1, -1), p12 = dirac_level(Z, kC, 2, 1);
  const double p32 = dirac_level(Z, kC, 2, -2);
  const double expect[10] = {s12, s12, p12, p12, p12, p12, p32, p32, p32, p32};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(e[k], expect[k], 2e-4 * std::fabs(expect[k])) << k;
  // The fine structure itself (2p3/2 - 2p1/2, about 0.27 hartree here): the
  // 2p3/2 quartet exactly degenerate, above the 2s1/2 and 2p1/2 pairs.
  for (int k = 7; k < 10; ++k) EXPECT_NEAR(e[k], e[6], 1e-7) << k;
  const double below = 0.25 * (e[2] + e[3] + e[4] + e[5]);
  EXPECT_NEAR(e[6] - below, p32 - p12, 0.01 * (p32 - p12));
  EXPECT_LT(e[2 * N], -1.8 * kC * kC);
  // The spin-free solutions of "e:": the electronic half first, ascending.
  const Vec sf = row_after(r.out, "e:");
  ASSERT_EQ(sf.size(), static_cast<std::size_t>(2 * N));
  EXPECT_TRUE(std::is_sorted(sf.begin(), sf.begin() + N));
  EXPECT_GT(sf[0], sf[N]);
}

// Over a two-centre basis, the electronic spin-free levels approach the
// nonrelativistic levels of T + V in the large-component basis as 1/c^2.
TEST(DiracSpectrumCheck, LargeSpeedOfLightGivesTheNonrelativisticLevels) {
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 0.3, -0.2, 1.4};
  const int ns = 5, np = 2, N = 2 * (ns + 3 * np);
  Vec reference;
  const test::ChildResult ref = test::run_in_child([&] {
    test::init_runtime(16, 16);
    store_dirac_inputs({2, 1}, xyz, ns, np, 3.0, kC);
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    const std::size_t t = static_cast<std::size_t>(N) * (N + 1) / 2;
    Vec S(t, 0.0), T(t, 0.0), V(t, 0.0);
    int1e_overlap(S.data(), basis, 1e-30);
    int1e_kinetic(T.data(), basis, 1e-30);
    int1e_nuclear_attraction(V.data(), basis, mol, 1e-30);
    for (std::size_t q = 0; q < t; ++q) T[q] += V[q];
    const Vec e = generalised_eigenvalues(T, S, N);
    for (double x : e) std::printf("nr=%.15e\n", x);
  });
  ASSERT_EQ(ref.status, 0) << ref.out;
  reference = line_values(ref.out, "nr=");
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(N));
  Vec shift[2];
  // Speeds large enough that the 1/c^4 terms stay below a per cent of the
  // shifts, small enough that the printed eight decimals resolve them.
  const double speeds[2] = {250.0, 500.0};
  for (int k = 0; k < 2; ++k) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      store_dirac_inputs({2, 1}, xyz, ns, np, 3.0, speeds[k]);
      test_dirac_one_electron_spectrum();
    });
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    const Vec e = row_after(r.out, "e:");
    ASSERT_EQ(e.size(), static_cast<std::size_t>(2 * N));
    for (int i = 0; i < 4; ++i) shift[k].push_back(e[i] - reference[i]);
  }
  for (int i = 0; i < 4; ++i) {
    // Relativistic shifts of order Z^4 / c^2, negative, a quarter at 2c
    // (the lowest level's shift always resolved).
    if (i == 0) {
      EXPECT_GT(std::fabs(shift[1][i]), 1e-6);
    }
    EXPECT_LT(std::fabs(shift[0][i]), 20.0 / (speeds[0] * speeds[0])) << i;
    EXPECT_LT(shift[0][i], 0.0) << i;
    if (std::fabs(shift[1][i]) > 1e-6) {
      EXPECT_NEAR(shift[0][i] / shift[1][i], 4.0, 0.1) << i;
    }
  }
}

// "Molecule", "Basis" (the small two-spinor basis of the stage tests),
// "Basis2" (s shells) and fit coefficients "fa".
void store_spinor_check_inputs() {
  test::store_spinor_check_bases();
  test::write_doubles(rec::fa, {0.7, -0.3, 0.4, 0.5});
}

// Packed complex Hermitian (element (k, i), k <= i, at i(i+1)/2 + k) as the
// real symmetric embedding [[Re, -Im], [Im, Re]] of order 2m, packed.
Vec real_embedding(const Vec& H, int m) {
  const int n = 2 * m;
  Vec R(static_cast<std::size_t>(n) * (n + 1) / 2);
  auto put = [&](int i, int j, double v) {
    if (i >= j) R[i * (i + 1) / 2 + j] = v;
  };
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < m; ++k) {
      // H(k, i) = a + i b for k <= i, its conjugate for k > i.
      const int hi = std::max(i, k), lo = std::min(i, k);
      const double a = H[2 * (hi * (hi + 1) / 2 + lo)];
      const double b = (k <= i ? 1.0 : -1.0) * H[2 * (hi * (hi + 1) / 2 + lo) + 1];
      put(k, i, a);
      put(m + k, m + i, a);
      put(m + k, i, b);
      put(k, m + i, -b);
    }
  return R;
}

TEST(SpinorFockCheck, EnergiesAreTheGeneralisedEigenvaluesOfItsMatrices) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(32, 32);
    store_spinor_check_inputs();
    const int status = test_spinor_fock_check();
    // The same matrices, built again for the reference.
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    basis_rec* fit = bas_load(0, rec::Basis2, mol);
    const int m = 2 * basis->nf;
    const std::size_t f = static_cast<std::size_t>(m) * (m + 1) / 2;
    Vec S(2 * f, 0.0), F(2 * f, 0.0);
    const Vec fa = test::read_doubles(rec::fa, fit->nf);
    int1e_spinor_matrix(basis, S.data(), 1e-30);
    int1e_spinor_matrix2(basis, F.data(), 1e-30);
    int1e_spinor_potential(F.data(), basis, mol, 1e-30);
    int2e_coulomb_fit_jmat_spinor(basis, fit, F.data(), fa.data(), 1, 1e-30);
    const Vec e = generalised_eigenvalues(real_embedding(F, m), real_embedding(S, m), 2 * m);
    for (int k = 0; k < 2 * m; k += 2) std::printf("ref=%.15e\n", e[k]);
    std::printf("status=%d\n", status);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status=0\n"), std::string::npos) << r.out;
  const Vec ref = line_values(r.out, "ref=");
  const int m = static_cast<int>(ref.size());
  ASSERT_EQ(m, 24);
  // "e:" holds one energy per line, then "max=".
  const std::size_t at = r.out.find("\ne:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream in(r.out.substr(at + 4));
  double scale = 1.0;
  for (int k = 0; k < m; ++k) {
    double x = 0;
    in >> x;
    EXPECT_NEAR(x, ref[k], 1e-8 * std::max(1.0, std::fabs(ref[k]))) << k;
    scale = std::max(scale, std::fabs(ref[k]));
  }
  const Vec mx = line_values(r.out, "max=");
  ASSERT_EQ(mx.size(), 1u);
  EXPECT_LT(mx[0], 1e-11 * scale);
  EXPECT_GT(scale, 10.0);  // the speed of light 11 makes the matrices large
}

TEST(SpinorCoulombFitCheck, RightHandSidesFollowTheCoulombMatricesOfTheFitFunctions) {
  struct Case {
    const char* what;
    bool small;  // one atom, 4 functions: m = 8 below 15
    int blocks;
  } cases[] = {{"three atoms, m = 24", false, 120}, {"one atom, m = 8", true, 36}};
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(32, 32);
      if (c.small) {
        test::store_model_molecule({8}, {0.0, 0.0, 0.0});
        molecule_rec* mol = mol_load(0, rec::Molecule);
        const shell_set_rec* set =
            test::spinor_set({{0, 9.0, 0.7, 0.5, 0.8, 0.6}, {1, 2.0, 0.8, 0.6, 0.9, 0.7}});
        const int index = 0;
        basis_rec* basis = bas_build(1, &index, &set, mol->coords);
        basis->c137 = 11.0;
        bas_store(rec::Basis, basis);
        std::vector<shell_input_rec> fit = {test::shell_input(0, {4.0}, {1.0}),
                                            test::shell_input(1, {0.8}, {1.0})};
        const shell_set_rec* fset = bas_shell_set_build(fit.data(), 2, 0);
        bas_store(rec::Basis2, bas_build(1, &index, &fset, mol->coords));
        mem(mol, 0, -1);
      } else {
        store_spinor_check_inputs();
      }
      std::printf("status=%d\n", test_spinor_coulomb_fit_check());
    });
    ASSERT_EQ(r.status, 0) << c.what << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("status=0\n"), std::string::npos) << c.what;
    // Each block: "i,j=", then per fit function d(real), d(imaginary),
    // Re J_P(a, j), Im J_P(a, j). A Hermitian density with x at (a, j) and
    // its mirror (x = 1/2 off the diagonal, 1 on it) has d = Re J_P(a, j);
    // the imaginary one i x has d = Im J_P(a, j).
    std::istringstream in(r.out);
    std::string line;
    int blocks = 0, rows = 0;
    double largest = 0;
    while (std::getline(in, line)) {
      if (line.rfind("i,j=", 0) == 0) {
        ++blocks;
        continue;
      }
      if (blocks == 0 || line.rfind("max=", 0) == 0) continue;
      std::istringstream row(line);
      double v[4];
      if (!(row >> v[0] >> v[1] >> v[2] >> v[3])) continue;
      ++rows;
      EXPECT_NEAR(v[0], v[2], 1e-7 * std::max(1.0, std::fabs(v[2]))) << line;
      EXPECT_NEAR(v[1], v[3], 1e-7 * std::max(1.0, std::fabs(v[3]))) << line;
      largest = std::max({largest, std::fabs(v[2]), std::fabs(v[3])});
    }
    EXPECT_EQ(blocks, c.blocks) << c.what;
    EXPECT_GT(rows, blocks) << c.what;
    EXPECT_GT(largest, 0.1) << c.what;
    const Vec mx = line_values(r.out, "max=");
    ASSERT_EQ(mx.size(), 1u) << c.what;
    EXPECT_LT(mx[0], 1e-11) << c.what;
  }
}

// A check over its tolerance (zero here: rounding alone exceeds it) returns
// 1 after its prints, and so does the spinor gradient check.
TEST(SpinorChecks, CheckOverItsToleranceReturnsOne) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(32, 32);
    store_spinor_check_inputs();
    std::printf("fock=%d\n", test_spinor_fock_check(0.0));
    std::printf("fit=%d\n", test_spinor_coulomb_fit_check(0.0));
  });
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("fock=1\n"), std::string::npos);
  EXPECT_NE(r.out.find("fit=1\n"), std::string::npos);
}

TEST(SpinorFockCheck, MissingFitCoefficientsStopTheRun) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(32, 32);
    store_spinor_check_inputs();
    rec_free(rec::fa);
    test_spinor_fock_check();
    std::printf("returned\n");
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no fit coefficients \"fa\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
}

// The two-component run over the real functions against the spinor Fock
// check over the two-spinors: with the j- and j+ contractions of each shell
// equal, the two-spinors span the functions times spin, so the 2n energies
// of "df4.e" are the spectrum of the check's matrices in their metric.
// Several atoms with p shells couple the spins (nonzero spin-orbit blocks of
// "df4.F"); one atom with s shells alone has none, and the spinor levels
// are the spin-free levels twice.
TEST(TwoComponentRun, EnergiesAreTheSpectrumOfTheTwoSpinorOperators) {
  struct Case {
    const char* what;
    std::vector<int> z;
    std::vector<double> xyz;
    bool p_shells;
  } cases[] = {{"three atoms, s and p", {8, 1, 1}, {0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0}, true},
               {"one atom, s only", {8}, {0.0, 0.0, 0.0}, false}};
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(32, 32);
      test::store_model_molecule(c.z, c.xyz);
      molecule_rec* mol = mol_load(0, rec::Molecule);
      const int natom = static_cast<int>(c.z.size());
      for (int a = 0; a < natom; ++a) mol->charge[a] = c.z[a];
      mol_store(rec::Molecule, mol);
      std::vector<std::vector<double>> heavy = {{0, 9.0, 0.7, 0.5, 0.7, 0.5}, {0, 1.1, 0.6, 0.4, 0.6, 0.4}};
      if (c.p_shells) heavy.push_back({1, 2.0, 0.8, 0.6, 0.8, 0.6});
      const shell_set_rec* sets[2] = {test::spinor_set(heavy),
                                      test::spinor_set({{0, 1.3, 0.6, 0.4, 0.6, 0.4},
                                                        {1, 0.8, 0.9, 0.8, 0.9, 0.8}})};
      const int index[3] = {0, 1, 1};
      basis_rec* basis = bas_build(natom, index, sets, mol->coords);
      basis->c137 = 11.0;
      bas_store(rec::Basis, basis);
      std::vector<shell_input_rec> fh = {test::shell_input(0, {4.0}, {1.0}),
                                         test::shell_input(0, {0.8}, {1.0})};
      std::vector<shell_input_rec> fl = {test::shell_input(0, {0.9}, {1.0})};
      const shell_set_rec* fsets[2] = {bas_shell_set_build(fh.data(), 2, 0),
                                       bas_shell_set_build(fl.data(), 1, 0)};
      basis_rec* fit = bas_build(natom, index, fsets, mol->coords);
      bas_store(rec::Basis2, fit);
      const Vec coefficients = {0.7, -0.3, 0.4, 0.5};
      test::write_doubles(rec::fa, Vec(coefficients.begin(), coefficients.begin() + fit->nf));
      const int status = scf_df4_run();
      const int n = basis->nf, m = 2 * n;
      const std::size_t t = static_cast<std::size_t>(n) * (n + 1) / 2,
                        f = static_cast<std::size_t>(m) * (m + 1) / 2;
      for (double x : test::read_doubles(rec::df4_e, m)) std::printf("two=%.15e\n", x);
      double so = 0.0;
      const Vec blocks = test::read_doubles(rec::df4_F, 4 * static_cast<std::int64_t>(t));
      for (std::size_t q = t; q < 4 * t; ++q) so = std::max(so, std::fabs(blocks[q]));
      std::printf("so=%.3e\n", so);
      // The check's operators, built again over the two-spinors.
      Vec S(2 * f, 0.0), F(2 * f, 0.0);
      const Vec fa = test::read_doubles(rec::fa, fit->nf);
      int1e_spinor_matrix(basis, S.data(), 1e-30);
      int1e_spinor_matrix2(basis, F.data(), 1e-30);
      int1e_spinor_potential(F.data(), basis, mol, 1e-30);
      int2e_coulomb_fit_jmat_spinor(basis, fit, F.data(), fa.data(), 1, 1e-30);
      const Vec e = generalised_eigenvalues(real_embedding(F, m), real_embedding(S, m), 2 * m);
      for (int k = 0; k < 2 * m; k += 2) std::printf("ref=%.15e\n", e[k]);
      std::printf("status=%d\n", status);
      mem(mol, 0, -1);
    });
    ASSERT_EQ(r.status, 0) << c.what << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("status=0\n"), std::string::npos) << c.what;
    const Vec two = line_values(r.out, "two="), ref = line_values(r.out, "ref=");
    ASSERT_EQ(two.size(), ref.size()) << c.what;
    ASSERT_GE(two.size(), 4u) << c.what;
    double scale = 1.0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
      EXPECT_NEAR(two[k], ref[k], 1e-8 * std::max(1.0, std::fabs(ref[k]))) << c.what << k;
      scale = std::max(scale, std::fabs(ref[k]));
    }
    EXPECT_GT(scale, 10.0) << c.what;
    const Vec so = line_values(r.out, "so=");
    ASSERT_EQ(so.size(), 1u);
    if (c.p_shells) {
      EXPECT_GT(so[0], 1e-3) << c.what;
    } else {
      EXPECT_EQ(so[0], 0.0) << c.what;
      // Spin-free levels ("e:", n of them, one per line) twice.
      const std::size_t at = r.out.find("e:\n");
      ASSERT_NE(at, std::string::npos);
      std::istringstream in(r.out.substr(at + 3));
      for (std::size_t k = 0; k < two.size(); k += 2) {
        double x = 0.0;
        in >> x;
        EXPECT_NEAR(two[k], x, 1e-7 * std::max(1.0, std::fabs(x))) << k;
        EXPECT_NEAR(two[k + 1], x, 1e-7 * std::max(1.0, std::fabs(x))) << k;
      }
    }
  }
}

} // namespace
}  // namespace relativistic_checks_test
} // namespace talvero
