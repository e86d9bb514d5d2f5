// Density and field gradients at the nuclei: the potential derivatives of a
// density at the nuclei (values, field, field gradient in the order of the
// report) agree with central differences of the point-charge potential
// integrals, the Laplacian gives the density at the nucleus (Poisson), the
// printed tensors are traceless and vanish for a spherical density, and the
// hydrogen-atom density at the nucleus approaches 1/pi as the basis grows.
#include "properties/nuclear_density_efg.hpp"

#include "../analysis/density_analysis_support.hpp"
#include "analysis/density/density_points.hpp"
#include "integrals/one_electron/density_potential.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace nuclear_density_efg_test {
namespace {

constexpr double kPi = 3.141592653589793;

// Potential sum_mn D_mn <m| 1/|r - p| |n> from the point-charge matrix of a
// unit charge (which carries -1/|r - p|).
double potential_at(const double* p, const basis_rec* basis, const std::vector<double>& D) {
  std::vector<double> M(D.size(), 0.0);
  const double one = 1.0;
  int1e_point_charge_matrix(M.data(), &one, p, basis, 1, 0, 1e-14);
  double v = 0.0;
  const int n = basis->nf;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = std::size_t(i) * (i + 1) / 2 + j;
      v -= (i == j ? 1.0 : 2.0) * D[k] * M[k];
    }
  return v;
}

TEST(NuclearDensityEfg, PotentialDerivativesMatchDifferencesAndPoisson) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  test::dens::Loaded in;
  const std::vector<double> D = test::dens::random_density(in.bas->nf, 11);
  const int nat = in.mol->natom;
  std::vector<double> V(10 * nat, 0.0);
  int1e_density_potential_at_nuclei(in.mol, in.bas, D.data(), V.data(), 2);
  const double h = 2e-3;
  // Slots of the second derivatives (i, j).
  const int second[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
  for (int k = 0; k < nat; ++k) {
    SCOPED_TRACE(k);
    const double* R = in.mol->coords + 3 * k;
    const double* v = V.data() + 10 * k;
    EXPECT_NEAR(v[0], potential_at(R, in.bas, D), 1e-9 * std::fabs(v[0]));
    auto at = [&](int i, double si, int j, double sj) {
      double p[3] = {R[0], R[1], R[2]};
      p[i] += si;
      p[j] += sj;
      return potential_at(p, in.bas, D);
    };
    for (int i = 0; i < 3; ++i) {
      const double g = (at(i, h, i, 0.0) - at(i, -h, i, 0.0)) / (2 * h);
      EXPECT_NEAR(v[1 + i], g, 1e-4 * (1.0 + std::fabs(g)));
      for (int j = 0; j <= i; ++j) {
        const double d2 =
            i == j ? (at(i, h, i, 0.0) - 2 * v[0] + at(i, -h, i, 0.0)) / (h * h)
                   : (at(i, h, j, h) - at(i, h, j, -h) - at(i, -h, j, h) + at(i, -h, j, -h)) /
                         (4 * h * h);
        EXPECT_NEAR(v[second[i][j]], d2, 2e-3 * (1.0 + std::fabs(d2)));
      }
    }
    // Poisson: -lap V / 4 pi is the density at the nucleus.
    double rho = 0.0, grad[3];
    prop_density_at_point(&rho, grad, nullptr, R, in.bas, D.data(), 0.0);
    EXPECT_NEAR(-(v[4] + v[5] + v[6]) / (4 * kPi), rho, 1e-8 * std::fabs(rho));
  }
}

// Values of the printed tables: density per atom, then per atom the three
// eigenvalues and the tensor's lower triangle.
struct Printed {
  std::vector<double> rho, eig, Q;
};

