// The fitted-potential density inversion on the two-atom model: when the
// starting potential already gives the reference density the first step is
// zero and the coefficients stay the start; a reference density made from a
// known potential (the start shifted by a charge-free perturbation) is
// reproduced, with the fitted charge kept at 2h - 1. Both for one and two
// doubly occupied orbitals; the work records are gone afterwards.
#include "ri_potential_fixture.hpp"

namespace talvero {
namespace ri_potential_solver_test {

namespace fp = test::fit_potential;
using fp::i64;
using fp::tri;
using fp::Vec;

TEST(RiPotentialSolver, StartThatGivesTheReferenceStaysAndAKnownPotentialIsRecovered) {
  test::init_runtime(64, 64);
  const test::FitSystem sys({0.0, 0.0, 0.0, 0.3, -0.2, 1.6}, {1, 1}, test::orbital_elements(),
                            test::fit_elements());
  const fp::fit_model m = fp::store_model(sys);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Vec A(tri(m.o));
  for (int p = 0; p < m.o; ++p)
    for (int q = 0; q <= p; ++q) A[tri(p) + q] = (p == q ? 0.4 * p - 1.0 : 0.0) + 0.2 * u(gen);
  for (int h : {1, 2}) {
    SCOPED_TRACE("h " + std::to_string(h));
    // H0 such that the start potential for D0 gives back A, so u = v.
    const fp::matched_start st = fp::match_start(m, A, h);
    const Vec &H0 = st.H0, &D0 = st.D0, &x0 = st.x0;
    const fp::solve_result same = fp::solve(m, H0, D0, h);
    EXPECT_EQ(same.iterations, 1) << same.out;
    EXPECT_LT(std::fabs(same.last_r), 1e-12);
    for (int P = 0; P < m.t; ++P) EXPECT_NEAR(same.x[P], x0[P], 1e-10) << P;
    // A reference density of a known potential: the start plus a small
    // charge-free perturbation.
    const Vec Dk = fp::known_reference(m, H0, x0, h, gen);
    const fp::solve_result known = fp::solve(m, H0, Dk, h);
    EXPECT_LT(known.iterations, 32) << known.out;
    EXPECT_LT(std::fabs(known.last_r), 1e-10) << known.out;
    double charge = 0;
    for (int P = 0; P < m.t; ++P) charge += m.q[P] * known.x[P];
    EXPECT_NEAR(charge, 2.0 * h - 1, 1e-9);
  }
}

} // namespace ri_potential_solver_test
} // namespace talvero
