// The two dealt passes of the inverse-sixth term over the processes: the
// summed partial coefficient derivatives and gradients equal those of one
// process doing every pair.
#include "models/mm_terms/mm_inverse_sixth.hpp"

#include "mm_term_fixtures.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::mm_inverse_sixth_mpi_test {
namespace {

void both_passes(const test::MmTermMolecule& m, mmdata_rec* r, const std::vector<double>& g,
                 std::vector<double>& d, std::vector<double>& grad) {
  test::MmTermMolecule c = m;
  d.assign(c.n(), 0.0);
  grad.assign(3 * c.n(), 0.0);
  mm_c6_all_pairs_term(d.data(), grad.data(), g.data(), c.x.data(), c.n());
  mm_c6_damped_term(d.data(), grad.data(), g.data(), c.lists(r));
}

TEST(MmInverseSixthMpi, SummedPartsEqualTheSerialPasses) {
  // Five atoms: a listed pair inside its cut-off, one beyond, far pairs.
  mmdata_rec* r = test::mm_record_from_text(
      "ta\n 1 H\n 8 O\nfa { r0 } H 4.0 O 5.0\nqa { a c6 m6 } H 1.3 1 1 O 1.1 1 2\n");
  ASSERT_NE(r, nullptr);
  const int H = test::mm_type_of(r, "H"), O = test::mm_type_of(r, "O");
  test::MmTermMolecule m;
  m.add(O, 0.0, 0.0, 0.0);
  m.add(H, 1.8, 0.2, 0.1);
  m.add(O, 0.4, 5.6, -0.3);
  m.add(H, -1.2, 4.9, 0.6);
  m.add(H, 3.1, 2.7, 1.9);
  m.near = {{0, 1}, {0, 2}, {2, 3}, {1, 4}};
  const std::vector<double> g{1.2, 0.7, 0.9, 0.5, 0.8};
  std::vector<double> d, grad, d1, grad1;
  both_passes(m, r, g, d, grad);
  message(d.data(), m.n(), MSG_DOUBLE, 0, '+');
  message(grad.data(), 3 * m.n(), MSG_DOUBLE, 0, '+');
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  run_state.master = 1;
  both_passes(m, r, g, d1, grad1);
  run_state = keep;
  if (!run_state.master) return;
  for (int i = 0; i < m.n(); ++i) EXPECT_NEAR(d[i], d1[i], 1e-14) << i;
  for (int k = 0; k < 3 * m.n(); ++k) EXPECT_NEAR(grad[k], grad1[k], 1e-14) << k;
}

} // namespace
} // namespace talvero::mm_inverse_sixth_mpi_test