Printed parse(const std::string& out) {
  Printed p;
  std::smatch m;
  std::string s = out;
  const std::regex d(" +\\d+ +[A-Za-z_]+ +(-?\\d+\\.\\d+)\n");
  const std::size_t cut = s.find("Electric Field Gradient Tensors:");
  std::string head = s.substr(0, cut), tail = s.substr(cut);
  while (std::regex_search(head, m, d)) {
    p.rho.push_back(std::stod(m[1]));
    head = m.suffix();
  }
  const std::regex e(
      "eigenvalues: +(\\S+) +(\\S+) +(\\S+)\n +(\\S+) +axes.*\n +(\\S+) +(\\S+) +axes.*\n"
      " +(\\S+) +(\\S+) +(\\S+) +axes");
  while (std::regex_search(tail, m, e)) {
    for (int i = 1; i <= 3; ++i) p.eig.push_back(std::stod(m[i]));
    for (int i = 4; i <= 9; ++i) p.Q.push_back(std::stod(m[i]));
    tail = m.suffix();
  }
  return p;
}

TEST(NuclearDensityEfg, ReportIsTracelessAndSpinDensityHasNoNuclei) {
  test::init_runtime(64, 64);
  const std::vector<double> D = test::dens::hf_density(test::hf::water(), "6-31G*", 10);
  std::vector<double> half(D);
  for (double& x : half) x *= 0.5;
  test::write_doubles(rec::Da, half);
  const std::string out =
      test::capture_stdout([] { prop_nuclear_density_efg(rec::Molecule, rec::Basis, rec::Da, rec::Da, 1, 0); });
  ASSERT_NE(out.find("\n Total Density at the Nuclei:\n"), std::string::npos) << out;
  const Printed p = parse(out);
  ASSERT_EQ(p.rho.size(), 3u) << out;
  ASSERT_EQ(p.eig.size(), 9u) << out;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(p.eig[3 * k] + p.eig[3 * k + 1] + p.eig[3 * k + 2], 0.0, 3e-6);
    EXPECT_NEAR(p.Q[6 * k] + p.Q[6 * k + 2] + p.Q[6 * k + 5], 0.0, 3e-6); // xx + yy + zz
    EXPECT_LE(p.eig[3 * k], p.eig[3 * k + 1]);
  }
  // The two hydrogens are mirror images: the same density and eigenvalues.
  EXPECT_NEAR(p.rho[1], p.rho[2], 2e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.eig[3 + i], p.eig[6 + i], 2e-6);
  // The density at the oxygen nucleus of the full density.
  {
    test::dens::Loaded in;
    double rho = 0.0, g[3];
    prop_density_at_point(&rho, g, nullptr, in.mol->coords, in.bas, D.data(), 0.0);
    EXPECT_NEAR(p.rho[0], rho, 2e-6 * rho + 1e-6);
  }
  // Spin density of equal spins: zero everywhere, headed "Spin", no nuclei.
  const std::string spin = test::capture_stdout(
      [] { prop_nuclear_density_efg(rec::Molecule, rec::Basis, rec::Da, rec::Da, -1, 0); });
  ASSERT_NE(spin.find("\n Spin Density at the Nuclei:\n"), std::string::npos) << spin;
  const Printed s = parse(spin);
  ASSERT_EQ(s.Q.size(), 18u) << spin;
  for (double q : s.Q) EXPECT_EQ(std::fabs(q), 0.0);
  for (double r : s.rho) EXPECT_EQ(std::fabs(r), 0.0);
}

