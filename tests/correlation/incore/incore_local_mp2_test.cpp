// Orbital domains of local MP2 from the atomic populations of the
// self-exchange diagonal: a fraction must exceed the threshold strictly.
#include "correlation/incore/incore_solvers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::incore_local_mp2_domains_test {
namespace incore_local_mp2_test {
namespace {

TEST(IncoreLocalMp2, AtomDomainsTakeFractionsAboveAQuarter) {
  // Three atoms with 1, 2 and 1 functions; one orbital per row of d.
  const std::vector<int> off = {0, 1, 3, 4};
  struct Case {
    std::vector<double> d;
    std::vector<double> q, m;
  } cases[] = {
      {{1, 1, 1, 1}, {0.25, 0.5, 0.25}, {0, 1, 1, 0}},       // quarters stay out
      {{2, 0.5, 0.5, 1}, {0.5, 0.25, 0.25}, {1, 0, 0, 0}},
      {{0.3, 0.2, 0.2, 0.3}, {0.3, 0.4, 0.3}, {1, 1, 1, 1}},  // every atom: the full space
  };
  for (const Case& c : cases) {
    std::vector<double> q(3, -1.0), m(4, -1.0);
    icc_lmp2_atom_domains(q.data(), m.data(), c.d.data(), off.data(), 3, 1, 0.25);
    for (int A = 0; A < 3; ++A) EXPECT_NEAR(q[A], c.q[A], 1e-15) << A;
    for (int mu = 0; mu < 4; ++mu) EXPECT_EQ(m[mu], c.m[mu]) << mu;
  }
}

} // namespace
}  // namespace incore_local_mp2_test
} // namespace talvero::incore_local_mp2_domains_test
