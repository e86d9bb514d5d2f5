// Many-body decomposition of the exchange-correlation energy in a Kohn-Sham
// run of the hydrogen fluoride dimer (print options D2EXC and D2EXCNN): the
// exact value of the fitted form is the SCF's Ex + Ec, the printed increments
// of every level add up to the printed level sums, the increments of all
// levels of the density-matrix form rebuild the whole-molecule terms (four
// atoms: the quadruple level closes the expansion), the Taylor series comes
// close to the exact value, the cluster check repeats the three-body
// increments on grids of their own, and both forms agree on the exact value
// to within the fit error.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace xc_decomposition_e2e {
namespace xc_decomposition_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

using Rows = std::vector<std::vector<double>>;

// The numbers of every line of the text that starts with the tag, in order
// (the tag's own '=' included).
Rows rows(const std::string& text, const std::string& tag) {
  Rows out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(tag, 0) != 0) continue;
    // The numbers behind each '=' up to the next label.
    std::vector<double> v;
    for (std::size_t at = line.find('='); at != std::string::npos; at = line.find('=', at + 1)) {
      std::istringstream num(line.substr(at + 1));
      for (double x; num >> x;) v.push_back(x);
    }
    out.push_back(v);
  }
  return out;
}

// Sum over the rows of column k.
double column_sum(const Rows& r, std::size_t k) {
  double s = 0.0;
  for (const auto& v : r) s += v.at(k);
  return s;
}

TEST(XcDecomposition, HydrogenFluorideDimerBothForms) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=dft basis=STO-3G print=d2exc+d2excnn $end\n"
    << "$dft functional=pbe $end\n$scf convergence=1e-7 $end\n$grid accuracy=1e-6 $end\n"
    << "$molecule units=b\n cartesian\n"
    << " 9 0 0 0\n 1 1.7386 0 0\n 9 5.1967 0 0\n 1 5.7636 1.6630 0\n$end\n";
  const ChildResult r = run(write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;

  // The two analyses, each from its " Ex=" line on.
  const std::size_t fit_at = r.out.find("\n Ex=");
  ASSERT_NE(fit_at, std::string::npos) << r.out;
  const std::size_t dm_at = r.out.find("\n Ex=", fit_at + 1);
  ASSERT_NE(dm_at, std::string::npos) << r.out;
  const std::string fit = r.out.substr(fit_at, dm_at - fit_at);
  const std::string dm = r.out.substr(dm_at);

  // Fitted form: the exact value is the SCF's exchange-correlation energy.
  const double scf_ex = number_after(r.out, "  Ex = +(\\S+)");
  const double scf_ec = number_after(r.out, "Ec = +(\\S+)");
  const double E = rows(fit, " E =").at(0).at(0);
  EXPECT_NEAR(rows(fit, " Ex=").at(0).at(0), scf_ex, 1e-8);
  EXPECT_NEAR(rows(fit, " Ec=").at(0).at(0), scf_ec, 1e-8);
  EXPECT_NEAR(E, scf_ex + scf_ec, 2e-8);

  // Lines " Ek=": four of the whole molecule, then four, three and three
  // level sums (atoms, pairs, triples) with the cumulative value first.
  Rows levels[4];
  for (int k = 0; k < 4; ++k) levels[k] = rows(fit, " E" + std::to_string(k) + "=");
  ASSERT_EQ(levels[0].size(), 4u);
  ASSERT_EQ(levels[3].size(), 2u);
  const Rows en = rows(fit, " en="), eo = rows(fit, " eo="), ep = rows(fit, " ep=");
  ASSERT_EQ(en.size(), 4u);
  ASSERT_EQ(eo.size(), 6u);
  ASSERT_EQ(ep.size(), 4u);
  double taylor = 0.0;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const double whole = levels[k][0][0];
    if (k < 3) taylor += whole;
    double cumulative = column_sum(en, k);
    EXPECT_NEAR(levels[k][1][0], cumulative, 4e-8);
    if (k == 3) continue;
    cumulative += column_sum(eo, k);
    EXPECT_NEAR(levels[k][2][0], cumulative, 1e-7);
    cumulative += column_sum(ep, k);
    EXPECT_NEAR(levels[k][3][0], cumulative, 1.5e-7);
    // What the four-body terms leave over is small.
    EXPECT_NEAR(cumulative, whole, 1e-3);
  }
  // Second order about the superposed atoms comes within a millihartree.
  EXPECT_NEAR(taylor, E, 1e-3);
  // Each triple again on a grid of its three atoms (to grid accuracy).
  const Rows cluster = rows(fit, " e =");
  ASSERT_EQ(cluster.size(), 4u);
  for (int t = 0; t < 4; ++t) {
    EXPECT_NEAR(cluster[t][0], ep[t][0], 1e-4) << t;
    EXPECT_NEAR(cluster[t][1], ep[t][1], 1e-4) << t;
  }

  // Density-matrix form: the exact value agrees with the fitted one to
  // within the fit error, and with four atoms the increments of all four
  // levels rebuild the whole-molecule terms.
  EXPECT_NEAR(rows(dm, " E =").at(0).at(0), E, 2e-3);
  const Rows dn = rows(dm, " en="), dp2 = rows(dm, " eo="), d3 = rows(dm, " ep="),
             d4 = rows(dm, " eq=");
  ASSERT_EQ(dn.size(), 4u);
  ASSERT_EQ(dp2.size(), 6u);
  ASSERT_EQ(d3.size(), 4u);
  ASSERT_EQ(d4.size(), 1u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const double whole = rows(dm, " E" + std::to_string(k) + "=").at(0).at(0);
    const double sum =
        column_sum(dn, k) + column_sum(dp2, k) + column_sum(d3, k) + column_sum(d4, k);
    EXPECT_NEAR(sum, whole, 1e-7);
    // The quadruple sums print the sum of their increments first and no
    // remainder against the whole molecule.
    const Rows q = rows(dm, " E" + std::to_string(k) + "q=");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NEAR(q[0][0], column_sum(d4, k), 1e-8);
    EXPECT_NEAR(q[0][2], 0.0, 1e-8);
  }
}

}  // namespace xc_decomposition_test
} // namespace
