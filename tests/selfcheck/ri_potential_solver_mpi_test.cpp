// The fitted-potential density inversion with the three-index records dealt
// over the processes: a start that already gives the reference density ends
// at once with the start coefficients, and the density of a known potential
// is reproduced, on every process count.
#include "ri_potential_fixture.hpp"

namespace talvero {
namespace ri_potential_solver_mpi_test {

namespace fp = test::fit_potential;
using fp::tri;
using fp::Vec;

TEST(RiPotentialSolverMpi, MatchedStartEndsAtOnceOnAnyProcessCount) {
  const test::FitSystem sys({0.0, 0.0, 0.0, 0.3, -0.2, 1.6}, {1, 1}, test::orbital_elements(),
                            test::fit_elements());
  const fp::fit_model m = fp::store_model(sys);
  Vec A(tri(m.o));
  for (int p = 0; p < m.o; ++p)
    for (int q = 0; q <= p; ++q) A[tri(p) + q] = (p == q ? 0.4 * p - 1.0 : 0.05 * std::cos(p + 2.0 * q));
  const int h = 2;
  const fp::matched_start st = fp::match_start(m, A, h);
  const fp::solve_result s = fp::solve(m, st.H0, st.D0, h);
  if (!run_state.master) return;
  EXPECT_EQ(s.iterations, 1) << s.out;
  EXPECT_LT(std::fabs(s.last_r), 1e-12);
  for (int P = 0; P < m.t; ++P) EXPECT_NEAR(s.x[P], st.x0[P], 1e-10) << P;
}

TEST(RiPotentialSolverMpi, KnownPotentialIsRecoveredOnAnyProcessCount) {
  const test::FitSystem sys({0.0, 0.0, 0.0, 0.3, -0.2, 1.6}, {1, 1}, test::orbital_elements(),
                            test::fit_elements());
  const fp::fit_model m = fp::store_model(sys);
  Vec A(tri(m.o));
  for (int p = 0; p < m.o; ++p)
    for (int q = 0; q <= p; ++q) A[tri(p) + q] = (p == q ? 0.4 * p - 1.0 : 0.05 * std::cos(p + 2.0 * q));
  const int h = 2;
  const fp::matched_start st = fp::match_start(m, A, h);
  std::mt19937 gen(4); // the same perturbation on every process
  const Vec Dk = fp::known_reference(m, st.H0, st.x0, h, gen);
  const fp::solve_result s = fp::solve(m, st.H0, Dk, h);
  if (!run_state.master) return;
  EXPECT_LT(s.iterations, 32) << s.out;
  EXPECT_LT(std::fabs(s.last_r), 1e-10) << s.out;
}

} // namespace ri_potential_solver_mpi_test
} // namespace talvero
