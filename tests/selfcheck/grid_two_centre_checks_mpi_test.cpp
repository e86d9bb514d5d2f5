// The grid developer checks with their points dealt over the processes:
// the two-centre quadrature equals the slow pair sum of plain basis values
// on the master, and the nonlocal fit check assembles the whole grid (the
// electron count of a normalised density, its exact fit and two energies
// that agree), on every process count.
#include "selfcheck/grid_two_centre_checks.hpp"
#include "selfcheck/nonlocal_fit_check.hpp"

#include "grid_check_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

namespace talvero {
namespace grid_two_centre_checks_mpi_test {

namespace gc = test::grid_checks;
using gc::tri;
using gc::Vec;

TEST(GridTwoCentreChecksMpi, QuadratureIsThePairSumOnAnyProcessCount) {
  gc::store_pair(2, 6, gc::fit_set());
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int N = fit->nf, G = 7;
  Vec xyz(3 * G), w(G);
  for (int k = 0; k < G; ++k) {
    for (int c = 0; c < 3; ++c) xyz[3 * k + c] = 0.4 * std::sin(1.7 * k + c) + (c == 2 ? 0.1 * k - 0.3 : 0.0);
    w[k] = 0.5 + 0.1 * k;
  }
  Vec M(tri(N), 0.0);
  // Points and weights on the master only: the routine broadcasts them.
  test_grid_two_centre_quadrature(run_state.master ? M.data() : nullptr,
                                  run_state.master ? xyz.data() : nullptr,
                                  run_state.master ? w.data() : nullptr, fit, 1, G, 4.0);
  if (run_state.master) {
    const Vec ref = gc::quadrature_reference(fit, xyz, w, [](double s) { return std::pow(s + 4.0, -3.0); });
    double big = 0.0;
    for (double r : ref) big = std::max(big, std::fabs(r));
    for (std::size_t q = 0; q < M.size(); ++q) EXPECT_NEAR(M[q], ref[q], 1e-13 * big) << q;
  }
  mem(mol, 0, -1);
}

TEST(GridTwoCentreChecksMpi, NonlocalFitCheckAssemblesTheGridOnAnyProcessCount) {
  gc::store_pair(20, 50, {{0, {{1.6, 1.0}}}, {0, {{0.45, 1.0}}}, {1, {{0.9, 1.0}}}});
  const Vec D = {1.0, 0.0, 0.0};
  if (run_state.master) rec_write_as(rec::D, D.data(), 3);
  const std::string out = test::capture_stdout([] {
    test_df6_nonlocal_fit_check(rec::Molecule, rec::Basis, rec::Basis2, rec::D, rec::Grid,
                                rec::grid_W);
  });
  if (!run_state.master) {
    EXPECT_EQ(out.find("s = "), std::string::npos);
    return;
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("\ns = +(\\S+) +(\\S+) ss = +(\\S+) +(\\S+)")))
      << out;
  EXPECT_NEAR(std::stod(m[1]), 1.0, 1e-3);
  EXPECT_NEAR(std::stod(m[2]), std::stod(m[1]), 1e-3);
  EXPECT_LT(std::stod(m[4]), 1e-5 * std::stod(m[3]));
  std::vector<double> E;
  const std::regex energy("\nE = +(\\S+)");
  for (std::sregex_iterator e(out.begin(), out.end(), energy), end; e != end; ++e)
    E.push_back(std::stod((*e)[1]));
  ASSERT_EQ(E.size(), 2u) << out;
  EXPECT_LT(E[0], 0.0);
  EXPECT_NEAR(E[1], E[0], 0.05 * std::fabs(E[0]));
}

} // namespace grid_two_centre_checks_mpi_test
} // namespace talvero