TEST(NuclearDensityEfg, SphericalAtomHasNoFieldGradient) {
  test::init_runtime(16, 16);
  test::store_molecule_and_basis(
      "$molecule cartesian\n 10 0.1 -0.2 0.3\n$end\n",
      {{test::shell_input(0, {6.0}, {1.0}), test::shell_input(0, {0.8}, {1.0}),
        test::shell_input(1, {1.1}, {1.0})}},
      {0});
  // s functions and an equally filled p shell.
  std::vector<double> D(15, 0.0);
  D[0] = 1.0, D[1] = 0.3, D[2] = 0.7;
  for (int i = 2; i < 5; ++i) D[i * (i + 1) / 2 + i] = 0.4;
  test::write_doubles(rec::Da, D);
  const std::string out =
      test::capture_stdout([] { prop_nuclear_density_efg(rec::Molecule, rec::Basis, rec::Da, rec::Da, 1, 0); });
  const Printed p = parse(out);
  ASSERT_EQ(p.Q.size(), 6u) << out;
  for (double q : p.Q) EXPECT_NEAR(q, 0.0, 1e-9) << out;
  for (double e : p.eig) EXPECT_NEAR(e, 0.0, 1e-9) << out;
  EXPECT_GT(p.rho[0], 0.0);
}

// Hydrogen atom in even-tempered s bases: the exact ground state has the
// density 1/pi at the nucleus.
double hydrogen_density_at_nucleus(int n) {
  std::vector<double> a(n);
  for (int i = 0; i < n; ++i) a[i] = 0.02 * std::pow(3.2, i);
  std::vector<shell_input_rec> shells;
  for (double x : a) shells.push_back(test::shell_input(0, {x}, {1.0}));
  test::store_molecule_and_basis("$molecule mult=2\n cartesian\n 1 0 0 0\n$end\n", {shells}, {0});
  // Function i is N_i exp(-a_i r^2); N_i^2 is its square at the nucleus.
  const std::size_t nn = std::size_t(n) * (n + 1) / 2;
  std::vector<double> N(n);
  {
    test::dens::Loaded in;
    for (int i = 0; i < n; ++i) {
      std::vector<double> unit(nn, 0.0);
      unit[std::size_t(i) * (i + 1) / 2 + i] = 1.0;
      double r = 0.0, g[3];
      const double origin[3] = {0.0, 0.0, 0.0};
      prop_density_at_point(&r, g, nullptr, origin, in.bas, unit.data(), 0.0);
      N[i] = std::sqrt(r);
    }
  }
  // Closed forms: <a|b> = (pi/p)^(3/2), <a|T|b> = (3ab/p) <a|b>,
  // <a|1/r|b> = 2 pi / p, p = a + b.
  std::vector<double> S(nn), H(nn);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double p = a[i] + a[j];
      const double s = N[i] * N[j] * std::pow(kPi / p, 1.5);
      S[std::size_t(i) * (i + 1) / 2 + j] = s;
      H[std::size_t(i) * (i + 1) / 2 + j] = s * 3.0 * a[i] * a[j] / p - N[i] * N[j] * 2.0 * kPi / p;
    }
  std::vector<double> C, e;
  test::hf::generalised_eigen(H, S, n, C, e);
  EXPECT_NEAR(e[0], -0.5, 0.03);
  std::vector<double> D(nn);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) D[std::size_t(i) * (i + 1) / 2 + j] = C[i] * C[j];
  test::write_doubles(rec::Da, D);
  std::vector<double> zero(nn, 0.0);
  test::write_doubles(rec::Db, zero);
  const std::string out =
      test::capture_stdout([] { prop_nuclear_density_efg(rec::Molecule, rec::Basis, rec::Da, rec::Db, 1, 0); });
  const Printed p = parse(out);
  EXPECT_EQ(p.rho.size(), 1u) << out;
  return p.rho.empty() ? 0.0 : p.rho[0];
}

TEST(NuclearDensityEfg, HydrogenDensityAtNucleusConvergesToOneOverPi) {
  const double exact = 1.0 / kPi;
  double last = 1.0;
  for (int n : {4, 8, 12, 16}) {
    SCOPED_TRACE(n);
    test::init_runtime(16, 16);
    const double err = std::fabs(hydrogen_density_at_nucleus(n) - exact);
    EXPECT_LT(err, last);
    last = err;
  }
  EXPECT_LT(last, 5e-4); // 16 functions: 0.318502 against 0.318310
}

} // namespace
}  // namespace nuclear_density_efg_test
} // namespace talvero
