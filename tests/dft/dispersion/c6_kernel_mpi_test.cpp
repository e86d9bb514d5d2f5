// The nonlocal C6 pair operations and the C6 double sum on several
// processes: every process adds its share of the block pairs, and the sum
// over the processes equals the same operation run by this process alone
// (the one-process view of the run state).
#include "dft/dispersion/c6_kernel.hpp"
#include "runtime/message.hpp"
#include "one_process.hpp"
#include "runtime/run.hpp"

#include "c6_kernel_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace c6_kernel_mpi_test {
namespace {

using test::C6Case;
using Vec = std::vector<double>;

using test::as_one_process;

// The first call forms the total on process 0 and the second hands it to the others. Without the
// second, those would compare partial sums with the full result.
void sum_over_processes(Vec& v) {
  message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, '+');
  message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b');
}

// The tolerance follows the largest wanted element, so a small element is held to 1e-12 of that
// maximum and not of itself. got must be at least as long as want.
void expect_same(const Vec& got, const Vec& want, const std::string& what) {
  double scale = 1e-300;
  for (double x : want) scale = std::max(scale, std::fabs(x));
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-12 * scale) << what << " " << k;
}

// Runs op into outputs of the given sizes, shared and alone.
void compare(const std::vector<std::size_t>& sizes,
             const std::function<void(std::vector<Vec>&)>& op, const std::string& what) {
  // Both sets of outputs start from zero because the operations add to what they are given.
  std::vector<Vec> shared, alone;
  for (std::size_t n : sizes) {
    shared.emplace_back(n, 0.0);
    alone.emplace_back(n, 0.0);
  }
  // Every process must come through here with the same sizes in the same order, since the sums
  // that follow are joint operations.
  op(shared);
  for (Vec& v : shared) sum_over_processes(v);
  as_one_process([&] { op(alone); });
  for (std::size_t k = 0; k < sizes.size(); ++k) expect_same(shared[k], alone[k], what);
}

TEST(C6KernelMpi, PairSumsDoNotDependOnTheProcessCount) {
  for (const C6Case k : {C6Case{1, 0, 0}, C6Case{2, 1, 3}, C6Case{3, 0, 0}, C6Case{4, 2, 4}})
    for (int n : {65, 200}) {
      // With blocks of 64 points, 65 points give two blocks and 3 block pairs, and 200 points give
      // four blocks and 10 pairs. The first leaves some processes idle once there are more than
      // three.
      const std::string what = "form " + std::to_string(k.form) + " n " + std::to_string(n);
      const test::C6System s = test::c6_make_system(k, n, 3, 29);
      const c6_pair_args in = s.args();
      // nc counts the nuclear coordinates of the 3 atoms, and E the response vectors handled at
      // once.
      const int np = k.form, nc = 9, E = 2;
      const std::size_t nq = s.Q.size(), nd = nq * nc;
      const Vec X = test::random_values(nq * E, 3);
      compare({nq}, [&](std::vector<Vec>& o) { xc_c6_pair_potential(o[0].data(), in); }, what);
      compare({nq * E},
              [&](std::vector<Vec>& o) { xc_c6_pair_cross_response(o[0].data(), X.data(), E, in); },
              what);
      // The second output holds a packed symmetric matrix per point, 10 numbers for form 4.
      compare({nq, static_cast<std::size_t>(n) * np * (np + 1) / 2},
              [&](std::vector<Vec>& o) { xc_c6_pair_response(o[0].data(), o[1].data(), in); },
              what);
      compare({nq, 9},
              [&](std::vector<Vec>& o) { xc_c6_pair_gradient(o[0].data(), o[1].data(), in); },
              what);
      compare({nd},
              [&](std::vector<Vec>& o) { xc_c6_pair_potential_nuc_d1(o[0].data(), in); }, what);
      // The Hessian is packed as well: 9 * 10 / 2 = 45 elements.
      compare({nd, nc * (nc + 1) / 2},
              [&](std::vector<Vec>& o) { xc_c6_pair_hessian(o[0].data(), o[1].data(), in); },
              what);
    }
}

TEST(C6KernelMpi, CoefficientDoubleSumOverTheProcesses) {
  for (const C6Case k : {C6Case{2, 0, 0}, C6Case{3, 0, 0}, C6Case{4, 1, 4}}) {
    const test::C6System s = test::c6_make_system(k, 200, 2, 31);
    // The double sum has a single number as result, so the processes add up one element.
    compare({1},
            [&](std::vector<Vec>& o) {
              xc_c6_coefficient(o[0].data(), s.Q.data(), s.n, k.form, k.variant);
            },
            "coefficient");
  }
}

} // namespace
}  // namespace c6_kernel_mpi_test
} // namespace talvero
