// HF error profile: the probe shells of one atom with the defaults, the
// dropping of points nearer to another atom, the operator values of a
// closed shell in one normalised s Gaussian against the closed form
// -1/2 lap chi - chi/r + erf(sqrt(2a) r)/r chi (the Coulomb term of both
// electrons less the exchange term of one), and a malformed `hferror` group.
#include "analysis/density/probe_shells.hpp"

#include "../../scf/xc_for_densities_support.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace probe_shells_test {
namespace {

TEST(HfErrorProfile, DefaultShellsOfOneAtomAndDroppedPoints) {
  std::vector<double> r(29), w(29);
  std::vector<int> counts(29), orders(29);
  const int nx = prop_hferr_radial_shells(r.data(), w.data(), counts.data(), orders.data(), 4,
                                          -16, 4, 29, 29);
  EXPECT_EQ(nx, 3658);
  EXPECT_DOUBLE_EQ(r[0], 0.0625);
  EXPECT_DOUBLE_EQ(r[28], 8.0);
  EXPECT_EQ(orders[0], 5);
  EXPECT_EQ(orders[20], 29);  // r = 2
  EXPECT_EQ(orders[28], 29);
  const double one[3] = {0.3, -0.2, 0.1};
  EXPECT_EQ(prop_hferr_probe_points(nullptr, nullptr, nullptr, one, r.data(), w.data(),
                                    counts.data(), 29, 1),
            nx);
  // Two atoms 2 bohr apart: shells of radius below 1 bohr keep every point,
  // and a point is dropped only when the other atom is strictly nearer.
  const double two[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 2.0};
  const int N = prop_hferr_probe_points(nullptr, nullptr, nullptr, two, r.data(), w.data(),
                                        counts.data(), 29, 2);
  std::vector<double> xyz(3 * N), pw(N);
  std::vector<int> rec(3 * N);
  prop_hferr_probe_points(xyz.data(), pw.data(), rec.data(), two, r.data(), w.data(),
                          counts.data(), 29, 2);
  int inner = 0;
  for (int i = 0; i < 29; ++i) inner += r[i] < 1.0 ? counts[i] : 0;
  int kept_inner = 0;
  for (int p = 0; p < N; ++p) {
    const int A = rec[3 * p + 2], i = rec[3 * p + 1];
    const double* c = two + 3 * (1 - A);
    const double d2 = std::pow(xyz[3 * p] - c[0], 2) + std::pow(xyz[3 * p + 1] - c[1], 2) +
                      std::pow(xyz[3 * p + 2] - c[2], 2);
    EXPECT_GE(d2, r[i] * r[i]);
    kept_inner += A == 0 && r[i] < 1.0;
  }
  EXPECT_EQ(kept_inner, inner);
  EXPECT_LT(N, 2 * nx);
}

TEST(HfErrorProfile, OperatorOfAClosedShellInOneGaussianMatchesTheClosedForm) {
  test::init_runtime(32, 32);
  const double a = 0.8;
  xc_density_test::store_system({0.0, 0.0, 0.0}, {{{0, {{a, 1.0}}}}}, 4, 26, 1.0);
  // A proton at the origin (the stored atom carries no nuclear charge yet).
  molecule_rec* mol = mol_load(0, rec::Molecule);
  mol->charge[0] = 1.0;
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
  const double pi = std::numbers::pi;
  // The orbital energy of the closed shell: T + V + (J - K) of chi.
  const double eps = 1.5 * a - 2.0 * std::sqrt(2.0 * a / pi) + 2.0 * std::sqrt(a / pi);
  test::write_doubles(rec::Ca, {1.0});
  test::write_doubles(rec::ea, {eps});
  test::set_input("");
  const std::string out = test::capture_stdout(
      [] { prop_hf_error_profile(rec::Molecule, rec::Basis, rec::Ca, rec::Cb, rec::ea, rec::eb, 1, 1, 1); });
  ASSERT_NE(out.find(" nx=3658\n Nx=3658\n"), std::string::npos) << out.substr(0, 400);

  // The points of the "$molecule cart" block and the rows of "g:".
  std::istringstream in(out.substr(out.find("$molecule cart\n") + 15));
  std::vector<double> x;
  std::string tok;
  while (in >> tok && tok != "$end") {
    double p[3];
    in >> p[0] >> p[1] >> p[2];
    x.insert(x.end(), p, p + 3);
  }
  ASSERT_EQ(x.size(), 3u * 3658);
  std::istringstream g(out.substr(out.find("g:\n") + 3));
  const double norm = std::pow(2 * a / pi, 0.75);
  double worst = 0.0;
  for (int p = 0; p < 3658; ++p) {
    double alpha_col, beta_col;
    g >> alpha_col >> beta_col;
    const double r2 = x[3 * p] * x[3 * p] + x[3 * p + 1] * x[3 * p + 1] + x[3 * p + 2] * x[3 * p + 2];
    const double r = std::sqrt(r2);
    const double chi = norm * std::exp(-a * r2);
    const double F = -0.5 * (4 * a * a * r2 - 6 * a) * chi - chi / r +
                     std::erf(std::sqrt(2 * a) * r) / r * chi;
    worst = std::max(worst, std::fabs(alpha_col - F));
    EXPECT_EQ(alpha_col, beta_col);
  }
  // Printed with 8 decimals from coordinates printed with 8 decimals (the
  // steepest values, -chi/r at the innermost shell, move by 2e-6 per 1e-8).
  EXPECT_LT(worst, 2e-6);
  // The probe-grid sums: S and H near 1 and the orbital energy, to the
  // accuracy of the shell quadrature (four shells per doubling of r).
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("  1a: S=(\\S+) H=(\\S+) R=(\\S+)\n")));
  EXPECT_NEAR(std::stod(m[1]), 1.0, 1e-3);
  EXPECT_NEAR(std::stod(m[2]), eps, 1e-2);
}

TEST(HfErrorProfile, MalformedGroupStops) {
  test::init_runtime(16, 16);
  xc_density_test::store_system({0.0, 0.0, 0.0}, {{{0, {{1.0, 1.0}}}}}, 4, 26, 1.0);
  test::write_doubles(rec::Ca, {1.0});
  test::write_doubles(rec::ea, {-0.5});
  const struct {
    const char* group;
    const char* line;
  } cases[] = {
      {"$hferror radial=0 -16 12 4 $end\n", " 'radial' (value 1) takes 1 to 4096, not 0\n"},
      {"$hferror radial=4 3 2 4 $end\n",
       "*** error in '$hferror': radial(2) = 3 and radial(3) = 2: the first shell lies past the last"},
  };
  for (const auto& c : cases) {
    test::set_input(c.group);
    const test::ChildResult r = test::run_in_child(
        [] { prop_hf_error_profile(rec::Molecule, rec::Basis, rec::Ca, rec::Cb, rec::ea, rec::eb, 1, 1, 1); });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace probe_shells_test
} // namespace talvero
