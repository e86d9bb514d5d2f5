// Core spinors of the two-spinor SCF: the occupied spinors with a core
// projection above 0.75 come first, the others keep their order, each with
// its energy; a count of core-like spinors other than the frozen-core count
// stops the run with a message.
#include "correlation/record_names.hpp"
#include "correlation/spinor/complex_hf.hpp"
#include "records.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace core_spinor_order_test {
namespace {

constexpr int N = 4, No = 3;

// Unit overlap (packed, complex), occupied spinors i^k e_k with energies,
// and one core spinor (complex column of N).
void store_inputs(const std::vector<double>& core) {
  std::vector<double> S(2 * N * (N + 1) / 2, 0.0), C(2 * N * No, 0.0);
  for (int p = 0; p < N; ++p) S[2 * (p * (p + 1) / 2 + p)] = 1.0;
  const double phase[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < No; ++k) {
    C[2 * (N * k + k)] = phase[k][0];
    C[2 * (N * k + k) + 1] = phase[k][1];
  }
  test::write_doubles(rec::Snn, S);
  test::write_doubles(rec::Ca, C);
  test::write_doubles(rec::ea, {0.1, 0.2, -5.0});
  test::write_doubles(rec::C_core, core);
}

TEST(CoreSpinorOrder, CoreLikeSpinorFirstAndCountMismatchStops) {
  test::init_runtime(16, 4);
  // Core spinor i e_2: the third occupied spinor is core-like.
  std::vector<double> core(2 * N, 0.0);
  core[2 * 2 + 1] = 1.0;
  store_inputs(core);
  mcm_order_core_orbitals(rec::Snn, rec::C_core, rec::Ca, rec::ea, N, 1, No);
  const std::vector<double> e = test::read_doubles(rec::ea, No);
  EXPECT_EQ(e, (std::vector<double>{-5.0, 0.1, 0.2}));
  const std::vector<double> C = test::read_doubles(rec::Ca, 2 * N * No);
  const int from[No] = {2, 0, 1};
  const double re[No] = {-1.0, 1.0, 0.0}, im[No] = {0.0, 0.0, 1.0};
  for (int k = 0; k < No; ++k)
    for (int p = 0; p < N; ++p) {
      EXPECT_EQ(C[2 * (N * k + p)], p == from[k] ? re[k] : 0.0) << k << " " << p;
      EXPECT_EQ(C[2 * (N * k + p) + 1], p == from[k] ? im[k] : 0.0) << k << " " << p;
    }

  // Core spinor (e_0 + e_1)/sqrt(2): projections 1/2, no core-like spinor.
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 4);
    std::vector<double> half(2 * N, 0.0);
    half[0] = half[2] = std::sqrt(0.5);
    store_inputs(half);
    mcm_order_core_orbitals(rec::Snn, rec::C_core, rec::Ca, rec::ea, N, 1, No);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" core spinors: 0 occupied spinors have a core projection above 0.75, 1"
                       " expected"),
            std::string::npos)
      << r.out;
}

} // namespace
}  // namespace core_spinor_order_test
} // namespace talvero
