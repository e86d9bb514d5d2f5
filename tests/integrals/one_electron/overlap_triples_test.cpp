// Triple overlaps and one-centre moments: an exponent-0 unit s set on the
// second centre turns the triple block into the overlap block (both
// layouts), s functions follow the Gaussian product closed form, and the
// moments of s and p shells and of a basis about the origin have their
// closed forms.
#include "integrals/one_electron/overlap_triples.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace overlap_triples_test {
namespace {

using test::make_shell_set;

constexpr double kPi = 3.141592653589793;

class OverlapTriples : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

TEST_F(OverlapTriples, UnitConstantOnSecondCentreGivesTheOverlap) {
  shell_set_rec* SA = make_shell_set({{0, {{3.0, 0.4}, {0.7, 0.8}}}, {1, {{1.1, 1.0}}},
                                      {2, {{0.9, 0.6}}}});
  shell_set_rec* SB = make_shell_set({{1, {{0.6, 1.0}, {2.0, 0.3}}}, {2, {{1.3, 1.0}}},
                                      {3, {{0.8, 1.0}}}});
  shell_set_rec* one = make_shell_set({{0, {{0.0, 1.0}}}});
  const double A[3] = {0.2, -0.4, 0.9}, B[3] = {-0.5, 0.3, -0.1};
  const int nA = SA->nf, nB = SB->nf;
  std::vector<double> S(std::size_t(nA) * nB), T(S.size());
  int1e_overlap_block(S.data(), SA, SB, A, B, 1e-14);
  for (int order : {0, 1}) {
    int1e_shell_triple_block(A, B, SA, SB, one, T.data(), 1e-14, order);
    for (int a = 0; a < nA; ++a)
      for (int b = 0; b < nB; ++b) {
        const double t = order == 1 ? T[std::size_t(b) * nA + a] : T[std::size_t(a) * nB + b];
        EXPECT_NEAR(t, S[std::size_t(b) * nA + a], 1e-13) << order << " " << a << " " << b;
      }
  }
  mem(SA, 0, -1);
}

TEST_F(OverlapTriples, SFunctionsFollowTheGaussianProduct) {
  const double a = 0.9, b = 0.5, c = 1.7;
  shell_set_rec* SA = make_shell_set({{0, {{a, 0.7}}}});
  shell_set_rec* SB = make_shell_set({{0, {{b, 1.3}}}});
  shell_set_rec* SC = make_shell_set({{0, {{c, -0.4}}}});
  const double A[3] = {0.0, 0.5, 1.0}, B[3] = {1.0, -0.5, 0.2};
  const double R2 = 1.0 + 1.0 + 0.64;
  double t = 0.0;
  int1e_shell_triple_block(A, B, SA, SB, SC, &t, 0.0, 0);
  const double u = b + c, p = a + u;
  const double ref = 0.7 * 1.3 * -0.4 * std::pow(kPi / p, 1.5) * std::exp(-a * u * R2 / p);
  EXPECT_NEAR(t, ref, 1e-15 * std::fabs(ref) + 1e-300);
  mem(SA, 0, -1);
}

TEST_F(OverlapTriples, ShellMomentsOfSAndPShells) {
  const double a = 1.3, c = 0.6;
  shell_set_rec* set = make_shell_set({{0, {{a, c}}}, {1, {{a, c}}}});
  std::vector<double> out(4 * set->nf, 9.0);
  int1e_shell_moments_kernel(out.data(), set);
  const int nf = set->nf;
  ASSERT_EQ(nf, 4);
  const double q = c * std::pow(kPi / a, 1.5);
  EXPECT_NEAR(out[0], q, 1e-15);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(out[k * nf], 0.0);
  // p functions: no charge; the harmonics have mean square 1 on the unit
  // sphere (p_x = sqrt(3) x), so each has one axis moment
  // sqrt(3) c (pi/a)^(3/2) / (2a).
  std::vector<int> axis_seen(3, 0);
  for (int f = 1; f < 4; ++f) {
    EXPECT_EQ(out[f], 0.0);
    int nonzero = 0;
    for (int k = 1; k < 4; ++k)
      if (out[k * nf + f] != 0.0) {
        ++nonzero;
        ++axis_seen[k - 1];
        EXPECT_NEAR(std::fabs(out[k * nf + f]), std::sqrt(3.0) * q / (2.0 * a), 1e-14);
      }
    EXPECT_EQ(nonzero, 1) << f;
  }
  EXPECT_EQ(axis_seen, (std::vector<int>{1, 1, 1}));
  mem(set, 0, -1);
}

TEST_F(OverlapTriples, FunctionMomentsAboutTheOrigin) {
  test::TestBasis tb({0.3, -1.0, 0.5, 1.2, 0.4, -0.7});
  const basis_rec* basis = tb.basis;
  const int n = basis->nf;
  std::vector<double> out(4 * n), own(4 * basis->nf_max);
  int1e_function_moments(basis, out.data());
  for (int i = 0; i < basis->natom; ++i) {
    const int first = basis->atom_first[i], nf = basis->atom_first[i + 1] - first;
    int1e_shell_moments_kernel(own.data(), basis->sets[i]);
    for (int f = 0; f < nf; ++f) {
      EXPECT_EQ(out[first + f], own[f]);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(out[(k + 1) * n + first + f],
                    own[(k + 1) * nf + f] + basis->coords[3 * i + k] * own[f], 1e-14);
    }
  }
}

} // namespace
}  // namespace overlap_triples_test
} // namespace talvero
